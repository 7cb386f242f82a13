#include "LearningServiceFixture.h"

#include "QuillBolt/learning/FullWidthPopUp.h"
#include "QuillBolt/learning/LearnedPhraseList.h"
#include "QuillBolt/learning/LearnedPhrasesSheet.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/learning/LearningLink.h"
#include "QuillBolt/learning/LearningTab.h"
#include "QuillBolt/settings/SettingsControls.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace qb::app::testing {
namespace {

const QString kMail = QStringLiteral("com.example.mail");
const QString kNotes = QStringLiteral("com.example.notes");

class LearningScreensTest : public LearningServiceFixture {
protected:
    LearningScreensTest() : m_previous(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~LearningScreensTest() override { QLocale::setDefault(m_previous); }

    SeedPhrase seedPhrase(std::int64_t id, const QString& text, std::int64_t count, std::int64_t days,
                          std::vector<std::pair<QString, std::int64_t>> scopes = {})
    {
        SeedPhrase p;
        p.id = id;
        p.text = text;
        p.count = count;
        p.distinctDays = days;
        p.lastSeen = wallNow() - 3600;
        p.scopes = std::move(scopes);
        return p;
    }

    LearningService& openService()
    {
        LearningService& s = make();
        settle();
        EXPECT_EQ(s.state(), LearningService::State::available());
        return s;
    }

    std::function<double()> clock()
    {
        return [this] { return wallNow(); };
    }

private:
    QLocale m_previous;
};

TEST(FullWidthPopUpTest, SelectsByValueAndWritesThroughTheLatestBinding)
{
    FullWidthPopUp popUp;
    std::vector<int> written;
    using Opt = FullWidthPopUp::Option<int>;
    popUp.update<int>({}, 1, [&](const int& v) { written.push_back(v); });
    EXPECT_EQ(popUp.count(), 0);
    EXPECT_EQ(popUp.selectedPosition(), std::nullopt);

    // Equal values: the first is selected; a separator takes no position.
    popUp.update<int>({Opt{7, "First", {}, true}, Opt{7, "Second", {}, false}, Opt{9, "Third", {}, false}}, 7,
                      [&](const int& v) { written.push_back(v); });
    EXPECT_EQ(popUp.count(), 4); // the separator is an item of the menu
    EXPECT_EQ(popUp.selectedPosition(), 0);
    popUp.choosePosition(1);
    popUp.choosePosition(0); // the selected entry again: written again
    popUp.choosePosition(2);
    EXPECT_EQ(written, (std::vector<int>{7, 7, 9}));
    popUp.update<int>({Opt{1, "One", {}, false}}, 5, [&](const int& v) { written.push_back(v * 10); });
    EXPECT_EQ(popUp.selectedPosition(), std::nullopt);
    popUp.choosePosition(0);
    EXPECT_EQ(written.back(), 10);
}

TEST_F(LearningScreensTest, TheSheetLoadsFiltersAndForgets)
{
    LearningService& s = openService();
    seed({seedPhrase(1, "looking forward to hearing from you", 6, 3, {{kMail, 6}}),
          seedPhrase(2, "let me know if you have any questions", 4, 3, {{kNotes, 4}}),
          seedPhrase(3, "see you at the meeting tomorrow", 1, 1, {{kMail, 1}})});
    LearnedPhrasesSheet sheet(s, nullptr, clock());
    // It gives way on a 1024 × 600 screen (554 high under a window manager's title bar).
    EXPECT_LE(sheet.minimumHeight(), 554);
    EXPECT_EQ(sheet.size(), QSize(LearnedPhrasesSheet::kWidth, LearnedPhrasesSheet::kHeight));
    EXPECT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::loading);
    sheet.show();
    EXPECT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::loading);
    settle();
    ASSERT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::list);
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 3);
    EXPECT_TRUE(sheet.filterButton()->isVisible());
    EXPECT_EQ(sheet.footerLabel()->text(), QString::fromUtf8("3 phrases \u00B7 2 active \u00B7 1 learning"));

    sheet.setQuery("  ");
    EXPECT_TRUE(sheet.clearSearchButton()->isVisible());
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 3);
    sheet.setQuery("MEETING");
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 1);
    EXPECT_EQ(sheet.footerLabel()->text(), "Showing 1 of 3 phrases");
    sheet.setQuery("nowhere");
    EXPECT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::noMatch);
    EXPECT_FALSE(sheet.resetFiltersButton()->isVisibleTo(&sheet));
    sheet.clearSearchButton()->click();
    EXPECT_EQ(sheet.searchField()->text(), "");

    // The filter panel: choices apply at once, the button counts them, Reset restores them.
    sheet.setFiltersShown(true);
    LearnedPhrasesFilterPanel* panel = sheet.filterPanel();
    EXPECT_EQ(panel->appPicker()->itemText(0), "All Apps");
    EXPECT_EQ(panel->appPicker()->count(), 1 + 1 + 2); // all apps, separator, two applications
    EXPECT_FALSE(panel->resetButton()->isEnabled());
    panel->sortPicker()->choosePosition(2);
    EXPECT_EQ(sheet.model().sortOrder, LearnedPhraseSortOrder::alphabetical);
    EXPECT_EQ(sheet.filterButton()->activeCount(), 1);
    EXPECT_EQ(sheet.filterButton()->toolTip(), "Filters and sort applied");
    EXPECT_TRUE(panel->resetButton()->isEnabled());
    panel->statePicker()->choosePosition(2); // learning
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 1);
    panel->resetButton()->click();
    EXPECT_EQ(sheet.filterButton()->activeCount(), 0);
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 3);
    sheet.setFiltersShown(false);

    // Forget: the row leaves once the store reports success, without a reload.
    sheet.forget(sheet.model().allPhrases.front());
    settle();
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 2);
    EXPECT_EQ(sheet.footerLabel()->text().left(9), "2 phrases");
    // The change notice brings new statistics, and with them a reload without the placeholder.
    loop.advance(0.5);
    settle();
    EXPECT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::list);
    EXPECT_EQ(sheet.model().allPhrases.size(), 2u);
}

