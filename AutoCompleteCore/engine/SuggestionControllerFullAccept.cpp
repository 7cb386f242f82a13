// Acceptance of the whole suggestion: the space after it and the insertion's outcome.
#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/engine/SuggestionControllerSupport.h"
#include "Base/log/Logger.h"
#include "Platform/SpellChecker.h"

#include <algorithm>

namespace qb::core {

using base::Logger;
using namespace suggestion;

bool SuggestionController::endsWithContractionStem(const QString& text) const
{
    const QStringList pieces = base::text::splitOnSet(text, base::text::TrimSet::whitespaceAndNewlines);
    if (pieces.isEmpty())
        return false;
    QStringList g = base::text::graphemeList(pieces.last());
    auto trimmable = [](const QString& ch) {
        const char32_t c = base::text::firstScalar(ch);
        return c != U'\'' && c != U'\u2019' && (base::text::isPunctuation(c) || base::text::isSymbol(c));
    };
    while (!g.isEmpty() && trimmable(g.first()))
        g.removeFirst();
    while (!g.isEmpty() && trimmable(g.last()))
        g.removeLast();
    const QString w = g.join(QString());
    if (w.isEmpty() || g.size() < 2 || w.contains(u'\'') || w.contains(QChar(0x2019)))
        return false;
    for (char32_t u : w.toUcs4())
        if (!base::text::isLetter(u) && !(QChar::category(u) == QChar::Mark_NonSpacing || QChar::category(u) == QChar::Mark_SpacingCombining
                                    || QChar::category(u) == QChar::Mark_Enclosing))
            return false;
    if (!m_spell)
        return false;
    const QString lw = w.toLower();
    for (const QString& completion : m_spell->completions(w, std::nullopt)) {
        const QString lc = completion.toLower();
        if (lc.size() > lw.size() && lc.startsWith(lw) && (lc[lw.size()] == u'\'' || lc[lw.size()] == QChar(0x2019)))
            return true;
    }
    return false;
}

bool SuggestionController::shouldAppendSpaceAfterFullAccept(const QString& text) const
{
    if (text.isEmpty())
        return false;
    const QString last = base::text::lastGrapheme(text);
    if (isWhitespaceOrBreak(last))
        return false;
    if (!base::text::isLetter(last) && !base::text::isNumber(last))
        return false;
    return !endsWithContractionStem(text);
}

std::optional<QString> SuggestionController::acceptFullSuggestion(OnAcceptOutcome onOutcome)
{
    const bool visible = cb(m_cb.isAnyOverlayVisible);
    const bool hasSuggestion = !m_text.isEmpty();
    auto tf = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    Logger::info(QStringLiteral("[ACCEPT] acceptFullSuggestion called: visible=%1 hasSuggestion=%2").arg(tf(visible), tf(hasSuggestion)));
    if (!visible || !hasSuggestion) {
        Logger::info(QStringLiteral("[ACCEPT] Guard failed - returning early"));
        return std::nullopt;
    }
    if (cb(m_cb.isFieldBlinkPending)) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - field focus blink in progress"));
        return std::nullopt;
    }
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - suggestion cleared during blink resolution"));
        return std::nullopt;
    }
    if (m_pasteLeaseUntil && m_loop.now() < *m_pasteLeaseUntil) {
        Logger::info(QStringLiteral("[ACCEPT] Skipped - previous paste is inside its consumption lease"));
        return std::nullopt;
    }
    if (m_insertionInFlight) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - the previous insertion is still in flight"));
        return std::nullopt;
    }
    Logger::info(QStringLiteral("[ACCEPT] Accepting full suggestion: %1...").arg(firstChars(m_text, 30)));
    m_wordRemaining.reset();
    m_wordSettleDeadline.reset();
    m_pendingAnchorFragment.reset();
    pendingKeystrokeReshow = false;
    endChain();
    m_insertionClearTimer.cancel();
    setLatch();
    acceptanceCooldownUntil = m_loop.now() + kAcceptanceCooldown;
    QString text = m_text;
    m_text.clear();
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    if (insertsSpaceAfterAcceptedWord && shouldAppendSpaceAfterFullAccept(text))
        text += u' ';
    const auto atOnce = startInsertion(text, [this, text, onOutcome](const SuggestionInsertResult& r) {
        fullAcceptEnded(text, r, true, onOutcome);
    });
    if (!atOnce) {
        // The route waits for the application to take the text in; the ghost goes now, the
        // outcome follows.
        if (!cb(m_cb.graduateBubbleOnAccept) && m_cb.hideAllOverlaysAnimated)
            m_cb.hideAllOverlaysAnimated(HideReason::acceptAsyncFade);
        return text;
    }
    fullAcceptEnded(text, *atOnce, false, onOutcome);
    if (!atOnce->success)
        return std::nullopt;
    return text;
}

void SuggestionController::fullAcceptEnded(const QString& text, const SuggestionInsertResult& r, bool late,
                                           const OnAcceptOutcome& onOutcome)
{
    auto tf = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    Logger::info(QStringLiteral("[ACCEPT] Text inserted: %1 (async=%2)")
                     .arg(r.success ? QStringLiteral("successfully") : QStringLiteral("failed"), tf(r.async)));
    if (!r.success) {
        hide(HideReason::acceptInsertFailed);
    } else {
        if (r.async && !r.settleDelay) {
            m_pasteLeaseUntil = m_loop.now() + kPasteLease;
            m_wordPasteConsumptionVerified = false;
        }
        if (!late && !cb(m_cb.graduateBubbleOnAccept)) {
            if (!r.async)
                hide(HideReason::acceptSync);
            else if (m_cb.hideAllOverlaysAnimated)
                m_cb.hideAllOverlaysAnimated(HideReason::acceptAsyncFade);
        }
    }
    // Released on its own schedule: a clearing operation must not cut the field's settle short.
    std::erase_if(m_fullAcceptReleases, [](const base::Timer& t) { return !t.isValid(); });
    m_fullAcceptReleases.push_back(m_loop.after(std::max(r.settleDelay.value_or(0.0), 0.1), [this] { dropLatch(); }));
    if (onOutcome)
        onOutcome(r.success, text, QString(), r.refused);
}

} // namespace qb::core
