#include "QuillBolt/diagnostics/StatusTabFactory.h"

#include "QuillBolt/diagnostics/StatusTab.h"

namespace qb::app {

void addStatusTabFactory(std::map<SettingsTab, SettingsTabFactory>& factories, StatusTabServices services)
{
    factories[SettingsTab::status] = [services] {
        return new StatusTab(services.state, services.actions(), services.loop, services.version,
                             services.accessibilitySwitchTurnedOnHere);
    };
}

} // namespace qb::app
