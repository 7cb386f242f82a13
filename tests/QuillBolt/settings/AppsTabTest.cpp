// The Apps tab over real stores and a temporary XDG data folder of desktop entries: which
// applications are listed and in which order, search, selection, and adding, removing and
// resetting applications; and the desktop-entry catalogue itself.
#include "SettingsTabsFixture.h"

#include "QuillBolt/settings/AppsTab.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace qb::app::testing {
namespace {

const QString kTerminal = QStringLiteral("net.kovidgoyal.kitty");
const QString kEditor = QStringLiteral("dev.zed.Zed");
const QString kBrowser = QStringLiteral("org.mozilla.firefox");
const QString kPasswords = QStringLiteral("com.apple.Passwords");
const QString kManager = QStringLiteral("com.1password.1password");
const QString kNotes = QStringLiteral("org.example.Notes");

void writeEntry(const QString& folder, const QString& relative, const QString& body)
{
    const QString path = folder + u'/' + relative;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body.toUtf8());
}

QString app(const QString& name, const QString& extra = {})
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nIcon=%2\nExec=%2\n%3").arg(name, name.toLower(), extra);
}

class AppsTabTest : public SettingsTabsFixture {
protected:
    AppsTabTest()
        : home(dir.filePath("xdg-home/applications")), system(dir.filePath("xdg-system/applications")),
          catalogue({home, system}, QStringLiteral("de_DE")),
          installCache([this](const QString& id) { return catalogue.isInstalled(id); }, loop.clock())
    {
        writeEntry(system, kTerminal + ".desktop", app("kitty"));
        writeEntry(system, kEditor + ".desktop", app("Zed"));
        writeEntry(system, kBrowser + ".desktop", app("Firefox"));
        writeEntry(system, kPasswords + ".desktop", app("Passwords"));
        writeEntry(home, kManager + ".desktop", app("1Password"));
        writeEntry(system, kNotes + ".desktop", app("Notes", "Name[de]=Notizen\n"));
    }

    AppsTabModel tabModel()
    {
        return AppsTabModel({*store, appState, catalogue, [this] { return installCache.installedSeeds(); }});
    }
    static QStringList names(const QList<AppRowModel>& rows)
    {
        QStringList n;
        for (const auto& r : rows)
            n << r.name + (r.isOff ? "(off)" : "");
        return n;
    }

    QString home, system;
    DesktopAppCatalogue catalogue;
    AppSeedInstallCache installCache;
};

TEST_F(AppsTabTest, CatalogueReadsXdgEntriesInPrecedenceOrder)
{
    writeEntry(home, "shadowed.desktop", app("Hidden Here", "Hidden=true\n"));
    writeEntry(system, "shadowed.desktop", app("Shadowed"));
    writeEntry(system, "vendor/tool.desktop", app("Vendor Tool"));
    writeEntry(system, "quiet.desktop", app("Quiet", "NoDisplay=true\n"));
    writeEntry(system, "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    writeEntry(system, "nameless.desktop", "[Desktop Entry]\nType=Application\nExec=x\n");
    writeEntry(system, "actions.desktop", "[Desktop Entry]\nType=Application\nName=Main\n[Desktop Action new]\nName=Other\n");

    struct Case { const char* id; std::optional<QString> name; };
    const Case cases[] = {
        {"org.example.Notes", QStringLiteral("Notizen")}, // the locale's name
        {"net.kovidgoyal.kitty", QStringLiteral("kitty")},
        {"shadowed", std::nullopt},                        // the first entry for an ID decides
        {"vendor-tool", QStringLiteral("Vendor Tool")},    // sub-folders join with "-"
        {"quiet", QStringLiteral("Quiet")},                // installed, though not offered
        {"link", std::nullopt}, {"nameless", std::nullopt}, {"missing", std::nullopt},
        {"actions", QStringLiteral("Main")}, {"../escape", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = catalogue.find(QString::fromLatin1(c.id));
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.name) << c.id;
    }
    EXPECT_EQ(catalogue.find(kTerminal)->iconName, "kitty");
    QStringList offered;
    for (const DesktopApp& a : catalogue.installedApplications())
        offered << a.id;
    EXPECT_EQ(offered, (QStringList{kManager, kBrowser, kTerminal, "actions", kNotes, kPasswords, "vendor-tool", kEditor}));

    const QByteArray oldHome = qgetenv("XDG_DATA_HOME"), oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("xdg-home")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("xdg-system") + ":relative/ignored"));
    EXPECT_EQ(DesktopAppCatalogue::defaultApplicationFolders(),
              (QStringList{home, system, dir.filePath("xdg-home/flatpak/exports/share/applications"),
                           "/var/lib/flatpak/exports/share/applications"}));
    qputenv("XDG_DATA_HOME", oldHome);
    qputenv("XDG_DATA_DIRS", oldDirs);
}

