// Start-up pieces of the desktop program: the no-display check and its message, and the interface
// language installed from a catalogue.
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/InterfaceLanguage.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/SettingsTab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>

namespace qb::app {
namespace {

TEST(DesktopProgramTest, NoDisplayIsReportedWithTheCommandLineAlternative)
{
    using Env = std::map<std::string, QString>;
    const auto reason = [](Env env) {
        return missingDisplayReason([&env](const char* name) { return env[name]; });
    };
    EXPECT_FALSE(reason({{"QT_QPA_PLATFORM", "offscreen"}}).has_value());
    EXPECT_FALSE(reason({{"WAYLAND_DISPLAY", "wayland-0"}}).has_value());
    EXPECT_EQ(reason({}), QStringLiteral("no display (DISPLAY is not set)"));
    // A display nobody serves (an abstract socket name no X server uses).
    EXPECT_EQ(reason({{"DISPLAY", ":4711"}}), QStringLiteral("cannot connect to the X display :4711"));

    const QString message = noDisplayMessage(QStringLiteral("no display (DISPLAY is not set)"));
    EXPECT_TRUE(message.startsWith("quillbolt: no display (DISPLAY is not set).\n"));
    EXPECT_TRUE(message.contains("quillbolt-complete \"Once upon a time\""));
    EXPECT_TRUE(message.contains("scripts/run \"Once upon a time\""));
}

TEST(InterfaceLanguageTest, CandidatesFallBackFromRegionToLanguage)
{
    const QStringList candidates = translationCandidates(QLocale(QStringLiteral("pt-BR")));
    EXPECT_TRUE(candidates.contains("translations/quillbolt_pt_BR.qm"));
    EXPECT_TRUE(candidates.contains("translations/quillbolt_pt.qm"));
    EXPECT_EQ(QStringList(candidates).removeDuplicates(), 0);
    EXPECT_LT(candidates.indexOf("translations/quillbolt_pt_BR.qm"), candidates.indexOf("translations/quillbolt_pt.qm"));
    EXPECT_EQ(interfaceLocale(QStringLiteral("system")), QLocale::system());
    EXPECT_EQ(interfaceLocale(QStringLiteral("de")).language(), QLocale::German);
}

TEST(InterfaceLanguageTest, StoredChoiceInstallsItsCatalogue)
{
    const QDir catalogues(QStringLiteral(QB_TEST_CATALOGUE_DIR));
    ASSERT_TRUE(QFileInfo::exists(catalogues.filePath("quillbolt_eo.qm"))) << "the test catalogue was not compiled";
    const ResourceFinder find = [&catalogues](const QString& relative) -> std::optional<QString> {
        const QString path = catalogues.filePath(QFileInfo(relative).fileName());
        return QFileInfo::exists(path) ? std::optional<QString>(path) : std::nullopt;
    };

    EXPECT_EQ(installInterfaceTranslation(interfaceLocale(QStringLiteral("fr")), find), nullptr);
    EXPECT_EQ(localized("Quit QuillBolt"), "Quit QuillBolt");

    {
        const auto translator = installInterfaceTranslation(interfaceLocale(QStringLiteral("eo")), find);
        ASSERT_NE(translator, nullptr);
        EXPECT_EQ(localized("Quit QuillBolt"), QString::fromUtf8("Ĉesigi QuillBolt"));
        EXPECT_EQ(title(SettingsTab::general), QString::fromUtf8("Ĝenerala"));
        EXPECT_EQ(title(SettingsTab::model), "Model"); // not in the catalogue: English
    }
    // Destroying the translator uninstalls it.
    EXPECT_EQ(localized("Quit QuillBolt"), "Quit QuillBolt");
}

} // namespace
} // namespace qb::app
