#pragma once
// Registers the writing and display tabs with the settings window. Opening an application's
// settings from the writing tab records the application for the applications tab to select, then
// switches tabs on the next turn of the main loop: the switch replaces the writing tab's view, and
// it must not do so inside the click that asked for it.
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/settings/StyleEditorModel.h"

#include <functional>
#include <map>

namespace qb::base { class MainLoop; }

namespace qb::app {

class AppState;

struct StyleTabServices {
    StyleScreenServices styles;
    base::MainLoop& loop;
    AppState& state;
    // Opens the settings window on a tab.
    std::function<void(SettingsTab)> openSettingsTab;
};

void addStyleTabFactories(std::map<SettingsTab, SettingsTabFactory>& factories, StyleTabServices services);

} // namespace qb::app
