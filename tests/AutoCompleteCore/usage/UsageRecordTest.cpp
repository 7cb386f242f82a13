// Recording usage events into the ledger: counting, buckets, hours, lifetime totals and peaks,
// across daylight-saving days and time-zone changes.
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "UsageTestSupport.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using testing::calendarIn;
using testing::utc;
using K = UsageEventKind;

TEST(UsageTextCounts, CountWordsGraphemesAndSavedKeystrokes)
{
    struct Case {
        const char16_t* text;
        std::int64_t words, chars, keys;
    } cases[] = {
        {u"Hello world ", 2, 12, 10}, // the trailing space and the accept key are not saved
        {u"a", 1, 1, 0},
        {u" ", 0, 1, 0},
        {u"", 0, 0, 0},
        {u"line one\nline two\r\n", 4, 18, 17},
        {u"don't", 1, 5, 4},
        {u"\u00A0x\u2003y\u3000", 2, 5, 4},        // no-break, em and ideographic spaces separate words
        {u"ok \U0001F44D\U0001F3FD", 2, 4, 3},      // an emoji with a skin tone is one character
        {u"cafe\u0301 ", 1, 5, 3},                   // e + combining acute is one character
        {u"two  ", 1, 5, 3},                        // only one trailing space is discounted
        {u". She was so", 3, 12, 11},               // a lone full stop is no word
        {u"\"Yes,\" \u2014 ... (ok)", 2, 17, 16},     // punctuation runs are none; attached, it rides along
        {u"$5 & 3%", 2, 7, 6},                       // symbols and numbers count
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(UsageMetrics::wordCount(text), c.words) << text.toStdString();
        EXPECT_EQ(UsageMetrics::characterCount(text), c.chars) << text.toStdString();
        EXPECT_EQ(UsageMetrics::keystrokesSaved(text), c.keys) << text.toStdString();
    }
}

TEST(UsageRecord, AFullAcceptCreatesTheDayAndAppAndRaisesEveryTotal)
{
    const auto cal = calendarIn("UTC");
    UsageInsights ledger;
    UsageMetrics::record(ledger, K::fullAccept, "Hello world ", "com.example.notes", std::nullopt,
                         utc("2024-03-07T09:15:00Z"), cal);

    const DayBucket& day = ledger.days.at("2024-03-07");
    AppBucket expected;
    expected.appName = "com.example.notes";
    expected.wordsWritten = 2;
    expected.charsInserted = 12;
    expected.keystrokesSaved = 10;
    expected.acceptCount = 1;
    expected.fullAcceptCount = 1;
    EXPECT_EQ(day.apps.at("com.example.notes"), expected);
    std::vector<std::int64_t> hours(24, 0);
    hours[9] = 2;
    EXPECT_EQ(day.hourCounts, hours);

    Totals totals;
    totals.wordsWritten = 2;
    totals.charsInserted = 12;
    totals.keystrokesSaved = 10;
    totals.acceptCount = 1;
    totals.firstActiveDay = "2024-03-07";
    totals.peakDayKey = "2024-03-07";
    totals.peakDayWords = 2;
    EXPECT_EQ(ledger.lifetime, totals);
    EXPECT_TRUE(ledger.hasActivity());

    // A later event that names the application renames its bucket.
    UsageMetrics::record(ledger, K::explicitDismiss, "", "com.example.notes", "Notes", utc("2024-03-07T09:20:00Z"), cal);
    EXPECT_EQ(ledger.days.at("2024-03-07").apps.at("com.example.notes").appName, "Notes");
}

