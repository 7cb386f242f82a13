// The full completion request: gates, language, contract, prompt within the token budget, encode
// with one retry, generation, post-processing and the callbacks. Also the prompt preparation the
// pre-encode and the speculation share with it.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"
#include "AutoCompleteCore/engine/CompletionPipelineJob.h"
#include "AutoCompleteCore/engine/OutputFilters.h"
#include "AutoCompleteCore/engine/OutputRepairs.h"
#include "AutoCompleteCore/engine/RequestGates.h"
#include "AutoCompleteCore/engine/SignOffGate.h"
#include "AutoCompleteCore/engine/PipelineTime.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"

#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/PromptAssembler.h"
#include "LlamaLLM/PromptLocalization.h"
#include "Platform/UserAccount.h"

#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
namespace checks = PipelineChecks;

namespace {

constexpr std::int64_t kMaxPromptChars = 800;
constexpr std::int64_t kMaxWindowContextChars = 3000;
constexpr std::int64_t kMaxClipboardContextChars = 400;

QString quotedSnippet(const QString& textBefore)
{
    QString snippet = base::text::graphemeSuffix(textBefore, 30);
    snippet.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + snippet + u'"';
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// --- the secret gate in front of the prompt -----------------------------------------------------
// Everything the prompt takes from outside (the field, the application, the window, the copied
// text) passes SecretShapeGate first. The window text and the copied text pass it where they are
// read (WindowContextService, ClipboardContextService); the rest passes it here.

// How much of the text before the cursor the gate reads: the part the prompt holds and enough
// beyond its cut that a secret straddling the cut is judged whole.
constexpr std::int64_t kSecretGateChars = kMaxPromptChars + kMaxPromptChars / 2;

// A name or label from outside (application name, window title, document address): left out when
// it looks like a secret.
std::optional<QString> unlessSecret(const std::optional<QString>& text)
{
    if (!text || SecretShapeGate::looksLikeSecret(*text))
        return std::nullopt;
    return text;
}

// The text before the cursor as the prompt may hold it: the lines, sentences and label/value line
// pairs that look like a secret are taken out of what the prompt reads. Nothing when the caret's
// own line would lose text: a continuation of a secret is never asked for.
std::optional<QString> promptSafeTextBefore(const QString& text)
{
    const QString window = base::text::graphemeSuffix(text, kSecretGateChars);
    const QString redacted = SecretShapeGate::redactSecretLines(window);
    if (redacted == window)
        return text;
    const QString caretLine = window.mid(window.lastIndexOf(u'\n') + 1);
    const qsizetype start = redacted.size() - caretLine.size();
    if (!redacted.endsWith(caretLine) || (start > 0 && redacted[start - 1] != u'\n'))
        return std::nullopt;
    return redacted;
}

} // namespace

// --- shared preparation ------------------------------------------------------------------------------

QString CompletionPipeline::combinedInstruction(const llm::ResolvedLanguage& language) const
{
    QString base;
    if (m_userPrompt && !m_userPrompt->isEmpty()) {
        base = *m_userPrompt;
    } else {
        const QString name = m_services.userAccount->fullUserName();
        base = llm::PromptLocalization::strings(language.code)
                   .writingStyle(name.isEmpty() ? std::nullopt : std::optional<QString>(name), language);
    }
    return RequestGates::combinedUserPrompt(base, m_customInstructions).value_or(QString());
}

CompletionPipeline::PreparedPrompt CompletionPipeline::preparePrompt(const AutoCompleteContext& context,
                                                                     const QString& promptText,
                                                                     const QString& wholeTextBefore, bool withWindow,
                                                                     bool withClipboard)
{
    const std::optional<QString> safeText = promptSafeTextBefore(promptText);
    if (!safeText) {
        PreparedPrompt withheld;
        withheld.withheld = true;
        return withheld;
    }
    const llm::LanguageResolver resolver(*m_services.languageRecognizer, *m_services.localeServices);
    const llm::ResolvedLanguage language =
        resolver.resolve(promptText, context.windowContext, m_suggestionLanguageOverride);
    m_resolvedLanguage = language;

    llm::PromptContract contract;
    contract.textBefore = *safeText;
    contract.appName = unlessSecret(context.appName());
    contract.windowTitle = unlessSecret(context.windowTitle());
    contract.userPrompt = combinedInstruction(language);
    contract.typingContext = unlessSecret(context.documentURL());
    PreparedPrompt prepared;
    prepared.withWindow = withWindow && context.windowContext.has_value();
    prepared.withClipboard = withClipboard && context.clipboardContext.has_value();
    if (prepared.withWindow)
        contract.windowContext = context.windowContext;
    if (prepared.withClipboard)
        contract.clipboardContext = context.clipboardContext;
    contract.visibleTerms = context.contextTerms;
    contract.writerPhrases = context.writerPhrases;
    contract.recentCompositions = context.recentCompositions;
    contract.language = language;
    contract.endsAtWeakAnchor = llm::PromptAssembler::endsAtWeakAnchor(wholeTextBefore);
    contract.maxPromptChars = kMaxPromptChars;
    contract.maxWindowContextChars = kMaxWindowContextChars;
    contract.maxClipboardContextChars = kMaxClipboardContextChars;

    // Only the template's markers become control tokens; the field, window and clipboard text
    // never do, whatever they show.
    const llm::BuiltPrompt built = llm::PromptBuilder::build(contract, m_modelFormat, *m_services.languageRecognizer);
    prepared.text = built.text;
    auto [tokens, reuse] = m_promptBuilder.tokenizeReusingPrefix(
        built, [this](const llm::BuiltPrompt& prompt) { return m_llama->tokenizePrompt(prompt.text, prompt.markers); });
    prepared.tokens = std::move(tokens);
    prepared.reuse = reuse;
    return prepared;
}

bool CompletionPipeline::fits(std::size_t tokenCount) const
{
    return std::int64_t(tokenCount) + m_llama->reservedGenerationTokens() <= m_llama->contextSize();
}

std::optional<QString> CompletionPipeline::requestGate(const AutoCompleteContext& context, bool isMidWord,
                                                       const std::optional<QString>& partialWord,
                                                       bool writeLog) const
{
    const QString& text = context.textBefore();
    const QString app = context.appName();
    auto skip = [&](const QString& reason, const QString& line) -> std::optional<QString> {
        if (writeLog)
            Logger::info(line);
        return reason;
    };
    auto skipLine = [&](const QString& what) {
        return QStringLiteral("[LLM] Skip: %1 app=%2 text=%3").arg(what, app, quotedSnippet(text));
    };

    if (RequestGates::shouldPauseAtSentenceEnd(text, m_continueAfterSentenceEnd))
        return skip(QStringLiteral("sentence-end-pause"),
                    skipLine(QStringLiteral("sentence-end pause (continue-after-sentence-end off)")));
    const QString last = base::text::lastGrapheme(text);
    if (last == QLatin1String(".") || last == QLatin1String("?") || last == QLatin1String("!")) {
        if (RequestGates::endsWithAcceptedCompletion(text, last, m_lastShownCompletion)) {
            if (writeLog)
                Logger::info(QStringLiteral("[LLM] Sentence boundary bypassed (post-acceptance) app=%1").arg(app));
        } else {
            return skip(QStringLiteral("sentence-boundary"),
                        skipLine(QStringLiteral("sentence boundary (waiting for space)")));
        }
    }
    if (RequestGates::isPendingQuestion(text)
        && !RequestGates::endsWithAcceptedCompletion(RequestGates::trimmingTrailingClosers(text), QStringLiteral("?"),
                                                     m_lastShownCompletion))
        return skip(QStringLiteral("question-boundary-pending"), skipLine(QStringLiteral("pending question boundary")));
    if (last == QLatin1String(":"))
        return skip(QStringLiteral("colon-boundary"), skipLine(QStringLiteral("colon boundary")));
    if (checks::hasEmojiNearEnd(text))
        return skip(QStringLiteral("emoji-near-cursor"), skipLine(QStringLiteral("emoji in recent text")));
    if (const auto kind = RequestGates::specialTokenKind(text))
        return skip(*kind, skipLine(*kind));
    if (RequestGates::endsWithKissSignOff(text))
        return skip(QStringLiteral("sign-off"), skipLine(QStringLiteral("sign-off")));
    if (endsWithSignOffSignature(text))
        return skip(QStringLiteral("sign-off-signature"), skipLine(QStringLiteral("sign-off-signature")));
    if (isMidWord) {
        const QString word = partialWord.value_or(QString());
        if (RequestGates::leadingLetterCount(word) < 2)
            return skip(QStringLiteral("mid-word-prefix-too-short"),
                        QStringLiteral("[LLM] Abstain: short mid-word prefix '%1'").arg(word));
    } else if (const auto detail = RequestGates::lowContextDetail(text, m_decisionPolicy.lowContextMinWords,
                                                            m_decisionPolicy.lowContextMinChars)) {
        return skip(QStringLiteral("low-context"),
                    QStringLiteral("[LLM] Abstain: low-context (%1) app=%2").arg(*detail, app));
    }
    return std::nullopt;
}

// --- the request -------------------------------------------------------------------------------------

void CompletionPipeline::requestCompletion(const AutoCompleteContext& context, PartialCallback onPartial,
                                           CompletionCallback completion)
{
    {
        std::lock_guard lock(m_preEncodeLock); // a generation after this request does not take the pre-encode over
        m_preEncodeAskedFor.reset();
    }
    const std::uint64_t id = m_generationId.fetch_add(1, std::memory_order_relaxed) + 1;
    const double enqueueTime = pipelineNowMs();
    m_llama->inferenceQueue().async([job = PipelineJob(weak_from_this(), m_services.mainLoop), id, context,
                                     enqueueTime, onPartial = std::move(onPartial),
                                     completion = std::move(completion)]() mutable {
        CompletionPipeline* p = job.lock();
        if (!p || p->m_generationId.load(std::memory_order_relaxed) != id) {
            Logger::debug(QStringLiteral("[LLM] Request cancelled (stale genId)"));
            return;
        }
        runContained(
            QStringLiteral("Request"), [&] { p->runRequest(id, context, enqueueTime, onPartial, completion); },
            [&](const QString&) {
                p->m_promptBuilder.reset();
                if (p->m_generationId.load(std::memory_order_relaxed) == id)
                    p->post([completion] { completion(std::nullopt, QStringLiteral("generation-error")); });
            });
    });
}

void CompletionPipeline::runRequest(std::uint64_t id, const AutoCompleteContext& context, double enqueueTime,
                                    const PartialCallback& onPartial, const CompletionCallback& completion)
{
    const QString& textBefore = context.textBefore();
    const QString app = context.appName();
    auto isStale = [this, id] { return m_generationId.load(std::memory_order_relaxed) != id; };
    auto finish = [this, &completion](std::optional<QString> text, std::optional<QString> reason) {
        post([completion, text = std::move(text), reason = std::move(reason)] { completion(text, reason); });
    };

    m_activeRequestBundleID = context.bundleID;
    if (context.bundleID && m_learningDisabledBundleIDs.contains(*context.bundleID))
        Logger::learning(QStringLiteral("lexicon withheld for this request app=%1").arg(*context.bundleID));
    const double startTime = pipelineNowMs();

    const bool isMidWord = checks::isMidWord(textBefore);
    const std::optional<QString> partialWord =
        isMidWord ? std::optional<QString>(OutputFilters::trailingWordFragment(textBefore)) : std::nullopt;
    if (const auto reason = requestGate(context, isMidWord, partialWord, true)) {
        finish(std::nullopt, reason);
        return;
    }
    const QString promptText =
        partialWord ? base::text::graphemeDropLast(textBefore, base::text::graphemeCount(*partialWord)) : textBefore;

    m_llama->setSamplingProfileOverride(currentSamplingProfile());

    const bool hasWindow = context.windowContext.has_value();
    const bool hasClipboard = context.clipboardContext.has_value();
    PreparedPrompt prompt = preparePrompt(context, promptText, textBefore, !m_windowContextOverflows,
                                          !m_windowContextOverflows);
    if (prompt.withheld) {
        Logger::info(QStringLiteral("[LLM] Skip: the line before the cursor looks like a secret app=%1").arg(app));
        finish(std::nullopt, QStringLiteral("secret-before-cursor"));
        return;
    }
    if (prompt.tokens.empty()) {
        Logger::info(QStringLiteral("[LLM] Skip: tokenization produced 0 tokens"));
        finish(std::nullopt, QStringLiteral("empty-tokenization"));
        return;
    }
    const std::int64_t ctx = m_llama->contextSize();
    bool stripped = false;
    if ((!fits(prompt.tokens.size()) || m_windowContextOverflows) && (hasWindow || hasClipboard)) {
        QString note;
        bool settled = false;
        if (hasWindow && hasClipboard && !m_windowContextOverflows) {
            prompt = preparePrompt(context, promptText, textBefore, true, false);
            if (fits(prompt.tokens.size())) {
                note = QStringLiteral("dropped clipboard, kept window context");
                settled = true;
            }
        }
        if (!settled) {
            prompt = preparePrompt(context, promptText, textBefore, false, false);
            stripped = true;
            note = QStringLiteral("stripped window + clipboard context");
        }
        Logger::debug(QStringLiteral("[LLM] Prompt over budget (ctx=%1) \u2014 %2").arg(num(ctx), note));
        if (!fits(prompt.tokens.size())) {
            Logger::warn(QStringLiteral("[LLM] Skip: prompt too long (%1 tokens) for context (%2)")
                             .arg(prompt.tokens.size())
                             .arg(ctx));
            finish(std::nullopt, QStringLiteral("prompt-too-long"));
            return;
        }
    }

    auto errorLine = [&](const llm::LlamaError& error) {
        Logger::warn(QStringLiteral("[LLM] Error: %1 | reuse=%2/%3 ctx=%4 total=%5ms app=%6 text=%7")
                         .arg(error.description(), num(prompt.reuse), num(prompt.tokens.size()), num(ctx),
                              num(pipelineNowMs() - enqueueTime), app, quotedSnippet(textBefore)));
    };

    DiagnosticDumps::prompt(prompt.text, QStringLiteral("request"));
    auto encoded = m_llama->encodePrompt(prompt.tokens, std::int64_t(prompt.reuse), isStale);
    if (!encoded) {
        const llm::LlamaError error = encoded.error();
        if (error.kind == llm::LlamaError::Kind::encodeCancelled) {
            m_promptBuilder.keepTokenPrefix(prompt.tokens, error.encodedTokens);
            Logger::debug(QStringLiteral("[LLM] Encode cancelled (superseded) after %1/%2 tokens")
                              .arg(error.encodedTokens)
                              .arg(prompt.tokens.size()));
            return;
        }
        if ((!prompt.withWindow && !prompt.withClipboard) || stripped) {
            resetCaches();
            errorLine(error);
            finish(std::nullopt, QStringLiteral("encode-failed"));
            return;
        }
        m_windowContextOverflows = true;
        resetCaches();
        Logger::warn(QStringLiteral("[LLM] Encode failed (%1 tokens, ctx=%2) \u2014 retrying without supplementary "
                                    "context")
                         .arg(prompt.tokens.size())
                         .arg(ctx));
        prompt = preparePrompt(context, promptText, textBefore, false, false);
        DiagnosticDumps::prompt(prompt.text, QStringLiteral("request-retry"));
        encoded = m_llama->encodePrompt(prompt.tokens, std::int64_t(prompt.reuse), isStale);
        if (!encoded) {
            const llm::LlamaError retryError = encoded.error();
            if (retryError.kind == llm::LlamaError::Kind::encodeCancelled) {
                m_promptBuilder.keepTokenPrefix(prompt.tokens, retryError.encodedTokens);
                Logger::debug(QStringLiteral("[LLM] Encode retry cancelled (superseded) after %1/%2 tokens")
                                  .arg(retryError.encodedTokens)
                                  .arg(prompt.tokens.size()));
                return;
            }
            resetCaches();
            Logger::warn(QStringLiteral("[LLM] Retry also failed: %1 | ctx=%2 total=%3ms")
                             .arg(retryError.description(), num(ctx), num(pipelineNowMs() - enqueueTime)));
            finish(std::nullopt, QStringLiteral("encode-failed-retry"));
            return;
        }
    }
    m_promptBuilder.setLastFullTokens(prompt.tokens);
    if (isStale()) {
        Logger::debug(QStringLiteral("[LLM] Cancelled after encode (stale genId)"));
        return;
    }

    llm::GenerationRequest request;
    request.promptTokenCount = std::int64_t(prompt.tokens.size());
    request.isMidWord = isMidWord;
    request.afterComma = checks::endsAfterComma(textBefore);
    request.partialWord = partialWord;
    request.endsWithSpace = OutputRepairs::endsWithHorizontalSpace(textBefore);
    if (auto avoid = repeatedOpenerTokens(); !avoid.empty())
        request.avoidTokens = std::move(avoid);
    request.isCancelled = isStale;
    if (onPartial) {
        request.onPartial = [this, id, &context, isMidWord, onPartial](const QString& partial) {
            if (m_generationId.load(std::memory_order_relaxed) != id)
                return;
            const auto decision = finalizeFor(context, partial, isMidWord, std::nullopt, std::nullopt, false);
            if (decision.text && !decision.text->isEmpty())
                post([onPartial, text = *decision.text] { onPartial(text); });
        };
    }
    const auto generated = m_llama->generate(request);
    if (!generated) {
        resetCaches();
        errorLine(generated.error());
        finish(std::nullopt, QStringLiteral("generation-error"));
        return;
    }
    if (isStale()) {
        Logger::debug(QStringLiteral("[LLM] Cancelled after generate (stale genId)"));
        return;
    }

    const llm::CompletionResult& result = *generated;
    const double now = pipelineNowMs();
    const auto totalMs = std::int64_t(now - enqueueTime);
    const auto queueMs = std::int64_t(startTime - enqueueTime);
    const auto decision =
        finalizeFor(context, result.text, isMidWord,
                    ConfidenceSignals{result.firstTokenGap, result.meanTop2Gap, result.minTop2Gap}, result.stopReason,
                    true);
    if (!decision.text) {
        m_metrics.abstained.fetch_add(1, std::memory_order_relaxed);
        Logger::info(QStringLiteral("[LLM] Abstain: reason=%1 stop=%2 %3tok %4ms (total=%5ms) reuse=%6/%7 "
                                    "midWord=%8 app=%9")
                         .arg(decision.abstainReason.value_or(result.stopReason), result.stopReason, num(result.tokenCount),
                              num(result.timeMs), num(totalMs), num(prompt.reuse), num(prompt.tokens.size()),
                              boolText(isMidWord), app));
    } else {
        const QString& text = *decision.text;
        Logger::info(QStringLiteral("[LLM] Completion: \"%1\" | %2tok %3ms (total=%4ms queue=%5ms) reuse=%6/%7 "
                                    "stop=%8 app=%9")
                         .arg(base::text::graphemePrefix(text, 50), num(result.tokenCount), num(result.timeMs),
                              num(totalMs), num(queueMs), num(prompt.reuse), num(prompt.tokens.size()),
                              result.stopReason, app));
        m_lastShownCompletion = text;
        recordRecentCompletion(text);
        m_metrics.recordShown(double(totalMs));
    }
    finish(decision.text, decision.abstainReason);
}

SuggestionOutcome CompletionPipeline::finalizeFor(const AutoCompleteContext& context, const QString& text,
                                                  bool isMidWord, const std::optional<ConfidenceSignals>& confidence,
                                                  const std::optional<QString>& stopReason, bool enforce) const
{
    const std::optional<QString> generated = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    const PostProcessingState state{m_resolvedLanguage, m_decisionPolicy, m_continueAfterSentenceEnd};
    return m_postProcessor->finalizeSuggestion(generated, generated, context, isMidWord, confidence, stopReason,
                                               enforce, state);
}

QString CompletionPipeline::spellCheckLanguage() const
{
    return SuggestionPostProcessor::spellCheckLanguage(m_resolvedLanguage);
}

bool CompletionPipeline::endsWithSignOffSignature(const QString& text) const
{
    return SuggestionOutputGuards::endsWithSignOffSignature(text, m_writerIdentity, *m_services.spellCheckCache);
}

} // namespace qb::core
