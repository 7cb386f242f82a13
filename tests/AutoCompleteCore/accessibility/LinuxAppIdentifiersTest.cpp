// The Linux application identifiers reach the identifier-keyed decisions from the copy shipped
// among the program's resources.
#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"
#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"
#include "Base/io/Resources.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qb::core;
using namespace qb::core::AccessibilityFieldClassifier;

namespace {

std::optional<QString> id(const char* s) { return QString::fromLatin1(s); }

TEST(LinuxAppIdentifiersTest, TheProgramsCopyIsFoundAmongItsResources)
{
    const auto path = qb::base::findResource(LinuxAppIdentifiers::kResource);
    ASSERT_TRUE(path) << "missing " << qb::base::resourceSearchDescription(LinuxAppIdentifiers::kResource).toStdString();
    EXPECT_FALSE(LinuxAppIdentifiers::shared().isEmpty());
}

// Each identifier is listed only in the Linux file; the unlisted one beside it shows the decision
// is the file's doing, not a keyword rule.
TEST(LinuxAppIdentifiersTest, IdentifiersFromTheFileChangeTheTablesDecisions)
{
    const AppDetector& apps = AppDetector::shared();
    const auto none = std::optional<QString>();
    struct Case {
        const char* what;
        std::function<bool(const std::optional<QString>&)> decide;
        const char* listed;
    };
    const Case cases[] = {
        {"terminal", [&](const auto& b) { return isTerminal(b, none, none, none); }, "org.gnome.Terminal"},
        {"code editor", [](const auto& b) { return isCodeEditorApp(b, QStringLiteral("Geany")); }, "org.geany.Geany"},
        {"browser", [&](const auto& b) { return apps.webBrowserBundleIDs.contains(*b); }, "firefox-esr"},
        {"gecko browser", [&](const auto& b) { return apps.geckoBrowserBundleIDs.contains(*b); }, "librewolf"},
        {"chromium browser", [&](const auto& b) { return apps.chromiumShellBrowserBundleIDs.contains(*b); }, "chromium"},
        {"electron", [&](const auto& b) { return apps.isElectronApp(b, none); }, "discord"},
        {"typed insertion only", [&](const auto& b) { return apps.typedInsertionOnlyBundleIDs.contains(*b); }, "telegramdesktop"},
        {"return commits", [&](const auto& b) { return apps.returnKeyCommitsBundleIDs.contains(*b); }, "teams-for-linux"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.decide(id(c.listed))) << c.what << ": " << c.listed;
        EXPECT_FALSE(c.decide(id("org.example.Notes"))) << c.what;
    }
}

// Plain-text editors people write notes and letters in are not programming editors: suggestions
// show there by default and Tab accepts.
TEST(LinuxAppIdentifiersTest, PlainTextEditorsAreNotCodeEditors)
{
    const struct {
        const char* id;
        const char* name;
    } plain[] = {{"org.gnome.gedit", "gedit"}, {"org.gnome.TextEditor", "Text Editor"}, {"org.xfce.mousepad", "Mousepad"}};
    for (const auto& p : plain)
        EXPECT_FALSE(isCodeEditorApp(id(p.id), QString::fromLatin1(p.name))) << p.id;
}

TEST(LinuxAppIdentifiersTest, ParsingKeepsListsOfStringsAndReportsABrokenFile)
{
    QString error;
    const auto parsed = LinuxAppIdentifiers::parse(
        R"({"about": "note", "terminals": ["kitty", 7, "", "foot"], "codeEditors": "gedit", "browsers": []})", &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(parsed.table(LinuxAppIdentifiers::kTerminals), (QSet<QString>{QStringLiteral("kitty"), QStringLiteral("foot")}));
    EXPECT_TRUE(parsed.table(LinuxAppIdentifiers::kCodeEditors).isEmpty());
    EXPECT_TRUE(parsed.table(QStringLiteral("about")).isEmpty());
    EXPECT_TRUE(parsed.table(QStringLiteral("browsers")).isEmpty());

    for (const char* broken : {"{\"terminals\": [\"kitty\"", "[\"kitty\"]", ""}) {
        QString why;
        EXPECT_TRUE(LinuxAppIdentifiers::parse(broken, &why).isEmpty()) << broken;
        EXPECT_FALSE(why.isEmpty()) << broken;
    }
}

} // namespace
