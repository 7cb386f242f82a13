#include "AutoCompleteCore/learning/StoreQueries.h"

#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "AutoCompleteCore/learning/RulesVersion.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <sqlite3.h>

#include <algorithm>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeCount;

LearnedPhrase readPhrase(sqlite3_stmt* row)
{
    LearnedPhrase p;
    p.id = sqlite3_column_int64(row, 0);
    p.norm = SQLiteDatabase::columnText(row, 1).value_or(QString());
    p.text = SQLiteDatabase::columnText(row, 2).value_or(QString());
    p.language = SQLiteDatabase::columnText(row, 3);
    p.kind = learnedPhraseKindFromStoredLenient(SQLiteDatabase::columnText(row, 4));
    p.wordCount = sqlite3_column_int64(row, 5);
    p.count = sqlite3_column_int64(row, 6);
    p.acceptedCount = sqlite3_column_int64(row, 7);
    p.rejectedCount = sqlite3_column_int64(row, 8);
    p.rejectedRecentCount = sqlite3_column_int64(row, 9);
    if (!SQLiteDatabase::columnIsNull(row, 10))
        p.rejectedRecentAt = sqlite3_column_double(row, 10);
    p.firstSeen = sqlite3_column_double(row, 11);
    p.lastSeen = sqlite3_column_double(row, 12);
    p.distinctDays = sqlite3_column_int64(row, 13);
    p.lastSeenDay = SQLiteDatabase::columnText(row, 14);
    p.forgotten = sqlite3_column_int64(row, 15) != 0;
    p.bodyCount = sqlite3_column_int64(row, 16);
    return p;
}

std::vector<LearnedPhrase> fetchPhrases(SQLiteDatabase& db, const QString& sql, const std::vector<SQLiteValue>& values)
{
    std::vector<LearnedPhrase> result;
    db.query(sql, values, [&](sqlite3_stmt* row) { result.push_back(readPhrase(row)); });
    if (result.empty())
        return result;
    // The ids are integers read from the table, never outside text.
    QStringList ids;
    for (const LearnedPhrase& p : result)
        ids << QString::number(p.id);
    QHash<std::int64_t, QMap<QString, std::int64_t>> scopes;
    db.query(QStringLiteral("SELECT phrase_id, bundle_id, count FROM phrase_scopes WHERE phrase_id IN (") +
                 ids.join(QLatin1Char(',')) + QLatin1Char(')'),
             {}, [&](sqlite3_stmt* row) {
                 scopes[sqlite3_column_int64(row, 0)][SQLiteDatabase::columnText(row, 1).value_or(QString())] =
                     sqlite3_column_int64(row, 2);
             });
    for (LearnedPhrase& p : result)
        p.scopeCounts = scopes.value(p.id);
    return result;
}

} // namespace

const QString& StoreQueries::phraseColumns()
{
    static const QString columns = QStringList{
        QStringLiteral("id"), QStringLiteral("norm"), QStringLiteral("text"), QStringLiteral("language"),
        QStringLiteral("kind"), QStringLiteral("word_count"), QStringLiteral("count"), QStringLiteral("accepted_count"),
        QStringLiteral("rejected_count"), QStringLiteral("rejected_recent_count"), QStringLiteral("rejected_recent_at"),
        QStringLiteral("first_seen"), QStringLiteral("last_seen"), QStringLiteral("distinct_days"),
        QStringLiteral("last_seen_day"), QStringLiteral("forgotten"), QStringLiteral("body_count")}
                                       .join(QStringLiteral(", "));
    return columns;
}

