// Range windows, summaries, chart series and application rankings over seeded ledgers, across a
// daylight-saving change, a year boundary and a time-zone change.
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "UsageTestSupport.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using testing::calendarIn;
using testing::utc;
using K = UsageEventKind;

// Words on a day in one application, recorded at local noon.
void seed(UsageInsights& ledger, const UsageCalendar& cal, const QString& day, int words,
          const QString& app = "com.example.notes", const QString& name = "Notes")
{
    const auto start = UsageMetrics::dateFromDayKey(day, cal);
    ASSERT_TRUE(start) << day.toStdString();
    QStringList text;
    for (int i = 0; i < words; ++i)
        text.append("w");
    UsageMetrics::record(ledger, K::fullAccept, text.join(' '), app, name, *start + 12 * 3600, cal);
}

QStringList keysOf(const std::vector<DayPoint>& points, const UsageCalendar& cal)
{
    QStringList keys;
    for (const DayPoint& p : points)
        keys.append(UsageMetrics::dayKey(p.date, cal));
    return keys;
}

std::vector<std::int64_t> valuesOf(const std::vector<DayPoint>& points)
{
    std::vector<std::int64_t> values;
    for (const DayPoint& p : points)
        values.push_back(p.value);
    return values;
}

TEST(UsageWindows, LastDaysAreLocalMidnightsAcrossADaylightSavingChange)
{
    const auto ny = calendarIn("America/New_York");
    const auto days = UsageMetrics::lastDays(utc("2024-03-12T16:00:00Z"), 7, ny);
    EXPECT_EQ(keysOf([&] {
                  std::vector<DayPoint> p;
                  for (double d : days)
                      p.push_back({d, 0});
                  return p;
              }(),
                     ny),
              QStringList({"2024-03-06", "2024-03-07", "2024-03-08", "2024-03-09", "2024-03-10", "2024-03-11",
                           "2024-03-12"}));
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days.front(), utc("2024-03-06T05:00:00Z"));
    EXPECT_EQ(days[4], utc("2024-03-10T05:00:00Z"));
    EXPECT_EQ(days[5] - days[4], 23 * 3600.0); // the short day
    EXPECT_EQ(days.back(), utc("2024-03-12T04:00:00Z"));
    EXPECT_TRUE(UsageMetrics::lastDays(utc("2024-03-12T16:00:00Z"), 0, ny).empty());
}

TEST(UsageSummary, WeekAndMonthAddTheirDaysAndAllReadsTheLifetime)
{
    const auto cal = calendarIn("UTC");
    const double now = utc("2025-01-02T15:00:00Z");
    UsageInsights ledger;
    seed(ledger, cal, "2024-11-01", 50);                  // outside the month
    seed(ledger, cal, "2024-12-10", 7);                   // inside the month only
    seed(ledger, cal, "2024-12-27", 4);                   // first day of the week window
    seed(ledger, cal, "2024-12-31", 9, "com.example.mail", "Mail");
    seed(ledger, cal, "2025-01-02", 9);                   // ties with 12-31: the earlier day wins
    UsageMetrics::record(ledger, K::typeThrough, "ab cd", "com.example.notes", "Notes", now, cal);
    seed(ledger, cal, "2025-01-03", 100);                 // after today: in no window

    struct Case {
        UsageRange range;
        RangeSummary expected;
    } cases[] = {
        {UsageRange::week, {22, 22 * 1 - 3 + 0, 3, 2, "2024-12-31", 9}},
        {UsageRange::month, {29, 0, 4, 2, "2024-12-31", 9}},
        {UsageRange::all, {179, 0, 6, 2, "2025-01-03", 100}},
    };
    // Keystrokes: each seeded text "w w … w" of n words has 2n-1 characters and saves 2n-2.
    cases[0].expected.keystrokesSaved = (2 * 4 - 2) + (2 * 9 - 2) * 2;
    cases[1].expected.keystrokesSaved = cases[0].expected.keystrokesSaved + (2 * 7 - 2);
    cases[2].expected.keystrokesSaved = cases[1].expected.keystrokesSaved + (2 * 50 - 2) + (2 * 100 - 2);
    for (const Case& c : cases)
        EXPECT_EQ(UsageMetrics::summary(ledger, c.range, now, cal), c.expected) << rawValue(c.range).toStdString();
}

TEST(UsageSummary, AWeekWithoutActivityHasNoBestDayWhileAllKeepsTheLifetime)
{
    const auto cal = calendarIn("UTC");
    UsageInsights ledger;
    seed(ledger, cal, "2024-03-01", 5);
    UsageMetrics::record(ledger, K::explicitDismiss, "", "a", "A", utc("2024-03-20T10:00:00Z"), cal);
    const double now = utc("2024-03-20T12:00:00Z");
    EXPECT_EQ(UsageMetrics::summary(ledger, UsageRange::week, now, cal), RangeSummary());
    EXPECT_EQ(UsageMetrics::summary(ledger, UsageRange::all, now, cal).bestDayKey, "2024-03-01");
    EXPECT_EQ(UsageMetrics::summary(ledger, UsageRange::all, now, cal).wordsWritten, 5);
}

