// Word-by-word acceptance: the next word of the suggestion inserted, the chain it extends, and the
// insertion's outcome.
#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/engine/SuggestionControllerSupport.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;
using namespace suggestion;

std::optional<QString> SuggestionController::acceptWord(OnAcceptOutcome onOutcome)
{
    if (!cb(m_cb.isAnyOverlayVisible) || m_text.isEmpty())
        return std::nullopt;
    if (m_insertionInFlight) {
        Logger::info(QStringLiteral("[WORD] Dropped - the previous insertion is still in flight"));
        return std::nullopt;
    }
    if (cb(m_cb.isFieldBlinkPending)) {
        Logger::debug(QStringLiteral("[WORD] Dropped - field focus blink in progress"));
        return std::nullopt;
    }
    if (m_wordRemaining) {
        Logger::debug(QStringLiteral("[WORD] Skipped - still waiting for previous text change"));
        return std::nullopt;
    }
    const double now = m_loop.now();
    if (m_pasteLeaseUntil && !m_wordPasteConsumptionVerified && now < *m_pasteLeaseUntil) {
        Logger::info(QStringLiteral("[WORD] Skipped - previous paste is inside its consumption lease (unverified)"));
        return std::nullopt;
    }
    if (m_lastWordAcceptTime && now - *m_lastWordAcceptTime < kWordAcceptMinInterval) {
        Logger::debug(QStringLiteral("[WORD] Skipped - too fast (debounce)"));
        return std::nullopt;
    }
    const std::vector<QString> chunks = splitIntoWordChunks(m_text);
    if (chunks.empty()) {
        dismissSuggestion();
        return std::nullopt;
    }
    m_lastWordAcceptTime = now;
    QString fragment = chunks.front();
    QString rest;
    for (std::size_t i = 1; i < chunks.size(); ++i)
        rest += chunks[i];
    const bool lastWord = chunks.size() == 1;
    const bool spaceMayTravel = cb(m_cb.surfaceKeepsTrailingPasteSpace) && insertsSpaceAfterAcceptedWord;
    if (lastWord) {
        if (insertsSpaceAfterAcceptedWord)
            fragment += u' ';
    } else if (spaceMayTravel && startsWithSpaceBeforeWord(rest)) {
        fragment += u' ';
        rest = rest.mid(1);
    }
    Logger::info(QStringLiteral("[WORD] '%1' → remaining: '%2...'").arg(chunks.front(), firstChars(rest, 25)));
    if (!m_chainOriginAnchor)
        m_chainOriginAnchor = suggestionAnchorText;
    m_chainFragments.append(fragment);
    m_insertionClearTimer.cancel();
    pendingKeystrokeReshow = false;
    // A re-show still scheduled for the previous word would paint this word's remainder at the
    // caret from before it landed.
    cancelReshow();
    m_caretBeforeWord = m_cb.shownGhostCaret ? m_cb.shownGhostCaret() : std::nullopt;
    setLatch();
    if (!rest.isEmpty()) {
        if (cb(m_cb.wordAcceptSkipsContinuation))
            m_wordRemaining.reset();
        else
            m_wordRemaining = rest;
        scheduleLatchRelease(kWordLatchRelease);
    } else {
        m_wordRemaining.reset();
        dropLatch();
        m_insertionClearTimer.cancel();
        hide(HideReason::acceptFinalWord);
        suggestionAnchorText.reset();
        suggestionContextRevision.reset();
        endChain();
    }
    const WordAccept w{fragment, m_text, rest, lastWord, now, suggestionAnchorText};
    m_text = rest;
    // The anchor moves on as the word starts: the field may show it before the insertion's
    // outcome is known.
    if (!lastWord) {
        if (cb(m_cb.wordAcceptSkipsContinuation))
            suggestionAnchorText = suggestionAnchorText.value_or(QString()) + fragment;
        else
            m_pendingAnchorFragment = fragment;
    }
    const auto atOnce = startInsertion(fragment, [this, w, onOutcome](const SuggestionInsertResult& r) {
        wordAcceptEnded(w, r, true, onOutcome);
    });
    if (!atOnce)
        return fragment;
    wordAcceptEnded(w, *atOnce, false, onOutcome);
    if (!atOnce->success)
        return std::nullopt;
    return fragment;
}

void SuggestionController::wordAcceptEnded(const WordAccept& w, const SuggestionInsertResult& r, bool late,
                                           const OnAcceptOutcome& onOutcome)
{
    const bool lastWord = w.lastWord;
    const double now = w.at;
    if (!r.success) {
        if (lastWord || late) {
            // A word that did not land, found after the chain moved on, ends the chain: what
            // remains no longer follows the field.
            m_text.clear();
            endChain();
        } else {
            m_text = w.oldText;
            suggestionAnchorText = w.oldAnchor;
            if (!m_chainFragments.isEmpty())
                m_chainFragments.removeLast();
            if (m_chainFragments.isEmpty())
                m_chainOriginAnchor.reset();
        }
        m_wordRemaining.reset();
        m_wordSettleDeadline.reset();
        m_pendingAnchorFragment.reset();
        dropLatch();
        m_insertionClearTimer.cancel();
        if (lastWord || late)
            hide(HideReason::acceptInsertFailed);
        if (onOutcome)
            onOutcome(false, w.fragment, w.rest, r.refused);
        return;
    }
    m_wordSettleDeadline = r.settleDelay ? std::optional<double>(now + *r.settleDelay) : std::nullopt;
    if (!lastWord && r.settleDelay && *r.settleDelay + 0.1 > kWordLatchRelease)
        scheduleLatchRelease(*r.settleDelay + 0.1);
    if (r.settleDelay && *r.settleDelay > 0.12)
        m_slowBurstSettleDeadline = now + *r.settleDelay;
    if (r.async && !r.settleDelay) {
        m_pasteLeaseUntil = now + kPasteLease;
        m_wordPasteConsumptionVerified = false;
    }
    if (onOutcome)
        onOutcome(true, w.fragment, w.rest, false);
}

} // namespace qb::core
