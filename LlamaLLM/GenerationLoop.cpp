#include "LlamaLLM/GenerationLoop.h"

#include "LlamaLLM/GeneratedTextChecks.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"


#include <chrono>
#include <limits>
#include <vector>

namespace qb::llm {
namespace {

namespace checks = GeneratedTextChecks;
namespace text = base::text;

constexpr int kMaxSkippedTags = 3;
constexpr float kAvoidBias = -3.0f;

QString quotedPrefix(const QString& s, qsizetype n) { return u'"' + text::graphemePrefix(s, n) + u'"'; }

std::optional<QString> firstContainedMarker(const QStringList& markers, const QString& s)
{
    for (const QString& m : markers)
        if (s.contains(m))
            return m;
    return std::nullopt;
}

QString decodeError(std::int32_t code, const char* suffix)
{
    return QStringLiteral("decode-error(%1)%2").arg(code).arg(QLatin1StringView(suffix));
}

// One call's state; run() applies the steps in order.
class Generation {
public:
    Generation(NextTokenSource& source, const GenerationRequest& request, const GenerationEnvironment& env)
        : m_source(source), m_request(request), m_env(env),
          m_limits(StopLimits::from(env.sampling, request.afterComma)),
          m_position(std::int32_t(request.promptTokenCount)),
          m_healingOn(request.partialWord && !request.partialWord->isEmpty())
    {
    }

    CompletionResult run();

private:
    using Token = NextTokenSource::Token;
    enum class Step { next, stop };

    Step step();
    Step heal();
    Step stop(QString reason)
    {
        m_stopReason = std::move(reason);
        return Step::stop;
    }
    bool isGemma4() const { return m_env.modelFormat && m_env.modelFormat() == ModelFormat::gemma4Turn; }
    bool cancelled() const
    {
        return (m_env.serviceCancelled && m_env.serviceCancelled()) || (m_request.isCancelled && m_request.isCancelled());
    }
    // Decodes a token that moves the position on without being shown.
    std::optional<std::int32_t> decodeAndAdvance(Token token)
    {
        const std::int32_t code = m_source.decode(token, m_position);
        if (code != 0)
            return code;
        ++m_position;
        return std::nullopt;
    }
    void keepFirstLine(const QString& piece, Token token)
    {
        const QString line = checks::firstLine(piece);
        if (!line.isEmpty()) {
            m_tokens.push_back(token);
            m_text += line;
        }
    }
    void defer(const QString& reason)
    {
        LlamaServiceLog::write(QStringLiteral("[GEN] Deferring %1 to avoid mid-word truncation").arg(reason));
        m_pending = PendingStop{reason, 2};
    }
    void maybeSendPartial();

    NextTokenSource& m_source;
    const GenerationRequest& m_request;
    const GenerationEnvironment& m_env;
    const StopLimits m_limits;

