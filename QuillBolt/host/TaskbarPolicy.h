#pragma once
// Whether the program shows in the task bar: until the setup is done, when the user asks for it,
// and while the settings window is open (a window needs its task-bar entry to be found again).
// Main thread only.
#include "QuillBolt/settings/SettingsTab.h"

#include <optional>

namespace qb::app {

class HostWindows;
class SettingsManager;

class TaskbarPolicy {
public:
    TaskbarPolicy(SettingsManager& settings, HostWindows& windows) : m_settings(settings), m_windows(windows) {}

    void openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab);
    void settingsWindowClosed();
    void apply();
    bool isShownInTaskbar() const { return m_shownInTaskbar; }

private:
    SettingsManager& m_settings;
    HostWindows& m_windows;
    bool m_settingsWindowIsOpen = false;
    bool m_shownInTaskbar = true;
};

} // namespace qb::app
