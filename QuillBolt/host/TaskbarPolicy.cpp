#include "QuillBolt/host/TaskbarPolicy.h"

#include "QuillBolt/host/HostPlatform.h"
#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

void TaskbarPolicy::openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab)
{
    m_settingsWindowIsOpen = true;
    apply();
    m_windows.openSettingsWindow(selectGeneralWhenNoTab, tab);
}

void TaskbarPolicy::settingsWindowClosed()
{
    m_settingsWindowIsOpen = false;
    apply();
}

void TaskbarPolicy::apply()
{
    m_shownInTaskbar = !m_settings.hasCompletedOnboarding() || m_settings.showInTaskbar() || m_settingsWindowIsOpen;
    m_windows.setShownInTaskbar(m_shownInTaskbar);
}

} // namespace qb::app
