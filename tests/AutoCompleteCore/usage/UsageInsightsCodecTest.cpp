// The JSON form of the usage ledger: exact output, round trips and all-or-nothing decoding.
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

const char kNewLedger[] =
    R"({"days":{},"lifetime":{"acceptCount":0,"charsInserted":0,"keystrokesSaved":0,"peakDayWords":0,)"
    R"("typeThroughChars":0,"typeThroughWords":0,"wordsWritten":0},"version":1})";

// A valid document with one day and one application; the cases below break it in one place.
const char kValid[] = R"({
  "version": 1,
  "days": {
    "2024-03-07": {
      "apps": {
        "com.example.notes": {
          "appName": "Notes", "wordsWritten": 2, "charsInserted": 12, "keystrokesSaved": 10,
          "acceptCount": 1, "fullAcceptCount": 1, "wordAcceptCount": 0,
          "typeThroughChars": 0, "typeThroughWords": 0, "dismissCount": 0
        }
      },
      "hourCounts": [0,0,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0]
    }
  },
  "lifetime": {
    "wordsWritten": 2, "charsInserted": 12, "keystrokesSaved": 10, "acceptCount": 1,
    "typeThroughChars": 0, "typeThroughWords": 0,
    "firstActiveDay": "2024-03-07", "peakDayKey": "2024-03-07", "peakDayWords": 2
  }
})";

QByteArray replaced(const char* from, const char* to)
{
    QByteArray doc(kValid);
    EXPECT_TRUE(doc.contains(from)) << from;
    return doc.replace(from, to);
}

TEST(UsageInsightsCodec, WritesTheNewLedgerCompactWithSortedKeysAndNoAbsentDays)
{
    EXPECT_EQ(UsageInsightsCodec::encode(UsageInsights()), QByteArray(kNewLedger));
}

TEST(UsageInsightsCodec, ReadsAValidDocumentAndWritesItBackSortedAndCompact)
{
    auto ledger = UsageInsightsCodec::decode(kValid);
    ASSERT_TRUE(ledger) << ledger.error().message.toStdString();
    const AppBucket& notes = ledger->days.at("2024-03-07").apps.at("com.example.notes");
    EXPECT_EQ(notes.appName, "Notes");
    EXPECT_EQ(notes.keystrokesSaved, 10);
    EXPECT_EQ(ledger->days.at("2024-03-07").hourCounts[9], 2);
    EXPECT_EQ(ledger->lifetime.firstActiveDay, "2024-03-07");

    const QByteArray written = UsageInsightsCodec::encode(*ledger);
    EXPECT_FALSE(written.contains(' '));
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_TRUE(written.startsWith(R"({"days":{"2024-03-07":{"apps":{"com.example.notes":{"acceptCount":1,)"))
        << written.toStdString();
    EXPECT_TRUE(written.contains(R"("firstActiveDay":"2024-03-07","keystrokesSaved":10,"peakDayKey")"));
    auto again = UsageInsightsCodec::decode(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *ledger);
}

