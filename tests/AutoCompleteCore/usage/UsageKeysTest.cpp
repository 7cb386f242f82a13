// Day keys, their inverse and application keys, in several calendars and time zones.
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "UsageTestSupport.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using testing::calendarIn;
using testing::utc;

TEST(UsageDayKey, FollowsTheLocalDayOfTheCalendarsZoneAndSystem)
{
    struct Case {
        const char* instant;
        const char* zone;
        const char* locale;
        const char* key;
    } cases[] = {
        {"2024-03-07T12:00:00Z", "UTC", "en_US", "2024-03-07"},
        // Just after local midnight belongs to the new local day, whatever UTC says.
        {"2024-03-07T23:30:00Z", "Europe/Berlin", "en_US", "2024-03-08"},
        {"2024-03-07T23:30:00Z", "UTC", "en_US", "2024-03-07"},
        {"2024-03-08T07:30:00Z", "America/Los_Angeles", "en_US", "2024-03-07"},
        {"2024-03-07T15:30:00Z", "Asia/Tokyo", "en_US", "2024-03-08"},
        // The year boundary comes at local midnight.
        {"2024-12-31T23:30:00Z", "America/New_York", "en_US", "2024-12-31"},
        {"2024-12-31T23:30:00Z", "Asia/Kolkata", "en_US", "2025-01-01"},
        // Both ends of a daylight-saving day.
        {"2024-03-10T05:00:00Z", "America/New_York", "en_US", "2024-03-10"}, // 00:00 EST
        {"2024-03-11T03:59:00Z", "America/New_York", "en_US", "2024-03-10"}, // 23:59 EDT
        {"2024-11-04T04:59:00Z", "America/New_York", "en_US", "2024-11-03"}, // 23:59 EST, 25-hour day
        // Another calendar system writes its own year and month numbers.
        {"2024-03-07T12:00:00Z", "Asia/Tokyo", "ja_JP@calendar=japanese", "0006-03-07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsageMetrics::dayKey(utc(c.instant), calendarIn(c.zone, c.locale)), c.key)
            << c.instant << " in " << c.zone;

    // Years of fewer than four digits are zero-padded.
    const auto utcCal = calendarIn("UTC");
    EXPECT_EQ(UsageMetrics::dayKey(*utcCal.dateFrom(987, 6, 15), utcCal), "0987-06-15");
}

TEST(UsageDayKey, ParsesBackToTheStartOfTheLocalDay)
{
    const auto utcCal = calendarIn("UTC");
    const auto ny = calendarIn("America/New_York");
    struct Case {
        const char* key;
        const UsageCalendar* calendar;
        std::optional<double> start;
    } cases[] = {
        {"2024-03-07", &utcCal, utc("2024-03-07T00:00:00Z")},
        {"2024-3-7", &utcCal, utc("2024-03-07T00:00:00Z")},
        {"2024--03-07", &utcCal, utc("2024-03-07T00:00:00Z")},
        {"2024-03-07-x", &utcCal, utc("2024-03-07T00:00:00Z")}, // the non-integer piece is skipped
        {"+2024-03-07", &utcCal, utc("2024-03-07T00:00:00Z")},
        {"2024-13-01", &utcCal, utc("2025-01-01T00:00:00Z")},   // the calendar's leniency
        {"2024-03", &utcCal, std::nullopt},
        {"2024-03-07-01", &utcCal, std::nullopt},
        {"", &utcCal, std::nullopt},
        {"2024-03-99999999999", &utcCal, std::nullopt},
        {"2024-03-10", &ny, utc("2024-03-10T05:00:00Z")}, // midnight EST on the spring-forward day
        {"2024-03-11", &ny, utc("2024-03-11T04:00:00Z")}, // midnight EDT the day after
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsageMetrics::dateFromDayKey(QString::fromLatin1(c.key), *c.calendar), c.start) << c.key;
}

TEST(UsageDayKey, RoundTripsEveryDayOfALeapYearAcrossBothDaylightSavingChanges)
{
    const auto berlin = calendarIn("Europe/Berlin");
    std::optional<double> day = berlin.dateFrom(2024, 1, 1);
    ASSERT_TRUE(day);
    QString previous;
    for (int i = 0; i < 367; ++i) {
        const QString key = UsageMetrics::dayKey(*day, berlin);
        EXPECT_LT(previous, key); // string order is day order, one key per day
        EXPECT_EQ(UsageMetrics::dateFromDayKey(key, berlin), berlin.startOfDay(*day)) << key.toStdString();
        previous = key;
        day = berlin.addingDays(*day, 1);
        ASSERT_TRUE(day);
    }
    EXPECT_EQ(previous, "2025-01-01");
}

TEST(UsageAppKey, PrefersTheBundleIdentifierThenTheNameThenUnknown)
{
    struct Case {
        std::optional<QString> bundleID;
        std::optional<QString> name;
        const char* key;
    } cases[] = {
        {"com.example.notes", "Notes", "com.example.notes"},
        {"", "Notes", "Notes"},
        {std::nullopt, "Notes", "Notes"},
        {"", "", "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsageMetrics::appKey(c.bundleID, c.name), c.key);
}

} // namespace
} // namespace qb::core