TEST(UsageChart, WeekAndMonthHaveOnePointPerLocalDayEndingToday)
{
    const auto cal = calendarIn("UTC");
    const double now = utc("2025-01-02T15:00:00Z");
    UsageInsights ledger;
    seed(ledger, cal, "2024-12-04", 3); // the month window's first day
    seed(ledger, cal, "2024-12-31", 9);
    seed(ledger, cal, "2025-01-02", 2);

    const auto week = UsageMetrics::chartPoints(ledger, UsageRange::week, UsageMetric::words, now, cal);
    EXPECT_EQ(keysOf(week, cal), QStringList({"2024-12-27", "2024-12-28", "2024-12-29", "2024-12-30", "2024-12-31",
                                              "2025-01-01", "2025-01-02"}));
    EXPECT_EQ(valuesOf(week), std::vector<std::int64_t>({0, 0, 0, 0, 9, 0, 2}));
    const auto keys = UsageMetrics::chartPoints(ledger, UsageRange::week, UsageMetric::keystrokes, now, cal);
    EXPECT_EQ(valuesOf(keys), std::vector<std::int64_t>({0, 0, 0, 0, 16, 0, 2}));

    const auto month = UsageMetrics::chartPoints(ledger, UsageRange::month, UsageMetric::words, now, cal);
    ASSERT_EQ(month.size(), 30u);
    EXPECT_EQ(month.front(), (DayPoint{utc("2024-12-04T00:00:00Z"), 3}));
    EXPECT_EQ(month.back(), (DayPoint{utc("2025-01-02T00:00:00Z"), 2}));
    EXPECT_EQ(UsageMetrics::chartBucket(ledger, UsageRange::month, now, cal), ChartBucket::day);
}

TEST(UsageChart, AllTimeSwitchesFromWeeksToMonthsAt181Days)
{
    const auto cal = calendarIn("UTC");
    const double now = utc("2024-07-01T12:00:00Z");
    struct Case {
        std::optional<QString> firstActiveDay;
        ChartBucket bucket;
        std::size_t points;
    } cases[] = {
        {std::nullopt, ChartBucket::week, 0},
        {"not a day", ChartBucket::week, 0},
        {"2024-01-03", ChartBucket::week, 27},   // 180 days before: weeks from Sun 12-31 to Sun 06-30
        {"2024-01-02", ChartBucket::month, 7},   // 181 days before: January to July
        {"2024-08-01", ChartBucket::week, 0},    // a first day after today
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstActiveDay.value_or("none").toStdString());
        UsageInsights ledger;
        ledger.lifetime.firstActiveDay = c.firstActiveDay;
        ledger.lifetime.acceptCount = 1;
        EXPECT_EQ(UsageMetrics::chartBucket(ledger, UsageRange::all, now, cal), c.bucket);
        EXPECT_EQ(UsageMetrics::chartPoints(ledger, UsageRange::all, UsageMetric::words, now, cal).size(), c.points);
        EXPECT_EQ(UsageMetrics::chartBucket(ledger, UsageRange::week, now, cal), ChartBucket::day);
    }
}

