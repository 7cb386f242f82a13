#include "AutoCompleteCore/learning/RulesVersion.h"

#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace qb::core {

namespace {

using base::Logger;

constexpr int kMaxPairsPerBatch = 500;
constexpr int kPairsWhenClosed = 333;

const QString kWriteRules = QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('rules_version', ?)");

template <class Row>
struct Group {
    QString key;
    std::vector<Row> rows;
};

// Groups rows by key, groups in the order of their first row, rows in input order.
template <class Row, class KeyOf>
std::vector<Group<Row>> groupRows(const std::vector<Row>& rows, KeyOf keyOf)
{
    std::vector<Group<Row>> groups;
    QHash<QString, std::size_t> indexOfKey;
    for (const Row& row : rows) {
        const QString key = keyOf(row);
        auto found = indexOfKey.constFind(key);
        if (found == indexOfKey.constEnd()) {
            indexOfKey.insert(key, groups.size());
            groups.push_back({key, {row}});
        } else {
            groups[*found].rows.push_back(row);
        }
    }
    return groups;
}

SQLiteValue optionalText(const std::optional<QString>& text)
{
    return text ? SQLiteValue::text(*text) : SQLiteValue::null();
}

SQLiteValue optionalReal(const std::optional<double>& value)
{
    return value ? SQLiteValue::real(*value) : SQLiteValue::null();
}

RulesVersion::PhraseRow readPhraseRow(sqlite3_stmt* s)
{
    RulesVersion::PhraseRow row;
    row.id = sqlite3_column_int64(s, 0);
    row.norm = SQLiteDatabase::columnText(s, 1).value_or(QString());
    row.text = SQLiteDatabase::columnText(s, 2).value_or(QString());
    row.language = SQLiteDatabase::columnText(s, 3);
    row.kind = SQLiteDatabase::columnText(s, 4).value_or(QStringLiteral("phrase"));
    row.count = sqlite3_column_int64(s, 5);
    row.bodyCount = sqlite3_column_int64(s, 6);
    row.accepted = sqlite3_column_int64(s, 7);
    row.rejected = sqlite3_column_int64(s, 8);
    row.rejectedRecent = sqlite3_column_int64(s, 9);
    if (!SQLiteDatabase::columnIsNull(s, 10))
        row.rejectedRecentAt = sqlite3_column_double(s, 10);
    row.firstSeen = sqlite3_column_double(s, 11);
    row.lastSeen = sqlite3_column_double(s, 12);
    row.distinctDays = sqlite3_column_int64(s, 13);
    row.lastSeenDay = SQLiteDatabase::columnText(s, 14);
    row.forgotten = sqlite3_column_int64(s, 15) != 0;
    return row;
}

RulesVersion::LexiconRow readLexiconRow(sqlite3_stmt* s)
{
    RulesVersion::LexiconRow row;
    row.word = SQLiteDatabase::columnText(s, 0).value_or(QString());
    row.display = SQLiteDatabase::columnText(s, 1).value_or(QString());
    row.language = SQLiteDatabase::columnText(s, 2);
    row.count = sqlite3_column_int64(s, 3);
    row.firstSeen = sqlite3_column_double(s, 4);
    row.lastSeen = sqlite3_column_double(s, 5);
    row.distinctDays = sqlite3_column_int64(s, 6);
    row.lastSeenDay = SQLiteDatabase::columnText(s, 7);
    row.forgotten = sqlite3_column_int64(s, 8) != 0;
    return row;
}

void rollbackQuietly(SQLiteDatabase& db)
{
    try {
        db.exec(QStringLiteral("ROLLBACK;"));
    } catch (const SQLiteError&) {
    }
}

} // namespace