TEST(UsageRecord, OtherKindsTouchOnlyTheirOwnCounters)
{
    const auto cal = calendarIn("UTC");
    const double t = utc("2024-03-07T09:15:00Z");
    UsageInsights ledger;
    UsageMetrics::record(ledger, K::typeThrough, "ab cd", "com.example.notes", "Notes", t, cal);
    UsageMetrics::record(ledger, K::explicitDismiss, "", "com.example.mail", "Mail", t, cal);
    UsageMetrics::record(ledger, K::wordAccept, " ", std::nullopt, std::nullopt, t, cal);
    UsageMetrics::record(ledger, K::wordAccept, "a", std::nullopt, std::nullopt, t, cal);

    const DayBucket& day = ledger.days.at("2024-03-07");
    const AppBucket& notes = day.apps.at("com.example.notes");
    EXPECT_EQ(notes.typeThroughWords, 2);
    EXPECT_EQ(notes.typeThroughChars, 5);
    EXPECT_EQ(notes.acceptCount, 0);
    EXPECT_EQ(day.apps.at("com.example.mail").dismissCount, 1);
    EXPECT_EQ(day.apps.at("com.example.mail").appName, "Mail");

    // A space accepted by word counts as an acceptance with no word and no saved keystroke.
    const AppBucket& unknown = day.apps.at("unknown");
    EXPECT_EQ(unknown.appName, "unknown");
    EXPECT_EQ(unknown.acceptCount, 2);
    EXPECT_EQ(unknown.wordAcceptCount, 2);
    EXPECT_EQ(unknown.wordsWritten, 1);
    EXPECT_EQ(unknown.charsInserted, 2);
    EXPECT_EQ(unknown.keystrokesSaved, 0);

    EXPECT_EQ(ledger.lifetime.typeThroughWords, 2);
    EXPECT_EQ(ledger.lifetime.typeThroughChars, 5);
    EXPECT_EQ(ledger.lifetime.acceptCount, 2);
    EXPECT_EQ(ledger.lifetime.peakDayWords, 1);

    // An empty name keeps the fallback name; a named event without bundle id has its own key.
    UsageMetrics::record(ledger, K::explicitDismiss, "", std::nullopt, "", t, cal);
    EXPECT_EQ(ledger.days.at("2024-03-07").apps.at("unknown").appName, "unknown");
    UsageMetrics::record(ledger, K::explicitDismiss, "", "", "Scratch", t, cal);
    EXPECT_EQ(ledger.days.at("2024-03-07").apps.count("unknown"), 1u);
    EXPECT_EQ(ledger.days.at("2024-03-07").apps.at("Scratch").appName, "Scratch");
}

TEST(UsageRecord, TypeThroughAndDismissalsAloneLeaveTheLedgerWithoutActivity)
{
    const auto cal = calendarIn("UTC");
    UsageInsights ledger;
    UsageMetrics::record(ledger, K::explicitDismiss, "", "com.example.notes", "Notes", utc("2024-03-07T09:15:00Z"), cal);
    UsageMetrics::record(ledger, K::typeThrough, "ab", "com.example.notes", "Notes", utc("2024-03-07T09:16:00Z"), cal);
    EXPECT_FALSE(ledger.hasActivity());
    EXPECT_EQ(ledger.days.at("2024-03-07").hourCounts, std::vector<std::int64_t>(24, 0));
    EXPECT_FALSE(ledger.lifetime.firstActiveDay);
    EXPECT_FALSE(ledger.lifetime.peakDayKey);
}

TEST(UsageRecord, ThePeakStaysOnTheFirstDayToReachIt)
{
    const auto cal = calendarIn("UTC");
    UsageInsights ledger;
    UsageMetrics::record(ledger, K::fullAccept, "one two three", "a", "A", utc("2024-03-07T10:00:00Z"), cal);
    UsageMetrics::record(ledger, K::fullAccept, "one two three", "a", "A", utc("2024-03-08T10:00:00Z"), cal);
    EXPECT_EQ(ledger.lifetime.peakDayKey, "2024-03-07");
    UsageMetrics::record(ledger, K::wordAccept, "four", "b", "B", utc("2024-03-08T11:00:00Z"), cal);
    EXPECT_EQ(ledger.lifetime.peakDayKey, "2024-03-08");
    EXPECT_EQ(ledger.lifetime.peakDayWords, 4);
}

TEST(UsageRecord, AnHourBeyondAShortHistogramIsNotCountedButTheRestIs)
{
    const auto cal = calendarIn("UTC");
    UsageInsights ledger;
    ledger.days["2024-03-07"].hourCounts.assign(12, 0);
    UsageMetrics::record(ledger, K::fullAccept, "late words", "a", "A", utc("2024-03-07T15:00:00Z"), cal);
    EXPECT_EQ(ledger.days.at("2024-03-07").hourCounts, std::vector<std::int64_t>(12, 0));
    EXPECT_EQ(ledger.days.at("2024-03-07").apps.at("a").wordsWritten, 2);
    EXPECT_EQ(ledger.lifetime.wordsWritten, 2);
}

