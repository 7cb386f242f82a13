// The texts of the Insights page in English: saved time, percentages, metric names, date labels.
#include "QuillBolt/insights/InsightsFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace qb::app {
namespace {

double utc(const char* iso) { return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()); }

TEST(InsightsFormat, TimeSavedAtItsBoundaries)
{
    const InsightsFormat format(core::UsageCalendar("UTC", "en_US"));
    struct Case {
        std::int64_t keystrokes;
        const char* text;
    } cases[] = {
        {0, "<1 min"},     {137, "<1 min"},   {138, "1 min"},   {413, "2 min"},    {16362, "59 min"},
        {16363, "60 min"}, {16499, "60 min"}, {16500, "1 hr"},  {19250, "1.2 hr"}, {24750, "1.5 hr"},
        {165000, "10 hr"}, {16500000, "1,000 hr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format.timeSavedText(c.keystrokes), c.text) << c.keystrokes;
    EXPECT_EQ(InsightsFormat(core::UsageCalendar("UTC", "de_DE")).timeSavedText(19250), "1,2 hr");
}

TEST(InsightsFormat, NumbersPercentagesAndMetricNames)
{
    const InsightsFormat format(core::UsageCalendar("UTC", "en_US"));
    EXPECT_EQ(format.integer(1204), "1,204");
    EXPECT_EQ(format.integer(0), "0");
    EXPECT_EQ(InsightsFormat(core::UsageCalendar("UTC", "de_DE")).integer(1234567), "1.234.567");
    EXPECT_EQ(format.percentText(0.42), QString::fromUtf16(u"\u00B7 42%"));
    EXPECT_EQ(InsightsFormat::roundedPercent(0.125), 13); // half away from zero
    EXPECT_EQ(InsightsFormat::roundedPercent(1.0), 100);
    EXPECT_EQ(format.valueWithMetric(1234, core::UsageMetric::words), "1,234 Words");
    EXPECT_EQ(format.valueWithMetric(1234, core::UsageMetric::keystrokes), "1,234 Keystrokes Saved");
}

TEST(InsightsFormat, DateLabelsFollowTheCalendarsZoneAndLocale)
{
    const InsightsFormat format(core::UsageCalendar("America/New_York", "en_US"));
    const double jan6 = utc("2025-01-06T05:00:00Z"); // Monday, local midnight
    EXPECT_EQ(format.dateLabel(jan6, core::ChartBucket::day), "Mon, Jan 6");
    EXPECT_EQ(format.dateLabel(jan6, core::ChartBucket::week), "Week of Jan 6");
    EXPECT_EQ(format.dateLabel(jan6, core::ChartBucket::month), "January 2025");
    EXPECT_EQ(format.veryShortWeekdaySymbol(jan6), "M");
    EXPECT_EQ(format.veryShortWeekdaySymbol(utc("2025-01-05T05:00:00Z")), "S");
    EXPECT_EQ(format.dayOfMonthAxisLabel(jan6), "Jan 6");
    EXPECT_EQ(format.monthAxisLabel(jan6), "Jan");
    EXPECT_EQ(format.monthYearAxisLabel(jan6), "Jan 25");

    const InsightsFormat german(core::UsageCalendar("Europe/Berlin", "de_DE"));
    EXPECT_EQ(german.veryShortWeekdaySymbol(utc("2025-01-05T23:30:00Z")), "M"); // Montag, already in Berlin
}

} // namespace
} // namespace qb::app
