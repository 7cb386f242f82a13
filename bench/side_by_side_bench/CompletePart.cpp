// The complete part: quillbolt-complete on one text against llama.cpp's completion tool given the
// same work, spawn to exit, with the model's file in the page cache (warm) and evicted from it
// before each run (cold).
#include "ProgramSide.h"
#include "Process.h"
#include "ReferenceSide.h"
#include "Rounds.h"
#include "SideBySide.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace qb::bench::sidebyside {
namespace {

// A run that abstains (exit status 1) did the same work as one that suggests.
constexpr int kOursDone = 1;

std::string joined(const std::vector<int>& tokens)
{
    std::string text;
    for (const int t : tokens)
        text += (text.empty() ? "" : " ") + std::to_string(t);
    return text;
}

// "N (a to b)" of the counts, or "none".
std::string countsText(const std::vector<double>& counts)
{
    if (counts.empty())
        return "none";
    char text[80];
    std::snprintf(text, sizeof text, "%.0f (median; %.0f to %.0f)", median(counts),
                  *std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()));
    return text;
}

// The work of the same-work run, five times over: every run lists the same prompt tokens and
// generates the same count (its seed and thread count fixed), or it is no fixed work to match.
std::optional<CompletionWork> probeWork(const std::vector<std::string>& probeArgs,
                                        const std::map<std::string, std::string>& env)
{
    std::optional<CompletionWork> work;
    for (int i = 0; i < 5; ++i) {
        Child probe(probeArgs, env);
        if (!probe.waitForExit(600000, kOursDone)) {
            std::fprintf(stderr, "quillbolt-complete failed:\n%s\n", probe.output().c_str());
            return std::nullopt;
        }
        std::string problem;
        const auto found = completionWorkIn(probe.output(), problem);
        if (!found) {
            std::fprintf(stderr, "%s:\n%s\n", problem.c_str(), probe.output().c_str());
            return std::nullopt;
        }
        if (work && (found->promptTokens != work->promptTokens || found->generated != work->generated)) {
            std::fprintf(stderr, "quillbolt-complete did other work in two runs of the same work: %d prompt tokens "
                                 "generating %d, then %d generating %d\n",
                         int(work->promptTokens.size()), work->generated, int(found->promptTokens.size()),
                         found->generated);
            return std::nullopt;
        }
        work = found;
    }
    return work;
}

} // namespace

