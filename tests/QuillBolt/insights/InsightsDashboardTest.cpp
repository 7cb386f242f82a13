// The page's arithmetic: empty state or dashboard, stat cards, the top-eight cut, bar fractions,
// shares and the overflow line.
#include "QuillBolt/insights/InsightsDashboard.h"

#include "QuillBolt/insights/InsightsFormat.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

std::vector<core::AppUsage> apps(std::vector<std::int64_t> values)
{
    std::vector<core::AppUsage> list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QString key = QStringLiteral("com.example.app%1").arg(i);
        list.push_back({key, key, QStringLiteral("App %1").arg(i), values[i]});
    }
    return list;
}

InsightsDashboard build(std::vector<std::int64_t> values, bool hasActivity = true)
{
    static const InsightsFormat format(core::UsageCalendar("UTC", "en_US"));
    InsightsQueryResults results;
    results.hasActivity = hasActivity;
    results.summary.wordsWritten = 1204;
    results.summary.keystrokesSaved = 19250;
    results.apps = apps(std::move(values));
    return InsightsDashboard::build(results, core::UsageRange::week, core::UsageMetric::words, format);
}

TEST(InsightsDashboard, OnlyTheLifetimeAcceptCountChoosesTheDashboard)
{
    EXPECT_FALSE(build({}, false).showsDashboard);
    const InsightsDashboard d = build({}, true);
    EXPECT_TRUE(d.showsDashboard);
    EXPECT_TRUE(d.rows.empty());
    EXPECT_TRUE(d.showsNoActivityText);
    EXPECT_FALSE(d.overflowText);
}

TEST(InsightsDashboard, StatCardsComeFromTheSummary)
{
    const InsightsDashboard d = build({5});
    ASSERT_EQ(d.stats.size(), 3u);
    EXPECT_EQ(d.stats[0], (StatCardModel{"pencil.line", "1,204", "Words Accepted"}));
    EXPECT_EQ(d.stats[1], (StatCardModel{"keyboard", "19,250", "Keystrokes Saved"}));
    EXPECT_EQ(d.stats[2], (StatCardModel{"clock", "1.2 hr", "Time Saved"}));
    EXPECT_EQ(d.stats[1].accessibleText(), "Keystrokes Saved: 19,250");
}

TEST(InsightsDashboard, ListsEightApplicationsAndCountsTheRest)
{
    struct Case {
        std::size_t apps;
        std::size_t rows;
        std::optional<QString> overflow;
    } cases[] = {
        {1, 1, std::nullopt}, {8, 8, std::nullopt}, {9, 8, "And 1 more app"}, {12, 8, "And 4 more apps"},
    };
    for (const Case& c : cases) {
        const InsightsDashboard d = build(std::vector<std::int64_t>(c.apps, 3));
        EXPECT_EQ(d.rows.size(), c.rows) << c.apps;
        EXPECT_EQ(d.overflowText, c.overflow) << c.apps;
        EXPECT_FALSE(d.rows.front().dividerAbove);
        for (std::size_t i = 1; i < d.rows.size(); ++i)
            EXPECT_TRUE(d.rows[i].dividerAbove);
    }
}

TEST(InsightsDashboard, FractionsAreOfTheLargestListedAndSharesOfEveryApplication)
{
    struct Case {
        std::vector<std::int64_t> values;
        std::vector<double> fractions; // of the first rows
        std::vector<double> shares;
        bool showsBar;
    } cases[] = {
        {{7}, {1.0}, {1.0}, false},
        {{30, 10}, {1.0, 1.0 / 3}, {0.75, 0.25}, true},
        {{30, 10, 8, 8, 6, 6, 4, 4, 2, 2}, {1.0, 1.0 / 3}, {0.375, 0.125}, true}, // 80 in all, two unlisted
        {{0, 0}, {0.0, 0.0}, {0.0, 0.0}, true},                                   // total raised to 1
    };
    for (const Case& c : cases) {
        const InsightsDashboard d = build(c.values);
        for (std::size_t i = 0; i < c.fractions.size(); ++i) {
            EXPECT_DOUBLE_EQ(d.rows[i].fraction, c.fractions[i]);
            EXPECT_DOUBLE_EQ(d.rows[i].share, c.shares[i]);
            EXPECT_EQ(d.rows[i].showsBar, c.showsBar);
        }
    }
}

TEST(InsightsDashboard, RowTextsOnScreenAndSpoken)
{
    InsightsDashboard d = build({1204, 2663});
    // Rows keep the order they are given in.
    EXPECT_EQ(d.rows[0].valueText, "1,204");
    EXPECT_EQ(d.rows[0].percentText, QString::fromUtf16(u"\u00B7 31%"));
    EXPECT_EQ(d.rows[0].accessibleText, "App 0: 1,204 Words, 31 percent");

    d = build({1204});
    EXPECT_EQ(d.rows[0].percentText, "");
    EXPECT_EQ(d.rows[0].accessibleText, "App 0: 1,204 Words");

    d = build({1, 7}); // share 0.125 rounds up to 13
    EXPECT_EQ(d.rows[0].accessibleText, "App 0: 1 Words, 13 percent");
}

} // namespace
} // namespace qb::app
