// The small rules the controller's paths share: which surfaces take the typed text as the truth,
// the completion context of a snapshot, caret screening, the overlay-style observer, paddings and
// the typed-boundary space seam.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;
namespace text = base::text;

namespace {

constexpr qsizetype kRecentLines = 10;

bool authorityUnder(OverlayStyle style, const std::optional<QString>& bundleID, bool slowLatched, bool latchDisabled)
{
    if (style != OverlayStyle::inline_)
        return false;
    if (bundleID && AppDetector::shared().typedUnicodeInsertionBundleIDs.contains(*bundleID))
        return true;
    return slowLatched && !latchDisabled;
}

} // namespace

bool AppDelegate::isTextAuthoritySurface(const std::optional<QString>& bundleID) const
{
    return authorityUnder(m_overlayStyle, bundleID, isSlowLatched(), m_latchAuthorityDisabled);
}

bool AppDelegate::isPauseCadenceSurface(const std::optional<QString>& bundleID) const
{
    if (bundleID && AppDetector::shared().typedUnicodeInsertionBundleIDs.contains(*bundleID))
        return false;
    return isTextAuthoritySurface(bundleID);
}

std::optional<AutoCompleteContext> AppDelegate::makeCompletionContext(const TextFieldInfo& info) const
{
    const auto& confirmed = m_textModel->confirmedTextBefore();
    if (isTextAuthoritySurface(info.bundleID) && confirmed) {
        const QString truth = *confirmed + m_textModel->pendingTail;
        QString tail;
        if (info.textContent && info.cursorPosition) {
            const qsizetype n = text::graphemeCount(*info.textContent);
            const qsizetype c = *info.cursorPosition;
            if (c >= 0 && c <= n)
                tail = text::graphemeSuffix(*info.textContent, n - c);
        }
        return AutoCompleteContext::make(info, kRecentLines, truth + tail, text::graphemeCount(truth));
    }
    return AutoCompleteContext::make(info, kRecentLines);
}

void AppDelegate::enrichCompletionContext(AutoCompleteContext& context, const TextFieldInfo& info)
{
    const auto& b = info.bundleID;
    if (!(b && windowContextDisabledBundleIDs.contains(*b)) && !isSuppressed(b)) {
        context.windowContext = m_windowContext.isCachedContextStale(
            info.pid, context.windowTitle(), context.documentURL(),
            info.textContent ? text::graphemeCount(*info.textContent) : 0);
        context.contextTerms = m_windowContext.cachedTerms(info.pid, context.windowTitle(), context.documentURL());
    }
    context.contextRevision = m_windowContext.currentContextRevision(info);
    // Never waits for the clipboard's owner: a copy not read yet serves the requests after its read.
    if (m_clipboard) {
        if (b && clipboardContextForceOnBundleIDs.contains(*b))
            context.clipboardContext = m_clipboard->availableText(true, m_loop);
        else if (!(b && clipboardContextDisabledBundleIDs.contains(*b)))
            context.clipboardContext = m_clipboard->availableText(false, m_loop);
    }
    applyLearningBlocks(context);
}

std::optional<QRectF> AppDelegate::ghostCaretRect(const TextFieldInfo& info) const
{
    if (m_overlayStyle != OverlayStyle::inline_ || info.cursorBoundsSource != CursorBoundsSource::textMarkerLineBox
        || !info.cursorPosition || *info.cursorPosition <= 0 || !info.textContent
        || *info.cursorPosition > text::graphemeCount(*info.textContent))
        return info.cursorBounds;
    // A line box is the caret only at the start of a line.
    const QString previous = text::graphemeMid(*info.textContent, *info.cursorPosition - 1, 1);
    return text::isNewline(text::firstScalar(previous)) ? info.cursorBounds : std::nullopt;
}

std::optional<QRectF> AppDelegate::typeThroughCaretRect(const TextFieldInfo& info)
{
    if (const auto rect = ghostCaretRect(info))
        return rect;
    if (info.cursorBounds)
        return std::nullopt; // a mid-line box: no caret
    const auto fresh = freshCaret();
    return fresh ? std::optional<QRectF>(fresh->first) : std::nullopt;
}

