// End-to-end request time of the completion pipeline, in two modes.
//
//   pipeline_bench [MODEL] [RUNS]                 pipeline against the model service alone
//   pipeline_bench [MODEL] [RUNS] --under-load    one completion on a quiet and on a busy machine
//
// MODEL is "stories" (the bundled model, the default), "bench" (the generator's bench-shape model,
// written into the build tree on first use) or a path.
//
// Pipeline against service: requestCompletion on a context, timed from the call to the outcome on
// the main loop, with the caches cleared before each run (a full encode). Service side: a second
// service with the same configuration and sampling override encodes the exact tokens the pipeline
// encoded and generates from them, on its own queue. The two sides alternate run by run. Generation
// samples, so token counts differ between runs; means, medians and time per generated token are
// compared. Target: the pipeline at most 1.10 x the service.
//
// Under load: the same completion (caches cleared, so a full encode each time) with the machine
// quiet and while as many busy-looping processes as this process has CPUs in its affinity mask run
// beside it (run it under `taskset -c 0,1` for the two-core figure), in three shapes: as that many
// separate programs (each in a session of its own), as one parallel build (all in one session) and
// as children of this process (in its own session); the kernel shares CPU time between sessions
// first, so the shapes load this process differently. The four conditions take turns run by run,
// their order rotating every run. The busy processes start 0.5 s before the request
// and stop right after it, each also ending by itself after 60 s. The model service picks each
// request's thread count from the load it sees (LoadAwareThreadCount), and its measured share lags
// a fall in load by one request, so a quiet run comes 1 s after the busy processes stopped and
// after one uncounted completion. Target: loaded / idle median at most 3 x.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/PipelineTime.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"

#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/text/Graphemes.h"

#include "BenchSupport.h"

#include <llama.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace qb;

