#pragma once
// The tabs of the settings window, in toolbar order, with their titles and symbols. The raw value
// is the case name; it names the tab's toolbar item.
#include <QString>

#include <array>
#include <optional>

namespace qb::app {

enum class SettingsTab { insights, general, display, shortcuts, model, writing, learning, apps, advanced, status };

inline constexpr std::array<SettingsTab, 10> kAllSettingsTabs{
    SettingsTab::insights, SettingsTab::general, SettingsTab::display, SettingsTab::shortcuts, SettingsTab::model,
    SettingsTab::writing, SettingsTab::learning, SettingsTab::apps, SettingsTab::advanced, SettingsTab::status};

QString rawValue(SettingsTab tab);
// Exactly the raw values above (letter case included); nothing for any other text.
std::optional<SettingsTab> settingsTabFromRawValue(const QString& raw);
// Localized on every call.
QString title(SettingsTab tab);
// The name of the tab's symbol (a bundled icon).
QString symbolName(SettingsTab tab);

} // namespace qb::app