TEST_F(AppsTabTest, ListHoldsInstalledKnownAppsOnFirstThenOffEachByName)
{
    AppsTabModel m = tabModel();
    EXPECT_EQ(names(m.allRows()), (QStringList{"Firefox", "Zed", "1Password(off)", "kitty(off)"}));

    store->setCustomInstructions(kNotes, "Notes", "Short.");        // an override lists it
    store->setCustomInstructions("org.example.gone", "", "Hi");     // not installed: its identifier
    store->hideApp(kBrowser, "");                                    // removed by the user
    store->setSuggestionsEnabled(kPasswords, "Passwords", true);    // customised: listed
    EXPECT_EQ(names(m.allRows()), (QStringList{"Notizen", "org.example.gone", "Passwords", "Zed", "1Password(off)", "kitty(off)"}));
    EXPECT_FALSE(m.makeAppRowModel("org.example.gone").found);
}

TEST_F(AppsTabTest, NamesSortCaseInsensitively)
{
    writeEntry(system, "a.desktop", app("gamma"));
    writeEntry(system, "b.desktop", app("alpha"));
    writeEntry(system, "c.desktop", app("Beta"));
    for (const char* id : {"a", "b", "c"})
        store->addApp(QString::fromLatin1(id), "");
    writeEntry(system, "d.desktop", app("My.app Tool.app"));
    store->addApp("d", "");
    AppsTabModel m = tabModel();
    EXPECT_EQ(names(m.allRows()).mid(0, 5), (QStringList{"alpha", "Beta", "Firefox", "gamma", "My Tool"}));
}

TEST_F(AppsTabTest, SearchAppearsAtFifteenRowsAndMatchesNamesInAnyCase)
{
    AppsTabModel m = tabModel(); // 4 rows so far
    for (int i = 0; i < 10; ++i)
        store->addApp(QStringLiteral("org.example.app%1").arg(i), "");
    EXPECT_EQ(m.allRows().size(), 14);
    EXPECT_FALSE(m.showsSearch());
    m.setSearchText("zed");
    EXPECT_EQ(m.filteredRows().size(), 14); // below the threshold a search filters nothing
    store->addApp("org.example.app10", "");
    EXPECT_TRUE(m.showsSearch());
    m.setSearchText("  ZED\t");
    EXPECT_EQ(names(m.filteredRows()), QStringList{"Zed"});
    m.setSearchText("   ");
    EXPECT_EQ(m.filteredRows().size(), 15);
    m.setSearchText("nothing like this");
    EXPECT_TRUE(m.filteredRows().isEmpty());
    EXPECT_TRUE(m.showsNoResults());
}

TEST_F(AppsTabTest, SelectionOnShowAndRequests)
{
    {
        AppsTabModel m = tabModel();
        m.onShown();
        EXPECT_EQ(m.selection(), kBrowser); // no recent app listed: the first row
    }
    appState.setRecentBundleIDs({"org.unlisted", kTerminal, kEditor});
    {
        AppsTabModel m = tabModel();
        m.onShown();
        EXPECT_EQ(m.selection(), kTerminal);
    }
    appState.setPendingAppSelection(kPasswords); // installed but never listed on its own
    AppsTabModel m = tabModel();
    m.onShown();
    EXPECT_EQ(m.selection(), kPasswords);
    EXPECT_EQ(appState.pendingAppSelection(), std::nullopt);
    EXPECT_TRUE(names(m.allRows()).contains("Passwords(off)"));
    appState.setPendingAppSelection(kBrowser);
    EXPECT_TRUE(m.consumePendingSelection());
    EXPECT_FALSE(m.consumePendingSelection());
    EXPECT_EQ(m.selection(), kBrowser);
}

