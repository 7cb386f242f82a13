// The rest of a word-by-word suggestion: once the accepted word shows in the field, it goes up again
// at the caret after the word, waiting a bounded time for the field to report that caret.
#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/engine/SuggestionControllerSupport.h"
#include "Base/log/Logger.h"

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;
using namespace suggestion;

bool SuggestionController::handleWordByWordTextChange(const TextFieldInfo& snapshot, const std::optional<ContextRevision>& revision,
                                                      CaretRectProvider caretRectProvider, ReshowGhost reshowGhost,
                                                      double maxCaretHeight)
{
    if (!m_wordRemaining)
        return false;
    if (suggestionContextRevision && (!revision || !sameDocument(*suggestionContextRevision, *revision))) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - document identity changed"));
        m_wordRemaining.reset();
        m_text.clear();
        suggestionAnchorText.reset();
        m_pendingAnchorFragment.reset();
        suggestionContextRevision.reset();
        endChain();
        return false;
    }
    const auto& text = snapshot.textContent;
    const auto& caret = snapshot.cursorPosition;
    if (m_pendingAnchorFragment && suggestionAnchorText && text && caret
        && fieldShowsPartOfFragment(*text, *caret, *suggestionAnchorText, *m_pendingAnchorFragment)) {
        Logger::debug(QStringLiteral("[WORD-BY-WORD] Ignored callback — fragment not yet (fully) visible; continuation stays pending"));
        return true;
    }
    m_wordRemaining.reset();
    if (m_pendingAnchorFragment) {
        const QString fragment = *std::exchange(m_pendingAnchorFragment, std::nullopt);
        const bool unreadable = !text || !caret || *caret < 1 || *caret > chars(*text);
        if (unreadable || (suggestionAnchorText && fieldShowsAnchorAndFragment(*text, *caret, *suggestionAnchorText, fragment)))
            m_wordPasteConsumptionVerified = true;
        if (suggestionAnchorText) {
            if (!m_wordSettleDeadline && !unreadable)
                suggestionAnchorText = firstChars(*text, std::min<qsizetype>(*caret, chars(*suggestionAnchorText) + chars(fragment)));
            else
                suggestionAnchorText = *suggestionAnchorText + fragment;
        }
    }
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - suggestion was cleared (stale callback)"));
        dropLatch();
        return true;
    }
    const double d = m_wordSettleDeadline ? *m_wordSettleDeadline - m_loop.now() : 0.0;
    const double delay = std::max(d, 0.02);
    cancelReshow();
    m_reshow = PendingReshow{snapshot,
                             std::move(caretRectProvider),
                             std::move(reshowGhost),
                             maxCaretHeight,
                             m_caretBeforeWord,
                             m_cb.userInputSeq ? m_cb.userInputSeq() : std::nullopt,
                             m_loop.now() + delay + kReshowPlacementBound,
                             kReshowFirstRetry};
    m_reshowTimer = m_loop.after(delay, [this] { reshowAfterWordAccept(); });
    setLatch();
    scheduleLatchRelease(std::max(d + 0.1, kWordLatchRelease));
    return true;
}

void SuggestionController::cancelReshow()
{
    m_reshow.reset();
    m_reshowTimer.cancel();
}

bool SuggestionController::reshowCanUse(const PendingReshow& p, const std::optional<QRectF>& caret) const
{
    if (!caret || !(caret->height() > 0 && caret->height() < p.maxCaretHeight))
        return false;
    const auto& before = p.caretBeforeWord;
    if (!before || std::abs(caret->x() - before->x()) > 0.5 || std::abs(caret->y() - before->y()) > 0.5)
        return true;
    // A one-line field scrolls its text under a caret that stays at its right edge.
    const auto& role = p.snapshot.role;
    const bool oneLine = !role.isEmpty() && role != QLatin1String("AXTextArea") && role != QLatin1String("AXWebArea");
    const auto& area = p.snapshot.textAreaBounds;
    return oneLine && area && caret->right() >= area->right() - caret->height();
}

