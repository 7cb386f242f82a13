// End-to-end request time of the completion pipeline against the model service alone encoding and
// generating the same prompt tokens, side by side in one run.
//
//   pipeline_bench [MODEL.gguf] [RUNS]
//
// Pipeline side: requestCompletion on a context, timed from the call to the outcome on the main
// loop, with the caches cleared before each run (a full encode). Service side: a second service
// with the same configuration and sampling override encodes the exact tokens the pipeline encoded
// and generates from them, on its own queue. The two sides alternate run by run. Generation
// samples, so token counts differ between runs; means, medians and time per generated token are
// compared. Target: the pipeline at most 1.10 × the service. llama.cpp's threads spin, so on a
// busy machine both figures swell; read the ratio, not the milliseconds.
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

#include <llama.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <mutex>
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

void captureLine(const QByteArray& utf8)
{
    const QString line = QString::fromUtf8(utf8);
    if (line.contains(QLatin1String("[LLM] Completion: ")) || line.contains(QLatin1String("[LLM] Abstain: reason="))) {
        std::lock_guard lock(g_lineMutex);
        g_lastOutcomeLine = line;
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

struct Totals {
    double ms = 0;
    double tokens = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString model = argc > 1 && argv[1][0] != '\0' ? QString::fromLocal8Bit(argv[1])
                                                         : base::findResource(base::kBundledModelResource).value_or(QString());
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString&) {});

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
