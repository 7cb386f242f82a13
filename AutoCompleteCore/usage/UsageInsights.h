#pragma once
// The usage ledger: per local calendar day and per application, what accepted suggestions wrote
// and saved, how much the user typed along shown suggestions and how often they dismissed one;
// per day a histogram of accepted words by hour; lifetime totals kept event by event.
//
// Plain values: copying a ledger copies everything. Maps are ordered by key, so iteration and the
// written document are deterministic. UsageMetrics (UsageMetrics.h) changes and reads ledgers;
// UsageInsightsCodec gives the JSON form of "usage.json".
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qb::core {

// One application on one day. Counters only grow; acceptCount = fullAcceptCount + wordAcceptCount.
struct AppBucket {
    QString appName; // as last reported; once recorded never empty (falls back to the app key)
    std::int64_t wordsWritten = 0;
    std::int64_t charsInserted = 0;
    std::int64_t keystrokesSaved = 0;
    std::int64_t acceptCount = 0;
    std::int64_t fullAcceptCount = 0;
    std::int64_t wordAcceptCount = 0;
    std::int64_t typeThroughChars = 0;
    std::int64_t typeThroughWords = 0;
    std::int64_t dismissCount = 0;

    friend bool operator==(const AppBucket&, const AppBucket&) = default;
};

// One local calendar day, keyed "YYYY-MM-DD" in the ledger.
struct DayBucket {
    static constexpr int kHoursPerDay = 24;

    std::map<QString, AppBucket> apps; // by application key
    // Accepted words per local hour (index 0 = 00:00-00:59). A recorded day has 24 entries; a day
    // read from a file keeps whatever length it had.
    std::vector<std::int64_t> hourCounts = std::vector<std::int64_t>(kHoursPerDay, 0);

    // Sum of wordsWritten over the day's applications.
    std::int64_t totalWords() const;

    friend bool operator==(const DayBucket&, const DayBucket&) = default;
};

// Lifetime totals, updated event by event (never recomputed from the days).
struct Totals {
    std::int64_t wordsWritten = 0;
    std::int64_t charsInserted = 0;
    std::int64_t keystrokesSaved = 0;
    std::int64_t acceptCount = 0;
    std::int64_t typeThroughChars = 0;
    std::int64_t typeThroughWords = 0;
    std::optional<QString> firstActiveDay; // earliest day with an acceptance
    std::optional<QString> peakDayKey;     // first day to reach the highest day total
    std::int64_t peakDayWords = 0;

    friend bool operator==(const Totals&, const Totals&) = default;
};

struct UsageInsights {
    static constexpr std::int64_t kCurrentVersion = 1;

    // Kept as read: nothing compares or migrates it, and it is written back unchanged.
    std::int64_t version = kCurrentVersion;
    std::map<QString, DayBucket> days; // by day key
    Totals lifetime;

    // True once any suggestion was accepted (lifetime acceptCount > 0).
    bool hasActivity() const { return lifetime.acceptCount > 0; }

    friend bool operator==(const UsageInsights&, const UsageInsights&) = default;
};

} // namespace qb::core
