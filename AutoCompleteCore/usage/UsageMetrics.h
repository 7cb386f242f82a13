#pragma once
// The arithmetic of the usage ledger: how a usage event changes it, and the figures of a period
// (summary, chart series and bar width, application ranking) computed from it.
//
// Every operation is a pure function of its arguments: the caller passes the moment ("now", the
// event's date) and the user's calendar; nothing reads the clock, the system calendar or files,
// and nothing is cached between calls. record() mutates the ledger it is given; no other thread
// may touch that ledger during the call. Calendar arithmetic that fails never fails an operation:
// such a day is left out of a window and a series ends where its next period cannot be computed.
// Dates are seconds since 1970 (UsageCalendar.h).
#include "AutoCompleteCore/usage/UsageCalendar.h"
#include "AutoCompleteCore/usage/UsageEventKind.h"
#include "AutoCompleteCore/usage/UsageInsights.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

// The period of the Insights page: the 7 or 30 local days ending with today, or every day.
enum class UsageRange { week, month, all };
inline constexpr UsageRange kAllUsageRanges[] = {UsageRange::week, UsageRange::month, UsageRange::all};
QString rawValue(UsageRange range);
std::optional<UsageRange> usageRangeFromRaw(const QString& raw);

// What the chart and the ranking count.
enum class UsageMetric { words, keystrokes };
inline constexpr UsageMetric kAllUsageMetrics[] = {UsageMetric::words, UsageMetric::keystrokes};
QString rawValue(UsageMetric metric);
std::optional<UsageMetric> usageMetricFromRaw(const QString& raw);
// The plain English name ("Words", "Keystrokes Saved"); the screens show a translated one.
QString title(UsageMetric metric);

// The span of one chart bar.
enum class ChartBucket { day, week, month };
QString rawValue(ChartBucket bucket);
std::optional<ChartBucket> chartBucketFromRaw(const QString& raw);

struct RangeSummary {
    std::int64_t wordsWritten = 0;
    std::int64_t keystrokesSaved = 0;
    std::int64_t acceptCount = 0;
    std::int64_t typeThroughWords = 0;
    std::optional<QString> bestDayKey; // the earliest day with the most words; absent when none > 0
    std::int64_t bestDayWords = 0;

    friend bool operator==(const RangeSummary&, const RangeSummary&) = default;
};

// One bar: the start of its day, week or month, and its value.
struct DayPoint {
    double date = 0;
    std::int64_t value = 0;

    friend bool operator==(const DayPoint&, const DayPoint&) = default;
};

// One application of the ranking; id == bundleID == the application key.
struct AppUsage {
    QString id;
    QString bundleID;
    QString appName;
    std::int64_t value = 0;

    friend bool operator==(const AppUsage&, const AppUsage&) = default;
};

// The value of a metric in one application bucket, and summed over a day.
std::int64_t valueFor(const AppBucket& app, UsageMetric metric);
std::int64_t totalFor(const DayBucket& day, UsageMetric metric);

namespace UsageMetrics {

inline constexpr int kWeekDays = 7;
inline constexpr int kMonthDays = 30;
// From this many whole days after the first active day on, "all" is charted by month.
inline constexpr int kMonthlyChartFromDays = 181;
inline const QString kUnknownAppKey = QStringLiteral("unknown");
inline constexpr int assumedTypingSpeedWPM = 55;
inline constexpr int kCharactersPerWord = 5;
// 55 words of 5 characters a minute.
inline constexpr double kTypingCharactersPerSecond = 4.583333333333333;

// --- Keys ---------------------------------------------------------------------------------------
// "YYYY-MM-DD" of the date's local day in the calendar (its own year and month numbers); a year of
// fewer than four digits is zero-padded. Plain string order is chronological for years 0...9999.
QString dayKey(double date, const UsageCalendar& calendar);
// The start of the day a key names. The key is split at "-" (empty pieces dropped), pieces that
// are not integers skipped; exactly three integers are read as year, month, day (the calendar's
// leniency applies). Anything else, or a date the calendar cannot form, is none.
std::optional<double> dateFromDayKey(const QString& key, const UsageCalendar& calendar);
// The bundle identifier when non-empty, else the name when non-empty, else "unknown".
QString appKey(const std::optional<QString>& bundleID, const std::optional<QString>& appName);

// --- Counting text --------------------------------------------------------------------------------
// Maximal runs of non-white-space characters (Unicode White_Space).
std::int64_t wordCount(const QString& text);
// User-perceived characters (extended grapheme clusters).
std::int64_t characterCount(const QString& text);
// Characters, less one for a trailing U+0020, less one for the accepting keystroke; never below 0.
std::int64_t keystrokesSaved(const QString& text);

// --- Recording ------------------------------------------------------------------------------------
// Adds one event at `date` to the day and application it belongs to, creating them (a dismissal
// included), and to the lifetime totals; raises the first active day and the peak day.
void record(UsageInsights& ledger, UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
            const std::optional<QString>& appName, double date, const UsageCalendar& calendar);

// --- Windows --------------------------------------------------------------------------------------
// The starts of the last `count` local days, oldest first, today last.
std::vector<double> lastDays(double endingAt, int count, const UsageCalendar& calendar);
// The day keys of a range: the last 7 or 30 days, or every day of the ledger for `all`.
QStringList dayKeys(UsageRange range, const UsageInsights& ledger, double now, const UsageCalendar& calendar);
// The start of the month or week containing date; the start of its day when the calendar cannot
// tell.
double startOfMonth(double date, const UsageCalendar& calendar);
double startOfWeek(double date, const UsageCalendar& calendar);

// --- Queries --------------------------------------------------------------------------------------
RangeSummary summary(const UsageInsights& ledger, UsageRange range, double now, const UsageCalendar& calendar);
ChartBucket chartBucket(const UsageInsights& ledger, UsageRange range, double now, const UsageCalendar& calendar);
// One point per day of the window for week and month (0 where there is no data); for all, one
// point per week or month from the period of the first active day to the period of today, empty
// without a (valid) first active day.
std::vector<DayPoint> chartPoints(const UsageInsights& ledger, UsageRange range, UsageMetric metric, double now,
                                  const UsageCalendar& calendar);
// Applications with a positive value in the window, largest first; equal values keep application
// key order.
std::vector<AppUsage> topApps(const UsageInsights& ledger, UsageRange range, UsageMetric metric, double now,
                              const UsageCalendar& calendar);

// --- Saved time -----------------------------------------------------------------------------------
double secondsSaved(std::int64_t keystrokes);
// Words per minute at 5 characters a word, the time taken as at least one second.
double wordsPerMinute(std::int64_t characters, std::int64_t seconds);

} // namespace UsageMetrics

} // namespace qb::core
