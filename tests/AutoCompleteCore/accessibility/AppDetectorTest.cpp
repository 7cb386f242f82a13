#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"

#include <gtest/gtest.h>

using qb::core::AppDetector;

namespace {
std::optional<QString> opt(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }
} // namespace

TEST(AppDetectorTest, IsElectronApp)
{
    struct Case {
        const char* bundleID;
        const char* name;
        bool electron;
    };
    const Case cases[] = {
        {"com.apple.Safari", "Slack", false},             // Apple applications never are
        {"com.apple.Safari", nullptr, false},
        {"com.tinyspeck.slackmacgap", nullptr, true},      // table
        {"com.example.ElectronShell", nullptr, true},      // identifier mentions electron
        {"com.example.notes", nullptr, false},
        {nullptr, "Slack Beta", true},                     // name contains an entry
        {nullptr, "Code", true},                           // an entry ("vs code") contains the name
        {nullptr, "TextEdit", false},
        {nullptr, nullptr, false},
        {nullptr, "", false},                              // an empty name names nothing
        {"com.example.notes", "Discord", true},            // unknown identifier, known name
        {"COM.TINYSPECK.SLACKMACGAP", nullptr, false},     // the table is case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppDetector::shared().isElectronApp(opt(c.bundleID), opt(c.name)), c.electron)
            << (c.bundleID ? c.bundleID : "-") << " / " << (c.name ? c.name : "-");
}

TEST(AppDetectorTest, BrowserFamiliesOverlapAsDocumented)
{
    const AppDetector& d = AppDetector::shared();
    EXPECT_EQ(&d, &AppDetector::shared());
    const QString chrome = QStringLiteral("com.google.Chrome");
    const QString safari = QStringLiteral("com.apple.Safari");
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    EXPECT_TRUE(d.webBrowserBundleIDs.contains(chrome) && d.chromiumShellBrowserBundleIDs.contains(chrome));
    EXPECT_TRUE(d.webBrowserBundleIDs.contains(safari));
    EXPECT_FALSE(d.chromiumShellBrowserBundleIDs.contains(safari) || d.geckoBrowserBundleIDs.contains(safari));
    EXPECT_TRUE(d.webBrowserBundleIDs.contains(firefox) && d.geckoBrowserBundleIDs.contains(firefox));
    EXPECT_FALSE(d.chromiumShellBrowserBundleIDs.contains(firefox));

    // The built-in counts, grown by the Linux identifiers file's tables (whose ids may repeat
    // built-in ones).
    const auto& linuxIds = qb::core::LinuxAppIdentifiers::shared();
    ASSERT_FALSE(linuxIds.isEmpty());
    const auto builtInPlusLinux = [&](const QSet<QString>& table, qsizetype builtIn, const char* name) {
        const QSet<QString> added = linuxIds.table(QString::fromLatin1(name));
        EXPECT_TRUE(table.contains(added)) << name;
        EXPECT_GE(table.size(), builtIn) << name;
        EXPECT_LE(table.size(), builtIn + added.size()) << name;
    };
    builtInPlusLinux(d.electronBundlePatterns, 30, "electronBundlePatterns");
    EXPECT_EQ(d.electronAppNames.size(), 24);
    builtInPlusLinux(d.webBrowserBundleIDs, 20, "webBrowserBundleIDs");
    builtInPlusLinux(d.chromiumShellBrowserBundleIDs, 14, "chromiumShellBrowserBundleIDs");
    EXPECT_TRUE(d.dropsTrailingPasteWhitespaceBundleIDs.isEmpty());
    EXPECT_EQ(d.renderedPlaceholderValuesByBundleID.value(QStringLiteral("com.todesktop.230313mzl4w4u92")),
              QSet<QString>{QStringLiteral("Send follow-up")});
    // Every Chromium browser is a browser; every Gecko browser too.
    for (const QString& id : d.chromiumShellBrowserBundleIDs)
        EXPECT_TRUE(d.webBrowserBundleIDs.contains(id)) << id.toStdString();
    for (const QString& id : d.geckoBrowserBundleIDs)
        EXPECT_TRUE(d.webBrowserBundleIDs.contains(id)) << id.toStdString();
}
