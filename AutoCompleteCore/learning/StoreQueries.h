#pragma once
// The learning store's reads: stable and listed phrases, one phrase, opener totals, learned words,
// composition search, recent compositions, per-application composition counts and statistics.
// Each runs with the open connection on the store queue (LearningStore wraps them in its read
// runner, which supplies the fallbacks) and throws SQLiteError on any failure; no partial result is
// returned. Outside text reaches SQL only through bound values and quoted full-text strings.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

class SQLiteDatabase;

class StoreQueries {
public:
    StoreQueries() = delete;

    static constexpr qsizetype maximumQueryTerms = 12;

    // The seventeen phrase columns, in the order the row reader expects.
    static const QString& phraseColumns();

    static std::vector<LearnedPhrase> stablePhrases(SQLiteDatabase& db, const std::optional<QString>& language,
                                                    const std::optional<QString>& bundleID, qsizetype limit,
                                                    double time, bool sameDay);
    static std::vector<LearnedPhrase> phrases(SQLiteDatabase& db, const std::optional<QString>& search,
                                              bool includeLearning, qsizetype limit);
    static std::optional<LearnedPhrase> phrase(SQLiteDatabase& db, std::int64_t id);
    static QHash<QString, std::int64_t> openerTotals(SQLiteDatabase& db);

    static QStringList learnedWords(SQLiteDatabase& db, const QString& lowercasedPrefix, qsizetype limit);
    static QSet<QString> allWords(SQLiteDatabase& db);
    static QStringList searchCompositions(SQLiteDatabase& db, const QStringList& cleanedTerms,
                                          const std::optional<QString>& language,
                                          const std::optional<QString>& bundleID, qsizetype limit);
    static std::vector<CompositionSnippet> recentCompositions(SQLiteDatabase& db, const QStringList& cleanedTerms,
                                                              const std::optional<QString>& language,
                                                              const std::optional<QString>& bundleID, qsizetype limit);
    static QHash<QString, std::int64_t> compositionCounts(SQLiteDatabase& db);
    // The counts and versions of the open database; file sizes and listings come from `fileURL`.
    static LearningStats stats(SQLiteDatabase& db, const std::optional<QString>& fileURL,
                               const std::optional<QString>& lastFailure);

    // Lower-cased, letters and numbers only, at least 3 characters; order and duplicates kept.
    static QStringList cleanTerms(const QStringList& terms);
    // The first 12 terms, each quoted, joined with " OR ".
    static QString fullTextQuery(const QStringList& cleanedTerms);
    // "%" + search escaped for LIKE with a backslash + "%"; absent when the trimmed search is empty.
    static std::optional<QString> likePattern(const std::optional<QString>& search);
};

} // namespace qb::core