void SuggestionController::placeReshow(const QRectF& caret)
{
    PendingReshow p = std::move(*m_reshow);
    cancelReshow();
    if (p.reshowGhost)
        p.reshowGhost(m_text, p.snapshot, caret);
}

bool SuggestionController::takeLateCaret(const std::optional<QRectF>& caret)
{
    if (!m_reshow || m_text.isEmpty() || !reshowCanUse(*m_reshow, caret))
        return false;
    if (m_cb.userInputSeq && m_cb.userInputSeq() != m_reshow->inputSeq)
        return false;
    Logger::debug(QStringLiteral("[WORD-BY-WORD] Placing the rest at the caret a late read answered"));
    placeReshow(*caret);
    return true;
}

void SuggestionController::reshowAfterWordAccept()
{
    if (!m_reshow)
        return;
    PendingReshow& p = *m_reshow;
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - suggestion cleared during delay"));
        cancelReshow();
        dropLatch();
        return;
    }
    if (m_cb.userInputSeq && m_cb.userInputSeq() != p.inputSeq) {
        // What the user did since moves the caret, or the text under it: that input's own
        // handling decides what shows.
        Logger::info(QStringLiteral("[WORD-BY-WORD] Stopped placing ghost - user input since the word landed"));
        cancelReshow();
        return;
    }
    if (cb(m_cb.abandonsWordByWordReshow)) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Abandoned re-show — latched slow-AX surface"));
        cancelReshow();
        hide(HideReason::wordByWordAbandonedSlowSurface);
        discardOnUserTyping();
        return;
    }
    std::optional<QRectF> read;
    if (p.caretRectProvider) {
        read = p.caretRectProvider();
        if (!m_reshow)
            return;
        if (reshowCanUse(p, read)) {
            placeReshow(*read);
            return;
        }
    }
    if (!m_wordSettleDeadline) {
        if (reshowCanUse(p, p.snapshot.cursorBounds) && (!m_cb.capturedAnchorTrusted || m_cb.capturedAnchorTrusted(p.snapshot))) {
            placeReshow(*p.snapshot.cursorBounds);
            return;
        }
        const auto& detector = AppDetector::shared();
        const bool webNonGecko = p.snapshot.bundleID && detector.webBrowserBundleIDs.contains(*p.snapshot.bundleID)
            && !detector.geckoBrowserBundleIDs.contains(*p.snapshot.bundleID);
        if (!webNonGecko) {
            cancelReshow();
            return;
        }
    }
    const double now = m_loop.now();
    if (Logger::debugEnabled.load(std::memory_order_relaxed)) {
        const QString got = !read ? QStringLiteral("no caret")
                                  : QStringLiteral("caret (%1,%2 h=%3)%4")
                                        .arg(read->x(), 0, 'f', 1)
                                        .arg(read->y(), 0, 'f', 1)
                                        .arg(read->height(), 0, 'f', 1)
                                        .arg(read->height() > 0 && read->height() < p.maxCaretHeight
                                                 ? QStringLiteral(" not yet moved from before the word")
                                                 : QStringLiteral(" of an implausible height"));
        Logger::debug(QStringLiteral("[WORD-BY-WORD] No caret to place the rest at yet: %1; %2s left")
                          .arg(got)
                          .arg(std::max(p.giveUpAt - now, 0.0), 0, 'f', 2));
    }
    if (now >= p.giveUpAt) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Gave up placing ghost — hiding to avoid strand"));
        cancelReshow();
        hide(HideReason::wordByWordGiveUp);
        discardOnUserTyping();
        return;
    }
    const double wait = std::min(p.retryIn, p.giveUpAt - now);
    p.retryIn = std::min(p.retryIn * 1.5, kReshowLongestRetry);
    m_reshowTimer = m_loop.after(wait, [this] { reshowAfterWordAccept(); });
}

} // namespace qb::core