TEST_F(LearningScreensTest, TheSheetShowsNothingLearnedAndTheCappedNote)
{
    LearningService& s = openService();
    {
        LearnedPhrasesSheet sheet(s, nullptr, clock());
        sheet.show();
        settle();
        EXPECT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::nothingLearned);
        EXPECT_FALSE(sheet.filterButton()->isVisible());
        EXPECT_FALSE(sheet.searchBox()->isVisible());
        EXPECT_TRUE(sheet.footerLabel()->text().isEmpty());
    }
    std::vector<SeedPhrase> many;
    for (int i = 1; i <= 1001; ++i)
        many.push_back(seedPhrase(i, QStringLiteral("phrase number %1 of many").arg(i), 1 + i % 7, 1 + i % 3));
    seed(many);
    LearnedPhrasesSheet sheet(s, nullptr, clock());
    sheet.show();
    settle();
    EXPECT_EQ(sheet.model().allPhrases.size(), 1000u);
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 1001); // the note follows the last row
    EXPECT_EQ(sheet.listView()->model()->index(1000, 0).data().toString(), "Showing the 1,000 phrases you use most.");
}

TEST_F(LearningScreensTest, AReadOnlyStoreCannotForget)
{
    {
        LearningService& s = openService();
        seed({seedPhrase(1, "looking forward to hearing from you", 6, 3)});
        onDatabase([](core::SQLiteDatabase& db) { db.exec(QStringLiteral("PRAGMA user_version = 9;")); });
        (void)s;
        service.reset();
        settle();
    }
    LearningService& s = make();
    settle();
    ASSERT_TRUE(s.isReadOnly());
    LearnedPhrasesSheet sheet(s, nullptr, clock());
    sheet.show();
    settle();
    EXPECT_FALSE(sheet.canForget());
    std::optional<bool> forgot;
    s.forget(1, [&](bool ok) { forgot = ok; });
    EXPECT_EQ(forgot, false);
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 1);
}

