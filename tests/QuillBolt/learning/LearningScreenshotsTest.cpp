// Renders the learning screens over a seeded store of a few hundred phrases into
// <temp>/quillbolt-learning-screens/*.png, for review by eye.
#include "LearningServiceFixture.h"

#include "QuillBolt/learning/FullWidthPopUp.h"
#include "QuillBolt/learning/LearnedPhrasesSheet.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/learning/LearningTab.h"

#include <QApplication>
#include <QListView>

namespace qb::app::testing {
namespace {

class LearningScreenshotsTest : public LearningServiceFixture {
protected:
    QString outputFolder()
    {
        const QString folder = QDir::temp().filePath(QStringLiteral("quillbolt-learning-screens"));
        QDir().mkpath(folder);
        return folder;
    }

    void save(QWidget& widget, const QString& name)
    {
        widget.ensurePolished();
        // The list lays its rows out in batches from Qt's own zero-delay timers.
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents();
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GT(image.width(), 100);
        EXPECT_TRUE(image.save(QDir(outputFolder()).filePath(name))) << name.toStdString();
    }

    // A few hundred phrases over six applications: every strength, personal details, accepted
    // counts and a phrase too long for two lines.
    void seedStore()
    {
        const QStringList apps{"org.gnome.Evolution", "com.example.mail", "com.example.notes", "org.kde.kate",
                               "com.slack.Slack",     "org.mozilla.firefox"};
        const QStringList openers{"Thanks so much for", "Looking forward to", "Let me know if", "Happy to help with",
                                  "Could you please send", "I will follow up on", "Just checking in about",
                                  "Sorry for the delay on"};
        const QStringList objects{"the quarterly report", "the design review", "our call tomorrow", "the budget numbers",
                                  "the onboarding plan", "the release notes", "the customer feedback", "next week's agenda"};
        std::vector<SeedPhrase> phrases;
        std::int64_t id = 1;
        for (int round = 0; round < 5; ++round) {
            for (const QString& opener : openers) {
                for (const QString& object : objects) {
                    SeedPhrase p;
                    p.id = id;
                    p.text = QStringLiteral("%1 %2%3").arg(opener, object, round ? QStringLiteral(" %1").arg(QChar('a' + round)) : QString());
                    p.count = 1 + (id * 7) % 11;
                    p.distinctDays = p.count >= 3 ? 1 + id % 4 : 1;
                    p.lastSeen = wallNow() - 3600.0 * double(id % 200);
                    p.acceptedCount = id % 5 == 0 ? id % 4 : 0;
                    for (int a = 0; a < 1 + id % 4; ++a)
                        p.scopes.emplace_back(apps[(id + a) % apps.size()], (id + a) % 3 == 0 ? 0 : 1 + a);
                    phrases.push_back(p);
                    ++id;
                }
            }
        }
        SeedPhrase address;
        address.id = id++;
        address.text = QStringLiteral("12 Harbour Road, Brighton BN1 4AB");
        address.kind = QStringLiteral("identity");
        address.count = 8;
        address.distinctDays = 5;
        address.lastSeen = wallNow() - 7200;
        address.scopes = {{apps[1], 5}, {apps[0], 3}};
        phrases.push_back(address);
        SeedPhrase longOne;
        longOne.id = id++;
        longOne.text = QStringLiteral(
            "I wanted to take a moment to thank everyone on the team for the extraordinary effort over the last few weeks, "
            "which made the launch possible despite every obstacle we met along the way");
        longOne.count = 4;
        longOne.distinctDays = 2;
        longOne.lastSeen = wallNow() - 86400 * 3;
        longOne.scopes = {{apps[2], 4}};
        phrases.push_back(longOne);
        seed(phrases);
    }
};

TEST_F(LearningScreenshotsTest, RendersTheScreensForReview)
{
    LearningService& s = make();
    settle();
    seedStore();
    s.recordComposition(composition(QStringLiteral("A first composition, so that learning has a start date.")));
    settleChange();
    const auto now = [this] { return wallNow(); };

    LearnedPhrasesSheet sheet(s, nullptr, now);
    sheet.show();
    save(sheet, "sheet-loading.png");
    settle();
    ASSERT_EQ(sheet.middle(), LearnedPhrasesSheet::Middle::list);
    save(sheet, "sheet.png");

    // One row of each strength, side by side.
    sheet.setQuery(QStringLiteral("the design review"));
    sheet.model().sortOrder = LearnedPhraseSortOrder::alphabetical;
    sheet.refresh();
    save(sheet, "sheet-rows-strengths.png");
    sheet.setQuery(QString());
    sheet.model().sortOrder = LearnedPhraseSortOrder::mostWritten;
    sheet.refresh();

    sheet.setFiltersShown(true);
    sheet.filterPanel()->statePicker()->choosePosition(1);
    save(*sheet.filterPanel(), "sheet-filter-panel.png");
    save(sheet, "sheet-filtered.png");
    sheet.setFiltersShown(false);
    sheet.setQuery(QStringLiteral("no such words"));
    save(sheet, "sheet-no-match.png");

    LearningTab tab(settings, s, [] {});
    tab.resize(760, 900);
    tab.show();
    settle();
    save(tab, "learning-tab.png");
    settings.setLearningEnabled(false);
    settle();
    save(tab, "learning-tab-off.png");

    LearningStepView step(settings);
    step.resize(560, 640);
    step.show();
    save(step, "onboarding-learning-step.png");

    LearningIntroView intro({});
    intro.show();
    save(intro, "learning-introduction.png");
}

} // namespace
} // namespace qb::app::testing