namespace {

core::AutoCompleteContext benchContext()
{
    core::TextFieldInfo field;
    field.applicationName = QStringLiteral("bench");
    field.role = QStringLiteral("AXTextArea");
    field.textContent = QStringLiteral("Once upon a time, there was a little girl who lived near the woods. Every day she ");
    field.cursorPosition = base::text::graphemeCount(*field.textContent);
    return *core::AutoCompleteContext::make(field, 10);
}

// The request's own log line carries its generated token count ("... | 12tok 30ms ..."); the
// bench reads it from there rather than widening the pipeline's interface.
std::mutex g_lineMutex;
QString g_lastOutcomeLine;
QString g_verboseLine; // the last outcome line, kept for QB_BENCH_VERBOSE

void captureLine(const QByteArray& utf8)
{
    const QString line = QString::fromUtf8(utf8);
    if (line.contains(QLatin1String("[LLM] Completion: ")) || line.contains(QLatin1String("[LLM] Abstain: reason="))) {
        std::lock_guard lock(g_lineMutex);
        g_lastOutcomeLine = line;
        g_verboseLine = line;
    }
}

std::int64_t takeLoggedTokenCount()
{
    static const QRegularExpression count(QStringLiteral("(\\d+)tok "));
    std::lock_guard lock(g_lineMutex);
    const auto match = count.match(g_lastOutcomeLine);
    g_lastOutcomeLine.clear();
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The model service's thread-count changes ("[THREADS] 8 → 1 threads ..."), latest first read.
std::mutex g_threadsMutex;
QString g_threadsLine;

void captureServiceLine(const QString& line)
{
    if (line.startsWith(QLatin1String("[THREADS]"))) {
        std::lock_guard lock(g_threadsMutex);
        g_threadsLine = line;
    }
}

QString lastThreadsLine()
{
    std::lock_guard lock(g_threadsMutex);
    return g_threadsLine;
}

// One full-encode completion through the pipeline; the wall time in ms, or a negative value when
// no outcome came within two minutes.
double timedCompletion(core::CompletionPipeline& pipeline, base::ManualMainLoop& main,
                       const core::AutoCompleteContext& context)
{
    pipeline.clearModelCaches();
    pipeline.inferenceQueue().drain();
    main.runUntilIdle();
    bool done = false;
    const double start = core::pipelineNowMs();
    pipeline.requestCompletion(context, {}, [&](auto, auto) { done = true; });
    if (!main.runUntil([&] { return done; }, 120))
        return -1;
    return core::pipelineNowMs() - start;
}

int underLoad(core::CompletionPipeline& pipeline, base::ManualMainLoop& main, int runs)
{
    using Shape = bench::BusyLoad::Shape;
    const auto context = benchContext();
    const int cpus = bench::affinityCpuCount();
    std::printf("busy processes %d (CPUs in the affinity mask), runs %d\nload before: %s\n", cpus, runs,
                qPrintable(bench::machineLoadText()));
    // A first completion outside the figures: compute buffers, caches and the first thread choice.
    timedCompletion(pipeline, main, context);
    bench::BusyLoad busy;
    // Conditions: quiet, then the busy processes as separate programs, as one build, and as children
    // of this process.
    const std::optional<Shape> conditions[] = {std::nullopt, Shape::programs, Shape::build, Shape::children};
    constexpr int kConditions = 4;
    std::map<int, std::vector<double>> times;
    for (int run = 0; run < runs; ++run) {
        for (int phase = 0; phase < kConditions; ++phase) {
            const int condition = (phase + run) % kConditions;
            const std::optional<Shape> shape = conditions[condition];
            if (shape) {
                busy.start(cpus, 60, *shape);
                usleep(300 * 1000); // with start()'s 0.2 s: 0.5 s of load before the request
            } else {
                // The service's measured load lags a fall in load by one request: one completion,
                // not counted, after the machine went quiet, then a measured one that sees the quiet.
                usleep(1000 * 1000);
                timedCompletion(pipeline, main, context);
                takeLoggedTokenCount();
                usleep(300 * 1000);
            }
            const double ms = timedCompletion(pipeline, main, context);
            busy.stop();
            const std::int64_t tokens = takeLoggedTokenCount();
            const char* label = shape ? bench::BusyLoad::name(*shape) : "idle";
            if (ms < 0) {
                std::printf("run %d %s: no outcome within 120 s\n", run + 1, label);
                return 1;
            }
            times[condition].push_back(ms);
            if (std::getenv("QB_BENCH_VERBOSE"))
                std::printf("  %s\n", qPrintable(g_verboseLine));
            std::printf("run %d %-8s %8.1f ms  %lld tokens  %s\n", run + 1, label, ms, static_cast<long long>(tokens),
                        qPrintable(lastThreadsLine()));
        }
    }
    const double idleMedian = std::max(median(times[0]), 1e-9);
    std::printf("idle median %.1f ms\n", idleMedian);
    for (int condition = 1; condition < kConditions; ++condition) {
        const double loaded = median(times[condition]);
        std::printf("loaded (%d busy %s) median %.1f ms, loaded / idle %.2f x (target <= 3)\n", cpus,
                    bench::BusyLoad::name(*conditions[condition]), loaded, loaded / idleMedian);
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    return 0;
}

struct Totals {
    double ms = 0;
    double tokens = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<const char*> args;
    bool loadMode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--under-load") == 0)
            loadMode = true;
        else
            args.push_back(argv[i]);
    }
    const QString model = bench::resolveModel(args.size() > 0 && args[0][0] != '\0' ? QString::fromLocal8Bit(args[0])
                                                                                      : QStringLiteral("stories"));
    const int runs = args.size() > 1 ? std::max(1, std::atoi(args[1])) : (loadMode ? 5 : 20);
    if (model.isEmpty()) {
        std::fprintf(stderr, "pipeline_bench: no model\n");
        return 2;
    }
    std::printf("model %s\n", qPrintable(model));
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler(captureServiceLine);

    base::Logger::setSinkForTesting(captureLine);
    base::ManualMainLoop main;
    core::CompletionPipeline::Options options;
    options.modelPath = model;
    options.format = llm::ModelFormat::chatml;
    core::CompletionPipeline::Services services;
    services.mainLoop = &main;
    // Language recognition is not what is measured: a recogniser without an answer.
    services.languageRecognizer = std::make_shared<platform::FakeLanguageRecognizer>();
    services.localeServices = std::make_shared<platform::LinuxLocaleServices>();
    services.userAccount = std::make_shared<platform::LinuxUserAccount>();
    services.spellChecker = std::make_shared<platform::HunspellSpellChecker>();
    auto hardware = std::make_shared<platform::LinuxHardwareInfo>();
    services.hardwareInfo = hardware;
    auto pipeline = core::CompletionPipeline::create(options, services);
    if (!pipeline)
        return 2;

    std::optional<bool> loaded;
    pipeline->loadAsync([&](bool ok) { loaded = ok; });
    main.runUntil([&] { return loaded.has_value(); }, 120);
    if (!loaded.value_or(false)) {
        std::fprintf(stderr, "pipeline_bench: model did not load: %s\n", qPrintable(model));
        return 2;
    }

    if (loadMode) {
        const int code = underLoad(*pipeline, main, runs);
        bool shut = false;
        pipeline->shutdown([&] { shut = true; });
        main.runUntil([&] { return shut; }, 60);
        pipeline->inferenceQueue().drain();
        main.runUntilIdle();
        return code;
    }

    llm::LlamaService service(core::CompletionPipeline::serviceConfig(options, *hardware));
    service.setModelFormat(llm::ModelFormat::chatml);
    service.setSamplingProfileOverride(
        core::CompletionPipeline::samplingProfile(llm::ModelFormat::chatml, options.frequency, std::nullopt));
    bool serviceLoaded = false;
    service.inferenceQueue().sync([&] { serviceLoaded = bool(service.load()); });
    if (!serviceLoaded) {
        std::fprintf(stderr, "pipeline_bench: the direct service did not load\n");
        return 2;
    }

    // The two sides alternate run by run, so a change in machine load touches both alike.
    const auto context = benchContext();
    Totals viaPipeline, direct;
    std::vector<double> pipelineTimes, directTimes;
    std::vector<std::int32_t> promptTokens;
    for (int i = 0; i < runs; ++i) {
        pipeline->clearModelCaches();
        pipeline->inferenceQueue().drain();
        main.runUntilIdle();
        bool done = false;
        double start = core::pipelineNowMs();
        pipeline->requestCompletion(context, {}, [&](auto, auto) { done = true; });
        main.runUntil([&] { return done; }, 120);
        pipelineTimes.push_back(core::pipelineNowMs() - start);
        viaPipeline.ms += pipelineTimes.back();
        viaPipeline.tokens += double(takeLoggedTokenCount());
        pipeline->inferenceQueue().sync([&] { promptTokens = pipeline->llamaService().lastEncodedPromptTokens(); });

        service.inferenceQueue().sync([&] {
            service.clearMemory();
            start = core::pipelineNowMs();
            if (!service.encodePrompt(promptTokens, 0))
                return;
            llm::GenerationRequest request;
            request.promptTokenCount = std::int64_t(promptTokens.size());
            request.endsWithSpace = true;
            const auto result = service.generate(request);
            directTimes.push_back(core::pipelineNowMs() - start);
            direct.ms += directTimes.back();
            if (result)
                direct.tokens += double(result->tokenCount);
        });
    }
    service.inferenceQueue().sync([&] { service.unload(); });

    bool shut = false;
    pipeline->shutdown([&] { shut = true; });
    main.runUntil([&] { return shut; }, 60);
    pipeline->inferenceQueue().drain();
    main.runUntilIdle();
    pipeline.reset();
    main.runUntilIdle();

    const double pipelineMean = viaPipeline.ms / runs;
    const double directMean = directTimes.empty() ? 0.0 : direct.ms / double(directTimes.size());
    std::printf("prompt tokens            %zu\n", promptTokens.size());
    std::printf("runs                     %d\n", runs);
    const double pipelinePerToken = viaPipeline.tokens > 0 ? viaPipeline.ms / viaPipeline.tokens : 0.0;
    const double directPerToken = direct.tokens > 0 ? direct.ms / direct.tokens : 0.0;
    std::printf("pipeline request (mean)  %.2f ms, %.1f tokens generated per run, %.2f ms/token\n", pipelineMean,
                viaPipeline.tokens / runs, pipelinePerToken);
    std::printf("service encode+generate  %.2f ms, %.1f tokens generated per run, %.2f ms/token\n", directMean,
                direct.tokens / runs, directPerToken);
    std::printf("ratio of means           %.3f x (target <= 1.10)\n", directMean > 0 ? pipelineMean / directMean : 0.0);
    std::printf("ratio of medians         %.3f x\n", median(pipelineTimes) / std::max(median(directTimes), 1e-9));
    if (pipelinePerToken > 0 && directPerToken > 0)
        std::printf("ratio per token          %.3f x\n", pipelinePerToken / directPerToken);
    return 0;
}
