#include "QuillBolt/diagnostics/StatusTabFactory.h"

#include "QuillBolt/diagnostics/InlinePrediction.h"
#include "QuillBolt/diagnostics/StatusTab.h"

namespace qb::app {

void addStatusTabFactory(std::map<SettingsTab, SettingsTabFactory>& factories, StatusTabServices services)
{
    factories[SettingsTab::status] = [services] {
        return new StatusTab(services.state, services.actions, services.loop, services.version);
    };
}

ShellStatusActions::ShellStatusActions(AppState& state, ShellActions& shell, SystemReportCopier& copier)
    : m_state(state), m_shell(shell), m_copier(copier)
{
}

void ShellStatusActions::refreshInlinePredictionStatus()
{
    qb::app::refreshInlinePredictionStatus(m_state);
}

bool ShellStatusActions::openKeyboardSettings()
{
    return openKeyboardSettingsOnActiveScreen();
}

} // namespace qb::app
