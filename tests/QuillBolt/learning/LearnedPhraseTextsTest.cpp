#include "QuillBolt/learning/LearnedPhraseTexts.h"
#include "QuillBolt/learning/LearnedPhrasesSheetModel.h"
#include "QuillBolt/learning/LearningTabModel.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using core::LearnedPhrase;
using O = LearningService::OfferState;

LearnedPhrase phrase(std::int64_t id, const QString& text, std::int64_t count = 1, double lastSeen = 0,
                     QMap<QString, std::int64_t> scopes = {})
{
    LearnedPhrase p;
    p.id = id;
    p.text = text;
    p.norm = text.toLower();
    p.count = count;
    p.lastSeen = lastSeen;
    p.scopeCounts = std::move(scopes);
    return p;
}

std::vector<std::int64_t> ids(const std::vector<LearnedPhrase>& list)
{
    std::vector<std::int64_t> out;
    for (const auto& p : list)
        out.push_back(p.id);
    return out;
}

class EnglishLocale : public ::testing::Test {
protected:
    EnglishLocale() : m_previous(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() override { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

using LearnedPhraseTextsTest = EnglishLocale;

TEST_F(LearnedPhraseTextsTest, OrdersAreStableWithTheirTieBreaks)
{
    const std::vector<LearnedPhrase> loaded{phrase(1, "beta", 3, 10), phrase(2, "Alpha", 3, 20), phrase(3, "alpha", 5, 10),
                                            phrase(4, "gamma", 3, 20)};
    const auto sorted = [&](LearnedPhraseSortOrder order) {
        auto list = loaded;
        std::stable_sort(list.begin(), list.end(), [order](const auto& a, const auto& b) { return isOrderedBefore(order, a, b); });
        return ids(list);
    };
    EXPECT_EQ(sorted(LearnedPhraseSortOrder::mostWritten), (std::vector<std::int64_t>{3, 2, 4, 1}));
    EXPECT_EQ(sorted(LearnedPhraseSortOrder::mostRecent), (std::vector<std::int64_t>{2, 4, 3, 1}));
    // Case alone does not order: "Alpha" and "alpha" keep their loaded order.
    EXPECT_EQ(sorted(LearnedPhraseSortOrder::alphabetical), (std::vector<std::int64_t>{2, 3, 1, 4}));

    std::vector<AppCount> counts{{"com.apple.mail", 2}, {"b", 5}, {"com.apple.Safari", 2}};
    sortAppCountsByCount(counts);
    EXPECT_EQ(counts, (std::vector<AppCount>{{"b", 5}, {"com.apple.Safari", 2}, {"com.apple.mail", 2}}));
}

TEST_F(LearnedPhraseTextsTest, SummaryCountsEachPhraseOncePerApplication)
{
    const std::vector<LearnedPhrase> list{
        phrase(1, "a", 9, 0, {{"com.a", 4}, {"com.b", 1}, {"com.c", 2}}),
        phrase(2, "b", 9, 0, {{"com.b", 7}, {"", 3}, {"com.z", 0}}),
        phrase(3, "c"),
    };
    const auto summary = LearnedPhrasesSummary::from(list);
    EXPECT_EQ(summary.totalCount, 3);
    EXPECT_EQ(summary.apps, (std::vector<LearnedPhrasesSummary::App>{{"com.b", 2}, {"com.a", 1}, {"com.c", 1}}));
    EXPECT_EQ(LearnedPhrasesSummary::from({}), LearnedPhrasesSummary{});
}

TEST_F(LearnedPhraseTextsTest, CountAndDateTexts)
{
    EXPECT_EQ(showingCountText(0, 1), "Showing 0 of 1 phrase");
    EXPECT_EQ(showingCountText(1, 5), "Showing 1 of 5 phrases");

    struct Case {
        std::int64_t count, days;
        QMap<QString, std::int64_t> scopes;
        QString expected;
    };
    const std::vector<Case> cases{
        {1, 5, {}, "Written once"},
        {3, 1, {}, "Written 3 times on 1 day"},
        {3, 0, {{"com.example.notes", 0}}, "Written 3 times on 1 day"},
        {4, 2, {{"com.example.my-notes", 4}}, "Written 4 times on 2 days in My Notes"},
        {9, 3, {{"org.x.zeta", 2}, {"org.x.almond", 5}, {"org.x.beta-reader", 2}},
         "Written 9 times on 3 days across Almond, Beta Reader, and Zeta"},
    };
    for (const Case& c : cases) {
        LearnedPhrase p = phrase(1, "x", c.count, 0, c.scopes);
        p.distinctDays = c.days;
        EXPECT_EQ(writtenSummaryText(p), c.expected) << writtenSummaryText(p).toStdString();
    }

    const QDateTime now(QDate(2026, 3, 10), QTime(0, 1), QTimeZone::utc());
    const auto at = [](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc()).toMSecsSinceEpoch() / 1000.0;
    };
    EXPECT_EQ(lastWrittenText(at(10, 0, 0), now), "Last written today");
    EXPECT_EQ(lastWrittenText(at(12, 9, 0), now), "Last written today");
    EXPECT_EQ(lastWrittenText(at(9, 23, 59), now), "Last written yesterday");
    EXPECT_EQ(lastWrittenText(at(8, 1, 0), now), "Last written 2 days ago");
}

TEST_F(LearnedPhraseTextsTest, ReadableApplicationNames)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"com.example.my-notes", "My Notes"}, {"com.acme.MailPro.beta", "MailPro"}, {"org.app", "App"},
        {"scratchpad", "Scratchpad"},         {"com.", "Com"},                      {"...", "..."},
        {"com.example.-", "com.example.-"},   {"io.github.some_tool", "Some Tool"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(prettyAppName(id), name) << id.toStdString();
    const AppIconAndName& unknown = appIconAndName("com.example.not-installed");
    EXPECT_EQ(unknown.name, "Not Installed");
    EXPECT_FALSE(unknown.icon.isNull());
}

// ---- The sheet's model ----------------------------------------------------------------------------------

class SheetModelTest : public EnglishLocale {
protected:
    // Offer states by id; stable phrases are those with three or more days.
    std::map<std::int64_t, O> states;
    bool learningActive = true;
    double now = 1.8e9;