std::optional<std::int64_t> RulesVersion::parseStored(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QString& t = *text;
    qsizetype i = 0;
    bool negative = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == t.size())
        return std::nullopt;
    // Accumulate toward the sign so that the most negative value parses too.
    std::int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
                return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<QString> RulesVersion::readStoredText(SQLiteDatabase& db)
{
    std::optional<QString> text;
    db.query(QStringLiteral("SELECT value FROM meta WHERE key = 'rules_version'"), {},
             [&](sqlite3_stmt* row) { text = SQLiteDatabase::columnText(row, 0); });
    return text;
}

std::optional<std::int64_t> RulesVersion::rulesVersionStep(SQLiteDatabase& db, std::int64_t buildVersion)
{
    const std::optional<QString> text = readStoredText(db);
    const std::int64_t stored = parseStored(text).value_or(1);
    return applyRulesVersion(db, text, stored, buildVersion);
}

std::optional<std::int64_t> RulesVersion::applyRulesVersion(SQLiteDatabase& db, const std::optional<QString>& storedText,
                                                            std::int64_t storedVersion, std::int64_t buildVersion)
{
    const QString build = QString::number(buildVersion);
    if (storedVersion > buildVersion) {
        Logger::warn(QStringLiteral("[LEARNING] Store is read-only this launch (rules version %1 is from a newer "
                                    "build; this build's is %2)")
                         .arg(QString::number(storedVersion), build));
        return storedVersion;
    }
    if (storedVersion < buildVersion) {
        Logger::info(QStringLiteral("[LEARNING] Rules version %1 \u2192 %2: transforming the derived tables under the "
                                    "new rules")
                         .arg(QString::number(storedVersion), build));
        try {
            db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
            renormalizePhrases(db);
            renormalizeLexicon(db);
            db.run(kWriteRules, {SQLiteValue::text(build)});
            db.exec(QStringLiteral("COMMIT;"));
        } catch (...) {
            rollbackQuietly(db);
            throw;
        }
        return std::nullopt;
    }
    // Same version: only make sure the stored text is the canonical one.
    if (storedText != build)
        db.run(kWriteRules, {SQLiteValue::text(build)});
    return std::nullopt;
}