bool runComplete(const Options& o, const QString& model, int threads)
{
    const QString ours = buildDir() + QStringLiteral("/tools/quillbolt-complete");
    QTemporaryDir cache;
    const std::map<std::string, std::string> env{{"XDG_CACHE_HOME", cache.path().toStdString()}};
    const std::map<std::string, std::string> sameEnv = sameWork(env), ownEnv = ownChoices(env);
    // --verbose: the log tells the thread counts, the generated tokens and when the load-aware
    // thread count took fewer threads.
    const std::vector<std::string> ourRun{ours.toStdString(), "--verbose", "--model", model.toStdString(),
                                          o.text.toStdString()};
    std::vector<std::string> probeRun = ourRun;
    probeRun.insert(probeRun.begin() + 2, "--show-prompt-tokens");
    // The first probe also verifies the model file (remembered in the cache).
    const std::optional<CompletionWork> work = probeWork(probeRun, sameEnv);
    if (!work)
        return false;
    if (work->format == llm::ModelFormat::gemma4Turn) {
        std::fprintf(stderr, "the completion tool cannot be given the control-token bias of the gemma4Turn format\n");
        return false;
    }
    const auto prompt = promptTextOf(model, work->promptTokens);
    QTemporaryDir promptDir;
    const QString promptFile = promptDir.filePath(QStringLiteral("prompt.txt"));
    {
        QFile f(promptFile);
        if (!prompt || !f.open(QIODevice::WriteOnly) || f.write(QByteArray::fromStdString(*prompt)) < 0)
            return false;
    }
    const std::vector<std::string> theirRun = completionArgs(o.llamaCompletion, model, promptFile, *work, threads, false);
    // The tool tokenizes the prompt text itself: it must come to exactly the program's tokens.
    {
        Child check(completionArgs(o.llamaCompletion, model, promptFile, *work, threads, true), {});
        const bool ran = check.waitForExit(600000).has_value();
        const auto theirs = theirPromptTokens(check.output());
        if (!ran || !theirs || *theirs != work->promptTokens) {
            std::fprintf(stderr, "llama-completion did not read the program's prompt tokens:\n  program: %s\n  tool:    %s\n%s\n",
                         joined(work->promptTokens).c_str(), theirs ? joined(*theirs).c_str() : "(none)",
                         ran ? "" : check.output().c_str());
            return false;
        }
    }
    const int promptTokens = int(work->promptTokens.size()), generated = work->generated;
    std::printf("complete: %d prompt tokens, %d generated, %d threads, flash attention %s on both sides\n",
                promptTokens, generated, threads, work->flashAttention ? "on" : "off");
    std::printf("  the same prompt tokens on both sides (the program's chat-template prompt for the text, checked in the "
                "tool's own tokenization); the program's sampler chain on both sides (penalties, DRY, min-p %.2f, "
                "temperature %.2f, seed %u)\n",
                double(work->minP), double(work->temperature), kSamplerSeed);
    // Three runs a round: the program as the same work (a), the program with its own choices (b),
    // and the completion tool.
    enum { kSame, kOwn, kTheirs };
    const char* const names[] = {"quillbolt-complete (same work)", "quillbolt-complete (own choices)", "llama-completion"};
    bool ok = true;
    for (const bool cold : {false, true}) {
        std::vector<double> ms[3], cpuMs[3], sameGenerated, ownGenerated;
        int fewerThreads = 0, noisy = 0;
        std::vector<bool> noisyRounds;
        for (int round = 0; round < o.rounds; ++round) {
            const RoundMeter meter(o.cpuList);
            for (int slot = 0; slot < 3; ++slot) {
                const int which = runAt(round, slot);
                if (cold)
                    evict(model);
                else
                    cacheFile(model);
                Child run(which == kTheirs ? theirRun : ourRun, which == kSame ? sameEnv : which == kOwn ? ownEnv : env);
                const auto took = run.waitForExit(600000, which == kTheirs ? 0 : kOursDone);
                if (!took) {
                    std::fprintf(stderr, "%s failed:\n%s\n", names[which], run.output().c_str());
                    return false;
                }
                ms[which].push_back(*took);
                cpuMs[which].push_back(run.cpuMsAtExit().value_or(0));
                // The same work runs the same thread count on both sides, for the prompt and for
                // every generated token; a run that did not is no measurement of it.
                if (which != kOwn) {
                    std::optional<int> prompt, generation;
                    if (which == kTheirs) {
                        prompt = generation = theirThreads(run.output());
                    } else {
                        const RunThreads t = oursThreads(run.output());
                        prompt = t.prompt;
                        generation = t.generation;
                    }
                    if (prompt != threads || generation != threads) {
                        std::fprintf(stderr, "%s did not run on %d threads (prompt %d, generation %d):\n%s\n",
                                     names[which], threads, prompt.value_or(-1), generation.value_or(-1),
                                     run.output().c_str());
                        return false;
                    }
                }
                if (which == kOwn && fewerThreadsIn(run.output()))
                    ++fewerThreads;
                if (which != kTheirs)
                    if (const auto done = generatedIn(run.output()))
                        (which == kSame ? sameGenerated : ownGenerated).push_back(*done);
            }
            char times[320];
            std::snprintf(times, sizeof times,
                          "%s first; same work %.0f ms, own choices %.0f ms, llama-completion %.0f ms; CPU time: same "
                          "work %.0f ms, own choices %.0f ms, llama-completion %.0f ms",
                          names[runAt(round, 0)], ms[kSame].back(), ms[kOwn].back(), ms[kTheirs].back(),
                          cpuMs[kSame].back(), cpuMs[kOwn].back(), cpuMs[kTheirs].back());
            noisyRounds.push_back(meter.report(round, times));
            noisy += noisyRounds.back() ? 1 : 0;
        }
        std::printf("  %s  (load %s%s)\n", cold ? "cold" : "warm", qPrintable(loadText()),
                    noisy ? qPrintable(QStringLiteral("; %1 of %2 rounds noisy").arg(noisy).arg(o.rounds)) : "");
        std::printf("    (a) the same work on both sides: %s\n",
                    sides("quillbolt-complete", ms[kSame], "llama-completion", ms[kTheirs], noisyRounds).c_str());
        std::printf("    (a) CPU time of the same work: %s\n",
                    sides("quillbolt-complete", cpuMs[kSame], "llama-completion", cpuMs[kTheirs], noisyRounds).c_str());
        // A same-work run that generated another count than the tool was given did other work.
        const auto others = std::count_if(sameGenerated.begin(), sameGenerated.end(),
                                          [generated](double n) { return int(n) != generated; });
        std::printf("    the same work generated %s tokens, llama-completion %d%s\n", countsText(sameGenerated).c_str(),
                    generated, others ? "  NOT THE SAME WORK" : "");
        if (others || int(sameGenerated.size()) != o.rounds)
            ok = false;
        std::printf("    (b) the program's own choices (huge pages for its key-value memory, fewer threads under "
                    "load, a fresh sampler seed each run) against the same work: %s\n",
                    sides("own choices", ms[kOwn], "same work", ms[kSame], noisyRounds).c_str());
        std::printf("    with its own choices quillbolt-complete generated %s tokens\n", countsText(ownGenerated).c_str());
        if (fewerThreads)
            std::printf("    with its own choices quillbolt-complete ran on fewer than %d threads (other work on these "
                        "CPUs) in %d of %d runs\n",
                        threads, fewerThreads, o.rounds);
        std::fflush(stdout);
    }
    return ok && !figureMissing();
}

} // namespace qb::bench::sidebyside
