#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

void AppDelegate::countAcceptedMetric()
{
    if (m_completion)
        m_completion->countAccepted();
}

void AppDelegate::countDismissedMetric()
{
    if (m_completion)
        m_completion->countDismissed();
}

void AppDelegate::holdDismissalUntilUserInput()
{
    // A request already on its way (a regeneration the dismissal overtook) shows nothing either.
    ++m_displayGenerationId;
    m_dismissalHold = DismissalHold{m_tapGate ? m_tapGate->keystrokeSeq() : 0, m_lastBundleID, m_lastObservedTextBefore, now(), {}};
}

bool AppDelegate::heldByDismissal(const TextFieldInfo& info)
{
    if (!m_dismissalHold)
        return false;
    DismissalHold& hold = *m_dismissalHold;
    const bool userInput = m_tapGate && m_tapGate->keystrokeSeq() != hold.inputSeq;
    // Escape moves no input sequence, so only the clock tells a read begun before it.
    const bool readBeforeDismissal = info.readStartedAt && *info.readStartedAt < hold.at;
    if (!userInput && info.bundleID == hold.bundleID && readBeforeDismissal) {
        if (!hold.textBeforeReadAt || *info.readStartedAt > *hold.textBeforeReadAt) {
            hold.textBefore = textBeforeCaret(info);
            hold.textBeforeReadAt = info.readStartedAt;
        }
        Logger::debug(QStringLiteral("[DISMISS] Held: the read began before the dismissal"));
        return true;
    }
    if (userInput || info.bundleID != hold.bundleID || textBeforeCaret(info) != hold.textBefore) {
        m_dismissalHold.reset();
        return false;
    }
    Logger::debug(QStringLiteral("[DISMISS] Held: no user input since the dismissal and the field is unchanged"));
    return true;
}

void AppDelegate::resetForApplicationSwitch()
{
    endLearningSession(QStringLiteral("app-switch"));
    ++m_displayGenerationId;
    // Unlike cancelPendingWork, a field-mirror request stays: it belongs to the bubble, which the
    // hide below takes down with its own grace.
    m_debounceTimer.cancel();
    m_pendingShowInfo.reset();
    m_pendingPostAcceptRetrigger.cancel();
    resetZoomSession();
    m_tapGate->update([](TapGate::State& s) {
        s.accept.lastAcceptKeyCode = -1;
        s.accept.spamShieldStartedAt = 0;
    });
    clearUnechoedTypingWindow();
    hideImmediately(HideReason::appSwitch);
    m_hasActiveTextField = false;
    m_lastCursorBounds.reset();
    setOverlayStyle(OverlayStyle::inline_);
    m_glyphResolver.reset();
    m_suggestions->clearSuggestion();
    m_decisionEngine.resetFieldSession();
}

void AppDelegate::quietForSuspend()
{
    cancelPendingWork();
    m_demandReloadArmed = false;
    hideImmediately(HideReason::engineSuspend);
    m_suggestions->setCurrentSuggestionText(QString());
    m_suggestions->suggestionAnchorText.reset();
    m_suggestions->cancelInsertionState();
    m_suggestions->clearSuggestion();
    m_decisionEngine.resetFieldSession();
    m_hasActiveTextField = false;
    m_lastCursorBounds.reset();
    m_tapGate->update([](TapGate::State& s) {
        s.accept.lastAcceptKeyCode = -1;
        s.accept.spamShieldStartedAt = 0;
    });
}

void AppDelegate::resetAfterServicesStopped()
{
    m_textModel->reset();
    m_coordinator.resetCursorPlausibility();
    setSlowSurfaceLatchedInGate(false);
    m_hasActiveTextField = false;
    ++m_displayGenerationId;
    eventTapInstalled = false;
}

void AppDelegate::prepareForShutdown()
{
    m_debounceTimer.cancel();
    resetZoomSession();
    m_demandReloadArmed = false;
}

} // namespace qb::core
