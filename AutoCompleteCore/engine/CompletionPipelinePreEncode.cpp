// Encoding the prompt while the user is still typing, and generating from that encoded prompt when
// the debounce fires.
//
// The pre-encoded state is only a claim about the model's state: sequence 0 holds the prompt and
// the last output row is the prompt's last position. Any other job that encodes or generates (a
// request, a speculation, the benchmark, a live style change) breaks that claim, even a request
// for the very same prompt, whose generation leaves the same tokens in sequence 0 but moves the
// last output on. So before generating from the state the job checks that the model service did no
// other encode or generation since the pre-encode, and that it still holds exactly the
// pre-encoded tokens; otherwise it answers through the full request.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"
#include "AutoCompleteCore/engine/CompletionPipelineJob.h"
#include "AutoCompleteCore/engine/OutputFilters.h"
#include "AutoCompleteCore/engine/OutputRepairs.h"
#include "AutoCompleteCore/engine/PipelineTime.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"

#include "Base/log/Logger.h"
#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
namespace checks = PipelineChecks;

void CompletionPipeline::preEncode(const AutoCompleteContext& context)
{
    const std::uint64_t id = m_preEncodeId.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t generation = m_generationId.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(m_preEncodeLock);
        m_preEncoded.tokenCount.reset();
        m_preEncodeAskedFor = context;
    }
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), id, generation, context]() mutable {
            if (CompletionPipeline* p = job.lock())
                runContained(
                    QStringLiteral("Pre-encode"), [&] { p->runPreEncode(id, generation, context); },
                    [p](const QString&) { p->m_promptBuilder.reset(); });
        });
}

void CompletionPipeline::runPreEncode(std::uint64_t id, std::uint64_t capturedGenerationId,
                                      const AutoCompleteContext& context)
{
    // A newer pre-encode or request makes this one stale; the generation that took it over does not.
    auto isStale = [this, id, capturedGenerationId] {
        if (m_preEncodeId.load(std::memory_order_relaxed) != id)
            return true;
        const std::uint64_t generation = m_generationId.load();
        return generation != capturedGenerationId && generation != m_generationTakingPreEncode.load();
    };
    if (isStale())
        return;
    m_activeRequestBundleID = context.bundleID;

    const QString& textBefore = context.textBefore();
    const bool isMidWord = checks::isMidWord(textBefore);
    const std::optional<QString> partialWord =
        isMidWord ? std::optional<QString>(OutputFilters::trailingWordFragment(textBefore)) : std::nullopt;
    if (requestGate(context, isMidWord, partialWord, false))
        return;
    const QString promptText =
        partialWord ? base::text::graphemeDropLast(textBefore, base::text::graphemeCount(*partialWord)) : textBefore;

    const bool withContext = !m_windowContextOverflows;
    PreparedPrompt prompt = preparePrompt(context, promptText, textBefore, withContext, withContext);
    if (prompt.tokens.empty() || m_preEncodeId.load(std::memory_order_relaxed) != id)
        return;
    if (!fits(prompt.tokens.size())) {
        if (!prompt.withWindow && !prompt.withClipboard)
            return;
        bool settled = false;
        if (prompt.withWindow && prompt.withClipboard) {
            prompt = preparePrompt(context, promptText, textBefore, true, false);
            settled = fits(prompt.tokens.size());
        }
        if (!settled) {
            prompt = preparePrompt(context, promptText, textBefore, false, false);
            if (!fits(prompt.tokens.size()))
                return;
        }
    }

    DiagnosticDumps::prompt(prompt.text, QStringLiteral("pre-encode"));
    const auto encoded = m_llama->encodePrompt(prompt.tokens, std::int64_t(prompt.reuse), isStale);
    if (!encoded) {
        const llm::LlamaError error = encoded.error();
        if (error.kind == llm::LlamaError::Kind::encodeCancelled) {
            m_promptBuilder.keepTokenPrefix(prompt.tokens, error.encodedTokens);
            Logger::debug(QStringLiteral("[LLM] Pre-encode cancelled (superseded) after %1/%2 tokens")
                              .arg(num(error.encodedTokens), num(prompt.tokens.size())));
            return;
        }
        if (prompt.withWindow || prompt.withClipboard)
            m_windowContextOverflows = true;
        resetCaches();
        Logger::warn(QStringLiteral("[LLM] Pre-encode error: %1").arg(error.description()));
        return;
    }
    m_promptBuilder.setLastFullTokens(prompt.tokens);
    if (m_preEncodeId.load(std::memory_order_relaxed) != id)
        return;
    {
        std::lock_guard lock(m_preEncodeLock);
        m_preEncoded.modelWorkCount = m_llama->modelWorkCount();
        m_preEncoded.tokenCount = std::int64_t(prompt.tokens.size());
        m_preEncoded.context = context;
        m_preEncoded.isMidWord = isMidWord;
        m_preEncoded.afterComma = checks::endsAfterComma(textBefore);
        m_preEncoded.partialWord = partialWord;
        m_preEncoded.tokens = prompt.tokens;
    }
    Logger::debug(QStringLiteral("[LLM] Pre-encode ready: %1 tokens (reuse=%2) tokenHealing=%3")
                      .arg(num(prompt.tokens.size()), num(prompt.reuse), partialWord.value_or(QStringLiteral("off"))));
}

