// The chart's derived values and geometry: average, largest value, nearest point, y domain and
// marks, bars and the x-axis labels of each bucket and range.
#include "QuillBolt/insights/ActivityChartLayout.h"

#include "QuillBolt/insights/InsightsFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace qb::app {
namespace {

using core::DayPoint;

double utc(const char* iso) { return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()); }

const core::UsageCalendar kUTC("UTC", "en_US");

std::vector<DayPoint> daily(const char* firstDay, std::vector<std::int64_t> values)
{
    std::vector<DayPoint> points;
    double day = utc(firstDay);
    for (std::int64_t v : values) {
        points.push_back({day, v});
        day += 86400;
    }
    return points;
}

TEST(ActivityChartValues, AverageCountsPointsUpToTodayZerosIncluded)
{
    const double now = utc("2025-01-03T15:00:00Z");
    struct Case {
        std::vector<DayPoint> points;
        double average;
    } cases[] = {
        {{}, 0.0},
        {daily("2025-01-01T00:00:00Z", {0, 0, 6}), 2.0},
        {daily("2025-01-02T00:00:00Z", {3, 5, 100}), 4.0}, // the point of tomorrow is left out
        {daily("2025-01-04T00:00:00Z", {9}), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ActivityChartValues::averageValue(c.points, now, kUTC), c.average);
    EXPECT_EQ(ActivityChartValues::maxValue({}), 0);
    EXPECT_EQ(ActivityChartValues::maxValue(daily("2025-01-01T00:00:00Z", {3, 50, 7})), 50);
}

TEST(ActivityChartValues, NearestPointPrefersTheEarlierOfTwoEquallyCloseOnes)
{
    const auto points = daily("2025-01-01T00:00:00Z", {1, 2, 3});
    EXPECT_EQ(ActivityChartValues::nearestPoint({}, 0), std::nullopt);
    EXPECT_EQ(ActivityChartValues::nearestPoint(points, utc("2025-01-01T12:00:00Z")), 0u);
    EXPECT_EQ(ActivityChartValues::nearestPoint(points, utc("2025-01-01T12:00:01Z")), 1u);
    EXPECT_EQ(ActivityChartValues::nearestPoint(points, utc("2030-01-01T00:00:00Z")), 2u);
    EXPECT_EQ(ActivityChartValues::nearestPoint(points, utc("2020-01-01T00:00:00Z")), 0u);
}

TEST(ActivityChartLayout, TheValueScaleLeavesEighteenPercentHeadroom)
{
    const InsightsFormat format(kUTC);
    const QRectF plot(10, 0, 700, 100);
    struct Case {
        std::vector<std::int64_t> values;
        double domain;
        std::vector<double> marks;
    } cases[] = {
        {{}, 1.18, {0, 0.5, 1}},
        {{0, 0, 0}, 1.18, {0, 0.5, 1}},
        {{1}, 1.18, {0, 0.5, 1}},
        {{50, 3}, 59, {0, 20, 40}},
        {{1000}, 1180, {0, 500, 1000}},
    };
    for (const Case& c : cases) {
        ActivityChartInput input;
        input.points = daily("2025-01-01T00:00:00Z", c.values);
        const auto l = ActivityChartLayout::make(input, plot, utc("2025-01-09T12:00:00Z"), format);
        EXPECT_DOUBLE_EQ(l.yDomainMax, c.domain);
        std::vector<double> marks;
        for (const auto& m : l.yMarks)
            marks.push_back(m.value);
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(l.bars.size(), c.values.size());
        EXPECT_EQ(l.averageY.has_value(), !c.values.empty() && c.values[0] > 0);
    }
}

TEST(ActivityChartLayout, BarsAreSixTenthsOfTheirDayAndTheAverageLineSitsAtTheMean)
{
    const InsightsFormat format(kUTC);
    ActivityChartInput input;
    input.points = daily("2025-01-01T00:00:00Z", {0, 0, 6, 4});
    const auto l = ActivityChartLayout::make(input, QRectF(0, 0, 400, 118), utc("2025-01-03T12:00:00Z"), format);
    ASSERT_EQ(l.bars.size(), 4u);
    EXPECT_DOUBLE_EQ(l.bars[2].rect.width(), 60.0);
    EXPECT_DOUBLE_EQ(l.bars[2].rect.left(), 220.0);
    EXPECT_DOUBLE_EQ(l.bars[2].rect.height(), 118.0 * 6 / (6 * 1.18));
    EXPECT_DOUBLE_EQ(l.average, 2.0); // the point of tomorrow is drawn but not averaged
    ASSERT_TRUE(l.averageY);
    EXPECT_NEAR(*l.averageY, 118.0 - 2.0 / (6 * 1.18) * 118.0, 1e-9);
    EXPECT_EQ(l.dateForX(250), utc("2025-01-03T12:00:00Z"));
}

TEST(ActivityChartLayout, XLabelsFollowTheBucketAndRange)
{
    const auto ny = core::UsageCalendar("America/New_York", "en_US");
    const InsightsFormat format(ny);
    const double now = utc("2025-03-12T16:00:00Z");
    const QRectF plot(0, 0, 600, 100);
    const auto texts = [&](const ActivityChartInput& input) {
        QStringList list;
        for (const auto& label : ActivityChartLayout::make(input, plot, now, format).xLabels)
            list.append(label.text);
        return list;
    };
    const auto points = [&](core::UsageRange range) {
        core::UsageInsights empty;
        return core::UsageMetrics::chartPoints(empty, range, core::UsageMetric::words, now, ny);
    };

    ActivityChartInput week{points(core::UsageRange::week), core::UsageRange::week, core::UsageMetric::words,
                            core::ChartBucket::day};
    EXPECT_EQ(texts(week), QStringList({"Th", "F", "S", "S", "M", "T", "W"}).replaceInStrings("Th", "T"));
    for (const auto& label : ActivityChartLayout::make(week, plot, now, format).xLabels)
        EXPECT_TRUE(label.centred);

    ActivityChartInput month{points(core::UsageRange::month), core::UsageRange::month, core::UsageMetric::words,
                             core::ChartBucket::day};
    EXPECT_EQ(texts(month), QStringList({"Feb 11", "Feb 18", "Feb 25", "Mar 4", "Mar 11"}));

    core::UsageInsights ledger;
    ledger.lifetime.firstActiveDay = "2024-12-20";
    ActivityChartInput weeks{core::UsageMetrics::chartPoints(ledger, core::UsageRange::all, core::UsageMetric::words, now, ny),
                             core::UsageRange::all, core::UsageMetric::words, core::ChartBucket::week};
    EXPECT_EQ(texts(weeks), QStringList({"Jan", "Feb", "Mar"}));

    ledger.lifetime.firstActiveDay = "2023-06-02";
    ActivityChartInput months{core::UsageMetrics::chartPoints(ledger, core::UsageRange::all, core::UsageMetric::words, now, ny),
                              core::UsageRange::all, core::UsageMetric::words, core::ChartBucket::month};
    ASSERT_EQ(months.points.size(), 22u);
    EXPECT_EQ(texts(months), QStringList({"Jul 23", "Jan 24", "Jul 24", "Jan 25"}));
}

} // namespace
} // namespace qb::app