    QString m_text;
    std::vector<Token> m_tokens;
    QByteArray m_pendingBytes;
    std::int32_t m_position;
    bool m_firstPiece = true;
    int m_skippedTags = 0;
    const bool m_healingOn;
    bool m_healingDone = false;
    QString m_healingPrefix;
    QString m_deferredHealingPrefix;     // set by this step for the next one
    QString m_deferredPrefixThisStep;    // read by this step
    std::optional<PendingStop> m_pending;
    bool m_partialSent = false;
    std::optional<float> m_firstGap;
    float m_minGap = std::numeric_limits<float>::max();
    double m_gapSum = 0;
    int m_gapCount = 0;
    QString m_stopReason = QStringLiteral("max-tokens");
};

CompletionResult Generation::run()
{
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t budget = std::max<std::int64_t>(m_request.maxTokensOverride.value_or(m_env.sampling.maxTokens), 0);
    LlamaServiceLog::write(QStringLiteral("[GEN] Start: promptTokens=%1 maxTokens=%2 midWord=%3 tokenHealing=%4")
                               .arg(m_request.promptTokenCount)
                               .arg(budget)
                               .arg(m_request.isMidWord ? "true" : "false")
                               .arg(m_healingOn ? *m_request.partialWord : QStringLiteral("off")));
    for (std::int64_t i = 0; i < budget; ++i) {
        m_deferredPrefixThisStep = std::exchange(m_deferredHealingPrefix, QString());
        if (step() == Step::stop)
            break;
    }

    CompletionResult result;
    result.text = cleanUpGeneratedText(m_text);
    result.timeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.tokenCount = std::int64_t(m_tokens.size());
    result.stopReason = m_stopReason;
    if (m_gapCount > 0) {
        result.firstTokenGap = m_firstGap;
        result.meanTop2Gap = float(m_gapSum / m_gapCount);
        result.minTop2Gap = m_minGap;
    }
    // One multi-argument arg(): a stop reason that quotes model text may itself contain "%4".
    LlamaServiceLog::write(QStringLiteral("[GEN] Done: %1 tokens in %2ms stop=%3 text=\"%4\"")
                               .arg(QString::number(result.tokenCount), QString::asprintf("%.0f", result.timeMs),
                                    result.stopReason, text::graphemePrefix(result.text, 50)));
    return result;
}

Generation::Step Generation::heal()
{
    m_healingDone = true;
    const QString& partial = *m_request.partialWord;
    if (m_source.applyPrefixConstraint(partial, true) > 0) {
        m_healingPrefix = partial;
        return Step::next;
    }
    const std::optional<HealingSplit> split = m_source.multiTokenHealingSplit(partial);
    if (split && !split->forced.empty() && !split->remaining.isEmpty()) {
        for (const Token token : split->forced) {
            m_source.acceptForced(token);
            if (const auto code = decodeAndAdvance(token))
                return stop(decodeError(*code, "-heal-fallback"));
        }
        LlamaServiceLog::write(QStringLiteral("[GEN] Multi-token healing: forced %1 prefix pieces, constraining on '%2'")
                                   .arg(split->forced.size())
                                   .arg(split->remaining));
        if (m_source.applyPrefixConstraint(split->remaining, false) > 0) {
            m_healingPrefix = split->remaining;
            return Step::next;
        }
    }
    LlamaServiceLog::write(QStringLiteral("[GEN] No tokens match prefix '%1' — aborting").arg(split ? split->remaining : partial));
    return stop(QStringLiteral("no-prefix-match"));
}

void Generation::maybeSendPartial()
{
    if (!m_request.onPartial || m_partialSent)
        return;
    if (!text::trimmed(m_text, text::TrimSet::spacesAndTabs).contains(u' ') && m_tokens.size() < 3)
        return;
    QString partial = m_text;
    while (partial.endsWith(QChar(0xFFFD)))
        partial.chop(1);
    if (text::trimmed(partial, text::TrimSet::spacesAndTabs).isEmpty())
        return;
    m_partialSent = true;
    m_request.onPartial(partial);
}

Generation::Step Generation::step()
{
    if (cancelled())
        return stop(QStringLiteral("cancelled"));
    if (m_healingOn && !m_healingDone && heal() == Step::stop)
        return Step::stop;
    if (m_text.isEmpty()) {
        static const std::set<Token> none;
        m_source.applyFirstTokenBiases(!m_request.isMidWord, !m_request.isMidWord && m_request.endsWithSpace,
                                       m_request.avoidTokens ? *m_request.avoidTokens : none);
    }

    const Token token = m_source.sample(std::int64_t(m_tokens.size()));
    if (m_source.isEndOfGeneration(token))
        return stop(m_firstPiece ? QStringLiteral("eog-first-token") : QStringLiteral("eog"));
    const std::optional<QByteArray> bytes = m_source.pieceBytes(token);
    if (!bytes)
        return stop(QStringLiteral("untokenizable"));
    const QString tokenText = QString::fromUtf8(*bytes);
    if (isGemma4()) {
        if (const auto marker = firstContainedMarker(checks::gemma4ControlMarkers(), tokenText))
            return stop(QStringLiteral("gemma4-control-token(%1)").arg(*marker));
    }
    if (checks::looksLikeTag(tokenText)) {
        if (m_skippedTags >= kMaxSkippedTags || (!m_text.isEmpty() && !checks::isKnownHTMLTag(tokenText)))
            return stop(QStringLiteral("special-token(%1)").arg(text::graphemePrefix(tokenText, 20)));
        ++m_skippedTags;
        LlamaServiceLog::write(QStringLiteral("[GEN] Skipping special token: %1 (skip %2/3)")
                                   .arg(quotedPrefix(tokenText, 20), QString::number(m_skippedTags)));
        if (const auto code = decodeAndAdvance(token))
            return stop(decodeError(*code, "-special-skip"));
        m_firstPiece = false;
        return Step::next;
    }

    m_pendingBytes += *bytes;
    QString piece = drainCompleteUTF8(m_pendingBytes);
    if (piece.isEmpty()) {
        m_tokens.push_back(token);
        if (const auto code = decodeAndAdvance(token))
            return stop(decodeError(*code, "-utf8-buffer"));
        return Step::next;
    }

    if (!m_firstPiece) {
        if (checks::containsBlankLine(piece)) {
            keepFirstLine(piece, token);
            return stop(QStringLiteral("paragraph-break"));
        }
        if (checks::containsLineBreak(piece)) {
            keepFirstLine(piece, token);
            return stop(QStringLiteral("newline"));
        }
    } else if (checks::containsLineBreak(piece) || checks::containsBlankLine(piece)) {
        qsizetype breaks = 0;
        while (breaks < piece.size() && (piece.at(breaks) == u'\n' || piece.at(breaks) == u'\r'))
            ++breaks;
        const QString rest = piece.mid(breaks);
        if (rest.isEmpty()) {
            if (const auto code = decodeAndAdvance(token))
                return stop(decodeError(*code, "-newline-skip"));
            m_firstPiece = false;
            return Step::next;
        }
        if (checks::containsBlankLine(rest)) {
            keepFirstLine(rest, token);
            return stop(QStringLiteral("paragraph-break"));
        }
        piece = rest;
    }

    if (m_firstPiece && m_healingOn && !m_healingPrefix.isEmpty()) {
        const std::optional<QString> healed = stripHealedPrefix(piece, m_healingPrefix);
        if (!healed) {
            LlamaServiceLog::write(QStringLiteral("[GEN] Token healing: first token equals prefix '%1' — deferring "
                                                  "boundary decision to next token's SentencePiece prefix")
                                       .arg(m_healingPrefix));
            m_tokens.push_back(token);
            if (const auto code = decodeAndAdvance(token))
                return stop(decodeError(*code, "-heal"));
            m_firstPiece = false;
            m_deferredHealingPrefix = m_healingPrefix;
            return Step::next;
        }
        if (*healed != piece) {
            LlamaServiceLog::write(QStringLiteral("[GEN] Token healing: %1 → \"%2\" (stripped '%3')")
                                       .arg(quotedPrefix(piece, 15), *healed, m_healingPrefix));
            piece = *healed;
        }
    }
    if (!m_deferredPrefixThisStep.isEmpty()) {
        const QString dropped = dropContractionBoundarySpace(piece, m_deferredPrefixThisStep);
        if (dropped != piece) {
            LlamaServiceLog::write(QStringLiteral("[GEN] Token healing: dropped the boundary space after "
                                                  "apostrophe-final prefix '%1' — contraction tail \"%2\"")
                                       .arg(m_deferredPrefixThisStep, dropped));
            piece = dropped;
        }
    }

    // Checks before the piece joins the text; a stop here drops the piece.
    if (checks::containsEscapeSequence(piece)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] Escape artifact in token: %1").arg(quotedPrefix(piece, 20)));
        return stop(QStringLiteral("escape-artifact"));
    }
    if (!m_text.isEmpty() && checks::containsMarkupBracket(piece)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] Bracket artifact in token: %1").arg(quotedPrefix(piece, 20)));
        return stop(QStringLiteral("bracket-artifact"));
    }
    if (m_pending && !continuesWord(m_text, piece))
        return stop(m_pending->reason);