void CompletionPipeline::generateFromPreEncoded(const AutoCompleteContext& context, PartialCallback onPartial,
                                                CompletionCallback completion)
{
    // The pre-encode of this very text and context may still be queued or encoding (the debounce
    // ended first): it goes on for this generation, which runs after it on the same queue, rather
    // than stopping so that the full request encodes the prompt again.
    std::optional<AutoCompleteContext> asked;
    {
        std::lock_guard lock(m_preEncodeLock);
        asked = std::exchange(m_preEncodeAskedFor, std::nullopt);
    }
    const bool takesOver = asked && base::text::canonicallyEqual(asked->textBefore(), context.textBefore())
        && asked->contextRevision == context.contextRevision;
    m_generationTakingPreEncode.store(takesOver ? m_generationId.load() + 1 : 0);
    const std::uint64_t id = m_generationId.fetch_add(1) + 1;
    const double startTime = pipelineNowMs();
    m_llama->inferenceQueue().async([job = PipelineJob(weak_from_this(), m_services.mainLoop), id, context,
                                     startTime, onPartial = std::move(onPartial),
                                     completion = std::move(completion)]() mutable {
        CompletionPipeline* p = job.lock();
        if (!p || p->m_generationId.load(std::memory_order_relaxed) != id)
            return;
        runContained(
            QStringLiteral("Pre-encoded generation"),
            [&] { p->runPreEncodedGeneration(id, context, startTime, onPartial, completion); },
            [&](const QString&) {
                p->m_promptBuilder.reset();
                if (p->m_generationId.load(std::memory_order_relaxed) == id)
                    p->post([completion] { completion(std::nullopt, QStringLiteral("generation-error")); });
            });
    });
}

void CompletionPipeline::runPreEncodedGeneration(std::uint64_t id, const AutoCompleteContext& context,
                                                 double startTime, PartialCallback onPartial,
                                                 CompletionCallback completion)
{
    m_activeRequestBundleID = context.bundleID;
    PreEncodedState state;
    {
        std::lock_guard lock(m_preEncodeLock);
        state = m_preEncoded;
        m_preEncoded.tokenCount.reset();
        m_preEncoded.context.reset();
    }
    const bool matches = state.tokenCount && state.context
        && base::text::canonicallyEqual(state.context->textBefore(), context.textBefore())
        && state.context->contextRevision == context.contextRevision;
    // Nothing may have encoded or generated since the pre-encode, and sequence 0 must still hold
    // exactly the pre-encoded prompt.
    const bool stillEncoded = matches && m_llama->isReady() && m_llama->modelWorkCount() == state.modelWorkCount
        && m_promptBuilder.lastFullTokens() == state.tokens && m_llama->lastEncodedPromptTokens() == state.tokens;
    if (!stillEncoded) {
        Logger::debug(QStringLiteral("[LLM] Pre-encode stale, falling back to full request"));
        post([self = shared_from_this(), context, onPartial = std::move(onPartial),
              completion = std::move(completion)]() mutable {
            self->requestCompletion(context, std::move(onPartial), std::move(completion));
        });
        return;
    }

    m_llama->setSamplingProfileOverride(currentSamplingProfile());
    auto isStale = [this, id] { return m_generationId.load(std::memory_order_relaxed) != id; };
    llm::GenerationRequest request;
    request.promptTokenCount = *state.tokenCount;
    request.isMidWord = state.isMidWord;
    request.afterComma = state.afterComma;
    request.partialWord = state.partialWord;
    request.endsWithSpace = OutputRepairs::endsWithHorizontalSpace(context.textBefore());
    if (auto avoid = repeatedOpenerTokens(); !avoid.empty())
        request.avoidTokens = std::move(avoid);
    request.isCancelled = isStale;
    if (onPartial) {
        request.onPartial = [this, &context, &state, &isStale, &onPartial](const QString& partial) {
            if (isStale())
                return;
            const auto decision = finalizeFor(context, partial, state.isMidWord, std::nullopt, std::nullopt, false);
            if (decision.text && !decision.text->isEmpty())
                post([onPartial, text = *decision.text] { onPartial(text); });
        };
    }
    const auto generated = m_llama->generate(request);
    if (!generated) {
        resetCaches();
        Logger::warn(QStringLiteral("[LLM] Pre-encoded generate error: %1").arg(generated.error().description()));
        post([completion] { completion(std::nullopt, QStringLiteral("pre-encoded-generation-error")); });
        return;
    }
    if (isStale())
        return;

    const llm::CompletionResult& result = *generated;
    const auto decision = finalizeFor(context, result.text, state.isMidWord,
                                      ConfidenceSignals{result.firstTokenGap, result.meanTop2Gap, result.minTop2Gap},
                                      result.stopReason, true);
    const QString app = context.appName();
    if (!decision.text) {
        m_metrics.abstained.fetch_add(1, std::memory_order_relaxed);
        Logger::info(QStringLiteral("[LLM] Abstain (pre-encoded): reason=%1 stop=%2 app=%3")
                         .arg(decision.abstainReason.value_or(result.stopReason), result.stopReason, app));
    } else {
        const QString& text = *decision.text;
        const auto totalMs = std::int64_t(pipelineNowMs() - startTime);
        Logger::info(QStringLiteral("[LLM] Completion (pre-encoded): \"%1\" | %2tok %3ms (total=%4ms) stop=%5 app=%6")
                         .arg(base::text::graphemePrefix(text, 50), num(result.tokenCount), num(result.timeMs),
                              num(totalMs), result.stopReason, app));
        m_lastShownCompletion = text;
        recordRecentCompletion(text);
        m_metrics.recordShown(double(totalMs));
    }
    post([completion, text = decision.text, reason = decision.abstainReason] { completion(text, reason); });
}

} // namespace qb::core