std::optional<QRectF> AppDelegate::adjustedCaretRect(const std::optional<QRectF>& rect,
                                                     const std::optional<QString>& bundleID)
{
    if (!rect || !isTextAuthoritySurface(bundleID))
        return rect;
    // The screen answers the last shown caret in place of an implausible one; that caret was read
    // with older text (the line before a wrap), so it places nothing.
    const auto screened = m_coordinator.plausibleCursorBounds(rect);
    return screened == rect ? screened : std::nullopt;
}

void AppDelegate::setOverlayStyle(OverlayStyle style)
{
    const OverlayStyle previous = m_overlayStyle;
    m_overlayStyle = style;
    overlayStyleDidChange(previous);
}

void AppDelegate::overlayStyleDidChange(OverlayStyle previous)
{
    if (previous == m_overlayStyle)
        return;
    const bool slow = isSlowLatched();
    if (authorityUnder(previous, m_lastBundleID, slow, m_latchAuthorityDisabled)) {
        Logger::info(QStringLiteral("[TRUTH] Overlay style changed (%1 → %2) — resetting text authority")
                         .arg(overlayStyleName(previous), overlayStyleName(m_overlayStyle)));
        // The typed record stood for the field, and the suggestion on screen is anchored on it;
        // the field's reads since the last keys may lag it. From now on an accept is checked
        // against the observed tail, which starts from the record the field last confirmed (a
        // newer read replaces it as usual).
        if (const auto& confirmed = m_textModel->confirmedTextBefore())
            m_lastObservedFieldTail = text::graphemeSuffix(*confirmed + m_textModel->pendingTail, 16);
        cancelPendingWork();
        m_textModel->reset();
        m_coordinator.resetCursorPlausibility();
        setSlowSurfaceLatchedInGate(false);
    } else if (authorityUnder(m_overlayStyle, m_lastBundleID, slow, m_latchAuthorityDisabled)) {
        if (slow)
            setSlowSurfaceLatchedInGate(true);
        m_textModel->scheduleTruthProbe(true);
    }
}

void AppDelegate::handleSlowSurfaceLatch()
{
    if (m_latchAuthorityDisabled)
        return;
    const bool typedUnicode =
        m_lastBundleID && AppDetector::shared().typedUnicodeInsertionBundleIDs.contains(*m_lastBundleID);
    if ((!typedUnicode && !isSlowLatched()) || m_overlayStyle != OverlayStyle::inline_)
        return;
    setSlowSurfaceLatchedInGate(true);
    if (typedUnicode)
        return;
    // A word-by-word acceptance under way (a word on its way to the field, or its remainder still
    // to be shown again) is the user's own: a press already made, or the next one, takes the next
    // word, and the remainder is shown the slow field's way.
    const bool acceptanceUnderWay =
        m_suggestions->isInsertionInFlight() || m_suggestions->wordByWordRemainingText().has_value();
    const bool tookDown = isAnyPanelVisible() && !acceptanceUnderWay;
    if (tookDown) {
        hideImmediately(HideReason::slowSurfaceSuppression);
        retireSuggestion();
        m_suggestions->suggestionAnchorText.reset();
    }
    // A request waiting or out is dropped with the old pace; it is set again the slow field's way,
    // so the pause brings its suggestion though no key follows. A suggestion taken down comes back
    // at the pause from a fresh read, as does a pause's read that was on its way.
    const std::optional<TextFieldInfo> waiting = m_pendingShowInfo;
    const bool pauseReadArmed = isPauseCadenceReleaseArmed();
    cancelPendingWork();
    m_textModel->scheduleTruthProbe(true);
    if (acceptanceUnderWay)
        return;
    if (waiting)
        scheduleDebouncedCompletion(*waiting);
    else if (tookDown || pauseReadArmed)
        armPauseCadenceRelease();
}

std::optional<double> AppDelegate::resolveTextLeftPadding(std::optional<double> padding, bool isElectron)
{
    if (padding) {
        m_lastTextLeftPadding = padding;
        return padding;
    }
    const bool webBrowser = m_lastBundleID && AppDetector::shared().webBrowserBundleIDs.contains(*m_lastBundleID);
    if (isElectron && m_overlayStyle == OverlayStyle::inline_ && m_accessibility) {
        // Read on the reader lane: an answer within the wait budget is used for this show; a later
        // one moves the ghost shown meanwhile, unless a key or a focus change came first.
        struct Pending {
            bool inCall = true;
            std::optional<double> fresh;
        };
        auto pending = std::make_shared<Pending>();
        readFieldThen(m_paddingRead, &AccessibilityService::readCurrentTextLeftPadding,
                      [this, pending](std::optional<double> fresh) {
                          if (!fresh)
                              return;
                          m_lastTextLeftPadding = fresh;
                          if (pending->inCall)
                              pending->fresh = fresh;
                          else
                              latePaddingAnswered(*fresh);
                      });
        pending->inCall = false;
        if (pending->fresh)
            return pending->fresh;
    }
    // A remembered padding belongs to another page's field in a browser.
    return webBrowser ? std::nullopt : m_lastTextLeftPadding;
}

