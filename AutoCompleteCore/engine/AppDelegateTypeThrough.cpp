// Typing through a visible suggestion, repainting it at a fresh caret, and replacing a stale one
// at once without the debounce.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/engine/RequestGates.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
namespace text = base::text;

namespace {

bool usable(const std::optional<QRectF>& r)
{
    return r && r->height() > 0 && r->height() < 100;
}

struct ShowGeometry {
    bool isElectron = false;
    bool isWebKit = false;
    bool isGecko = false;
    bool chromium = false;
};

ShowGeometry geometryOf(const TextFieldInfo& info)
{
    const auto& d = AppDetector::shared();
    ShowGeometry g;
    g.isElectron = d.isElectronApp(info.bundleID, info.applicationName);
    g.isWebKit = info.role == QLatin1String("AXWebArea");
    g.isGecko = info.bundleID && d.geckoBrowserBundleIDs.contains(*info.bundleID);
    g.chromium = info.bundleID && d.webBrowserBundleIDs.contains(*info.bundleID) && !g.isGecko;
    return g;
}

} // namespace

bool AppDelegate::handleTypeThroughTextChange(const TextFieldInfo& info, bool visible)
{
    if (!visible)
        return false;
    const auto textBefore = textBeforeCaret(info);
    if (!textBefore)
        return false;
    if (m_suggestions->pendingKeystrokeReshow) {
        m_suggestions->pendingKeystrokeReshow = false;
        m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
        if (!m_suggestions->currentSuggestionText().isEmpty())
            repaintSuggestionAtCaret(m_suggestions->currentSuggestionText(), info);
        return true;
    }
    if (isTextAuthoritySurface(info.bundleID)
        && m_textModel->shouldSwallowStaleReplay(*textBefore, m_suggestions->suggestionAnchorText))
        return true;
    const ContextRevision revision = m_windowContext.currentContextRevision(info);
    const auto result = m_suggestions->handleTypeThrough(*textBefore, revision, true);
    const ShowGeometry g = geometryOf(info);
    using Kind = SuggestionController::TypeThroughResult::Kind;
    switch (result.kind) {
    case Kind::matched: {
        m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
        if (m_completion)
            m_completion->countTypeThroughMatch();
        if (!m_suggestions->isInsertingSuggestion())
            recordUsage(UsageEventKind::typeThrough, result.accepted, info.bundleID, info.applicationName);
        advanceRecall(result.accepted, result.remaining);
        if (!m_learn.currentRecall && tryRecall(info, true))
            return true;
        const auto rect = adjustedCaretRect(typeThroughCaretRect(info), info.bundleID);
        if (usable(rect))
            showWordByWord(*rect, result.remaining, m_lastTextAreaBounds, info.fontInfo, info.applicationName,
                           info.textLeftPadding, g.isElectron, g.isWebKit, g.isGecko, g.chromium);
        if (text::splitOnSet(result.remaining).size() <= 2 && m_completion) {
            if (auto context = makeCompletionContext(info)) {
                enrichCompletionContext(*context, info);
                m_completion->startSpeculative(*context, result.remaining);
            }
        }
        return true;
    }
    case Kind::exhausted: {
        m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
        if (!m_suggestions->isInsertingSuggestion()) {
            recordUsage(UsageEventKind::typeThrough, result.accepted, info.bundleID, info.applicationName);
            recordLearningTypeThrough(result.accepted);
        }
        const QString last = text::lastGrapheme(*textBefore);
        const bool pause = last == QLatin1String(".") || last == QLatin1String("?") || last == QLatin1String("!")
            || RequestGates::shouldPauseAtSentenceEnd(*textBefore, continueAfterSentenceEnd);
        if (!pause && m_completion) {
            if (const auto speculative = m_completion->takeSpeculative(*textBefore, revision)) {
                std::optional<std::pair<QString, QString>> toShow = std::make_pair(*speculative, *textBefore);
                if (isTextAuthoritySurface(m_lastBundleID) && eventTapInstalled)
                    toShow = m_textModel->reconcileCompletion(*speculative, *textBefore);
                if (toShow) {
                    const auto rect = adjustedCaretRect(typeThroughCaretRect(info), info.bundleID);
                    m_suggestions->installSuggestion(toShow->first, toShow->second, revision);
                    if (usable(rect)) {
                        Logger::info(QStringLiteral("[SPECULATIVE] Showing pre-generated suggestion immediately"));
                        const auto shown = showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName,
                                                       info.bundleID, *rect, info.textLeftPadding, g.isElectron,
                                                       g.isWebKit, &info);
                        if (!shown)
                            cleanStaleGhost();
                        m_lastCursorBounds = rect;
                        return true;
                    }
                }
            }
        }
        hideImmediately(HideReason::typeThroughExhausted);
        retireSuggestion();
        m_suggestions->suggestionAnchorText.reset();
        ++m_displayGenerationId;
        if (m_completion)
            m_completion->cancelInFlight();
        if (m_decisionEngine.shouldShowOverlay(info).eligible) {
            setOverlayStyle(m_decisionEngine.overlayStyle(info));
            if (m_overlayStyle != OverlayStyle::hidden) {
                const auto rect = ghostCaretRect(info);
                if (usable(rect)) {
                    Logger::info(QStringLiteral("[EXHAUSTED] Skipping debounce — immediate regeneration"));
                    requestCompletion(info, false, false, *rect);
                }
            }
        }
        return true;
    }
    case Kind::duplicate:
        return true;
    case Kind::failed:
        return false;
    }
    return false;
}