void RulesVersion::renormalizePhrases(SQLiteDatabase& db)
{
    std::vector<PhraseRow> rows;
    db.query(QStringLiteral("SELECT id, norm, text, language, kind, count, body_count, accepted_count, rejected_count, "
                            "rejected_recent_count,\nrejected_recent_at, first_seen, last_seen, distinct_days, "
                            "last_seen_day, forgotten FROM phrases ORDER BY id ASC"),
             {}, [&](sqlite3_stmt* s) { rows.push_back(readPhraseRow(s)); });

    auto groups = groupRows(rows, [](const PhraseRow& row) {
        const QString key = PhraseMiner::normalize(row.text);
        return key.isEmpty() ? row.norm : key;
    });
    std::erase_if(groups, [](const Group<PhraseRow>& g) {
        return g.rows.size() == 1 && g.rows.front().norm == g.key;
    });
    if (groups.empty())
        return;

    // Free every key a changed row holds, so that any changed row can take any key of its group
    // below without tripping the UNIQUE constraint on norm.
    for (const auto& group : groups) {
        for (const PhraseRow& row : group.rows) {
            db.run(QStringLiteral("UPDATE phrases SET norm = ? WHERE id = ?"),
                   {SQLiteValue::text(QChar(0x0001) + QString::number(row.id)), SQLiteValue::integer(row.id)});
        }
    }

    std::vector<IdPair> remap;
    for (const auto& group : groups) {
        const std::int64_t survivor = group.rows.front().id;
        const PhraseRow merged = mergePhraseRows(group.rows, group.key);
        for (std::size_t i = 1; i < group.rows.size(); ++i) {
            const std::int64_t loser = group.rows[i].id;
            db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen)\n"
                                  "    SELECT ?, bundle_id, count, last_seen FROM phrase_scopes WHERE phrase_id = ?\n"
                                  "ON CONFLICT(phrase_id, bundle_id) DO UPDATE SET\n"
                                  "    count = count + excluded.count, last_seen = MAX(last_seen, excluded.last_seen)"),
                   {SQLiteValue::integer(survivor), SQLiteValue::integer(loser)});
            db.run(QStringLiteral("DELETE FROM phrase_scopes WHERE phrase_id = ?"), {SQLiteValue::integer(loser)});
            remap.emplace_back(loser, survivor);
            db.run(QStringLiteral("DELETE FROM phrases WHERE id = ?"), {SQLiteValue::integer(loser)});
        }
        db.run(QStringLiteral("UPDATE phrases SET norm = ?, text = ?, language = ?, kind = ?, word_count = ?, count = ?, "
                              "body_count = ?,\n    accepted_count = ?, rejected_count = ?, rejected_recent_count = ?, "
                              "rejected_recent_at = ?,\n    first_seen = ?, last_seen = ?, distinct_days = ?, "
                              "last_seen_day = ?, forgotten = ?\nWHERE id = ?"),
               {SQLiteValue::text(group.key), SQLiteValue::text(merged.text), optionalText(merged.language),
                SQLiteValue::text(merged.kind), SQLiteValue::integer(learningtext::wordCount(group.key)),
                SQLiteValue::integer(merged.count), SQLiteValue::integer(merged.bodyCount),
                SQLiteValue::integer(merged.accepted), SQLiteValue::integer(merged.rejected),
                SQLiteValue::integer(merged.rejectedRecent), optionalReal(merged.rejectedRecentAt),
                SQLiteValue::real(merged.firstSeen), SQLiteValue::real(merged.lastSeen),
                SQLiteValue::integer(merged.distinctDays), optionalText(merged.lastSeenDay),
                SQLiteValue::integer(merged.forgotten ? 1 : 0), SQLiteValue::integer(survivor)});
        // A tombstone keeps no per-application rows.
        if (merged.forgotten)
            db.run(QStringLiteral("DELETE FROM phrase_scopes WHERE phrase_id = ?"), {SQLiteValue::integer(survivor)});
    }
    remapEventPhraseIDs(remap, db);
}

RulesVersion::PhraseRow RulesVersion::mergePhraseRows(const std::vector<PhraseRow>& rows, const QString& key)
{
    // Ties go to the lower id, i.e. the earlier row, since rows come in ascending id.
    const PhraseRow* latest = &rows.front();
    const PhraseRow* mostSeen = &rows.front();
    for (const PhraseRow& row : rows) {
        if (row.lastSeen > latest->lastSeen)
            latest = &row;
        if (row.count > mostSeen->count)
            mostSeen = &row;
    }
    PhraseRow merged;
    merged.id = rows.front().id;
    merged.norm = key;
    merged.text = latest->text;
    merged.language = latest->language;
    if (!merged.language) {
        for (const PhraseRow& row : rows) {
            if (row.language) {
                merged.language = row.language;
                break;
            }
        }
    }
    merged.kind = mostSeen->kind;
    merged.firstSeen = rows.front().firstSeen;
    merged.lastSeen = latest->lastSeen;
    merged.lastSeenDay = latest->lastSeenDay;
    for (const PhraseRow& row : rows) {
        merged.count += row.count;
        merged.bodyCount += row.bodyCount;
        merged.accepted = std::max(merged.accepted, row.accepted);
        merged.rejected = std::max(merged.rejected, row.rejected);
        merged.rejectedRecent = std::max(merged.rejectedRecent, row.rejectedRecent);
        if (row.rejectedRecentAt)
            merged.rejectedRecentAt = std::max(merged.rejectedRecentAt.value_or(*row.rejectedRecentAt), *row.rejectedRecentAt);
        merged.firstSeen = std::min(merged.firstSeen, row.firstSeen);
        merged.distinctDays = std::max(merged.distinctDays, row.distinctDays);
        merged.forgotten = merged.forgotten || row.forgotten;
    }
    if (merged.forgotten) {
        merged.count = 0;
        merged.bodyCount = 0;
    }
    return merged;
}