void AppDelegate::latePaddingAnswered(double padding)
{
    // The show places a detected padding only from 0 to 50 points (see OverlayManager).
    if (m_overlayStyle != OverlayStyle::inline_ || !m_inline || !inlinePanelVisible() || !m_hasActiveTextField
        || !m_coordinator.lastShownCursorBounds || !(padding >= 0 && padding < 50)
        || std::abs(padding - m_inline->currentLeftPadding) < 0.5)
        return;
    Logger::debug(QStringLiteral("[OVERLAY] Ghost moved by the padding a late read answered"));
    m_inline->reposition(*m_coordinator.lastShownCursorBounds, std::nullopt, padding);
}

std::optional<double> AppDelegate::groundTruthPadding(const QString& reason, const TextFieldInfo& info,
                                                      const std::optional<QRectF>& fallbackTextArea)
{
    if (info.isLikelyCodeEditorSurface || info.isTerminal)
        return std::nullopt;
    const bool lineStart = reason == QLatin1String("empty") || reason == QLatin1String("start")
        || reason == QLatin1String("line-start")
        || (reason == QLatin1String("invisible-only") && info.cursorPosition == 0);
    if (!lineStart)
        return std::nullopt;
    const auto source = info.cursorBoundsSource;
    if ((source != CursorBoundsSource::textMarkerCaret && source != CursorBoundsSource::textMarkerLineBox
         && source != CursorBoundsSource::boundsForRange)
        || !info.cursorBounds)
        return std::nullopt;
    const auto area = info.textAreaBounds ? info.textAreaBounds : fallbackTextArea;
    if (!area)
        return std::nullopt;
    const double p = info.cursorBounds->x() - area->x();
    return p >= 0 && p < 50 ? std::optional<double>(p) : std::nullopt;
}

void AppDelegate::recordPaddingGroundTruth(const QString& reason, const TextFieldInfo& info)
{
    const auto measured = groundTruthPadding(reason, info, m_lastTextAreaBounds);
    if (!measured)
        return;
    const bool webBrowser = info.bundleID && AppDetector::shared().webBrowserBundleIDs.contains(*info.bundleID);
    const auto field = AppPaddingStore::fieldKey(webBrowser, info.role, info.domIdentifier,
                                                 info.textAreaBounds ? info.textAreaBounds : m_lastTextAreaBounds);
    const double effective = m_paddingStore.capture(info.applicationName, field, *measured, now());
    if (Logger::geometryDiagEnabled) {
        Logger::info(QStringLiteral("[PADDING-GROUND-TRUTH] app=%1 field=%2 reason=%3 cursor=%4 captured=%5 effective=%6")
                         .arg(info.applicationName, field.value_or(QStringLiteral("app-scoped")), reason)
                         .arg(info.cursorPosition.value_or(-1))
                         .arg(*measured, 0, 'f', 1)
                         .arg(effective, 0, 'f', 1));
    }
}

std::optional<QString> AppDelegate::insertionScopeBundleID() const
{
    if (m_visibleSuggestionBundleID)
        return m_visibleSuggestionBundleID;
    if (const auto& pending = m_keyHandlers->pendingAcceptScope().bundleID)
        return pending;
    return m_lastBundleID;
}

bool AppDelegate::insertRouteTypesText() const
{
    if (m_lastResolvedInsertRouteTypes)
        return true;
    const std::optional<QString> bundle = insertionScopeBundleID();
    if (!bundle)
        return false;
    const auto& d = AppDetector::shared();
    return d.typedUnicodeInsertionBundleIDs.contains(*bundle) || d.typedInsertionOnlyBundleIDs.contains(*bundle)
        || d.chromiumShellBrowserBundleIDs.contains(*bundle);
}

bool AppDelegate::leadingSpaceMayRepeat(const QString& text) const
{
    return insertRouteTypesText() && text.startsWith(u' ');
}

} // namespace qb::core
