#include "QuillBolt/settings/SettingsTab.h"

#include "QuillBolt/app/Text.h"

namespace qb::app {
namespace {

struct TabRow {
    SettingsTab tab;
    const char* raw;
    const char* title;
    const char* symbol;
};

constexpr TabRow kRows[] = {
    {SettingsTab::insights, "insights", QT_TRANSLATE_NOOP("QuillBolt", "Insights"), "chart.bar.xaxis"},
    {SettingsTab::general, "general", QT_TRANSLATE_NOOP("QuillBolt", "General"), "gear"},
    {SettingsTab::display, "display", QT_TRANSLATE_NOOP("QuillBolt", "Display"), "paintpalette"},
    {SettingsTab::shortcuts, "shortcuts", QT_TRANSLATE_NOOP("QuillBolt", "Shortcuts"), "keyboard"},
    {SettingsTab::model, "model", QT_TRANSLATE_NOOP("QuillBolt", "Model"), "cpu"},
    {SettingsTab::writing, "writing", QT_TRANSLATE_NOOP("QuillBolt", "Writing"), "pencil.line"},
    {SettingsTab::learning, "learning", QT_TRANSLATE_NOOP("QuillBolt", "Learning"), "brain"},
    {SettingsTab::apps, "apps", QT_TRANSLATE_NOOP("QuillBolt", "Apps"), "square.grid.2x2"},
    {SettingsTab::advanced, "advanced", QT_TRANSLATE_NOOP("QuillBolt", "Advanced"), "slider.horizontal.3"},
    {SettingsTab::status, "status", QT_TRANSLATE_NOOP("QuillBolt", "Status"), "info.circle"},
};

const TabRow& row(SettingsTab tab)
{
    return kRows[static_cast<int>(tab)];
}

} // namespace

QString rawValue(SettingsTab tab)
{
    return QString::fromLatin1(row(tab).raw);
}

std::optional<SettingsTab> settingsTabFromRawValue(const QString& raw)
{
    for (const TabRow& r : kRows)
        if (raw == QLatin1String(r.raw))
            return r.tab;
    return std::nullopt;
}

QString title(SettingsTab tab)
{
    return localized(row(tab).title);
}

QString symbolName(SettingsTab tab)
{
    return QString::fromLatin1(row(tab).symbol);
}

} // namespace qb::app
