// Focus change and loss, and the cancellation of pending work they share with the other paths.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/InsertionProfile.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cmath>
#include <limits>

namespace qb::core {

using base::Logger;
namespace text = base::text;

void AppDelegate::cancelPendingWork()
{
    ++m_displayGenerationId;
    if (m_completion)
        m_completion->cancelInFlight();
    m_debounceTimer.cancel();
    m_fieldMirrorRequestTimer.cancel();
    m_pendingFieldMirrorRequestInfo.reset();
    resetZoomSession();
    m_pendingShowInfo.reset();
    m_pendingPostAcceptRetrigger.cancel();
    m_pauseCadenceRelease.cancel();
    m_pauseCadenceRead.drop();
    m_pendingMirrorReanchorRetry.cancel();
}

namespace {

// The field the controller last delivered, found again: same process, role and DOM identifier, and
// a text area within 2 points. Unlike the accessibility service's churn test, the text and the
// caret do not take part: the same field after typing elsewhere is still the same field.
bool isSameDeliveredField(const std::optional<LogicalFieldIdentity>& a, const std::optional<LogicalFieldIdentity>& b)
{
    if (!a || !b)
        return false;
    constexpr double t = 2.0;
    return a->pid == b->pid && a->role == b->role && a->domIdentifier == b->domIdentifier
        && std::abs(a->textAreaX - b->textAreaX) <= t && std::abs(a->textAreaY - b->textAreaY) <= t
        && std::abs(a->textAreaWidth - b->textAreaWidth) <= t;
}

} // namespace

void AppDelegate::noteDeliveredFieldIdentity(const TextFieldInfo& info)
{
    const auto identity = LogicalFieldIdentity::from(info);
    if (!isSameDeliveredField(m_lastDeliveredFieldIdentity, identity)) {
        m_suggestions->clearSuggestion();
        m_mirrorFieldInfo.reset();
        // A ghost never outlives its field's focus: the new field may end this handler early
        // (hidden style, no usable caret, a truth probe first), and a panel left up would still
        // take the accept keys meant for the new field.
        if (isAnyPanelVisible())
            hideImmediately(HideReason::focusLost);
    }
    m_lastDeliveredFieldIdentity = identity;
}

void AppDelegate::focusChanged(const TextFieldInfo& info)
{
    ++m_focusGeneration;
    m_textModel->reset();
    m_coordinator.resetCursorPlausibility();
    setSlowSurfaceLatchedInGate(false);
    noteDeliveredFieldIdentity(info);
    clearUnechoedTypingWindow();
    m_keyHandlers->lastInsertEchoSignature.reset();

    const auto before = textBeforeCaret(info);
    m_lastObservedFieldTail = text::graphemeSuffix(textBeforeCaretOrWhole(info), 16);
    m_lastObservedFieldTailReadStartSeq = info.tapSeqAtReadStart;
    m_observedFieldTailIsPredicted = false;
    m_lastResolvedInsertRouteTypes =
        InsertionProfile::resolve(info.role, info.bundleID, info.applicationName, info.domIdentifier).typesText();
    m_pendingBurstSettleRepaint.cancel();
    m_keyHandlers->pendingWordAcceptSeqAtPress.reset();

    if (Logger::debugEnabled) {
        Logger::debug(QStringLiteral("Focus: %1 cursor=%2 line=%3 domId=%4")
                          .arg(info.applicationName)
                          .arg(info.cursorPosition.value_or(-1))
                          .arg(info.lineNumber.value_or(-1))
                          .arg(info.domIdentifier.value_or(QStringLiteral("none"))));
    }

    if (isSuppressed(info.bundleID)) {
        m_hasActiveTextField = false;
        cancelPendingWork();
        hideImmediately(HideReason::focusSuppressedBundle);
        endLearningSession(QStringLiteral("suppressed-bundle"));
        return;
    }
    beginLearningSession(info, std::nullopt);

    m_lastObservedTextBefore = before;

    // A new field starts a new display generation. The armed debounce and its snapshot belong to
    // the previous field: a request fired from them would show the old field's suggestion here.
    ++m_displayGenerationId;
    if (m_completion)
        m_completion->cancelInFlight();
    m_pendingPostAcceptRetrigger.cancel();
    m_fieldMirrorRequestTimer.cancel();
    m_pendingFieldMirrorRequestInfo.reset();
    m_debounceTimer.cancel();
    m_pendingShowInfo.reset();

    m_hasActiveTextField = true;

    // Window context: a focus change always counts as a typing pause.
    const bool forced = m_windowContext.forceRefresh(info, std::numeric_limits<double>::max());
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    const qint32 pid = info.pid;
    WindowContextSource::RefreshProviders providers;
    providers.hasActiveTextField = [weak] {
        auto self = weak.lock();
        return self && self->m_hasActiveTextField;
    };
    providers.secondsSinceTyping = [weak] {
        auto self = weak.lock();
        return self ? self->now() - self->m_lastTypingTimestamp : std::numeric_limits<double>::max();
    };
    // Read on the accessibility service's reader lane: the refresh of a paused field does not hold
    // the main thread while its application answers.
    providers.focusedFieldText = [weak, pid](std::function<void(WindowContextSource::RefreshProviders::FieldText)> done) {
        auto self = weak.lock();
        if (!self || !self->m_accessibility) {
            done(std::nullopt);
            return;
        }
        self->m_accessibility->readCurrentTextFieldInfo([pid, done = std::move(done)](std::optional<TextFieldInfo> current) {
            if (!current || current->pid != pid)
                done(std::nullopt);
            else
                done(std::make_pair(current->textContent.value_or(QString()), current->documentURL));
        });
    };
    m_windowContext.startRefreshTimer(pid, std::move(providers));
    if (!forced && !m_windowContext.hasFreshExtraction(pid, 5.0) && m_windowContext.isEnabled()) {
        m_windowContext.resetCachedContext();
        m_windowContext.setActiveContextPid(pid);
        m_windowContext.scrapeWindowContext(pid, info.textContent, info.documentURL);
    }

    updateLastFieldState(info);
    m_decisionEngine.resetFieldSession();
    m_lastFieldMirrorRequestKey.reset();

    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(info);
    m_decisionEngine.recordDecision(verdict, info);
    recordPaddingGroundTruth(verdict.reason, info);

    setOverlayStyle(m_decisionEngine.overlayStyleOnFocusChange(info));
    if (m_overlayStyle == OverlayStyle::bubble)
        showFieldMirror(info, QString());
    if (!verdict.eligible) {
        hideImmediately(HideReason::decisionHide);
        return;
    }
    if (m_overlayStyle == OverlayStyle::hidden)
        return;
    const auto rect = ghostCaretRect(info);
    if (!rect || rect->height() <= 0 || rect->height() >= 100)
        return;
    if (isTextAuthoritySurface(info.bundleID)) {
        m_textModel->scheduleTruthProbe(true);
        return;
    }
    requestCompletion(info, false, false, *rect);
}

void AppDelegate::focusLost()
{
    ++m_focusGeneration;
    endLearningSession(QStringLiteral("focus-lost"));
    m_lastObservedTextBefore.reset();
    m_textModel->reset();
    m_coordinator.resetCursorPlausibility();
    setSlowSurfaceLatchedInGate(false);
    clearUnechoedTypingWindow();
    m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
    m_lastDeliveredFieldIdentity.reset();
    m_mirrorFieldInfo.reset();
    Logger::debug(QStringLiteral("Lost focus"));
    cancelPendingWork();
    m_windowContext.stopRefreshTimer();
    hideImmediately(HideReason::focusLost);
    m_hasActiveTextField = false;
    m_lastCursorBounds.reset();
    m_lastTextAreaBounds.reset();
    m_windowContext.clearActiveContext();
    setOverlayStyle(OverlayStyle::inline_);
    m_glyphResolver.reset();
    m_suggestions->clearSuggestion();
    m_suggestions->lastFontInfo.reset();
}

void AppDelegate::cancelTypedBurstOnFocusChange()
{
    Logger::info(QStringLiteral("[INSERT] Typed burst cancelled by focus notification — de-latching insertion state"));
    m_pendingPostAcceptRetrigger.cancel();
    m_suggestions->cancelInsertionState();
    cancelPendingWork();
    clearPredictedFieldTail();
    if (isTextAuthoritySurface(m_lastBundleID))
        m_textModel->invalidate(QStringLiteral("typed burst cancelled by focus notification"));
}

} // namespace qb::core
