#include "QuillBolt/stores/AppSeed.h"

#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"

#include "Base/runtime/Clock.h"

#include <gtest/gtest.h>

#include "Base/io/FileOps.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

using qb::app::AppSeed;
using qb::app::AppSeedInstallCache;

namespace {

TEST(AppSeedTest, TableShapeAndJoinOrder)
{
    const auto& all = AppSeed::all();
    ASSERT_EQ(all.size(), 89);
    const std::vector<std::pair<int, const char*>> landmarks = {
        {1, "1Password"}, {16, "Exodus"}, {33, "Finder"}, {34, "Terminal"},
        {46, "Xcode"},    {75, "Messages"}, {89, "Microsoft Word"}};
    for (const auto& [position, name] : landmarks)
        EXPECT_EQ(all.at(position - 1).displayName, QString::fromUtf8(name)) << position;

    QSet<QString> ids;
    int total = 0;
    for (const AppSeed& seed : all) {
        ASSERT_FALSE(seed.bundleIDs.isEmpty()) << seed.displayName.toStdString();
        for (const QString& id : seed.bundleIDs) {
            EXPECT_FALSE(ids.contains(id)) << "repeated " << id.toStdString();
            ids.insert(id);
            ++total;
        }
        EXPECT_EQ(seed.reason.isEmpty(), seed.kind != AppSeed::Kind::secureOff) << seed.displayName.toStdString();
        EXPECT_EQ(seed.axMaturity != AppSeed::AXMaturity::none, seed.kind == AppSeed::Kind::terminal);
        EXPECT_EQ(seed.proseComposer, seed.displayName == "Conductor");
    }
    EXPECT_EQ(total, 98);
    EXPECT_EQ(all.first().id(), "com.1password.1password");
}

// The Linux rows are all off by default with a reason, and none of their identifiers is another
// row's or a terminal's or code editor's of the identifiers file, where a lookup would find it
// first or give it a second kind.
TEST(AppSeedTest, LinuxRowsAreSecureOffAndTheirIdentifiersBelongToNoOtherRow)
{
    QSet<QString> ids;
    for (const AppSeed& seed : AppSeed::all())
        ids.unite(QSet<QString>(seed.bundleIDs.begin(), seed.bundleIDs.end()));
    const auto& file = qb::core::LinuxAppIdentifiers::shared();
    ASSERT_FALSE(AppSeed::linuxApplications().isEmpty());
    for (const AppSeed& seed : AppSeed::linuxApplications()) {
        const std::string name = seed.displayName.toStdString();
        ASSERT_FALSE(seed.bundleIDs.isEmpty()) << name;
        EXPECT_EQ(seed.kind, AppSeed::Kind::secureOff) << name;
        EXPECT_FALSE(seed.reason.isEmpty()) << name;
        for (const QString& id : seed.bundleIDs) {
            EXPECT_FALSE(ids.contains(id)) << "repeated " << id.toStdString();
            EXPECT_FALSE(file.contains(qb::core::LinuxAppIdentifiers::kTerminals, id)) << id.toStdString();
            EXPECT_FALSE(file.contains(qb::core::LinuxAppIdentifiers::kCodeEditors, id)) << id.toStdString();
            ids.insert(id);
            EXPECT_EQ(AppSeed::seed(id), seed) << id.toStdString();
        }
    }
}

TEST(AppSeedTest, SetsAndReasons)
{
    const auto& off = AppSeed::secureOffBundleIDs();
    // The rows' 39 identifiers, those of the Linux rows and the Linux secure-off identifiers of
    // the identifiers file.
    QSet<QString> rows;
    for (const AppSeed& seed : AppSeed::all())
        if (seed.kind == AppSeed::Kind::secureOff)
            rows.unite(QSet<QString>(seed.bundleIDs.begin(), seed.bundleIDs.end()));
    EXPECT_EQ(rows.size(), 39);
    for (const AppSeed& seed : AppSeed::linuxApplications())
        rows.unite(QSet<QString>(seed.bundleIDs.begin(), seed.bundleIDs.end()));
    const QSet<QString> linuxIds =
        qb::core::LinuxAppIdentifiers::shared().table(qb::core::LinuxAppIdentifiers::kSecureOffApplications);
    EXPECT_FALSE(linuxIds.isEmpty());
    EXPECT_EQ(off, rows + linuxIds);
    // A Linux identifier is known by its Linux row, or by the kind its table in the file gives it.
    const auto keepass = AppSeed::seed("org.keepassxc.KeePassXC");
    ASSERT_TRUE(keepass);
    EXPECT_EQ(keepass->kind, AppSeed::Kind::secureOff);
    EXPECT_FALSE(keepass->reason.isEmpty());
    EXPECT_EQ(AppSeed::seed("kitty")->kind, AppSeed::Kind::terminal);
    EXPECT_EQ(AppSeed::seed("org.geany.Geany")->kind, AppSeed::Kind::codeEditor);
    EXPECT_FALSE(AppSeed::seed("org.example.Notes"));
    EXPECT_TRUE(off.contains("com.apple.finder"));
    EXPECT_TRUE(off.contains("com.apple.keychainaccess"));
    EXPECT_FALSE(off.contains("com.apple.Terminal"));
    EXPECT_EQ(AppSeed::keychainBundleIDs(), QSet<QString>({"com.apple.keychainaccess", "com.apple.Passwords"}));

    EXPECT_EQ(AppSeed::seed("com.apple.keychainaccess")->reason, "QuillBolt stays off in your keychain.");
    EXPECT_EQ(AppSeed::seed("com.apple.Passwords")->reason, "QuillBolt stays off in password managers.");
    EXPECT_EQ(AppSeed::seed("com.mitchellh.ghostty")->axMaturity, AppSeed::AXMaturity::knownGood);
    EXPECT_EQ(AppSeed::seed("org.alacritty")->axMaturity, AppSeed::AXMaturity::experimental);
}

TEST(AppSeedTest, LookupIgnoresLetterCase)
{
    EXPECT_EQ(AppSeed::seed("com.agilebits.onepassword7")->displayName, "1Password");
    EXPECT_EQ(AppSeed::seed("com.SiberSystems.RoboForm")->displayName, "RoboForm");
    EXPECT_EQ(AppSeed::seed("com.apple.terminal")->displayName, "Terminal");
    // What the desktop reports for a file manager and a password manager listed in lower case.
    for (const char* reported : {"Thunar", "KEEPASSXC", "Org.Gnome.Nautilus"}) {
        const auto seed = AppSeed::seed(reported);
        ASSERT_TRUE(seed) << reported;
        EXPECT_EQ(seed->kind, AppSeed::Kind::secureOff) << reported;
    }
    EXPECT_FALSE(AppSeed::seed("thunarx"));
    EXPECT_FALSE(AppSeed::seed(""));
    EXPECT_FALSE(AppSeed::seed("org.example.unknown"));
}

TEST(AppSeedTest, InstalledSeedsUseAnyIdentifierAndCacheForThirtySeconds)
{
    QSet<QString> installed{"com.agilebits.onepassword", "com.apple.mail"};
    int queries = 0;
    qb::base::ManualClock clock;
    AppSeedInstallCache cache(
        [&](const QString& id) {
            ++queries;
            return installed.contains(id);
        },
        clock);

    auto rows = cache.installedSeeds();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].displayName, "1Password");
    EXPECT_EQ(rows[1].displayName, "Mail");
    EXPECT_EQ(rows[0].installedBundleID([&](const QString& id) { return installed.contains(id); }),
              QString("com.agilebits.onepassword"));
    const int firstWalk = queries;
    qsizetype linuxIds = 0;
    for (const AppSeed& seed : AppSeed::linuxApplications())
        linuxIds += seed.bundleIDs.size();
    // The second 1Password identifier answers; the third is not asked.
    EXPECT_EQ(firstWalk, 98 - 1 + linuxIds);

    installed.insert("com.apple.finder");
    clock.advance(10);
    EXPECT_EQ(cache.installedSeeds().size(), 2);
    EXPECT_EQ(queries, firstWalk);

    clock.advance(20); // 30 s after the stamp
    rows = cache.installedSeeds();
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].displayName, "Finder");
    EXPECT_GT(queries, firstWalk);
}

} // namespace

namespace {

TEST(DesktopEntryLocatorTest, FindsEntriesByBundleIdentifierOnly)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("applications")));
    ASSERT_TRUE(qb::base::io::atomicWrite(dir.filePath("applications/org.example.App.desktop"), "[Desktop Entry]\n"));
    ASSERT_TRUE(qb::base::io::atomicWrite(dir.filePath("outside.desktop"), "[Desktop Entry]\n"));

    const auto installed = qb::app::desktopEntryLocator();
    EXPECT_TRUE(installed("org.example.App"));
    EXPECT_FALSE(installed("org.example.app"));
    EXPECT_FALSE(installed("../outside"));
    EXPECT_FALSE(installed(""));
    qputenv("XDG_DATA_HOME", saved);
}

} // namespace
