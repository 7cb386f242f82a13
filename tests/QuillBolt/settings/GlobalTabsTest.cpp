// The shortcuts, general and advanced tabs over real stores: what each shows, and what reaches
// the settings store (and what does not) when the user acts.
#include "SettingsTabsFixture.h"

#include "QuillBolt/settings/AdvancedTab.h"
#include "QuillBolt/settings/GeneralTab.h"
#include "QuillBolt/settings/ShortcutsTab.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

namespace qb::app::testing {
namespace {

class GlobalTabsTest : public SettingsTabsFixture {
protected:
    GlobalTabsTest()
        : writes(defaults.observeChanges([this](const QString& key) { written << key; }))
    {
    }

    GeneralTabModel::Inputs generalInputs()
    {
        return {settings, appState, shell, loop, [this] { shell.calls << "relaunch"; },
                [] { return QStringList{"Base", "de", "en", "fr", "ja"}; }};
    }

    QStringList written;
    base::Subscription writes;
};

TEST_F(GlobalTabsTest, ShortcutRowsShowDefaultsAndWriteOnlyTheirOwnSettings)
{
    ShortcutsTab tab(settings, &notifications);
    EXPECT_EQ(tab.recorder(0)->pill()->text(), "Tab");
    EXPECT_EQ(tab.recorder(1)->pill()->text(), "\u2192");
    EXPECT_EQ(tab.recorder(2)->pill()->text(), "Esc");

    // Record Super+Return in the dismiss row, then give the accept key (Tab) to it as well.
    auto& dismiss = tab.recorder(2)->model();
    dismiss.startRecording();
    dismiss.x11KeyPress(36, keycodes::command);
    EXPECT_EQ(written, (QStringList{"quillbolt.dismissKeyCode", "quillbolt.dismissModifiers"}));
    EXPECT_EQ(settings.dismissKeyCode(), 36);
    EXPECT_EQ(settings.dismissModifiers(), keycodes::command);
    EXPECT_EQ(tab.recorder(2)->pill()->text(), "Super+Return");
    dismiss.startRecording();
    dismiss.x11KeyPress(23, 0);
    EXPECT_EQ(tab.recorder(2)->pill()->text(), "Tab"); // a duplicate is accepted silently
    EXPECT_EQ(settings.acceptAllKeyCode(), 48);

    // Clearing the word row stores -1 and 0 there only; the reset offers its registered default.
    written.clear();
    tab.recorder(1)->model().press(KeyRecorderModel::TrailingAction::clear);
    EXPECT_EQ(written, (QStringList{"quillbolt.acceptWordKeyCode", "quillbolt.acceptWordModifiers"}));
    EXPECT_EQ(settings.acceptWordKeyCode(), -1);
    EXPECT_EQ(settings.acceptWordModifiers(), 0);
    EXPECT_EQ(tab.recorder(1)->pill()->text(), "None");
    tab.recorder(1)->model().press(KeyRecorderModel::TrailingAction::resetToDefault);
    EXPECT_EQ(settings.acceptWordKeyCode(), 124);
    EXPECT_EQ(settings.acceptAllKeyCode(), 48);
}

TEST(PauseRemainingTextTest, Table)
{
    struct Case { double left; const char* text; };
    const Case cases[] = {{5400, "1h 30m"}, {3600, "1h 0m"}, {3599.9, "59m 59s"}, {61, "1m 1s"}, {60, "1m 0s"},
                          {59.9, "59s"}, {0, "0s"}, {-10, "0s"}, {90000, "25h 0m"}};
    for (const Case& c : cases)
        EXPECT_EQ(pauseRemainingText(1000000 + c.left, 1000000), c.text) << c.left;
}

TEST(GeneralTabModelTest, OtherLanguagesSortByNameNotCode)
{
    const auto names = [](const QString& code) {
        return QHash<QString, QString>{{"de", "German"}, {"fr", "french"}, {"ja", "Japanese"}, {"ab", "Zulu"}}.value(code);
    };
    EXPECT_EQ(GeneralTabModel::sortedAppLanguages({"Base", "ja", "en", "de", "fr", "ab"}, names),
              (QStringList{"fr", "de", "ja", "ab"}));
}

TEST_F(GlobalTabsTest, OpeningTheTabWritesOnlyAnOverlayModeItHadToLoad)
{
    struct Case {
        const char* what;
        std::function<void()> seed;
        QStringList expectedWrites;
        QString overlayShown;
        QString lengthShown;
        QString lengthCaption;
    };
    const Case cases[] = {
        {"registered defaults", [] {}, {}, "Auto", "Medium", "A few words at a time."},
        {"bubble is written back once", [this] { defaults.setString("quillbolt.overlayMode", "bubble"); },
         {"quillbolt.overlayMode"}, "Bubble", "Medium", "A few words at a time."},
        {"an unknown mode is written back, no row selected", [this] { defaults.setString("quillbolt.overlayMode", "sideways"); },
         {"quillbolt.overlayMode"}, "", "Medium", "A few words at a time."},
        {"length 6 selects no row", [this] { defaults.setInteger("quillbolt.completionMaxWords", 6); }, {}, "Auto", "",
         "A few words at a time."},
        {"length 0 reads as Medium and stays 0", [this] { defaults.setInteger("quillbolt.completionMaxWords", 0); }, {},
         "Auto", "Medium", "A few words at a time."},
        {"German stays German, no alert", [this] { defaults.setString("quillbolt.appLanguage", "de"); }, {}, "Auto",
         "Medium", "A few words at a time."},
    };
    for (const Case& c : cases) {
        defaults.remove("quillbolt.overlayMode");
        defaults.remove("quillbolt.completionMaxWords");
        defaults.remove("quillbolt.appLanguage");
        c.seed();
        written.clear();
        GeneralTab tab(generalInputs());
        EXPECT_EQ(written, c.expectedWrites) << c.what;
        EXPECT_EQ(tab.combo("overlayMode")->currentText(), c.overlayShown) << c.what;
        EXPECT_EQ(tab.combo("length")->currentText(), c.lengthShown) << c.what;
        EXPECT_EQ(tab.relaunchPrompt(), nullptr) << c.what;
        EXPECT_EQ(tab.combo("appLanguage")->currentData().toString(), settings.appLanguage()) << c.what;
    }
    defaults.setInteger("quillbolt.completionMaxWords", 0);
    GeneralTab again(generalInputs());
    EXPECT_EQ(defaults.integerValue("quillbolt.completionMaxWords"), 0); // kept until another length is picked
}

TEST_F(GlobalTabsTest, PickingWritesChangesOnlyAndCaptionsFollow)
{
    GeneralTab tab(generalInputs());
    GeneralTabModel& m = tab.model();
    written.clear();
    m.setLocalSuggestionCadence(core::SuggestionCadence::balanced); // already selected
    m.setLocalCompletionMaxWords(4);
    EXPECT_TRUE(written.isEmpty());

    m.setLocalSuggestionCadence(core::SuggestionCadence::relaxed);
    m.setLocalCompletionMaxWords(16);
    m.setLocalSpaceAfterAcceptedWord(false);
    m.setLocalOverlayMode("inline");
    EXPECT_EQ(written, (QStringList{"quillbolt.suggestionCadence", "quillbolt.completionMaxWords",
                                    "quillbolt.spaceAfterAcceptedWord", "quillbolt.overlayMode"}));
    EXPECT_EQ(defaults.stringValue("quillbolt.suggestionCadence"), "relaxed");
    EXPECT_EQ(settings.completionMaxWords(), 16);
    const auto captions = tab.findChildren<SettingCaption*>();
    QStringList texts;
    for (auto* c : captions)
        texts << c->text();
    EXPECT_TRUE(texts.contains("Suggestions appear only when you pause typing."));
    EXPECT_TRUE(texts.contains("A full sentence or more."));
    EXPECT_TRUE(texts.contains("Accepted words land without a trailing space."));
    EXPECT_EQ(tab.combo("timing")->currentText(), "Relaxed");
}

TEST_F(GlobalTabsTest, LanguageChangeStoresItAndAsksForARelaunch)
{
    GeneralTab tab(generalInputs());
    QStringList rows;
    for (int i = 0; i < tab.combo("appLanguage")->count(); ++i)
        rows << tab.combo("appLanguage")->itemData(i).toString();
    EXPECT_EQ(rows, (QStringList{"system", "en", "fr", "de", "ja"}));
    EXPECT_EQ(tab.combo("appLanguage")->itemText(1), "English");

    tab.model().chooseAppLanguage("system"); // already selected
    EXPECT_EQ(tab.relaunchPrompt(), nullptr);
    tab.model().chooseAppLanguage("en");
    EXPECT_EQ(settings.appLanguage(), "en");
    EXPECT_EQ(defaults.stringListValue("AppleLanguages"), QStringList{"en"});
    ASSERT_NE(tab.relaunchPrompt(), nullptr);
    EXPECT_EQ(tab.relaunchPrompt()->windowTitle(), "Restart to apply");
    tab.model().answerRelaunchPrompt(false);
    EXPECT_TRUE(shell.calls.isEmpty());
    tab.model().chooseAppLanguage("system");
    EXPECT_FALSE(defaults.hasStoredValue("AppleLanguages"));
    EXPECT_TRUE(tab.model().showRelaunchPrompt());
    tab.model().answerRelaunchPrompt(true);
    EXPECT_EQ(shell.calls, QStringList{"relaunch"});
}

TEST_F(GlobalTabsTest, PausePickerStartsAPauseAndReturnsToChooseOnTheNextTurn)
{
    GeneralTab tab(generalInputs());
    struct Case { PauseDurationChoice choice; const char* call; };
    const Case cases[] = {{PauseDurationChoice::thirtyMinutes, "pause 1800"},
                          {PauseDurationChoice::oneHour, "pause 3600"},
                          {PauseDurationChoice::untilTomorrow, "pauseUntilTomorrow"}};
    for (const Case& c : cases) {
        shell.calls.clear();
        tab.model().choosePause(c.choice);
        EXPECT_EQ(shell.calls, QStringList{c.call});
        EXPECT_EQ(tab.model().localPauseDuration(), c.choice); // not at once
        loop.runUntilIdle();
        EXPECT_EQ(tab.model().localPauseDuration(), PauseDurationChoice::choose);
        EXPECT_EQ(shell.calls.size(), 1);
    }
    // The row follows AppState: a running pause shows the status and Resume; a stale one does not.
    loop.manualClock().setWallSeconds(5000);
    appState.setPausedUntil(5000 + 61);
    EXPECT_TRUE(tab.model().pauseRunning());
    EXPECT_EQ(tab.model().pauseStatusText(), "Paused \u00B7 1m 1s");
    loop.manualClock().setWallSeconds(5000 + 62);
    EXPECT_FALSE(tab.model().pauseRunning());
}

TEST_F(GlobalTabsTest, AdvancedTogglesWriteAndTheLoginItemShowsItsRealState)
{
    std::vector<QString> closes;
    AdvancedTab tab({settings, shell, loop, [&closes] { closes.push_back("close"); }});
    EXPECT_FALSE(tab.toggle(SettingsManager::Property::showInTaskbar)->isOn());
    EXPECT_TRUE(tab.toggle(SettingsManager::Property::windowContextEnabled)->isOn());
    tab.toggle(SettingsManager::Property::clipboardContextEnabled)->click();
    EXPECT_TRUE(settings.clipboardContextEnabled());
    tab.toggle(SettingsManager::Property::showInTaskbar)->click();
    EXPECT_TRUE(defaults.boolValue("quillbolt.showInDock"));

    loginItems.failRegister = true;
    NativeSwitch* login = tab.toggle(SettingsManager::Property::startAtLogin);
    const bool before = login->isOn();
    if (before)
        login->click(); // switch off first (allowed), then try to switch on
    login->click();
    EXPECT_FALSE(login->isOn());
    EXPECT_FALSE(settings.startAtLogin());
}

TEST_F(GlobalTabsTest, OnboardingResetAfterConfirmationOnly)
{
    settings.setHasCompletedOnboarding(true);
    std::vector<QString> closes;
    auto tab = std::make_unique<AdvancedTab>(AdvancedTab::Inputs{settings, shell, loop, [&closes] { closes.push_back("close"); }});
    tab->resetButton()->click();
    ASSERT_NE(tab->confirmation(), nullptr);
    EXPECT_EQ(tab->confirmation()->text(), "Reset Onboarding?");
    tab->confirmReset(false);
    loop.advance(1);
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_TRUE(closes.empty());

    tab->resetButton()->click();
    tab->confirmReset(true);
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    tab.reset(); // the window closes the tab; the steps go on
    loop.advance(0.1);
    EXPECT_EQ(closes.size(), 1u);
    EXPECT_TRUE(shell.calls.isEmpty());
    loop.advance(0.1);
    EXPECT_EQ(shell.calls, (QStringList{"showInTaskbar", "showOnboardingPanel"}));
}

} // namespace
} // namespace qb::app::testing
