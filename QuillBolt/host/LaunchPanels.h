#pragma once
// The panels a launch shows a moment after the program starts: the setup assistant until the
// setup is done, the learning introduction once after it, and the settings window when the
// program was started with "--open-settings". Main thread only; the timers are members.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/host/HostPlatform.h"
#include "QuillBolt/settings/SettingsTab.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb::app {

class SettingsManager;

class LaunchPanels {
public:
    static constexpr double kPanelDelay = 0.8;
    static constexpr double kLearningIntroDelay = 1.2;
    // A learning introduction closed other than by its buttons counts as seen after this long.
    static constexpr double kLearningIntroSeenAfter = 1.5;

    struct Services {
        base::MainLoop& loop;
        SettingsManager& settings;
        HostWindows& windows;
        // Whether the learning store is open for writing (no introduction otherwise).
        std::function<bool()> learningAvailable;
        std::function<void(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab)> openSettingsWindow;
    };

    explicit LaunchPanels(Services services);
    LaunchPanels(const LaunchPanels&) = delete;
    LaunchPanels& operator=(const LaunchPanels&) = delete;

    // The setup assistant (until the setup is done) and the learning introduction.
    void scheduleAtLaunch();
    // The settings window, when the setup is done.
    void scheduleSettingsWindow();
    // Cancels what has not shown yet (the program quits).
    void cancel();

private:
    bool isLearningIntroDue() const;
    void showLearningIntro();
    void learningIntroEnded(LearningIntroChoice choice);
    void closeLearningIntro(std::optional<bool> enableLearning, bool openSettings, bool markShown);

    Services m_s;
    base::Timer m_onboardingTimer;
    base::Timer m_learningIntroTimer;
    base::Timer m_openSettingsTimer;
    bool m_learningIntroOpen = false;
    std::optional<double> m_learningIntroShownAt; // monotonic seconds
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qb::app