TEST(UsageInsightsCodec, KeepsWhatItDoesNotJudge)
{
    struct Case {
        const char* name;
        QByteArray document;
        std::function<void(const UsageInsights&)> check;
    } cases[] = {
        {"absent optional days", replaced(R"("firstActiveDay": "2024-03-07", "peakDayKey": "2024-03-07",)", ""),
         [](const UsageInsights& l) {
             EXPECT_FALSE(l.lifetime.firstActiveDay);
             EXPECT_FALSE(l.lifetime.peakDayKey);
         }},
        {"null optional days",
         replaced(R"("firstActiveDay": "2024-03-07", "peakDayKey": "2024-03-07")",
                  R"("firstActiveDay": null, "peakDayKey": null)"),
         [](const UsageInsights& l) {
             EXPECT_FALSE(l.lifetime.firstActiveDay);
             EXPECT_FALSE(l.lifetime.peakDayKey);
             EXPECT_FALSE(UsageInsightsCodec::encode(l).contains("null"));
         }},
        {"any version", replaced(R"("version": 1)", R"("version": 7)"),
         [](const UsageInsights& l) {
             EXPECT_EQ(l.version, 7);
             EXPECT_TRUE(UsageInsightsCodec::encode(l).endsWith(R"("version":7})"));
         }},
        {"short hour histogram", replaced("[0,0,0,0,0,0,0,0,0,2,0,0,", "["),
         [](const UsageInsights& l) {
             EXPECT_EQ(l.days.at("2024-03-07").hourCounts.size(), 12u);
             EXPECT_TRUE(UsageInsightsCodec::encode(l).contains(R"("hourCounts":[0,0,0,0,0,0,0,0,0,0,0,0])"));
         }},
        {"unknown keys at every level",
         replaced(R"("version": 1,)", R"("version": 1, "extra": {"x": [1]},)")
             .replace(R"("apps": {)", R"("memo": "hi", "apps": {)")
             .replace(R"("appName": "Notes",)", R"("appName": "Notes", "icon": null,)")
             .replace(R"("peakDayWords": 2)", R"("peakDayWords": 2, "streak": 4)"),
         [](const UsageInsights& l) {
             const QByteArray out = UsageInsightsCodec::encode(l);
             for (const char* key : {"extra", "memo", "icon", "streak"})
                 EXPECT_FALSE(out.contains(key)) << key;
         }},
        {"day and application keys of any form",
         replaced(R"("2024-03-07": {)", R"("someday": {)").replace("com.example.notes", ""),
         [](const UsageInsights& l) { EXPECT_EQ(l.days.at("someday").apps.count(""), 1u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ledger = UsageInsightsCodec::decode(c.document);
        ASSERT_TRUE(ledger) << ledger.error().message.toStdString();
        c.check(*ledger);
    }
}

TEST(UsageInsightsCodec, RejectsTheWholeDocumentForOneFault)
{
    struct Case {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"empty file", ""},
        {"not JSON", "{\"version\": 1,"},
        {"trailing text", QByteArray(kValid) + "x"},
        {"an array at the top", "[]"},
        {"missing version", replaced(R"("version": 1,)", "")},
        {"version as text", replaced(R"("version": 1)", R"("version": "1")")},
        {"version null", replaced(R"("version": 1)", R"("version": null)")},
        {"fractional version", replaced(R"("version": 1)", R"("version": 1.5)")},
        {"missing days", replaced(R"("days": {)", R"("dayz": {)")},
        {"days as array", QByteArray(R"({"version":1,"days":[],"lifetime":{"wordsWritten":0,"charsInserted":0,)"
                                     R"("keystrokesSaved":0,"acceptCount":0,"typeThroughChars":0,)"
                                     R"("typeThroughWords":0,"peakDayWords":0}})")},
        {"day not an object", replaced(R"("2024-03-07": {)", R"("2024-03-06": 3, "2024-03-07": {)")},
        {"missing apps", replaced(R"("apps": {)", R"("appz": {)")},
        {"missing hourCounts", replaced(R"("hourCounts")", R"("hours")")},
        {"hour as text", replaced("[0,0,0,", "[\"0\",0,0,")},
        {"hour null", replaced("[0,0,0,", "[null,0,0,")},
        {"missing dismissCount", replaced(R"(, "dismissCount": 0)", "")},
        {"appName null", replaced(R"("appName": "Notes")", R"("appName": null)")},
        {"counter as text", replaced(R"("wordsWritten": 2, "charsInserted": 12, "keystrokesSaved": 10,)",
                                     R"("wordsWritten": "2", "charsInserted": 12, "keystrokesSaved": 10,)")},
        {"counter as float", replaced(R"("charsInserted": 12,)", R"("charsInserted": 12.0,)")},
        {"counter beyond 64 bits", replaced(R"("charsInserted": 12,)", R"("charsInserted": 9223372036854775808,)")},
        {"counter as Boolean", replaced(R"("dismissCount": 0)", R"("dismissCount": false)")},
        {"missing lifetime", replaced(R"("lifetime": {)", R"("lifetimes": {)")},
        {"missing peakDayWords", replaced(R"(, "peakDayWords": 2)", "")},
        {"first active day as number", replaced(R"("firstActiveDay": "2024-03-07")", R"("firstActiveDay": 20240307)")},
        {"invalid UTF-8", replaced("Notes", "N\xff" "tes")},
    };
    for (const Case& c : cases) {
        auto ledger = UsageInsightsCodec::decode(c.document);
        ASSERT_FALSE(ledger) << c.name;
        EXPECT_FALSE(ledger.error().message.isEmpty()) << c.name;
    }
}

TEST(UsageInsightsCodec, ReadsTheLargestCounterAndNegativeOnes)
{
    auto ledger = UsageInsightsCodec::decode(
        replaced(R"("charsInserted": 12,)", R"("charsInserted": 9223372036854775807,)")
            .replace(R"("typeThroughChars": 0, "typeThroughWords": 0, "dismissCount")",
                     R"("typeThroughChars": -3, "typeThroughWords": 0, "dismissCount")"));
    ASSERT_TRUE(ledger);
    const AppBucket& notes = ledger->days.at("2024-03-07").apps.at("com.example.notes");
    EXPECT_EQ(notes.charsInserted, INT64_MAX);
    EXPECT_EQ(notes.typeThroughChars, -3);
}

} // namespace
} // namespace qb::core
