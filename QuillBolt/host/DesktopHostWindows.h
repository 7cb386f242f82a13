#pragma once
// The host's windows on the desktop: the settings window and the setup assistant through the
// shell, the learning introduction in a window of its own, the answer to a request for the
// accessibility access, and the program's task-bar presence.
//
// A Linux task bar lists windows, not programs: while the program should show in the task bar and
// the settings window is not open, the settings window waits there minimised (restoring it opens
// Settings, as a click on a program's task-bar entry would); otherwise a closed settings window is
// withdrawn. Main thread only.
#include "QuillBolt/host/HostPlatform.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qb::app {

class DesktopShell;

class DesktopHostWindows final : public HostWindows {
public:
    explicit DesktopHostWindows(DesktopShell& shell);
    ~DesktopHostWindows() override;

    // Called once the settings window has been closed (hidden by the program or the user).
    void setOnSettingsWindowClosed(std::function<void()> onClosed) { m_onSettingsClosed = std::move(onClosed); }
    // Called when the user restores the settings window that waited in the task bar.
    void setOnReopen(std::function<void()> onReopen) { m_onReopen = std::move(onReopen); }

    void setShownInTaskbar(bool shown) override;
    void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) override;
    void showOnboarding() override;
    void showLearningIntro(std::function<void(LearningIntroChoice)> onChoice) override;
    void closeLearningIntro() override;
    bool isOnboardingOpen() const override;
    bool isLearningIntroOpen() const override;
    void tellAccessibilityOutcome(bool granted) override;

    // The learning introduction's window while it is open, else null.
    QWidget* learningIntroWindow() const { return m_learningIntro; }
    // The last accessibility answer while it is on screen, else null.
    QWidget* accessibilityNotice() const { return m_notice; }

private:
    class SettingsWatcher;
    class LearningIntroPanel;
    void applyTaskbar();
    void watchSettingsWindow();

    DesktopShell& m_shell;
    bool m_shownInTaskbar = true;
    bool m_taskbarPending = false;
    std::function<void()> m_onSettingsClosed;
    std::function<void()> m_onReopen;
    QPointer<QWidget> m_learningIntro;
    QPointer<QWidget> m_notice;
    QPointer<QObject> m_watcher;
    // Guards the posted task-bar update against this object's end.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qb::app