TEST_F(AppsTabTest, AddRemoveAndReset)
{
    AppsTabModel m = tabModel();
    m.onShown();

    // Adding keeps an existing customisation, lists and selects the application once.
    store->setCustomInstructions(kNotes, "Notes", "Keep it short.");
    store->hideApp(kNotes, "Notes"); // a hidden override has lost its customisation
    m.addApp(kNotes, "Notes");
    m.addApp(kNotes, "Notes");
    EXPECT_EQ(m.selection(), kNotes);
    EXPECT_TRUE(overrideOf(kNotes).userAdded);
    EXPECT_FALSE(overrideOf(kNotes).hidden);
    EXPECT_EQ(names(m.allRows()).count("Notizen"), 1);

    // Removing a hand-added app drops its override and moves the selection elsewhere.
    m.removeApp(kNotes);
    EXPECT_FALSE(hasOverride(kNotes));
    EXPECT_NE(m.selection(), kNotes);
    EXPECT_FALSE(names(m.allRows()).contains("Notizen"));

    // Removing a known app hides it, also for the next visit.
    store->setCustomInstructions(kEditor, "Zed", "Code comments only.");
    m.select(kEditor);
    m.removeApp(kEditor);
    EXPECT_TRUE(overrideOf(kEditor).hidden);
    EXPECT_EQ(overrideOf(kEditor).customInstructions, "");
    EXPECT_NE(m.selection(), kEditor);
    EXPECT_FALSE(names(tabModel().allRows()).contains("Zed"));

    // Resetting keeps the app listed and selected; a hand-added one gets a fresh override.
    store->setCustomInstructions(kTerminal, "kitty", "x");
    m.select(kTerminal);
    m.resetAppToDefaults(kTerminal);
    EXPECT_FALSE(hasOverride(kTerminal));
    EXPECT_EQ(m.selection(), kTerminal);
    m.addApp("org.example.Custom", "Custom");
    store->setCustomInstructions("org.example.Custom", "Custom", "y");
    m.resetAppToDefaults("org.example.Custom");
    EXPECT_TRUE(overrideOf("org.example.Custom").userAdded);
    EXPECT_EQ(overrideOf("org.example.Custom").customInstructions, "");

    // Removing the last listed application leaves nothing selected.
    AppsTabModel empty({*store, appState, catalogue, [] { return QList<AppSeed>{}; }});
    for (const auto& [id, ov] : std::map<QString, core::AppOverride>(store->appOverrides()))
        store->removeOverride(id);
    empty.addApp(kNotes, "Notes");
    empty.removeApp(kNotes);
    EXPECT_EQ(empty.selection(), std::nullopt);
}

TEST_F(AppsTabTest, TabHostsThePaneOfTheSelectionOrTheEmptyState)
{
    AppsTab::Inputs in{*store, settings, appState, catalogue, [] { return QList<AppSeed>{}; }, &notifications, &learning, {},
                       [](QWidget*, std::function<void(std::optional<DesktopApp>)> chosen) {
                           chosen(DesktopApp{"org.example.Notes", "Notes.app", "notes", false});
                       }};
    AppsTab tab(in);
    EXPECT_EQ(tab.detailPane(), nullptr);
    EXPECT_EQ(tab.list()->count(), 0);
    // The empty state's wrapped text gets the height its lines need.
    tab.resize(976, 700);
    tab.show();
    QApplication::processEvents();
    auto* emptyText = tab.emptyState()->findChild<QLabel*>("emptyStateText");
    ASSERT_NE(emptyText, nullptr);
    EXPECT_TRUE(emptyText->isVisible());
    EXPECT_GE(emptyText->height(), emptyText->heightForWidth(emptyText->width())) << "the empty state's text is cut off";
    tab.addAppFromPanel();
    ASSERT_NE(tab.detailPane(), nullptr);
    EXPECT_EQ(tab.detailPane()->model().bundleID(), kNotes);
    EXPECT_EQ(tab.detailPane()->model().appName(), "Notizen");
    EXPECT_EQ(overrideOf(kNotes).displayName, "Notes"); // the chooser's name, ".app" removed
    EXPECT_EQ(tab.list()->count(), 1);

    tab.detailPane()->removeButton()->click();
    ASSERT_NE(tab.detailPane()->removeConfirmation(), nullptr);
    EXPECT_EQ(tab.detailPane()->removeConfirmation()->informativeText(),
              "Notizen goes back to your defaults. You can add it again anytime.");
    tab.detailPane()->confirmRemove(false);
    EXPECT_TRUE(hasOverride(kNotes));
    tab.detailPane()->removeButton()->click();
    tab.detailPane()->confirmRemove(true);
    EXPECT_FALSE(hasOverride(kNotes));
    EXPECT_EQ(tab.detailPane(), nullptr);
    EXPECT_EQ(tab.list()->count(), 0);

    // A request made while the tab is shown (the tray menu's "manage this app") is taken at once.
    appState.setPendingAppSelection(kBrowser);
    ASSERT_NE(tab.detailPane(), nullptr);
    EXPECT_EQ(tab.detailPane()->model().bundleID(), kBrowser);
    EXPECT_EQ(tab.list()->count(), 1);
    EXPECT_EQ(appState.pendingAppSelection(), std::nullopt);
}

} // namespace
} // namespace qb::app::testing
