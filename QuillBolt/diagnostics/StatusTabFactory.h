#pragma once
// Registers the Status tab with the settings window. Main thread only.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/StatusActions.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <functional>
#include <map>
#include <optional>

namespace qb::app {

struct StatusTabServices {
    AppState& state;
    // What the tab's controls act on (the engine host), looked up each time the tab is built: the
    // settings window's factories are registered before the host exists.
    std::function<StatusActions&()> actions;
    base::MainLoop& loop;
    std::optional<QString> version;
    // Whether this program turned the desktop's accessibility switch on (it was off).
    std::function<bool()> accessibilitySwitchTurnedOnHere;
};

// Every service must outlive the settings window.
void addStatusTabFactory(std::map<SettingsTab, SettingsTabFactory>& factories, StatusTabServices services);

} // namespace qb::app
