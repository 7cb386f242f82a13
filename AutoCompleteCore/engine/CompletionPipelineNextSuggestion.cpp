// The speculative next suggestion: while a short suggestion is shown, generate the one that would
// follow it once accepted, and hand it over only when the field holds exactly that text within
// the same context revision.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"
#include "AutoCompleteCore/engine/PipelineTime.h"
#include "AutoCompleteCore/engine/CompletionPipelineJob.h"
#include "AutoCompleteCore/engine/OutputFilters.h"
#include "AutoCompleteCore/engine/OutputRepairs.h"
#include "AutoCompleteCore/engine/RequestGates.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"

#include "Platform/UserAccount.h"

#include "Base/log/Logger.h"
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"


namespace qb::core {

using base::Logger;
namespace checks = PipelineChecks;

namespace {

QString quoted(const QString& text, qsizetype characters)
{
    return u'"' + base::text::graphemePrefix(text, characters) + u'"';
}

} // namespace

void CompletionPipeline::startSpeculative(const AutoCompleteContext& context, const QString& shownText)
{
    const std::uint64_t id = m_speculativeGenerationId.fetch_add(1, std::memory_order_relaxed) + 1;
    {
        std::lock_guard lock(m_speculativeLock);
        m_speculativeResult.reset();
    }
    const QString assumed = context.textBefore() + shownText;
    if (RequestGates::specialTokenKind(assumed) || RequestGates::endsWithKissSignOff(assumed)
        || endsWithSignOffSignature(assumed))
        return;
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), id, context, assumed]() mutable {
            CompletionPipeline* p = job.lock();
            if (!p || p->m_speculativeGenerationId.load(std::memory_order_relaxed) != id)
                return;
            runContained(
                QStringLiteral("Speculation"), [&] { p->runSpeculation(id, context, assumed); },
                [p](const QString&) { p->m_promptBuilder.reset(); });
        });
}

