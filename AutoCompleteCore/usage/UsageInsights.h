#pragma once
// The usage ledger: per local calendar day and per application, what accepted suggestions wrote
// and saved, how much the user typed along shown suggestions and how often they dismissed one;
// per day a histogram of accepted words by hour; lifetime totals kept event by event.
//
// Plain values: copying a ledger copies everything. Buckets are ordered by key, so iteration and the
// written document are deterministic. UsageMetrics (UsageMetrics.h) changes and reads ledgers;
// UsageInsightsCodec gives the JSON form of "usage.json".
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qb::core {

// A map from key to bucket kept as one sorted array (QString order), so that the queries, which
// walk every application of many days, read contiguous memory. The subset of std::map's interface
// the ledger needs; iterators are invalidated by insertion.
template <class V>
class SortedBuckets {
public:
    using value_type = std::pair<QString, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    const_iterator find(const QString& key) const
    {
        const auto it = lowerBound(key);
        return it != m_items.end() && it->first == key ? it : m_items.end();
    }
    iterator find(const QString& key)
    {
        const auto it = lowerBound(key);
        return it != m_items.end() && it->first == key ? it : m_items.end();
    }
    std::size_t count(const QString& key) const { return find(key) != end() ? 1 : 0; }
    const V& at(const QString& key) const
    {
        const auto it = find(key);
        if (it == end())
            throw std::out_of_range("no such bucket");
        return it->second;
    }
    // The bucket under key, inserted empty when missing.
    V& operator[](const QString& key)
    {
        auto it = lowerBound(key);
        if (it == m_items.end() || it->first != key)
            it = m_items.insert(it, value_type(key, V()));
        return it->second;
    }
    void insert_or_assign(const QString& key, V value) { (*this)[key] = std::move(value); }

    friend bool operator==(const SortedBuckets&, const SortedBuckets&) = default;

private:
    // Keys mostly arrive in order (decoding, a new day): check the end before searching.
    iterator lowerBound(const QString& key)
    {
        if (m_items.empty() || m_items.back().first < key)
            return m_items.end();
        return std::lower_bound(m_items.begin(), m_items.end(), key,
                                [](const value_type& item, const QString& k) { return item.first < k; });
    }
    const_iterator lowerBound(const QString& key) const { return const_cast<SortedBuckets*>(this)->lowerBound(key); }

    std::vector<value_type> m_items;
};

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

    SortedBuckets<AppBucket> apps; // by application key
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
    SortedBuckets<DayBucket> days; // by day key
    Totals lifetime;

    // True once any suggestion was accepted (lifetime acceptCount > 0).
    bool hasActivity() const { return lifetime.acceptCount > 0; }

    friend bool operator==(const UsageInsights&, const UsageInsights&) = default;
};

} // namespace qb::core
