#pragma once
// What the tray menu and the settings command ask of the application host: open windows, pause
// and resume, quit. The host implements it; tests record the calls. Main thread only.
#include "QuillBolt/settings/SettingsTab.h"

#include <optional>

namespace qb::app {

class ShellActions {
public:
    virtual ~ShellActions() = default;

    // True once onboarding is complete; the settings command does nothing before.
    virtual bool canOpenSettings() const = 0;
    // Opens the settings window or brings it to the front. `tab` selects that tab; without one,
    // `selectGeneral` selects General, otherwise the window keeps the tab it showed last.
    virtual void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) = 0;
    // Starts (or restarts) a timed pause of `seconds`.
    virtual void schedulePauseResumeTimer(double seconds) = 0;
    // Pauses until 06:00 local time of the next calendar day.
    virtual void pauseUntilTomorrow() = 0;
    virtual void resumeFromPause() = 0;
    // Makes the program a regular windowed application (shown in the task bar) for the setup flow.
    virtual void showInTaskbar() = 0;
    virtual void showOnboardingPanel() = 0;
    // Opens the desktop's settings for the accessibility access the program needs.
    virtual void openAccessibilitySettings() = 0;
    // Ends the program through its termination path.
    virtual void quit() = 0;
};

} // namespace qb::app