void AppDelegate::repaintSuggestionAtCaret(const QString& suggestion, const TextFieldInfo& info)
{
    const auto fresh = freshCaret();
    const auto caret = fresh ? std::optional<QRectF>(fresh->first) : ghostCaretRect(info);
    const auto rect = adjustedCaretRect(caret, info.bundleID);
    if (!usable(rect))
        return;
    const ShowGeometry g = geometryOf(info);
    showWordByWord(*rect, suggestion, m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.textLeftPadding,
                   g.isElectron, g.isWebKit, g.isGecko, g.chromium);
    m_lastCursorBounds = rect;
}

std::optional<QRectF> AppDelegate::regenerationCaret(const TextFieldInfo& info)
{
    // Like every other request path: without a usable caret there is nowhere to show the result.
    // A snapshot without one has the caret read now (a line box is no caret mid-line); the last
    // one drawn belongs to older text.
    auto rect = ghostCaretRect(info);
    if (!rect) {
        if (const auto fresh = freshCaret(); fresh && fresh->second != CursorBoundsSource::textMarkerLineBox)
            rect = fresh->first;
    }
    if (!rect || rect->height() <= 0 || rect->height() >= 100)
        return std::nullopt;
    return rect;
}

void AppDelegate::regenerateNow(const TextFieldInfo& info, bool suppressDemandForward)
{
    hideImmediately(HideReason::regenerate);
    retireSuggestion();
    m_suggestions->suggestionAnchorText.reset();
    if (const auto rect = regenerationCaret(info)) {
        requestCompletion(info, false, suppressDemandForward, *rect);
    } else if (m_caretAnswerOwed && m_lastCursorBounds) {
        // The caret read is only slow: the request goes out with the last caret drawn standing in,
        // and its result waits for the read (it never goes up at the stand-in).
        dispatchCompletion(info, false, suppressDemandForward, *m_lastCursorBounds, std::nullopt, true);
    }
}

void AppDelegate::regenerateBehindVisibleSuggestion(const TextFieldInfo& info)
{
    // Nothing is hidden here: a ghost that vanished while the user reached for the accept key
    // would turn the press into the key's own character in the field. The user's own actions
    // (typing, a caret move, Escape, focus, accept) move on as ever and make the result stale.
    const auto rect = regenerationCaret(info);
    if (!rect)
        return;
    dispatchCompletion(info, false, true, *rect,
                       KeptSuggestion{m_suggestions->currentSuggestionText(), m_suggestions->suggestionAnchorText});
}

} // namespace qb::core
