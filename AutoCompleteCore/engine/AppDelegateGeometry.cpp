// Following the field when it moves without a text change, and re-reading every position after
// its window moved, resized or scrolled.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

void AppDelegate::fieldGeometryMoved(const TextFieldInfo& info)
{
    if (!m_hasActiveTextField || isSuppressed(info.bundleID))
        return;
    switch (m_overlayStyle) {
    case OverlayStyle::inline_:
        if (!inlinePanelVisible() || m_suggestions->currentSuggestionText().isEmpty()
            || m_suggestions->isInsertingSuggestion() || isPauseCadenceSurface(m_lastBundleID))
            return;
        updateLastFieldState(info);
        Logger::info(QStringLiteral("[OVERLAY] Field geometry moved without a content change — repositioning ghost"));
        repaintSuggestionAtCaret(m_suggestions->currentSuggestionText(), info);
        return;
    case OverlayStyle::bubble: {
        const auto area = info.visibleTextAreaBounds ? info.visibleTextAreaBounds : info.textAreaBounds;
        if (area && m_mirror.isFieldMirrorPersisting() && m_mirror.isVisible()) {
            m_mirror.setFieldPage(info.pageBounds);
            m_mirror.positionMirror(*area, info.windowBounds);
        }
        showFieldMirror(info, mirroredGhost());
        return;
    }
    case OverlayStyle::hidden:
        return;
    }
}

void AppDelegate::positionInvalidated()
{
    Logger::debug(QStringLiteral("Position invalidated (window move/scroll)"));
    // Nothing of a field that is not focused, or of an application the user keeps suggestions out
    // of, may be re-read or mirrored because its window moved.
    if (!m_hasActiveTextField || isSuppressed(m_lastBundleID))
        return;
    m_debounceTimer.cancel();
    m_pendingShowInfo.reset();
    m_pendingPostAcceptRetrigger.cancel();
    forgetGlyphSizeHistory();

    if (m_overlayStyle == OverlayStyle::bubble) {
        reanchorFieldMirror(true);
        return;
    }

    // The caret and the field are read again on the reader lane: the main loop goes on while the
    // application answers. An answer after a key, a focus change or other work that replaced the
    // suggestion is not taken: what followed places what is shown from then on.
    if (m_suggestions->currentSuggestionText().isEmpty() || !m_accessibility) {
        m_placeRead.drop();
        placeAfterMove({});
        return;
    }
    readFieldThen(m_placeRead, &AccessibilityService::readFocusedPlacement,
                  [this, generation = m_displayGenerationId](AccessibilityService::FocusedPlacement place) {
                      if (generation == m_displayGenerationId)
                          placeAfterMove(place);
                  });
}

void AppDelegate::placeAfterMove(const AccessibilityService::FocusedPlacement& place)
{
    if (place.frame && place.caret) {
        m_lastTextAreaBounds = place.frame;
        m_lastCursorBounds = place.caret->first;
        if (place.windowFrame)
            m_lastWindowBounds = place.windowFrame;
        m_lastIsFullScreen = place.fullScreen;
        if (m_overlayStyle != OverlayStyle::inline_
            || (m_inline && m_inline->reposition(place.caret->first, place.frame, m_lastTextLeftPadding))) {
            m_suggestions->cancelInsertionState();
            return;
        }
    }
    m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
    hideImmediately(HideReason::positionUnreadable);
    retireSuggestion();
    m_suggestions->clearSuggestion();
    if (!m_lastCursorBounds || !m_lastTextAreaBounds)
        m_lastCursorBounds.reset();
}

void AppDelegate::lateCaretAnswered(const QRectF& caret, CursorBoundsSource source)
{
    // Only a caret someone went on without: a caller's own reads (a test's, a check's) move nothing.
    if (!std::exchange(m_caretAnswerOwed, false))
        return;
    // The rest of a word-by-word suggestion waiting for the caret after its word goes up there.
    if (m_hasActiveTextField && !isSuppressed(m_lastBundleID)
        && m_suggestions->takeLateCaret(adjustedCaretRect(caret, m_lastBundleID)))
        return;
    if (showResultAwaitingCaret(caret))
        return;
    if (m_overlayStyle != OverlayStyle::inline_ || !m_inline || !inlinePanelVisible() || !m_hasActiveTextField
        || isSuppressed(m_lastBundleID))
        return;
    // A caret worked out from the line number is where the caret probably is; the ghost already
    // stands where a read put it.
    if (source == CursorBoundsSource::lineNumberEstimate || source == CursorBoundsSource::derivedLine)
        return;
    const auto rect = adjustedCaretRect(caret, m_lastBundleID);
    if (!rect || !(rect->height() > 0 && rect->height() < 100) || m_coordinator.lastShownCursorBounds == rect)
        return;
    // The ghost went up at the caret the snapshot had (an application's caret can lag behind its
    // text): it moves to the caret the field reports now.
    if (!m_inline->reposition(*rect, std::nullopt, std::nullopt))
        return;
    Logger::debug(QStringLiteral("[OVERLAY] Ghost moved to the caret a late read answered"));
    m_coordinator.lastShownCursorBounds = rect;
    m_lastCursorBounds = rect;
}

} // namespace qb::core
