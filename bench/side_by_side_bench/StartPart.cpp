// The start part: the desktop program (`quillbolt`, a verified model chosen, on a private X
// desktop) from its spawn to the end of its warm-up encode, against bare_model_start (the same
// load, context and warm-up encode in plain llama.cpp).
#include "ProgramSide.h"
#include "Process.h"
#include "ReferenceSide.h"
#include "Rounds.h"
#include "SideBySide.h"

#include "Base/defaults/UserDefaults.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace qb::bench::sidebyside {

bool runStart(const Options& o, const QString& model, int threads)
{
    qb::test::DesktopSession::leaveAccessibilityToCodeUnderTest();
    qb::test::DesktopSession& desktop = qb::test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(desktop.error()));
        return false;
    }
    QTemporaryDir home;
    std::map<std::string, std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QLatin1String(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env[name] = dir.toStdString();
    }
    // The program takes a model by its instruction-tuned name.
    const QString chosen = home.filePath(QStringLiteral("bench-instruct.gguf"));
    QFile::link(QFileInfo(model).canonicalFilePath(), chosen);
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(env["XDG_CONFIG_HOME"]));
        qb::base::UserDefaults defaults(qb::base::UserDefaults::standardFilePath());
        defaults.setString(QStringLiteral("quillbolt.modelPath"), chosen);
        defaults.setBool(QStringLiteral("quillbolt.hasCompletedOnboarding"), true);
        defaults.setBool(QStringLiteral("quillbolt.learning.introShown"), true);
    }
    const std::vector<std::string> ourRun{(buildDir() + QStringLiteral("/QuillBolt/quillbolt")).toStdString()};
    // A first start verifies the model file and tells the context's settings.
    bool flash = false;
    {
        Child first(ourRun, env);
        if (!first.waitForLine(kWarmUpEnded, 600000)) {
            std::fprintf(stderr, "the desktop program did not warm its model:\n%s\n", first.output().c_str());
            return false;
        }
        flash = first.output().find("flashAttn=on") != std::string::npos;
    }
    const std::vector<std::string> bareRun = bareStartArgs(model, threads, flash);
    cacheFile(model);
    enum { kSame, kOwn, kBare };
    const char* const names[] = {"desktop (same work)", "desktop (own choices)", "bare llama.cpp"};
    const std::map<std::string, std::string> sameEnv = sameWork(env), ownEnv = ownChoices(env);
    // CPU time of each start up to its warm model: the process's threads and the children it reaped.
    std::vector<double> ms[3], cpuMs[3], bareLoaded, bareContext;
    // The early load's own durations of its steps, from its log line.
    const QRegularExpression earlySteps(QStringLiteral("\\(model (\\d+) ms, context (\\d+) ms\\)"));
    // The steps are those of the same work, like with like with the bare start's.
    std::vector<double> earlyModel, earlyContext, oursWarmSteps, warmLag;
    // The desktop's resident memory once warm (the model file's mapped pages and the anonymous rest).
    std::vector<double> oursResident, oursAnonymous;
    std::vector<std::vector<double>> marks(std::size(kStartMarks));
    int fewerThreads = 0, noisy = 0;
    std::vector<bool> noisyRounds;
    for (int round = 0; round < o.rounds; ++round) {
        const RoundMeter meter(o.cpuList);
        for (int slot = 0; slot < 3; ++slot) {
            const int which = runAt(round, slot);
            if (which != kBare) {
                // A start whose warm-up the engine stopped (it met a focused field first) did not
                // do the work measured here: the part fails, it is not started again, so that the
                // figure is never the luckiest of several starts.
                Child run(ourRun, which == kSame ? sameEnv : ownEnv);
                const auto warm = run.waitForLine(kWarmUpEnded, 600000);
                const auto cpu = run.cpuMsNow();
                if (!warm || run.output().find(kWarm) == std::string::npos) {
                    std::fprintf(stderr, "the desktop program (%s) %s:\n%s\n", names[which],
                                 warm ? "stopped its warm-up" : "did not warm its model", run.output().c_str());
                    return false;
                }
                ms[which].push_back(*warm);
                cpuMs[which].push_back(cpu.value_or(0));
                // QB_BENCH_SHOW_LOG=1: the desktop's log of each start, each line with the time it arrived and the time it was written.
                if (qEnvironmentVariableIsSet("QB_BENCH_SHOW_LOG"))
                    for (const auto& line : run.lines())
                        std::printf("%8.1f %8.1f  %s\n", line.ms, run.writtenMs(line), line.text.c_str());
                if (which == kOwn) {
                    // The load-aware thread count took fewer threads for the warm-up (other work on these CPUs).
                    if (fewerThreadsIn(run.output()))
                        ++fewerThreads;
                    continue;
                }
                if (const auto rss = run.statusMiB("VmRSS"))
                    oursResident.push_back(*rss);
                if (const auto anon = run.statusMiB("RssAnon"))
                    oursAnonymous.push_back(*anon);
                std::optional<double> serviceReady, warmWritten;
                for (const auto& line : run.lines()) {
                    if (!serviceReady && line.text.find("[LLM] Model loaded successfully") != std::string::npos)
                        serviceReady = run.writtenMs(line);
                    if (!warmWritten && line.text.find(kWarm) != std::string::npos)
                        warmWritten = run.writtenMs(line);
                }
                if (serviceReady && warmWritten) {
                    oursWarmSteps.push_back(*warmWritten - *serviceReady);
                    warmLag.push_back(*warm - *warmWritten);
                }
                if (const auto steps = earlySteps.match(QString::fromStdString(run.output())); steps.hasMatch()) {
                    earlyModel.push_back(steps.captured(1).toDouble());
                    earlyContext.push_back(steps.captured(2).toDouble());
                }
                for (std::size_t i = 0; i < std::size(kStartMarks); ++i)
                    for (const auto& line : run.lines())
                        if (line.text.find(kStartMarks[i].line) != std::string::npos) {
                            marks[i].push_back(run.writtenMs(line));
                            break;
                        }
            } else {
                Child run(bareRun, {});
                const auto loaded = run.waitForLine("loaded", 600000);
                const auto context = run.waitForLine("context", 600000);
                const auto warm = run.waitForLine("warm", 600000);
                const auto cpu = run.cpuMsNow();
                if (!warm) {
                    std::fprintf(stderr, "bare_model_start failed:\n%s\n", run.output().c_str());
                    return false;
                }
                ms[kBare].push_back(*warm);
                cpuMs[kBare].push_back(cpu.value_or(0));
                bareLoaded.push_back(loaded.value_or(0));
                bareContext.push_back(context.value_or(0));
            }
        }
        char times[320];
        std::snprintf(times, sizeof times,
                      "%s first; same work %.0f ms, own choices %.0f ms, bare llama.cpp %.0f ms; CPU time to warm: same "
                      "work %.0f ms, own choices %.0f ms, bare llama.cpp %.0f ms",
                      names[runAt(round, 0)], ms[kSame].back(), ms[kOwn].back(), ms[kBare].back(), cpuMs[kSame].back(),
                      cpuMs[kOwn].back(), cpuMs[kBare].back());
        noisyRounds.push_back(meter.report(round, times));
        noisy += noisyRounds.back() ? 1 : 0;
    }
    const double b = median(ms[kBare]);
    std::printf("start to warm  (load %s%s)\n", qPrintable(loadText()),
                noisy ? qPrintable(QStringLiteral("; %1 of %2 rounds noisy").arg(noisy).arg(o.rounds)) : "");
    std::printf("  (a) the same work on both sides: %s\n",
                sides("desktop", ms[kSame], "bare llama.cpp", ms[kBare], noisyRounds).c_str());
    std::printf("  (a) CPU time of the same work: %s\n",
                sides("desktop", cpuMs[kSame], "bare llama.cpp", cpuMs[kBare], noisyRounds).c_str());
    std::printf("  (b) the program's own choices (huge pages for its key-value memory, fewer threads under load) "
                "against the same work: %s\n",
                sides("own choices", ms[kOwn], "same work", ms[kSame], noisyRounds).c_str());
    std::printf("  desktop (same work), ms from the spawn (medians):");
    for (std::size_t i = 0; i < std::size(kStartMarks); ++i)
        if (!marks[i].empty())
            std::printf("%s %s %.0f", i ? "," : "", kStartMarks[i].name, median(marks[i]));
    std::printf("\n");
    std::printf("  bare, ms from the spawn (medians): model loaded %.0f, context %.0f, warm %.0f\n", median(bareLoaded),
                median(bareContext), b);
    // Like with like: the context's creation on its own in both, and the warm-up encode after it.
    std::vector<double> bareContextSteps, bareWarmSteps;
    for (std::size_t i = 0; i < ms[kBare].size(); ++i) {
        bareContextSteps.push_back(bareContext[i] - bareLoaded[i]);
        bareWarmSteps.push_back(ms[kBare][i] - bareContext[i]);
    }
    if (!earlyContext.empty())
        std::printf("  steps (medians): model load: desktop %.0f ms (early load), bare %.0f ms from the spawn; context: "
                    "desktop %.0f ms, bare %.0f ms; warm-up encode: desktop %.0f ms after the service took the model, bare "
                    "%.0f ms\n",
                    median(earlyModel), median(bareLoaded), median(earlyContext), median(bareContextSteps),
                    median(oursWarmSteps), median(bareWarmSteps));
    if (!oursResident.empty() && !oursAnonymous.empty())
        std::printf("  the desktop once warm (medians): resident %.0f MiB, of it anonymous %.0f MiB\n", median(oursResident),
                    median(oursAnonymous));
    if (!warmLag.empty())
        std::printf("  the desktop's log line of the warm model arrived %.0f ms (median) after the program wrote it\n",
                    median(warmLag));
    if (fewerThreads)
        std::printf("  with its own choices the desktop's warm-up ran on fewer than %d threads (other work on these "
                    "CPUs) in %d of %d starts\n",
                    threads, fewerThreads, o.rounds);
    std::fflush(stdout);
    return !figureMissing();
}

} // namespace qb::bench::sidebyside