TEST_F(LearningScreensTest, TheTabOpensTheStoreWhileShownAndReportsAFailedClear)
{
    settings.setLearningEnabled(false);
    LearningService& s = make();
    bool appsAsked = false;
    LearningTab tab(settings, s, [&] { appsAsked = true; });
    EXPECT_EQ(s.visibleLearningSurfaces(), 0);
    tab.show();
    EXPECT_EQ(s.visibleLearningSurfaces(), 1);
    settle();
    EXPECT_EQ(s.state(), LearningService::State::available());
    EXPECT_FALSE(tab.featureSwitches()->isEnabled());
    EXPECT_TRUE(tab.manageAppsButton()->isEnabled());
    EXPECT_EQ(tab.learnedPhrasesTitleLabel()->text(), "No Learned Phrases Yet");
    EXPECT_FALSE(tab.clearButton()->isEnabled());
    tab.manageAppsButton()->click();
    EXPECT_TRUE(appsAsked);

    tab.masterSwitch()->click();
    settle();
    EXPECT_TRUE(settings.learningEnabled());
    EXPECT_TRUE(tab.featureSwitches()->isEnabled());

    // Eleven applications: ten icons and "+1"; the breakdown lists all eleven.
    std::vector<SeedPhrase> phrases;
    for (int i = 0; i < 11; ++i)
        phrases.push_back(seedPhrase(i + 1, QStringLiteral("phrase written in app %1 today").arg(i), 3, 2,
                                     {{QStringLiteral("com.example.app%1").arg(i), 3}}));
    seed(phrases);
    core::LearningEvent event;
    event.kind = core::LearningEventKind::dismiss;
    event.timestamp = wallNow();
    event.sessionID = QStringLiteral("E");
    s.recordEvent(event); // new statistics reload the summary
    settleChange();
    EXPECT_EQ(tab.summary().totalCount, 11);
    EXPECT_EQ(tab.learnedPhrasesTitleLabel()->text(), "11 Learned Phrases");
    ASSERT_TRUE(tab.iconOverflowLabel());
    EXPECT_EQ(tab.iconOverflowLabel()->text(), "+1");
    EXPECT_EQ(tab.iconStrip()->toolTip().count('\n'), 10);
    EXPECT_TRUE(tab.clearButton()->isEnabled());

    // A clear that fails shows its message; closing the alert forgets the failure.
    s.store()->close();
    tab.clearAllLearnedData();
    settle();
    ASSERT_TRUE(tab.failureAlert());
    EXPECT_EQ(tab.clearFailure(), core::LearningStore::ClearFailure::storeClosed);
    EXPECT_EQ(tab.failureAlert()->text(), clearFailureMessage(core::LearningStore::ClearFailure::storeClosed));
    tab.failureAlert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(tab.clearFailure(), std::nullopt);

    // The confirmation's Cancel changes nothing.
    tab.showClearConfirmation();
    ASSERT_TRUE(tab.clearConfirmation());
    tab.clearConfirmation()->escapeButton()->click();
    settle();
    EXPECT_EQ(tab.clearFailure(), std::nullopt);

    tab.hide();
    EXPECT_EQ(s.visibleLearningSurfaces(), 0);
}

TEST(LearningIntroTest, KeysButtonsAndTheSettingsLinkCallTheirActions)
{
    QStringList calls;
    const auto record = [&](const char* name) { return [&calls, name] { calls << name; }; };
    LearningIntroView intro({record("keepOn"), record("turnOff"), record("openSettings"), record("quit"), record("dismiss")});
    EXPECT_EQ(intro.size(), QSize(560, 600));
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(&intro, &ret);
    QApplication::sendEvent(&intro, &esc);
    QApplication::sendEvent(&intro, &quit);
    intro.turnOffButton()->click();
    EXPECT_TRUE(intro.followLink(QUrl("quillbolt://learning-settings")));
    EXPECT_FALSE(intro.followLink(QUrl("quillbolt://other")));
    EXPECT_FALSE(intro.followLink(QUrl("mailto:someone@example.com")));
    EXPECT_EQ(calls, (QStringList{"keepOn", "dismiss", "quit", "turnOff", "openSettings"}));
    EXPECT_TRUE(intro.privacyLine()->text().contains("quillbolt://learning-settings"));
    EXPECT_EQ(intro.keepOnButton()->objectName(), "learningIntro.keepOn");
}

TEST(LearningLinkTest, OnlyTheLearningSettingsLinkIsActedOn)
{
    int opened = 0;
    QuillBoltLinkHandler handler([&] { ++opened; });
    EXPECT_TRUE(handler.handle(QUrl("quillbolt://learning-settings")));
    EXPECT_TRUE(handler.handle(QUrl("QuillBolt://learning-settings")));
    EXPECT_FALSE(handler.handle(QUrl("https://learning-settings")));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(linkFromArguments({"quillbolt", "--open-settings", "quillbolt://learning-settings"}),
              QUrl("quillbolt://learning-settings"));
    EXPECT_EQ(linkFromArguments({"quillbolt", "--open-settings"}), std::nullopt);
}

TEST_F(LearningScreensTest, TheOnboardingStepWritesTheSwitchAtOnce)
{
    settings.setLearningEnabled(false);
    LearningStepView step(settings);
    EXPECT_FALSE(step.learningSwitch()->isOn());
    step.learningSwitch()->click();
    EXPECT_TRUE(settings.learningEnabled());
    step.learningSwitch()->click();
    EXPECT_FALSE(settings.learningEnabled());
    settings.setLearningEnabled(true);
    EXPECT_TRUE(step.learningSwitch()->isOn());
}

} // namespace
} // namespace qb::app::testing