void CompletionPipeline::runSpeculation(std::uint64_t id, const AutoCompleteContext& context, const QString& assumed)
{
    m_activeRequestBundleID = context.bundleID;
    if (RequestGates::shouldPauseAtSentenceEnd(assumed, m_continueAfterSentenceEnd))
        return;
    const QString lastLine = assumed.mid(assumed.lastIndexOf(u'\n') + 1);
    if (base::text::splitOnSet(lastLine).size() < 2 && base::text::graphemeCount(assumed) < 10)
        return;

    QString promptText = assumed;
    bool isMidWord = false;
    std::optional<QString> partialWord;
    const QString last = base::text::lastGrapheme(assumed);
    if (!assumed.isEmpty() && (base::text::isLetter(last) || base::text::isNumber(last))) {
        const QString fragment = OutputFilters::trailingWordFragment(assumed);
        if (RequestGates::leadingLetterCount(fragment) < 2)
            return;
        promptText = base::text::graphemeDropLast(assumed, base::text::graphemeCount(fragment));
        isMidWord = true;
        partialWord = fragment;
    }

    m_llama->setSamplingProfileOverride(currentSamplingProfile());
    const bool withContext = !m_windowContextOverflows;
    const PreparedPrompt prompt = preparePrompt(context, promptText, assumed, withContext, withContext);
    if (prompt.tokens.empty() || m_speculativeGenerationId.load(std::memory_order_relaxed) != id)
        return;
    if (!fits(prompt.tokens.size()))
        return;
    DiagnosticDumps::prompt(prompt.text, QStringLiteral("speculative"));

    const std::uint64_t generation = m_generationId.load(std::memory_order_relaxed);
    auto isStale = [this, id, generation] {
        return m_speculativeGenerationId.load(std::memory_order_relaxed) != id
            || m_generationId.load(std::memory_order_relaxed) != generation;
    };
    const auto encoded = m_llama->encodePrompt(prompt.tokens, std::int64_t(prompt.reuse), isStale);
    if (!encoded) {
        const llm::LlamaError error = encoded.error();
        if (error.kind == llm::LlamaError::Kind::encodeCancelled) {
            m_promptBuilder.keepTokenPrefix(prompt.tokens, error.encodedTokens);
            Logger::debug(QStringLiteral("[LLM] Speculative encode cancelled after %1/%2 tokens")
                              .arg(num(error.encodedTokens), num(prompt.tokens.size())));
            return;
        }
        resetCaches();
        Logger::warn(QStringLiteral("[LLM] Speculative error: %1").arg(error.description()));
        return;
    }
    m_promptBuilder.setLastFullTokens(prompt.tokens);
    if (m_speculativeGenerationId.load(std::memory_order_relaxed) != id)
        return;

    llm::GenerationRequest request;
    request.promptTokenCount = std::int64_t(prompt.tokens.size());
    request.isMidWord = isMidWord;
    request.partialWord = partialWord;
    request.afterComma = checks::endsAfterComma(assumed);
    request.endsWithSpace = OutputRepairs::endsWithHorizontalSpace(assumed);
    request.isCancelled = isStale;
    const auto generated = m_llama->generate(request);
    if (!generated) {
        resetCaches();
        Logger::warn(QStringLiteral("[LLM] Speculative error: %1").arg(generated.error().description()));
        return;
    }
    if (isStale())
        return;

    const auto safe = OutputFilters::applySafetyNets(generated->text);
    if (!safe || safe->isEmpty() || OutputFilters::looksLikeFabricatedLink(*safe))
        return;
    QString text = m_continueAfterSentenceEnd ? *safe : OutputFilters::firstSentence(*safe);
    const auto address = SuggestionOutputGuards::writerAddressOutcome(text, assumed, m_writerIdentity);
    using AddressKind = SuggestionOutputGuards::WriterAddressOutcome::Kind;
    if (address.kind == AddressKind::suppress) {
        Logger::info(QStringLiteral("[LLM] Speculative dropped: writer self-address %1").arg(quoted(text, 30)));
        return;
    }
    if (address.kind == AddressKind::trim) {
        const QString leading = text.left(text.size() - base::text::trimmedStart(text).size());
        const QString trimmed = leading + base::text::trimmed(address.replacement);
        Logger::info(QStringLiteral("[LLM] Speculative writer vocative trimmed: \"%1\" \u2192 \"%2\"")
                         .arg(base::text::graphemePrefix(text, 30), base::text::graphemePrefix(trimmed, 30)));
        text = trimmed;
    }
    {
        std::lock_guard lock(m_speculativeLock);
        m_speculativeResult = SpeculativeResult{text, assumed, context.contextRevision, spellCheckLanguage()};
    }
    Logger::info(QStringLiteral("[LLM] Speculative ready: %1 | %2tok %3ms")
                     .arg(quoted(text, 40), num(generated->tokenCount), num(generated->timeMs)));
}

void CompletionPipeline::discardSpeculative()
{
    m_speculativeGenerationId.fetch_add(1);
    std::lock_guard lock(m_speculativeLock);
    m_speculativeResult.reset();
}

std::optional<QString> CompletionPipeline::takeSpeculative(const QString& textBefore, const ContextRevision& revision)
{
    std::optional<SpeculativeResult> stored;
    {
        std::lock_guard lock(m_speculativeLock);
        stored.swap(m_speculativeResult);
    }
    if (!stored)
        return std::nullopt;
    if (!base::text::canonicallyEqual(stored->contextTextBefore, textBefore) || !(stored->contextRevision == revision)) {
        Logger::debug(QStringLiteral("[LLM] Speculative miss: context mismatch"));
        m_metrics.speculativeMisses.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (SuggestionPostProcessor::hasApostropheSeam(textBefore, stored->text)
        || m_postProcessor->formsContractionAcrossSpace(textBefore, stored->text, stored->language)
        || m_postProcessor->formsWordAcrossSpace(textBefore, stored->text, stored->language)) {
        Logger::debug(QStringLiteral("[LLM] Speculative miss: contraction seam degenerate"));
        m_metrics.speculativeMisses.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    Logger::info(QStringLiteral("[LLM] Speculative HIT: %1").arg(quoted(stored->text, 40)));
    m_metrics.speculativeHits.fetch_add(1, std::memory_order_relaxed);
    return OutputRepairs::collapseInteriorLineBreaks(stored->text);
}

} // namespace qb::core