TEST(UsageChart, WeeklySeriesStartOnTheCalendarsFirstWeekdayAcrossTheYearBoundary)
{
    const double now = utc("2025-01-08T12:00:00Z");
    struct Case {
        const char* locale;
        QStringList weekStarts;
        std::vector<std::int64_t> values;
    } cases[] = {
        // Sunday-first: 12-29 … 01-04 holds 12-30 and 01-02.
        {"en_US", {"2024-12-15", "2024-12-22", "2024-12-29", "2025-01-05"}, {1, 0, 2 + 3, 4}},
        // Monday-first: 01-05 is a Sunday and closes the week of 12-30.
        {"de_DE", {"2024-12-16", "2024-12-23", "2024-12-30", "2025-01-06"}, {1, 0, 2 + 3 + 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto cal = calendarIn("Europe/Berlin", c.locale);
        UsageInsights ledger;
        seed(ledger, cal, "2024-12-20", 1);
        seed(ledger, cal, "2024-12-30", 2);
        seed(ledger, cal, "2025-01-02", 3);
        seed(ledger, cal, "2025-01-05", 4);
        const auto points = UsageMetrics::chartPoints(ledger, UsageRange::all, UsageMetric::words, now, cal);
        EXPECT_EQ(keysOf(points, cal), c.weekStarts);
        EXPECT_EQ(valuesOf(points), c.values);
        for (const DayPoint& p : points)
            EXPECT_EQ(cal.startOfDay(p.date), p.date); // every bar starts at local midnight
    }
}

TEST(UsageChart, MonthlySeriesCrossTheYearAndSumTheCurrentMonthOnlyToToday)
{
    const auto ny = calendarIn("America/New_York");
    const double now = utc("2025-03-12T16:00:00Z"); // two days after the spring-forward change
    UsageInsights ledger;
    seed(ledger, ny, "2024-08-31", 1);
    seed(ledger, ny, "2024-12-31", 2);
    seed(ledger, ny, "2025-01-01", 3);
    seed(ledger, ny, "2025-03-09", 4);
    seed(ledger, ny, "2025-03-12", 5);
    seed(ledger, ny, "2025-03-13", 60); // tomorrow: not visited
    ledger.lifetime.firstActiveDay = "2024-08-31";

    const auto points = UsageMetrics::chartPoints(ledger, UsageRange::all, UsageMetric::words, now, ny);
    EXPECT_EQ(keysOf(points, ny), QStringList({"2024-08-01", "2024-09-01", "2024-10-01", "2024-11-01", "2024-12-01",
                                               "2025-01-01", "2025-02-01", "2025-03-01"}));
    EXPECT_EQ(valuesOf(points), std::vector<std::int64_t>({1, 0, 0, 0, 2, 3, 0, 4 + 5}));
    EXPECT_EQ(points[3].date, utc("2024-11-01T04:00:00Z")); // EDT midnight
    EXPECT_EQ(points[4].date, utc("2024-12-01T05:00:00Z")); // EST midnight
}

TEST(UsageChart, ATimeZoneChangeMovesTodayAndTheWindowWithIt)
{
    UsageInsights ledger;
    const auto tokyo = calendarIn("Asia/Tokyo");
    seed(ledger, tokyo, "2024-03-08", 6);
    const double now = utc("2024-03-07T20:00:00Z"); // 05:00 on 03-08 in Tokyo, 12:00 on 03-07 in Los Angeles

    const auto inTokyo = UsageMetrics::chartPoints(ledger, UsageRange::week, UsageMetric::words, now, tokyo);
    EXPECT_EQ(keysOf(inTokyo, tokyo).back(), "2024-03-08");
    EXPECT_EQ(inTokyo.back().value, 6);

    const auto la = calendarIn("America/Los_Angeles");
    const auto inLA = UsageMetrics::chartPoints(ledger, UsageRange::week, UsageMetric::words, now, la);
    EXPECT_EQ(keysOf(inLA, la).back(), "2024-03-07");
    EXPECT_EQ(valuesOf(inLA), std::vector<std::int64_t>(7, 0)); // the Tokyo day is tomorrow here
    EXPECT_EQ(UsageMetrics::summary(ledger, UsageRange::week, now, la).wordsWritten, 0);
    EXPECT_EQ(UsageMetrics::summary(ledger, UsageRange::week, now + 86400, la).wordsWritten, 6);
}

TEST(UsageTopApps, RankPositiveValuesInTheWindowLargestFirst)
{
    const auto cal = calendarIn("UTC");
    const double now = utc("2024-03-20T12:00:00Z");
    UsageInsights ledger;
    seed(ledger, cal, "2024-03-01", 40, "com.example.old", "Old");            // outside the week
    seed(ledger, cal, "2024-03-15", 3, "com.example.notes", "Notes (old name)");
    seed(ledger, cal, "2024-03-18", 2, "com.example.notes", "Notes");
    seed(ledger, cal, "2024-03-18", 5, "", "Mail");                          // keyed by name …
    seed(ledger, cal, "2024-03-19", 1, "com.example.mail", "Mail");          // … and by bundle id
    seed(ledger, cal, "2024-03-19", 5, "com.example.chat", "Chat");          // ties with Mail
    UsageMetrics::record(ledger, K::wordAccept, "x", "com.example.tiny", "Tiny", now, cal); // 1 word, 0 keys

    const auto words = UsageMetrics::topApps(ledger, UsageRange::week, UsageMetric::words, now, cal);
    const std::vector<AppUsage> expectedWords = {
        {"Mail", "Mail", "Mail", 5},
        {"com.example.chat", "com.example.chat", "Chat", 5},
        {"com.example.notes", "com.example.notes", "Notes", 5},
        {"com.example.mail", "com.example.mail", "Mail", 1},
        {"com.example.tiny", "com.example.tiny", "Tiny", 1},
    };
    // Equal values: ordered by application key (code units: "M" sorts before "c").
    EXPECT_EQ(words, expectedWords);

    const auto keys = UsageMetrics::topApps(ledger, UsageRange::week, UsageMetric::keystrokes, now, cal);
    ASSERT_EQ(keys.size(), 3u); // a single word or letter saves no keystroke
    EXPECT_EQ(keys[0].value, 8);
    EXPECT_EQ(keys[0].id, "Mail");

    const auto all = UsageMetrics::topApps(ledger, UsageRange::all, UsageMetric::words, now, cal);
    EXPECT_EQ(all.front(), (AppUsage{"com.example.old", "com.example.old", "Old", 40}));
    EXPECT_EQ(all.size(), 6u);
}

} // namespace
} // namespace qb::core