std::vector<LearnedPhrase> StoreQueries::stablePhrases(SQLiteDatabase& db, const std::optional<QString>& language,
                                                       const std::optional<QString>& bundleID, qsizetype limit,
                                                       double time, bool sameDay)
{
    QString sql = QStringLiteral("SELECT ") + phraseColumns() + QStringLiteral(" FROM phrases WHERE forgotten = 0 AND count >= ?");
    std::vector<SQLiteValue> values{SQLiteValue::integer(3)};
    if (sameDay) {
        sql += QStringLiteral(" AND (distinct_days >= ? OR (distinct_days = 1 AND last_seen_day = ?))");
        values.push_back(SQLiteValue::integer(2));
        values.push_back(SQLiteValue::text(PhraseStability::dayKey(time)));
    } else {
        sql += QStringLiteral(" AND distinct_days >= ?");
        values.push_back(SQLiteValue::integer(2));
    }
    if (language) {
        sql += QStringLiteral(" AND (language = ? OR language IS NULL)");
        values.push_back(SQLiteValue::text(*language));
    }
    sql += QStringLiteral(" ORDER BY count DESC, last_seen DESC LIMIT ?");
    values.push_back(SQLiteValue::integer(std::max<std::int64_t>(200, 4 * static_cast<std::int64_t>(limit))));

    std::vector<std::pair<LearnedPhrase, double>> kept;
    for (LearnedPhrase& p : fetchPhrases(db, sql, values)) {
        if (PhraseStability::isStable(p, time, bundleID, sameDay)) {
            const double score = PhraseStability::rankingScore(p, time, bundleID);
            kept.emplace_back(std::move(p), score);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<LearnedPhrase> result;
    for (auto& [p, score] : kept) {
        if (static_cast<qsizetype>(result.size()) >= limit)
            break;
        result.push_back(std::move(p));
    }
    return result;
}

std::optional<QString> StoreQueries::likePattern(const std::optional<QString>& search)
{
    if (!search)
        return std::nullopt;
    const QString trimmed = base::text::trimmed(*search);
    if (trimmed.isEmpty())
        return std::nullopt;
    QString escaped = base::text::lowercased(trimmed);
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("%"), QLatin1String("\\%"));
    escaped.replace(QLatin1String("_"), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

std::vector<LearnedPhrase> StoreQueries::phrases(SQLiteDatabase& db, const std::optional<QString>& search,
                                                 bool includeLearning, qsizetype limit)
{
    QString sql = QStringLiteral("SELECT ") + phraseColumns() + QStringLiteral(" FROM phrases WHERE forgotten = 0");
    std::vector<SQLiteValue> values;
    if (!includeLearning) {
        sql += QStringLiteral(" AND count >= ? AND distinct_days >= ?");
        values.push_back(SQLiteValue::integer(3));
        values.push_back(SQLiteValue::integer(2));
    }
    if (const auto pattern = likePattern(search)) {
        sql += QStringLiteral(" AND norm LIKE ? ESCAPE '\\'");
        values.push_back(SQLiteValue::text(*pattern));
    }
    sql += QStringLiteral(" ORDER BY count DESC, last_seen DESC LIMIT ?");
    values.push_back(SQLiteValue::integer(2 * static_cast<std::int64_t>(limit)));
    const std::vector<LearnedPhrase> fetched = fetchPhrases(db, sql, values);
    std::vector<LearnedPhrase> result;
    for (const LearnedPhrase& p : fetched) {
        if (static_cast<qsizetype>(result.size()) >= limit)
            break;
        const qsizetype length = graphemeCount(p.norm);
        const bool fragment = std::any_of(fetched.begin(), fetched.end(), [&](const LearnedPhrase& q) {
            return q.id != p.id && q.count == p.count && q.norm.startsWith(p.norm) && graphemeCount(q.norm) > length;
        });
        if (!fragment)
            result.push_back(p);
    }
    return result;
}

std::optional<LearnedPhrase> StoreQueries::phrase(SQLiteDatabase& db, std::int64_t id)
{
    const auto fetched = fetchPhrases(db, QStringLiteral("SELECT ") + phraseColumns() + QStringLiteral(" FROM phrases WHERE id = ?"),
                                      {SQLiteValue::integer(id)});
    if (fetched.empty())
        return std::nullopt;
    return fetched.front();
}

QHash<QString, std::int64_t> StoreQueries::openerTotals(SQLiteDatabase& db)
{
    QHash<QString, std::int64_t> totals;
    db.query(QStringLiteral("SELECT norm, count FROM phrases WHERE forgotten = 0 AND count >= 1"), {},
             [&](sqlite3_stmt* row) {
                 const auto norm = SQLiteDatabase::columnText(row, 0);
                 if (norm)
                     totals[PhraseIndex::openerKey(*norm)] += sqlite3_column_int64(row, 1);
             });
    return totals;
}

QStringList StoreQueries::learnedWords(SQLiteDatabase& db, const QString& lowercasedPrefix, qsizetype limit)
{
    QStringList words;
    db.query(QStringLiteral("SELECT word FROM lexicon WHERE forgotten = 0 AND count >= ? AND distinct_days >= ?\n"
                            "    AND word >= ? AND word < ? ORDER BY count DESC LIMIT ?"),
             {SQLiteValue::integer(3), SQLiteValue::integer(2), SQLiteValue::text(lowercasedPrefix),
              SQLiteValue::text(lowercasedPrefix + QChar(0xFFFF)), SQLiteValue::integer(limit)},
             [&](sqlite3_stmt* row) {
                 const QString w = SQLiteDatabase::columnText(row, 0).value_or(QString());
                 if (!w.isEmpty())
                     words << w;
             });
    return words;
}

QSet<QString> StoreQueries::allWords(SQLiteDatabase& db)
{
    QSet<QString> words;
    db.query(QStringLiteral("SELECT word FROM lexicon WHERE forgotten = 0 AND count >= ? AND distinct_days >= ?"),
             {SQLiteValue::integer(3), SQLiteValue::integer(2)}, [&](sqlite3_stmt* row) {
                 if (const auto w = SQLiteDatabase::columnText(row, 0))
                     words.insert(*w);
             });
    return words;
}

QStringList StoreQueries::cleanTerms(const QStringList& terms)
{
    QStringList cleaned;
    for (const QString& term : terms) {
        QString kept;
        for (const QString& c : base::text::graphemeList(base::text::lowercased(term))) {
            if (lt::isLetter(c) || lt::isDigit(c))
                kept += c;
        }
        if (graphemeCount(kept) >= 3)
            cleaned << kept;
    }
    return cleaned;
}

QString StoreQueries::fullTextQuery(const QStringList& cleanedTerms)
{
    QStringList quoted;
    for (const QString& term : cleanedTerms.mid(0, maximumQueryTerms))
        quoted << QLatin1Char('"') + term + QLatin1Char('"');
    return quoted.join(QStringLiteral(" OR "));
}

QStringList StoreQueries::searchCompositions(SQLiteDatabase& db, const QStringList& cleanedTerms,
                                             const std::optional<QString>& language,
                                             const std::optional<QString>& bundleID, qsizetype limit)
{
    QString sql = QStringLiteral("SELECT c.text FROM compositions_fts f JOIN compositions c ON c.id = f.rowid\n"
                                 "WHERE compositions_fts MATCH ?");
    std::vector<SQLiteValue> values{SQLiteValue::text(fullTextQuery(cleanedTerms))};
    if (language) {
        sql += QStringLiteral(" AND (c.language = ? OR c.language IS NULL)");
        values.push_back(SQLiteValue::text(*language));
    }
    sql += QStringLiteral(" ORDER BY (CASE WHEN c.bundle_id = ? THEN 0 ELSE 1 END), bm25(compositions_fts) LIMIT ?");
    values.push_back(SQLiteValue::text(bundleID.value_or(QString())));
    values.push_back(SQLiteValue::integer(limit));
    QStringList texts;
    db.query(sql, values, [&](sqlite3_stmt* row) {
        if (const auto t = SQLiteDatabase::columnText(row, 0))
            texts << *t;
    });
    return texts;
}

std::vector<CompositionSnippet> StoreQueries::recentCompositions(SQLiteDatabase& db, const QStringList& cleanedTerms,
                                                                 const std::optional<QString>& language,
                                                                 const std::optional<QString>& bundleID,
                                                                 qsizetype limit)
{
    const QString columns = QStringLiteral("c.text, c.bundle_id, c.language, c.ts_end, c.session_id");
    const bool withTerms = !cleanedTerms.isEmpty();
    QString sql;
    QStringList conditions;
    std::vector<SQLiteValue> values;
    if (withTerms) {
        sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM compositions_fts f JOIN compositions c ON c.id = f.rowid");
        conditions << QStringLiteral("compositions_fts MATCH ?");
        values.push_back(SQLiteValue::text(fullTextQuery(cleanedTerms)));
    } else {
        sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM compositions c");
    }
    if (language) {
        conditions << QStringLiteral("(c.language = ? OR c.language IS NULL)");
        values.push_back(SQLiteValue::text(*language));
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY (CASE WHEN c.bundle_id = ? THEN 0 ELSE 1 END), ");
    sql += withTerms ? QStringLiteral("bm25(compositions_fts), c.ts_end DESC") : QStringLiteral("c.ts_end DESC");
    sql += QStringLiteral(" LIMIT ?");
    values.push_back(SQLiteValue::text(bundleID.value_or(QString())));
    values.push_back(SQLiteValue::integer(limit));
    std::vector<CompositionSnippet> snippets;
    db.query(sql, values, [&](sqlite3_stmt* row) {
        snippets.push_back({SQLiteDatabase::columnText(row, 0).value_or(QString()), SQLiteDatabase::columnText(row, 1),
                            SQLiteDatabase::columnText(row, 2), sqlite3_column_double(row, 3),
                            SQLiteDatabase::columnText(row, 4).value_or(QString())});
    });
    return snippets;
}

QHash<QString, std::int64_t> StoreQueries::compositionCounts(SQLiteDatabase& db)
{
    QHash<QString, std::int64_t> counts;
    db.query(QStringLiteral("SELECT bundle_id, COUNT(*) FROM compositions WHERE bundle_id IS NOT NULL GROUP BY bundle_id"),
             {}, [&](sqlite3_stmt* row) {
                 counts[SQLiteDatabase::columnText(row, 0).value_or(QString())] = sqlite3_column_int64(row, 1);
             });
    return counts;
}

LearningStats StoreQueries::stats(SQLiteDatabase& db, const std::optional<QString>& fileURL,
                                  const std::optional<QString>& lastFailure)
{
    LearningStats s;
    const std::vector<SQLiteValue> thresholds{SQLiteValue::integer(3), SQLiteValue::integer(2)};
    db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM events"), {}, s.eventCount);
    db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM compositions"), {}, s.compositionCount);
    db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM phrases WHERE forgotten = 0"), {}, s.phraseCount);
    db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM phrases WHERE forgotten = 0 AND count >= ? AND distinct_days >= ?"),
                 thresholds, s.stablePhraseCount);
    db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM lexicon WHERE forgotten = 0 AND count >= ? AND distinct_days >= ?"),
                 thresholds, s.wordCount);
    db.scalarInt(QStringLiteral("SELECT COUNT(DISTINCT bundle_id) FROM compositions WHERE bundle_id IS NOT NULL"), {},
                 s.appCount);
    db.query(QStringLiteral("SELECT MIN(ts_end) FROM compositions"), {}, [&](sqlite3_stmt* row) {
        if (!SQLiteDatabase::columnIsNull(row, 0))
            s.oldestEntry = sqlite3_column_double(row, 0);
    });
    if (fileURL) {
        s.logSizeBytes = LearningStore::fileSize(*fileURL + QStringLiteral("-wal"));
        s.fileSizeBytes = LearningStore::fileSize(*fileURL) + s.logSizeBytes;
    }
    db.scalarInt(QStringLiteral("PRAGMA user_version"), {}, s.schemaVersion);
    std::optional<QString> rules;
    db.query(QStringLiteral("SELECT value FROM meta WHERE key = 'rules_version'"), {},
             [&](sqlite3_stmt* row) { rules = SQLiteDatabase::columnText(row, 0); });
    s.rulesVersion = RulesVersion::parseStored(rules).value_or(1);
    if (fileURL) {
        const qsizetype orphans = StoreQuarantine::orphanedSidecars(*fileURL).size();
        s.quarantineCopyCount = StoreQuarantine::quarantineCopies(*fileURL).size() + orphans;
        s.orphanedSidecarCount = orphans;
    }
    s.lastError = lastFailure;
    return s;
}

} // namespace qb::core