    m_tokens.push_back(token);
    m_text += piece;

    // Checks on the text.
    if (m_pending) {
        if (m_pending->budget == 1)
            return stop(m_pending->reason);
        m_pending->budget = 1;
    }
    if (m_tokens.size() <= 4 && checks::startsWithPromptEcho(m_text)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] Prompt header echo detected: %1").arg(quotedPrefix(m_text, 30)));
        m_text.clear();
        return stop(QStringLiteral("prompt-header-echo"));
    }
    if (m_tokens.size() <= 8 && isGemma4() && checks::startsWithThinkingMarker(m_text)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] Gemma 4 thinking leak detected: %1").arg(quotedPrefix(m_text, 30)));
        m_text.clear();
        return stop(QStringLiteral("gemma4-thinking-leak"));
    }
    const std::size_t n = m_tokens.size();
    if (n >= 3 && m_tokens[n - 1] == m_tokens[n - 2] && m_tokens[n - 2] == m_tokens[n - 3])
        return stop(QStringLiteral("token-repetition"));

    maybeSendPartial();

    const std::int64_t words = countWords(m_text);
    if (words >= m_limits.wordLimit) {
        const QString reason = QStringLiteral("word-limit(%1)").arg(m_limits.wordLimit);
        if (!endsWithLetter(m_text))
            return stop(reason);
        if (!m_pending)
            defer(reason);
    }
    if (m_limits.stopAtSentence && m_env.sentenceTokenizer && words >= m_limits.minSentenceWords
        && checks::endsSentence(m_text, *m_env.sentenceTokenizer))
        return stop(QStringLiteral("sentence-end"));

    const std::int32_t code = m_source.decode(token, m_position);
    if (code != 0) {
        LlamaServiceLog::write(QStringLiteral("[GEN] Decode failed mid-generation: code=%1 pos=%2 tokensSoFar=%3")
                                   .arg(code)
                                   .arg(m_position)
                                   .arg(m_tokens.size()));
        return stop(decodeError(code, ""));
    }
    const float gap = m_source.top2Gap();
    if (!m_firstGap)
        m_firstGap = gap;
    m_minGap = std::min(m_minGap, gap);
    m_gapSum += gap;
    ++m_gapCount;
    if (gap < m_limits.confidenceStopGap && words >= 3) {
        const QString formatted = QString::asprintf("%.1f", double(gap));
        const QString reason = QStringLiteral("low-confidence(%1)").arg(formatted);
        if (!endsWithLetter(m_text)) {
            LlamaServiceLog::write(QStringLiteral("[GEN] Low confidence (gap=%1) after %2 words — stopping early")
                                       .arg(formatted)
                                       .arg(words));
            return stop(reason);
        }
        if (!m_pending)
            defer(reason);
    }
    ++m_position;
    m_firstPiece = false;
    return Step::next;
}

} // namespace

CompletionResult runGenerationLoop(NextTokenSource& source, const GenerationRequest& request,
                                   const GenerationEnvironment& environment)
{
    return Generation(source, request, environment).run();
}

} // namespace qb::llm
