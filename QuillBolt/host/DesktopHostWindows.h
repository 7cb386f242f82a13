#pragma once
// The host's windows on the desktop: the settings window and the setup assistant through the
// shell, a placeholder panel for the learning introduction (its content comes with its own
// window), and the program's task-bar presence. Main thread only.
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

    // Called once the settings window has been hidden or closed.
    void setOnSettingsWindowClosed(std::function<void()> onClosed) { m_onSettingsClosed = std::move(onClosed); }

    void setShownInTaskbar(bool shown) override;
    void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) override;
    void showOnboarding() override;
    void showLearningIntro() override;
    bool isOnboardingOpen() const override;
    bool isLearningIntroOpen() const override;
    void openAccessibilitySettings() override;
    void checkForUpdates() override;

private:
    class CloseWatcher;
    void applyTaskbar();

    DesktopShell& m_shell;
    bool m_shownInTaskbar = true;
    std::function<void()> m_onSettingsClosed;
    QPointer<QWidget> m_learningIntro;
    QPointer<QObject> m_watcher;
};

} // namespace qb::app
