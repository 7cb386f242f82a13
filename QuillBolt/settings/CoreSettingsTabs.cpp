#include "QuillBolt/settings/CoreSettingsTabs.h"

#include "QuillBolt/settings/AdvancedTab.h"
#include "QuillBolt/settings/AppsTab.h"
#include "QuillBolt/settings/GeneralTab.h"
#include "QuillBolt/settings/ShortcutsTab.h"

#include <QDir>

namespace qb::app {

QStringList shippedInterfaceLanguages(const QString& folder)
{
    QStringList codes;
    const QString prefix = QStringLiteral("quillbolt_");
    for (QString name : QDir(folder).entryList({prefix + QStringLiteral("*.qm")}, QDir::Files)) {
        name.chop(3);
        codes.append(name.mid(prefix.size()).replace(u'_', u'-'));
    }
    return codes;
}

void addCoreSettingsTabs(std::map<SettingsTab, SettingsTabFactory>& factories, const CoreSettingsTabServices& s)
{
    factories[SettingsTab::general] = [s] {
        return new GeneralTab({s.settings, s.appState, s.shell, s.loop, s.relaunchApp, s.shippedLocalizations});
    };
    factories[SettingsTab::shortcuts] = [s] { return new ShortcutsTab(s.settings, &s.notifications); };
    factories[SettingsTab::advanced] = [s] {
        return new AdvancedTab({s.settings, s.shell, s.loop, s.closeSettingsWindow});
    };
    factories[SettingsTab::apps] = [s] {
        AppSeedInstallCache* cache = &s.installedSeeds;
        return new AppsTab({s.store, s.settings, s.appState, s.catalogue, [cache] { return cache->installedSeeds(); },
                            &s.notifications, s.learning, s.autoPrompt, {}});
    };
}

} // namespace qb::app