int RulesVersion::remapBatchSize(SQLiteDatabase& db)
{
    if (!db.handle())
        return kPairsWhenClosed;
    const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    if (limit > 3 * kMaxPairsPerBatch - 1)
        return kMaxPairsPerBatch;
    if (limit < 3)
        return 1;
    return limit / 3;
}

void RulesVersion::remapEventPhraseIDs(const std::vector<IdPair>& pairs, SQLiteDatabase& db)
{
    if (pairs.empty())
        return;
    const std::size_t batch = static_cast<std::size_t>(remapBatchSize(db));
    for (std::size_t start = 0; start < pairs.size(); start += batch) {
        const std::size_t end = std::min(pairs.size(), start + batch);
        QString sql = QStringLiteral("UPDATE events SET phrase_id = CASE phrase_id");
        QStringList placeholders;
        std::vector<SQLiteValue> parameters;
        for (std::size_t i = start; i < end; ++i) {
            sql += QStringLiteral(" WHEN ? THEN ?");
            placeholders << QStringLiteral("?");
            parameters.push_back(SQLiteValue::integer(pairs[i].first));
            parameters.push_back(SQLiteValue::integer(pairs[i].second));
        }
        for (std::size_t i = start; i < end; ++i)
            parameters.push_back(SQLiteValue::integer(pairs[i].first));
        sql += QStringLiteral(" END WHERE phrase_id IN (") + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
        db.run(sql, parameters);
    }
}

void RulesVersion::renormalizeLexicon(SQLiteDatabase& db)
{
    std::vector<LexiconRow> rows;
    db.query(QStringLiteral("SELECT word, display, language, count, first_seen, last_seen, distinct_days, "
                            "last_seen_day, forgotten FROM lexicon ORDER BY word ASC"),
             {}, [&](sqlite3_stmt* s) { rows.push_back(readLexiconRow(s)); });

    auto groups = groupRows(rows, [](const LexiconRow& row) {
        const QString key = base::text::lowercased(row.display);
        return key.isEmpty() ? row.word : key;
    });
    std::erase_if(groups, [](const Group<LexiconRow>& g) {
        return g.rows.size() == 1 && g.rows.front().word == g.key;
    });

    for (const auto& group : groups) {
        for (const LexiconRow& row : group.rows)
            db.run(QStringLiteral("DELETE FROM lexicon WHERE word = ?"), {SQLiteValue::text(row.word)});
    }
    for (const auto& group : groups) {
        const LexiconRow* latest = &group.rows.front();
        std::optional<QString> firstLanguage;
        std::int64_t count = 0;
        double firstSeen = group.rows.front().firstSeen;
        std::int64_t distinctDays = group.rows.front().distinctDays;
        bool forgotten = false;
        for (const LexiconRow& row : group.rows) {
            if (row.lastSeen > latest->lastSeen)
                latest = &row;
            if (!firstLanguage && row.language)
                firstLanguage = row.language;
            count += row.count;
            firstSeen = std::min(firstSeen, row.firstSeen);
            distinctDays = std::max(distinctDays, row.distinctDays);
            forgotten = forgotten || row.forgotten;
        }
        const std::optional<QString> language = latest->language ? latest->language : firstLanguage;
        db.run(QStringLiteral("INSERT INTO lexicon (word, display, language, count, first_seen, last_seen, "
                              "distinct_days, last_seen_day, forgotten)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {SQLiteValue::text(group.key), SQLiteValue::text(latest->display), optionalText(language),
                SQLiteValue::integer(forgotten ? 0 : count), SQLiteValue::real(firstSeen),
                SQLiteValue::real(latest->lastSeen), SQLiteValue::integer(distinctDays),
                optionalText(latest->lastSeenDay), SQLiteValue::integer(forgotten ? 1 : 0)});
    }
}

} // namespace qb::core
