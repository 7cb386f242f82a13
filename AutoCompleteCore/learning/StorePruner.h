#pragma once
// Keeps the learning database bounded: deletes rows by age and by count, records the prune date,
// truncates the write-ahead log and compacts a file that has grown past 64 MiB. Tombstones
// (forgotten phrases and words) are never pruned.
//
// Runs on the store queue: at every opening of a writable store, after every 500th write and on
// request. Each statement commits on its own, so a prune that fails half-way leaves a consistent
// database with the completed deletions in place.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

class SQLiteDatabase;

class StorePruner {
public:
    StorePruner() = delete;

    static constexpr double eventMaxAge = 15'552'000;       // 180 days
    static constexpr std::int64_t eventCap = 50'000;
    static constexpr double compositionMaxAge = 31'536'000; // 365 days
    static constexpr std::int64_t compositionCap = 20'000;
    static constexpr std::int64_t stalePhraseCount = 3;
    static constexpr double stalePhraseAge = 10'368'000;    // 120 days
    static constexpr std::int64_t phraseCap = 20'000;
    static constexpr std::int64_t lexiconCap = 20'000;
    static constexpr std::int64_t compactionThreshold = 67'108'864; // bytes of database plus log

    // Prunes as of `date` (seconds since 1970). `db` may be null or closed: nothing happens.
    // `fileURL` is absent for an in-memory store, which skips the checkpoint and compaction.
    // Throws the first SQLiteError; later steps do not run.
    static void prune(SQLiteDatabase* db, const std::optional<QString>& fileURL, double date);
};

} // namespace qb::core
