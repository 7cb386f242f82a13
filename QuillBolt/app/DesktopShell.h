#pragma once
// The desktop program's shell around the shared stores: the tray icon and menu, the settings
// window (created on first request and kept for the program's life) and the timed pause. It carries
// out what the menu and the settings command ask until the engine host takes over the engine-side
// steps (applying the pause to the engine, model reloads); the pause itself is kept here in
// AppState.pausedUntil and ends by a main-loop timer. Once the engine host is routed in
// (routeThroughHost), every request to open the settings window or to fix the accessibility
// access goes to the host, which keeps its own record of the open window. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <QColor>
#include <QPointer>

#include <memory>

namespace qb::base { class NotificationCenter; }

namespace qb::app {

class AppState;
class SettingsManager;
class TrayController;
class WritingConfigStore;

class DesktopShell final : public ShellActions {
public:
    struct Services {
        AppState& state;
        SettingsManager& settings;
        WritingConfigStore& styles;
        base::NotificationCenter& notifications;
        base::MainLoop& loop;
        // The views of the tabs that are built; the others show their placeholder.
        std::map<SettingsTab, SettingsTabFactory> tabFactories;
        QColor trayIconColor; // invalid: the tray controller's light grey
        // Opens the first-run window or brings it forward; empty: a notice that setup is missing.
        std::function<void()> showOnboarding = {};
    };

    // What the engine host does for the shell once it exists; an empty member keeps the shell's
    // own handling.
    struct HostRoutes {
        std::function<void(bool selectGeneral, std::optional<SettingsTab> tab)> openSettingsWindow;
        std::function<void()> openAccessibilitySettings;
    };

    explicit DesktopShell(Services services);
    ~DesktopShell() override;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    TrayController& tray() const { return *m_tray; }
    // Null until the window is first opened.
    SettingsWindow* settingsWindow() const { return m_window; }
    bool isSettingsWindowOpen() const { return m_windowOpen; }
    // The settings window, built on first call with the settings command on it; not shown.
    SettingsWindow& ensureSettingsWindow();
    // Shows the settings window on `tab` (or General when `selectGeneral`, else the tab it showed
    // last) and brings it to the front; the first time it is also placed in the screen's
    // available area. The host's way to show it; everyone else calls openSettingsWindow.
    void presentSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab);
    void routeThroughHost(HostRoutes routes) { m_routes = std::move(routes); }

    bool canOpenSettings() const override;
    void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) override;
    void schedulePauseResumeTimer(double seconds) override;
    void pauseUntilTomorrow() override;
    void resumeFromPause() override;
    void showInTaskbar() override;
    void showOnboardingPanel() override;
    void openAccessibilitySettings() override;
    void quit() override;

    // Seconds from `nowLocal` until 06:00 local time of the next calendar day; none when that
    // moment cannot be formed or is not in the future.
    static std::optional<double> secondsUntilTomorrowMorning(const QDateTime& nowLocal);

private:
    Services m_s;
    HostRoutes m_routes;
    std::unique_ptr<TrayController> m_tray;
    QPointer<SettingsWindow> m_window;
    bool m_windowOpen = false;
    base::Timer m_pauseTimer;
};

} // namespace qb::app
