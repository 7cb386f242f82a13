#include "QuillBolt/host/LaunchPanels.h"

#include "Base/runtime/Clock.h"
#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

LaunchPanels::LaunchPanels(Services services) : m_s(std::move(services)) {}

void LaunchPanels::scheduleAtLaunch()
{
    if (!m_s.settings.hasCompletedOnboarding())
        m_onboardingTimer = m_s.loop.after(kPanelDelay, [this] { m_s.windows.showOnboarding(); });
    if (isLearningIntroDue())
        m_learningIntroTimer = m_s.loop.after(kLearningIntroDelay, [this] { showLearningIntro(); });
}

void LaunchPanels::scheduleSettingsWindow()
{
    if (m_s.settings.hasCompletedOnboarding())
        m_openSettingsTimer = m_s.loop.after(kPanelDelay, [this] { m_s.openSettingsWindow(true, std::nullopt); });
}

void LaunchPanels::cancel()
{
    m_onboardingTimer.cancel();
    m_learningIntroTimer.cancel();
    m_openSettingsTimer.cancel();
}

bool LaunchPanels::isLearningIntroDue() const
{
    return m_s.settings.hasCompletedOnboarding() && !m_s.settings.learningIntroShown() && !m_s.windows.isOnboardingOpen() &&
           !m_s.windows.isLearningIntroOpen();
}

void LaunchPanels::showLearningIntro()
{
    if (!isLearningIntroDue() || m_learningIntroOpen || !m_s.learningAvailable || !m_s.learningAvailable())
        return;
    m_learningIntroOpen = true;
    m_learningIntroShownAt = m_s.loop.clock().monotonicSeconds();
    std::weak_ptr<bool> alive = m_alive;
    m_s.windows.showLearningIntro([this, alive](LearningIntroChoice choice) {
        if (alive.lock())
            learningIntroEnded(choice);
    });
}

void LaunchPanels::learningIntroEnded(LearningIntroChoice choice)
{
    switch (choice) {
    case LearningIntroChoice::keepOn: return closeLearningIntro(true, false, true);
    case LearningIntroChoice::turnOff: return closeLearningIntro(false, false, true);
    case LearningIntroChoice::openSettings: return closeLearningIntro(true, true, true);
    case LearningIntroChoice::quit:
    case LearningIntroChoice::dismiss: return closeLearningIntro(std::nullopt, false, true);
    case LearningIntroChoice::closed: return closeLearningIntro(std::nullopt, false, false);
    }
}

void LaunchPanels::closeLearningIntro(std::optional<bool> enableLearning, bool openSettings, bool markShown)
{
    if (!m_learningIntroOpen)
        return;
    m_learningIntroOpen = false;
    if (enableLearning)
        m_s.settings.setLearningEnabled(*enableLearning);
    const bool seenLongEnough = !m_learningIntroShownAt ||
                                m_s.loop.clock().monotonicSeconds() - *m_learningIntroShownAt >= kLearningIntroSeenAfter;
    if (markShown || seenLongEnough)
        m_s.settings.setLearningIntroShown(true);
    m_s.windows.closeLearningIntro();
    if (openSettings)
        m_s.openSettingsWindow(false, SettingsTab::learning);
}

} // namespace qb::app