    LearnedPhrasesSheetModel make()
    {
        return LearnedPhrasesSheetModel(PhraseJudge{[this](const LearnedPhrase& p) { return states.at(p.id); },
                                                    [] { return true; }, [this] { return learningActive; },
                                                    [this] { return now; }});
    }

    LearnedPhrase stable(std::int64_t id, const QString& text, std::int64_t count, QMap<QString, std::int64_t> scopes = {})
    {
        LearnedPhrase p = phrase(id, text, count, now - 3600, std::move(scopes));
        p.distinctDays = 3;
        p.lastSeenDay = QString::number(std::int64_t(now / 86400));
        return p;
    }
};

TEST_F(SheetModelTest, SearchAndFiltersNarrowTheLoadedList)
{
    LearnedPhrasesSheetModel m = make();
    LearnedPhrase identity = stable(4, "12 Harbour Road", 6, {{"com.mail", 2}});
    identity.kind = core::LearnedPhraseKind::identity;
    LearnedPhrase unknown = stable(5, "see you soon", 6);
    unknown.kind = core::LearnedPhraseKind::unknown;
    m.setLoaded({stable(1, "Looking forward to it", 9, {{"com.mail", 3}}), stable(2, "talk soon", 4, {{"com.mail", 0}}),
                 phrase(3, "Caf\u00E9 later", 1), identity, unknown});
    states = {{1, O::offered}, {2, O::offered}, {3, O::learning}, {4, O::offered}, {5, O::notSuggested}};

    struct Case {
        const char* name;
        std::function<void(LearnedPhrasesSheetModel&)> set;
        std::vector<std::int64_t> visible;
        int activeCount;
        bool filtering;
    };
    const std::vector<Case> cases{
        {"nothing set", [](auto&) {}, {1, 4, 5, 2, 3}, 0, false},
        {"blank search", [](auto& s) { s.query = "  \n "; }, {1, 4, 5, 2, 3}, 0, false},
        {"capital search", [](auto& s) { s.query = "LOOKING"; }, {1}, 0, true},
        {"decomposed search", [](auto& s) { s.query = "cafe\u0301"; }, {3}, 0, true},
        {"app with zero count", [](auto& s) { s.appFilter = QStringLiteral("com.mail"); }, {1, 4}, 1, true},
        {"learning state", [](auto& s) { s.stateFilter = PhraseStateFilter::learning; }, {3}, 1, true},
        {"phrases kind", [](auto& s) { s.kindFilter = PhraseKindFilter::phrases; }, {1, 2, 3}, 1, true},
        {"details kind", [](auto& s) { s.kindFilter = PhraseKindFilter::details; }, {4}, 1, true},
        {"order alone", [](auto& s) { s.sortOrder = LearnedPhraseSortOrder::alphabetical; }, {4, 3, 1, 5, 2}, 1, false},
        {"all four",
         [](auto& s) {
             s.appFilter = QStringLiteral("com.mail");
             s.stateFilter = PhraseStateFilter::active;
             s.kindFilter = PhraseKindFilter::phrases;
             s.sortOrder = LearnedPhraseSortOrder::mostRecent;
         },
         {1}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.query.clear();
        m.resetFilters();
        c.set(m);
        EXPECT_EQ(ids(m.visiblePhrases()), c.visible);
        EXPECT_EQ(m.activeFilterCount(), c.activeCount);
        EXPECT_EQ(m.isFiltering(), c.filtering);
    }

    m.query = "zzz";
    m.kindFilter = PhraseKindFilter::details;
    m.resetFilters();
    EXPECT_EQ(m.query, "zzz");
    EXPECT_EQ(m.noMatchText(), "No phrases match \u201Czzz\u201D.");
    m.query = "   ";
    EXPECT_EQ(m.noMatchText(), "No phrases match these filters.");
    EXPECT_EQ(m.appBundleIDs(), QStringList{"com.mail"});

    m.removePhrase(1);
    EXPECT_EQ(m.allPhrases.size(), 4u);
}

TEST_F(SheetModelTest, FooterCountsAndRowTexts)
{
    LearnedPhrasesSheetModel m = make();
    EXPECT_EQ(m.footerText(), "");
    m.setLoaded({stable(1, "a b c d", 5)});
    states = {{1, O::offered}};
    EXPECT_EQ(m.footerText(), "1 phrase \u00B7 1 active");

    std::vector<LearnedPhrase> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.push_back(stable(i, QStringLiteral("phrase %1").arg(i), 4));
        states[i] = i < 8 ? O::offered : O::learning;
    }
    m.setLoaded(twelve);
    EXPECT_EQ(m.countsSummary(), "12 phrases \u00B7 8 active \u00B7 4 learning");
    m.query = "phrase 1";
    EXPECT_EQ(m.footerText(), "Showing 3 of 12 phrases");

    // Strength and help follow stability and the count.
    LearnedPhrase young = phrase(20, "x y z", 9, now);
    young.distinctDays = 1;
    young.lastSeenDay = QStringLiteral("0");
    states[20] = O::learning;
    EXPECT_EQ(m.strength(young), PhraseStrength::learning);
    EXPECT_EQ(m.strength(stable(21, "x y z", 4)), PhraseStrength::established);
    EXPECT_EQ(m.strength(stable(21, "x y z", 5)), PhraseStrength::strong);
    states[21] = O::offered;
    EXPECT_EQ(m.helpText(stable(21, "x", 4)), "QuillBolt offers this phrase when you start typing it in the apps you wrote it in.");
    EXPECT_EQ(m.helpText(stable(21, "x", 5)), "QuillBolt offers this phrase when you start typing it, in any app.");
    states[21] = O::notSuggested;
    m.clearJudgements(); // judgements hold until the next redraw
    EXPECT_EQ(m.helpText(stable(21, "x", 5)), "Too short to suggest on its own.");
    learningActive = false;
    EXPECT_EQ(m.helpText(stable(21, "x", 5)), "Learning is off, so nothing learned is offered.");

    LearnedPhrase accepted = stable(21, "x", 5);
    for (const auto& [n, part] : std::vector<std::pair<int, QString>>{{0, ""}, {1, " \u00B7 Accepted once"}, {3, " \u00B7 Accepted 3 times"}}) {
        accepted.acceptedCount = n;
        EXPECT_EQ(m.factsText(accepted).section('\n', 0, 0),
                  "Written 5 times on 3 days \u00B7 Last written today" + part);
    }
    EXPECT_EQ(LearnedPhrasesSheetModel::topBundleIDs(
                  stable(1, "x", 5, {{"a", 1}, {"b", 5}, {"c", 0}, {"d", 2}, {"e", 2}})),
              (QStringList{"b", "d", "e"}));
    EXPECT_EQ(phraseStrengthFromRaw(0), std::nullopt);
    EXPECT_EQ(phraseStrengthFromRaw(3), PhraseStrength::strong);
}

// ---- The learning tab's texts ---------------------------------------------------------------------------

using LearningTabModelTest = EnglishLocale;
using State = LearningService::State;
using Reason = core::LearningStore::ReadOnlyReason;

TEST_F(LearningTabModelTest, StatusAndNoticeFollowTheStoreState)
{
    struct Case {
        const char* name;
        bool enabled;
        State state;
        bool held;
        StatusDot dot;
        QString noticeStart;
    };
    const std::vector<Case> cases{
        {"off", false, State::unavailable("x"), false, StatusDot::dimmed, "QuillBolt could not open"},
        {"available", true, State::available(), false, StatusDot::green, ""},
        {"opening", true, State::opening(), false, StatusDot::dimmed, ""},
        {"closed", true, State::closed(), false, StatusDot::dimmed, ""},
        {"newer schema", true, State::readOnly(Reason::newerSchema(9)), false, StatusDot::orange, "This learned data was saved"},
        {"newer rules", true, State::readOnly(Reason::newerRules(4)), false, StatusDot::orange, "This learned data was organized"},
        {"not writable", true, State::readOnly(Reason::fileNotWritable()), false, StatusDot::orange,
         "The learned data file cannot be written"},
        {"kept read-only by its owner", true,
         State::readOnly(Reason::fileNotWritable("/d/learning.sqlite is kept as it is: it is read-only (mode 0444)")), false,
         StatusDot::orange,
         "QuillBolt only reads the learned data: /d/learning.sqlite is kept as it is: it is read-only (mode 0444). "},
        {"held", true, State::unavailable("x"), true, StatusDot::orange, "Another copy of QuillBolt has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LearningTabInputs in;
        in.learningEnabled = c.enabled;
        in.state = c.state;
        in.isStoreHeldByAnotherCopy = c.held;
        EXPECT_EQ(statusDotColor(in), c.dot);
        const auto notice = storeNoticeText(in);
        EXPECT_EQ(notice.has_value(), !c.noticeStart.isEmpty());
        if (notice) {
            EXPECT_TRUE(notice->startsWith(c.noticeStart)) << notice->toStdString();
        }
    }
    using F = core::LearningStore::ClearFailure;
    EXPECT_TRUE(clearFailureMessage(F::storeBusy).startsWith("Another copy of QuillBolt is using"));
    EXPECT_TRUE(clearFailureMessage(F::diskNotWritable).startsWith("The disk refused"));
    EXPECT_TRUE(clearFailureMessage(F::storeClosed).startsWith("The learned data was closed"));
    EXPECT_EQ(clearFailureMessage(std::nullopt), clearFailureMessage(F::filesRemain));
}

TEST_F(LearningTabModelTest, YourDataTexts)
{
    LearningTabInputs in;
    in.state = State::available();
    EXPECT_EQ(learnedPhrasesTitle(in), "No Learned Phrases Yet");
    EXPECT_FALSE(canBrowseLearnedPhrases(in));
    EXPECT_EQ(sizeOnDiskText(in), "Empty");
    in.stats.fileSizeBytes = 98'304;
    EXPECT_EQ(sizeOnDiskText(in), "Empty"); // nothing counted: empty whatever the file's size
    in.stats.phraseCount = 1;
    EXPECT_EQ(sizeOnDiskText(in), "98 KB");
    in.summary.totalCount = 1;
    EXPECT_EQ(learnedPhrasesTitle(in), "1 Learned Phrase");
    in.summary.totalCount = 1000;
    EXPECT_EQ(learnedPhrasesTitle(in), "1000 Learned Phrases");
    EXPECT_TRUE(canBrowseLearnedPhrases(in));
    in.state = State::opening();
    EXPECT_EQ(learnedPhrasesTitle(in), "Learned Phrases");
    EXPECT_FALSE(canBrowseLearnedPhrases(in));
    EXPECT_EQ(sizeOnDiskText(in), "\u2014");
    in.state = State::unavailable("x");
    EXPECT_EQ(sizeOnDiskText(in), "Unavailable");
    in.unavailableStoreSizeBytes = 2'500'000;
    EXPECT_EQ(sizeOnDiskText(in), "2.5 MB");

    EXPECT_EQ(learningSinceText({}), "Not yet");
    core::LearningStats stats;
    stats.oldestEntry = QDateTime(QDate(2026, 2, 3), QTime(12, 0)).toMSecsSinceEpoch() / 1000.0;
    EXPECT_EQ(learningSinceText(stats), "Tuesday, February 3, 2026");

    LearnedPhrasesSummary summary;
    summary.apps = {{"com.example.mail", 1}, {"com.example.notes", 2}};
    EXPECT_EQ(appBreakdownText(summary), "Mail \u00B7 1 phrase\nNotes \u00B7 2 phrases");

    in.hasLearnedData = false;
    EXPECT_EQ(clearButtonLabelStyle(in), ClearLabelStyle::tertiary);
    in.hasLearnedData = true;
    EXPECT_EQ(clearButtonLabelStyle(in), ClearLabelStyle::red);
    in.windowActive = false;
    EXPECT_EQ(clearButtonLabelStyle(in), ClearLabelStyle::secondary);
}

} // namespace
} // namespace qb::app
