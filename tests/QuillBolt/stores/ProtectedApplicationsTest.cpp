// The Linux applications of the off-by-default categories: the writing-configuration store keeps
// suggestions off in each until the user turns them on, and the applications list finds them
// installed from their desktop entries, as the desktop program composes it.
#include "ProtectedApplications.h"
#include "WritingConfigStoreFixture.h"

#include "QuillBolt/settings/DesktopAppCatalogue.h"
#include "QuillBolt/stores/AppSeed.h"

#include "Base/runtime/Clock.h"
#include "Platform/linux/X11Workspace.h"

namespace qb::app::testing {
namespace {

class ProtectedApplicationsTest : public WritingConfigStoreFixture {};

TEST_F(ProtectedApplicationsTest, EachIsOffByDefaultWithItsReasonUntilTheUserTurnsItOn)
{
    auto& s = make();
    for (const ProtectedApplication& app : kProtectedApplications) {
        const QString id = QString::fromLatin1(app.bundleID);
        EXPECT_FALSE(s.isSuggestionsEnabled(id)) << app.bundleID;
        EXPECT_TRUE(AppSeed::secureOffBundleIDs().contains(id)) << app.bundleID;
        const auto seed = AppSeed::seed(id);
        ASSERT_TRUE(seed) << app.bundleID;
        EXPECT_EQ(seed->kind, AppSeed::Kind::secureOff) << app.bundleID;
        EXPECT_EQ(seed->reason, QString::fromLatin1(app.reason)) << app.bundleID;
    }
    for (const char* ordinary : kOrdinaryApplications)
        EXPECT_TRUE(s.isSuggestionsEnabled(QString::fromLatin1(ordinary))) << ordinary;

    s.setSuggestionsEnabled(QStringLiteral("thunar"), QStringLiteral("Thunar"), true);
    EXPECT_TRUE(s.isSuggestionsEnabled(QStringLiteral("thunar")));
    EXPECT_FALSE(s.isSuggestionsEnabled(QStringLiteral("nemo")));
}

// Restores the environment variables it changes.
class ScopedEnvironment {
public:
    void set(const char* name, const QString& value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

TEST_F(ProtectedApplicationsTest, InstalledOnesAreFoundFromDesktopEntriesAndFlatpakExports)
{
    const QString home = dir.filePath("data-home");
    const QString system = dir.filePath("data-system");
    const QString vendor = dir.filePath("data-vendor");
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", home);
    env.set("XDG_DATA_DIRS", system + ":" + vendor);
    const auto entry = [](const QString& folder, const QString& id, const QString& name) {
        ASSERT_TRUE(base::io::ensureDirectory(folder));
        ASSERT_TRUE(base::io::atomicWrite(folder + "/" + id + ".desktop",
                                          ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=x\n").toUtf8()));
    };
    entry(system + "/applications", "org.keepassxc.KeePassXC", "KeePassXC");
    entry(vendor + "/applications", "gnucash", "GnuCash");
    entry(vendor + "/applications", "org.gnome.TextEditor", "Text Editor");
    entry(home + "/applications", "thunar", "Thunar File Manager");
    // A Flatpak installed for this user, with $XDG_DATA_DIRS not naming Flatpak's exports.
    entry(home + "/flatpak/exports/share/applications", "org.electrum.electrum", "Electrum");

    // The locator and cache as the desktop program builds them.
    DesktopAppCatalogue catalogue;
    AppSeedInstallCache cache([&](const QString& id) { return catalogue.isInstalled(id); }, base::Clock::system());
    QStringList found;
    for (const AppSeed& seed : cache.installedSeeds())
        found << seed.displayName + " " + seed.installedBundleID([&](const QString& id) { return catalogue.isInstalled(id); })
                                              .value_or("-");
    EXPECT_EQ(found.join(", ").toStdString(),
              "KeePassXC org.keepassxc.KeePassXC, Electrum org.electrum.electrum, GnuCash gnucash, Thunar thunar");
    // The workspace knows the Flatpak's window by the same identifier, so a choice made in the
    // list applies to it.
    EXPECT_EQ(platform::desktopEntryForClasses({"electrum", "Electrum"}, platform::desktopApplicationDirs()),
              QStringLiteral("org.electrum.electrum"));
}

} // namespace
} // namespace qb::app::testing
