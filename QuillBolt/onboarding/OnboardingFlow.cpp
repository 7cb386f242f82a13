#include "QuillBolt/onboarding/OnboardingFlow.h"

#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

std::optional<OnboardingStep> onboardingStep(int raw)
{
    if (raw < 0 || raw >= int(kOnboardingSteps.size()))
        return std::nullopt;
    return kOnboardingSteps[size_t(raw)];
}

OnboardingFlow::OnboardingFlow(Dependencies deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

OnboardingFlow::~OnboardingFlow() = default;

void OnboardingFlow::appeared()
{
    m_onScreen = true;
    setAxGranted(m_deps.trust->isTrusted());
    if (!m_axGranted && !m_hasPromptedForAX) {
        m_hasPromptedForAX = true;
        m_promptTimer = m_deps.loop->after(kPromptDelay, [this] {
            if (!m_axGranted)
                requestAccessibilityPrompt();
        });
    }
    restartPoll();
}

void OnboardingFlow::disappeared()
{
    m_onScreen = false;
    m_promptTimer.cancel();
    m_pollTimer.cancel();
    // The advance's wait belongs to the poll; cut short, its remaining steps still run.
    if (m_accessibilityAdvance.isValid()) {
        m_accessibilityAdvance.cancel();
        finishAccessibilityAdvance();
    }
}

bool OnboardingFlow::canContinue() const
{
    switch (m_step) {
    case OnboardingStep::accessibility: return m_axGranted && !m_isAutoAdvancing;
    case OnboardingStep::model: return m_modelReady;
    case OnboardingStep::learning:
    case OnboardingStep::ready: return true;
    }
    return false;
}

OnboardingFlow::DotState OnboardingFlow::dotState(OnboardingStep dot) const
{
    if (dot == m_step)
        return DotState::current;
    return int(dot) < int(m_step) ? DotState::done : DotState::upcoming;
}

void OnboardingFlow::goNext()
{
    if (m_step == OnboardingStep::ready)
        return;
    setStep(*onboardingStep(int(m_step) + 1));
}

void OnboardingFlow::goBack()
{
    if (m_step == OnboardingStep::accessibility)
        return;
    setStep(*onboardingStep(int(m_step) - 1));
}

void OnboardingFlow::defaultAction()
{
    if (m_step == OnboardingStep::ready)
        finishOnboarding(false);
    else if (continueEnabled())
        goNext();
}

void OnboardingFlow::setStep(OnboardingStep step)
{
    if (step == m_step)
        return;
    m_step = step;
    if (step == OnboardingStep::model) {
        m_activation = m_deps.loop->after(kActivationDelay, [this] {
            if (m_deps.host.activateApplication)
                m_deps.host.activateApplication();
        });
    }
    emit changed();
}

void OnboardingFlow::setAxGranted(bool granted)
{
    if (granted == m_axGranted)
        return;
    m_axGranted = granted;
    restartPoll();
    emit changed();
}

void OnboardingFlow::restartPoll()
{
    m_pollTimer.cancel();
    if (!m_onScreen || m_axGranted)
        return;
    m_pollTimer = m_deps.loop->every(kPollInterval, [this] { pollTick(); });
}

void OnboardingFlow::pollTick()
{
    if (!m_deps.trust->isTrusted())
        return;
    setAxGranted(true);
    advanceAfterAccessibilityGranted();
}

void OnboardingFlow::advanceAfterAccessibilityGranted()
{
    if (m_step != OnboardingStep::accessibility || m_isAutoAdvancing)
        return;
    m_isAutoAdvancing = true;
    emit changed();
    m_accessibilityAdvance = m_deps.loop->after(kAccessibilityAdvanceDelay, [this] { finishAccessibilityAdvance(); });
}

void OnboardingFlow::finishAccessibilityAdvance()
{
    if (m_step == OnboardingStep::accessibility)
        setStep(OnboardingStep::model);
    m_isAutoAdvancing = false;
    emit changed();
}

void OnboardingFlow::setModelReady(bool ready)
{
    if (ready == m_modelReady)
        return;
    m_modelReady = ready;
    emit changed();
}

void OnboardingFlow::setAutomaticallyChecksForUpdates(bool on)
{
    if (on == m_automaticallyChecksForUpdates)
        return;
    m_automaticallyChecksForUpdates = on;
    emit changed();
}

void OnboardingFlow::advanceAfterModelReady()
{
    if (m_step != OnboardingStep::model || m_isAutoAdvancing)
        return;
    m_isAutoAdvancing = true;
    emit changed();
    m_modelAdvance = m_deps.loop->after(kModelAdvanceDelay, [this] {
        if (m_step == OnboardingStep::model)
            setStep(OnboardingStep::learning);
        m_isAutoAdvancing = false;
        emit changed();
    });
}

void OnboardingFlow::requestAccessibilityPrompt()
{
    if (m_deps.host.requestAccessibilityPermission)
        m_deps.host.requestAccessibilityPermission();
    else
        m_deps.trust->isTrusted(); // a Linux desktop has no prompt to show; the poll sees the answer
}

void OnboardingFlow::openAccessibilitySettings()
{
    if (m_deps.host.copyToClipboard) {
        m_deps.host.copyToClipboard(m_deps.enableHint.command);
        if (!m_commandCopied) {
            m_commandCopied = true;
            emit changed();
        }
    }
    requestAccessibilityPrompt();
}

void OnboardingFlow::finishOnboarding(bool openSettings)
{
    if (m_dismissed)
        return;
    SettingsManager& settings = *m_deps.settings;
    // Written back so the store registers (or removes) the login item now that onboarding ends.
    settings.setStartAtLogin(settings.startAtLogin());
    if (m_deps.host.setAutomaticallyChecksForUpdates)
        m_deps.host.setAutomaticallyChecksForUpdates(m_automaticallyChecksForUpdates);
    settings.setHasCompletedOnboarding(true);
    settings.setLearningIntroShown(true);
    dismiss();
    if (openSettings) {
        // Not tied to the flow: the window, and this flow with it, is gone by then.
        base::NotificationCenter* center = m_deps.notifications;
        m_deps.loop->postAfter(kOpenSettingsDelay, [center] { center->post(kOpenSettingsNotification); });
    }
}

void OnboardingFlow::closeWithoutFinishing()
{
    dismiss();
}

void OnboardingFlow::quit()
{
    if (m_deps.host.quit)
        m_deps.host.quit();
}

void OnboardingFlow::openSettings()
{
    if (m_deps.host.openSettings)
        m_deps.host.openSettings(m_step == OnboardingStep::model);
}

void OnboardingFlow::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    m_deps.notifications->post(kDismissOnboardingNotification);
}

} // namespace qb::app
