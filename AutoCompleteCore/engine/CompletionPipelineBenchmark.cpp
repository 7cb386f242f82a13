// The engine benchmark: a cold and a warm encode-and-generate pass over one fixed prompt, run as
// an ordinary job on the inference queue and interrupted by any newer request.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/CompletionPipelineJob.h"
#include "AutoCompleteCore/engine/PipelineTime.h"

#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"

namespace qb::core {

using base::Logger;

namespace {

llm::SamplingProfile benchmarkProfile()
{
    llm::SamplingProfile p;
    p.maxTokens = EngineBenchmark::generatedTokenBudget;
    p.maxWords = 64;
    p.maxWordsAfterComma = 64;
    p.confidenceStopGap = 0.0f;
    return p;
}

} // namespace

void CompletionPipeline::runBenchmark(std::function<void(BenchmarkOutcome)> done)
{
    const std::uint64_t captured = m_generationId.load(std::memory_order_relaxed);
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), captured, done = std::move(done)]() mutable {
            CompletionPipeline* p = job.lock();
            if (!p) {
                // The pipeline went away first: the caller still hears that the run is over.
                job.mainLoop()->post([done] { done(EngineBenchmarkFailure::interrupted); });
                return;
            }
            runContained(
                QStringLiteral("Benchmark"), [&] { p->runBenchmarkJob(captured, done); },
                [&](const QString&) {
                    p->m_promptBuilder.reset();
                    p->post([done] { done(EngineBenchmarkFailure::generationFailed); });
                });
        });
}

void CompletionPipeline::runBenchmarkJob(std::uint64_t capturedId, const std::function<void(BenchmarkOutcome)>& done)
{
    auto report = [this, &done](BenchmarkOutcome outcome) {
        post([done, outcome = std::move(outcome)] { done(outcome); });
    };
    if (!m_llama->isReady()) {
        report(EngineBenchmarkFailure::notReady);
        return;
    }
    {
        std::lock_guard lock(m_preEncodeLock);
        m_preEncoded.tokenCount.reset();
        m_preEncoded.context.reset();
    }
    m_llama->setSamplingProfileOverride(benchmarkProfile());

    std::vector<std::int32_t> tokens = m_llama->tokenize(EngineBenchmark::prompt, true);
    if (std::int64_t(tokens.size()) > EngineBenchmark::maxPromptTokens)
        tokens.resize(std::size_t(EngineBenchmark::maxPromptTokens));

    BenchmarkOutcome outcome = EngineBenchmarkFailure::generationFailed;
    if (std::int64_t(tokens.size()) < EngineBenchmark::minPromptTokens) {
        Logger::warn(QStringLiteral("[BENCH] Prompt tokenized to only %1 tokens \u2014 aborting").arg(tokens.size()));
    } else {
        EngineBenchmark result;
        if (auto failure = runBenchmarkPass(QStringLiteral("cold"), tokens, capturedId, result.cold)) {
            outcome = *failure;
        } else if (auto warmFailure = runBenchmarkPass(QStringLiteral("warm"), tokens, capturedId, result.warm)) {
            outcome = *warmFailure;
        } else {
            result.capturedAt = main().clock().wallSeconds();
            Logger::info(QStringLiteral("[BENCH] ") + result.summaryText(result.capturedAt));
            outcome = result;
        }
    }
    // The memory and the builder are empty afterwards and the live profile is back, whatever happened.
    resetCaches();
    m_llama->setSamplingProfileOverride(currentSamplingProfile());
    report(std::move(outcome));
}

std::optional<EngineBenchmarkFailure> CompletionPipeline::runBenchmarkPass(const QString& label,
                                                                           const std::vector<std::int32_t>& tokens,
                                                                           std::uint64_t capturedId,
                                                                           EngineBenchmark::Pass& pass)
{
    auto isStale = [this, capturedId] { return m_generationId.load(std::memory_order_relaxed) != capturedId; };
    if (isStale())
        return EngineBenchmarkFailure::interrupted;

    const double encodeStart = pipelineNowMs();
    const auto encoded = m_llama->encodePrompt(tokens, 0, isStale);
    if (!encoded) {
        if (encoded.error().kind == llm::LlamaError::Kind::encodeCancelled)
            return EngineBenchmarkFailure::interrupted;
        Logger::warn(QStringLiteral("[BENCH] %1 encode failed: %2").arg(label, encoded.error().description()));
        return EngineBenchmarkFailure::generationFailed;
    }
    const double encodeEnd = pipelineNowMs();

    llm::GenerationRequest request;
    request.promptTokenCount = std::int64_t(tokens.size());
    request.maxTokensOverride = EngineBenchmark::generatedTokenBudget;
    request.isCancelled = isStale;
    const double generateStart = pipelineNowMs();
    const auto generated = m_llama->generate(request);
    const double generateEnd = pipelineNowMs();
    if (!generated) {
        Logger::warn(QStringLiteral("[BENCH] %1 generate failed: %2").arg(label, generated.error().description()));
        return EngineBenchmarkFailure::generationFailed;
    }
    if (generated->stopReason == QLatin1String("cancelled"))
        return EngineBenchmarkFailure::interrupted;
    if (generated->tokenCount <= 0)
        return EngineBenchmarkFailure::generationFailed;

    pass.encodeMs = encodeEnd - encodeStart;
    pass.generateMs = generateEnd - generateStart;
    pass.promptTokens = std::int64_t(tokens.size());
    pass.generatedTokens = generated->tokenCount;
    return std::nullopt;
}

} // namespace qb::core