// One accepted word every hour from local midnight to local midnight lands on one day, in the
// local hour it was typed; the skipped hour stays empty and the repeated hour counts twice.
TEST(UsageRecord, HourlyEventsOverDaylightSavingDaysFillTheLocalHours)
{
    const auto ny = calendarIn("America/New_York");
    struct Case {
        const char* firstInstant; // local midnight
        const char* day;
        int events;               // hours in that local day
        int emptyHour;            // -1: none
        int doubleHour;           // -1: none
    } cases[] = {
        {"2024-03-10T05:00:00Z", "2024-03-10", 23, 2, -1},
        {"2024-11-03T04:00:00Z", "2024-11-03", 25, -1, 1},
        {"2024-07-01T04:00:00Z", "2024-07-01", 24, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        UsageInsights ledger;
        const double start = utc(c.firstInstant);
        for (int i = 0; i < c.events; ++i)
            UsageMetrics::record(ledger, K::wordAccept, "w", "a", "A", start + i * 3600.0, ny);
        ASSERT_EQ(ledger.days.size(), 1u);
        const DayBucket& day = ledger.days.at(c.day);
        for (int h = 0; h < 24; ++h)
            EXPECT_EQ(day.hourCounts[h], h == c.emptyHour ? 0 : h == c.doubleHour ? 2 : 1) << "hour " << h;
        UsageMetrics::record(ledger, K::wordAccept, "w", "a", "A", start + c.events * 3600.0, ny);
        EXPECT_EQ(ledger.days.size(), 2u); // the next hour starts the next local day
    }
}

TEST(UsageRecord, ATimeZoneChangeKeysLaterEventsByTheNewLocalDay)
{
    // Travelling from Tokyo to Los Angeles: an hour later, the local date is a day earlier.
    const double t = utc("2024-03-07T16:00:00Z");
    UsageInsights ledger;
    UsageMetrics::record(ledger, K::fullAccept, "in Tokyo", "a", "A", t, calendarIn("Asia/Tokyo"));
    UsageMetrics::record(ledger, K::fullAccept, "in Los Angeles now", "a", "A", t + 3600,
                         calendarIn("America/Los_Angeles"));

    EXPECT_EQ(ledger.days.at("2024-03-08").hourCounts[1], 2);  // 01:00 in Tokyo
    EXPECT_EQ(ledger.days.at("2024-03-07").hourCounts[9], 4);  // 09:00 in Los Angeles
    EXPECT_EQ(ledger.lifetime.firstActiveDay, "2024-03-07");  // moved back to the earlier key
    EXPECT_EQ(ledger.lifetime.peakDayKey, "2024-03-07");
    EXPECT_EQ(ledger.lifetime.wordsWritten, 6);
}

TEST(UsageSavedTime, ConvertsKeystrokesAtFiftyFiveWordsAMinute)
{
    EXPECT_DOUBLE_EQ(UsageMetrics::secondsSaved(275), 60.0);
    EXPECT_DOUBLE_EQ(UsageMetrics::secondsSaved(0), 0.0);
    EXPECT_DOUBLE_EQ(UsageMetrics::wordsPerMinute(300, 60), 60.0);
    EXPECT_DOUBLE_EQ(UsageMetrics::wordsPerMinute(300, 0), 3600.0); // at least one second
}

TEST(UsageVocabulary, RawValuesAreTheCaseNames)
{
    for (UsageRange r : kAllUsageRanges)
        EXPECT_EQ(usageRangeFromRaw(rawValue(r)), r);
    for (UsageMetric m : kAllUsageMetrics)
        EXPECT_EQ(usageMetricFromRaw(rawValue(m)), m);
    EXPECT_EQ(usageEventKindFromRaw("explicitDismiss"), K::explicitDismiss);
    EXPECT_EQ(usageEventKindFromRaw("dismiss"), std::nullopt);
    EXPECT_EQ(chartBucketFromRaw("week"), ChartBucket::week);
    EXPECT_EQ(title(UsageMetric::keystrokes), "Keystrokes Saved");
}

} // namespace
} // namespace qb::core
