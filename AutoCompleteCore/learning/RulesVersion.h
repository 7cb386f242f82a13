#pragma once
// The normalisation rules version of the learned data. Phrases are keyed by their norm key and
// lexicon words by their lower-cased display; when the rules that derive those keys change, the
// build's rules version goes up and a file written under older rules has its phrases and words
// re-keyed in one transaction: rows that now collide are merged and events follow the merged
// phrases. A file from a newer build is left untouched and the store is read-only for the launch.
// Compositions are never touched.
//
// Runs on the store queue during opening, inside the migration-marker bracket.
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qb::core {

class SQLiteDatabase;

class RulesVersion {
public:
    RulesVersion() = delete;

    // One row of `phrases` as re-normalisation reads it.
    struct PhraseRow {
        std::int64_t id = 0;
        QString norm;
        QString text;
        std::optional<QString> language;
        QString kind;
        std::int64_t count = 0;
        std::int64_t bodyCount = 0;
        std::int64_t accepted = 0;
        std::int64_t rejected = 0;
        std::int64_t rejectedRecent = 0;
        std::optional<double> rejectedRecentAt;
        double firstSeen = 0;
        double lastSeen = 0;
        std::int64_t distinctDays = 0;
        std::optional<QString> lastSeenDay;
        bool forgotten = false;

        friend bool operator==(const PhraseRow&, const PhraseRow&) = default;
    };

    // One row of `lexicon`.
    struct LexiconRow {
        QString word;
        QString display;
        std::optional<QString> language;
        std::int64_t count = 0;
        double firstSeen = 0;
        double lastSeen = 0;
        std::int64_t distinctDays = 0;
        std::optional<QString> lastSeenDay;
        bool forgotten = false;
    };

    using IdPair = std::pair<std::int64_t, std::int64_t>; // (old phrase id, new phrase id)

    // A stored "rules_version" text as an integer: optional sign, digits only, within 64 bits;
    // absent for anything else (including absent or empty text).
    static std::optional<std::int64_t> parseStored(const std::optional<QString>& text);
    // The stored "rules_version" text, absent when there is no row or it is NULL. Throws SQLiteError.
    static std::optional<QString> readStoredText(SQLiteDatabase& db);

    // Reads the file's rules version (1 when missing or unparsable) and applies the gate. Returns
    // the file's version when it is newer than `buildVersion` (the store is then read-only), else
    // absent. Throws SQLiteError; a failed re-normalisation is rolled back whole.
    static std::optional<std::int64_t> rulesVersionStep(SQLiteDatabase& db, std::int64_t buildVersion);
    static std::optional<std::int64_t> applyRulesVersion(SQLiteDatabase& db, const std::optional<QString>& storedText,
                                                         std::int64_t storedVersion, std::int64_t buildVersion);

    // Re-key the two tables; only inside applyRulesVersion's transaction.
    static void renormalizePhrases(SQLiteDatabase& db);
    static void renormalizeLexicon(SQLiteDatabase& db);

    // The merged row of one group (rows in ascending id) under `key`.
    static PhraseRow mergePhraseRows(const std::vector<PhraseRow>& rows, const QString& key);

    // Points events at new phrase ids, in batches sized from SQLite's bound-parameter limit (three
    // parameters per pair, at most 500 pairs per statement).
    static void remapEventPhraseIDs(const std::vector<IdPair>& pairs, SQLiteDatabase& db);
    static int remapBatchSize(SQLiteDatabase& db);
};

} // namespace qb::core
