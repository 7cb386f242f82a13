// The program side by side with llama.cpp's own tools, whole processes timed from their spawn, on the
// CPUs this benchmark is given (the children inherit its affinity), each round alternating which
// side runs first, medians over the rounds and their ratios (ours / theirs), of the wall time and
// of the CPU time each side used:
//
// Each round prints both sides' times, the load average before and after it and the CPU time other
// work took on these CPUs meanwhile (flagged NOISY above kNoisyCpus of a CPU); each part prints the
// median and the minimum of each side and the ratios of like with like over the quiet rounds: not
// flagged, and each side's run within kRunSpread (10 %) of its median over the rounds (a noisy
// round is shown, never counted in a figure or a ratio). A part with no quiet round fails, as
// does a run of the same work on another thread count than its counterpart (the program's log
// and llama.cpp's system line are both checked, the prompt's count and the generated tokens'),
// and a start whose warm-up the engine stopped (no start is repeated until one suits).
//
// Each round runs the program twice: (a) as the same work as llama.cpp's side (no huge-page advice
// for its key-value memory, QB_KV_HUGE_PAGES=0; a fixed thread count, QB_LOAD_AWARE_THREADS=0; a
// fixed sampler seed, QB_SAMPLER_SEED; the completion tool with -fit off), compared with
// llama.cpp's; and (b) with its own choices (huge pages, the load-aware thread count, a fresh seed
// each run, as the user meets it), compared with (a): what those choices add or save, reported
// apart and never in a side-by-side figure.
//
//  - complete: quillbolt-complete on one text against llama.cpp's completion tool given the same
//    work. The prompt: the exact tokens the program encoded for the text (its chat-template prompt,
//    listed by quillbolt-complete --show-prompt-tokens), rendered back to text for the tool, whose
//    own tokenization of it (--verbose-prompt, an untimed run) must list the same tokens, or the
//    part fails. The sampling: the tool is given the program's sampler chain (penalties, DRY,
//    min-p, temperature, the distribution draw, with the program's values for the model's format
//    and the same seed) rather than both sides turned greedy, because the chain is work the
//    program does for every token it generates for the user, and the tool runs the same chain by
//    its own options; a greedy program would time a generation nobody uses. What still differs:
//    the tool primes the penalties and DRY with the whole prompt where the program primes them
//    with the writer's text only, and --ignore-eos adds a bias of the end tokens, so the drawn
//    tokens may differ while the work per token is the same. The tool generates as many tokens as
//    the same work does (five probe runs must agree on the prompt and the count; a timed run that
//    generated another count fails the part), with the same context size, batches, attention and
//    key-value cache type, spawn to exit, with the model's file in the page cache (warm) and
//    evicted from it before each run (cold);
//  - start: the desktop program (`quillbolt`, a verified model chosen, on a private X desktop) from
//    its spawn to the end of its warm-up encode, against bare_model_start (the same load, context
//    and warm-up encode in plain llama.cpp), with the desktop's steps from its log (each at the time
//    the program wrote it), the steps of both side by side (model load, context, warm-up encode)
//    and the desktop's resident memory once warm.
//
//   side_by_side_bench --llama-completion PATH [--cpus 0-3] [--rounds 5] [--parts complete,start]
//                      [--model bench|stories|PATH] [--text TEXT]
//
// scripts/bench-side-by-side builds what it needs and runs it at 2 and 4 threads. The parts live
// in side_by_side_bench/: the program's side, the reference side, the rounds and their figures,
// the processes, and one file for each part.
#include "BenchSupport.h"
#include "side_by_side_bench/Rounds.h"
#include "side_by_side_bench/SideBySide.h"

#include "tools/desktopsession/DesktopSession.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <llama.h>

#include <algorithm>
#include <cstdio>
#include <sched.h>

using namespace qb::bench::sidebyside;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--cpus"))
            o.cpus = value, ++i;
        else if (a == QLatin1String("--rounds"))
            o.rounds = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--parts"))
            o.parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts), ++i;
        else if (a == QLatin1String("--model"))
            o.model = value, ++i;
        else if (a == QLatin1String("--llama-completion"))
            o.llamaCompletion = value, ++i;
        else if (a == QLatin1String("--text"))
            o.text = value, ++i;
        else {
            std::fprintf(stderr, "side_by_side_bench: unknown argument %s\n", qPrintable(a));
            return 64;
        }
    }
    const std::vector<int> cpus = parseCpus(o.cpus);
    o.cpuList = cpus;
    if (cpus.empty()) {
        std::fprintf(stderr, "side_by_side_bench: --cpus needs a list such as 0-3\n");
        return 64;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "side_by_side_bench: cannot pin to CPUs %s\n", qPrintable(o.cpus));
        return 1;
    }
    const QString model = qb::bench::resolveModel(o.model);
    if (model.isEmpty() || !QFileInfo::exists(model)) {
        std::fprintf(stderr, "side_by_side_bench: no model %s\n", qPrintable(o.model));
        return 1;
    }
    const int threads = int(cpus.size());
    std::printf("=== side by side on CPUs %s (%d threads), %d rounds alternating, model %s (%.0f MB); load %s\n",
                qPrintable(o.cpus), threads, o.rounds, qPrintable(QFileInfo(model).fileName()),
                double(QFileInfo(model).size()) / 1e6, qPrintable(loadText()));
    std::fflush(stdout);
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    bool ok = true;
    if (o.parts.contains(QStringLiteral("complete"))) {
        if (o.llamaCompletion.isEmpty()) {
            std::fprintf(stderr, "side_by_side_bench: --llama-completion PATH is needed for the complete part\n");
            return 64;
        }
        ok = runComplete(o, model, threads) && ok;
    }
    if (o.parts.contains(QStringLiteral("start")))
        ok = runStart(o, model, threads) && ok;
    qb::test::DesktopSession::stopShared();
    return ok ? 0 : 1;
}
