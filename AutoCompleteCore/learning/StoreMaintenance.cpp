#include "AutoCompleteCore/learning/StoreMaintenance.h"

#include "AutoCompleteCore/learning/LearningTypes.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "AutoCompleteCore/learning/StoreWriter.h"

#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

#include <QHash>

#include <sqlite3.h>

#include <vector>

namespace qb::core {

namespace {

struct RecallFeedbackTotals {
    std::int64_t accepted = 0;
    std::int64_t rejected = 0;
    std::int64_t rejectedRecent = 0;
    std::optional<double> rejectedRecentAt;
};

} // namespace

void StoreMaintenance::forgetPhrase(SQLiteDatabase& db, std::int64_t id)
{
    QString norm;
    std::int64_t count = 0;
    db.query(QStringLiteral("SELECT norm, count FROM phrases WHERE id = ?"), {SQLiteValue::integer(id)},
             [&](sqlite3_stmt* row) {
                 norm = SQLiteDatabase::columnText(row, 0).value_or(QString());
                 count = sqlite3_column_int64(row, 1);
             });
    std::vector<std::int64_t> ids{id};
    if (!norm.isEmpty()) {
        // The prefix test runs here rather than as a LIKE pattern built from a stored norm, whose
        // "%", "_" and "\" would act as pattern characters. It compares characters as canonically
        // equivalent text: a decomposed "é" is one character, equal to the precomposed one and
        // different from "e", so forgetting "... café" leaves "... cafe" learnable.
        const qsizetype normCharacters = base::text::graphemeCount(norm);
        db.query(QStringLiteral("SELECT id, norm FROM phrases WHERE forgotten = 0 AND id != ? AND count = ?"),
                 {SQLiteValue::integer(id), SQLiteValue::integer(count)}, [&](sqlite3_stmt* row) {
                     const auto shorter = SQLiteDatabase::columnText(row, 1);
                     if (shorter && base::text::graphemeCount(*shorter) < normCharacters
                         && base::text::hasCanonicalPrefix(norm, *shorter))
                         ids.push_back(sqlite3_column_int64(row, 0));
                 });
    }
    for (std::int64_t forget : ids) {
        db.run(QStringLiteral("UPDATE phrases SET forgotten = 1, count = 0 WHERE id = ?"), {SQLiteValue::integer(forget)});
        db.run(QStringLiteral("DELETE FROM phrase_scopes WHERE phrase_id = ?"), {SQLiteValue::integer(forget)});
    }
}

void StoreMaintenance::clearApp(SQLiteDatabase& db, const QString& bundleID, const IsKnownWord& isKnownWord)
{
    StoreWriter::inImmediateTransaction(db, [&] {
        db.run(QStringLiteral("DELETE FROM events WHERE bundle_id = ?"), {SQLiteValue::text(bundleID)});
        db.run(QStringLiteral("DELETE FROM compositions WHERE bundle_id = ?"), {SQLiteValue::text(bundleID)});
        remineAll(db, isKnownWord);
    });
}

void StoreMaintenance::remineAll(SQLiteDatabase& db, const IsKnownWord& isKnownWord)
{
    // 1. Tombstones take the key their text has under the current rules.
    std::vector<std::pair<std::int64_t, QString>> rekeys;
    db.query(QStringLiteral("SELECT id, text, norm FROM phrases WHERE forgotten = 1"), {}, [&](sqlite3_stmt* row) {
        const QString text = SQLiteDatabase::columnText(row, 1).value_or(QString());
        const QString norm = SQLiteDatabase::columnText(row, 2).value_or(QString());
        const QString renormed = PhraseMiner::normalize(text);
        if (!renormed.isEmpty() && renormed != norm)
            rekeys.emplace_back(sqlite3_column_int64(row, 0), renormed);
    });
    for (const auto& [id, norm] : rekeys)
        db.run(QStringLiteral("UPDATE OR REPLACE phrases SET norm = ? WHERE id = ?"),
               {SQLiteValue::text(norm), SQLiteValue::integer(id)});

    // 2. Old links.
    QHash<std::int64_t, QString> oldNorms;
    db.query(QStringLiteral("SELECT id, norm FROM phrases"), {}, [&](sqlite3_stmt* row) {
        oldNorms.insert(sqlite3_column_int64(row, 0), SQLiteDatabase::columnText(row, 1).value_or(QString()));
    });

    // 3. Recall feedback rebuilt from the remaining events, by norm.
    QHash<QString, RecallFeedbackTotals> feedback;
    db.query(QStringLiteral("SELECT phrase_id, kind, ts FROM events WHERE phrase_id IS NOT NULL AND kind IN "
                            "('recall_accepted', 'recall_rejected') ORDER BY id ASC"),
             {}, [&](sqlite3_stmt* row) {
                 const auto it = oldNorms.constFind(sqlite3_column_int64(row, 0));
                 if (it == oldNorms.constEnd())
                     return;
                 RecallFeedbackTotals& t = feedback[*it];
                 const double ts = sqlite3_column_double(row, 2);
                 if (SQLiteDatabase::columnText(row, 1) == storedValue(LearningEventKind::recallAccepted)) {
                     ++t.accepted;
                     t.rejectedRecent = 0;
                     t.rejectedRecentAt.reset();
                 } else {
                     ++t.rejected;
                     t.rejectedRecent = (t.rejectedRecentAt && ts - *t.rejectedRecentAt <= StoreWriter::rejectionRunWindow)
                                            ? t.rejectedRecent + 1
                                            : 1;
                     t.rejectedRecentAt = ts;
                 }
             });

    // 4. Drop the derived data; tombstones and forgotten words stay.
    db.exec(QStringLiteral("DELETE FROM phrase_scopes; DELETE FROM phrases WHERE forgotten = 0; DELETE FROM lexicon WHERE forgotten = 0;"));

    // 5. Mine every remaining composition again, oldest first.
    struct Row {
        QString text;
        std::optional<QString> typedText;
        std::optional<QString> language;
        std::optional<QString> bundleID;
        double endedAt = 0;
    };
    std::vector<Row> rows;
    db.query(QStringLiteral("SELECT text, typed_text, language, bundle_id, ts_end FROM compositions ORDER BY ts_end ASC"), {},
             [&](sqlite3_stmt* row) {
                 rows.push_back({SQLiteDatabase::columnText(row, 0).value_or(QString()), SQLiteDatabase::columnText(row, 1),
                                 SQLiteDatabase::columnText(row, 2), SQLiteDatabase::columnText(row, 3),
                                 sqlite3_column_double(row, 4)});
             });
    for (const Row& row : rows) {
        CompositionRecord record;
        record.text = row.text;
        record.typedText = row.typedText;
        StoreWriter::upsertPhrases(db, record.learningText(), row.language, row.bundleID, row.endedAt, isKnownWord);
    }

    // 6-9. Point events at the rebuilt phrases by norm. One statement through a keyed temporary map
    // instead of one unindexed UPDATE per old phrase; links whose norm is gone, or whose phrase was
    // already gone before, become NULL.
    db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.phrase_remap; "
                           "CREATE TEMP TABLE phrase_remap (old_id INTEGER PRIMARY KEY, new_id INTEGER);"));
    QHash<QString, std::int64_t> newIDs;
    db.query(QStringLiteral("SELECT id, norm FROM phrases"), {}, [&](sqlite3_stmt* row) {
        newIDs.insert(SQLiteDatabase::columnText(row, 1).value_or(QString()), sqlite3_column_int64(row, 0));
    });
    for (auto it = oldNorms.constBegin(); it != oldNorms.constEnd(); ++it) {
        const auto found = newIDs.constFind(it.value());
        db.run(QStringLiteral("INSERT INTO temp.phrase_remap (old_id, new_id) VALUES (?, ?)"),
               {SQLiteValue::integer(it.key()),
                found == newIDs.constEnd() ? SQLiteValue::null() : SQLiteValue::integer(found.value())});
    }
    db.exec(QStringLiteral("UPDATE events SET phrase_id = (SELECT new_id FROM temp.phrase_remap WHERE old_id = events.phrase_id) "
                           "WHERE phrase_id IS NOT NULL; DROP TABLE temp.phrase_remap;"));

    // 10. Restore the feedback counters.
    for (auto it = feedback.constBegin(); it != feedback.constEnd(); ++it) {
        const RecallFeedbackTotals& t = it.value();
        db.run(QStringLiteral("UPDATE phrases SET accepted_count = ?, rejected_count = ?, rejected_recent_count = ?, "
                              "rejected_recent_at = ? WHERE norm = ?"),
               {SQLiteValue::integer(t.accepted), SQLiteValue::integer(t.rejected), SQLiteValue::integer(t.rejectedRecent),
                t.rejectedRecentAt ? SQLiteValue::real(*t.rejectedRecentAt) : SQLiteValue::null(),
                SQLiteValue::text(it.key())});
    }
}

void StoreMaintenance::eraseAllRows(SQLiteDatabase& db, std::int64_t rulesVersion)
{
    StoreWriter::inImmediateTransaction(db, [&] {
        db.exec(QStringLiteral("DELETE FROM events; DELETE FROM compositions; DELETE FROM phrase_scopes; DELETE FROM phrases; DELETE FROM lexicon;\n"
                               "DELETE FROM meta WHERE key != 'install_id' AND key != 'created_at';"));
        db.exec(QStringLiteral("INSERT INTO compositions_fts(compositions_fts) VALUES('rebuild');"));
        db.run(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('rules_version', ?)"),
               {SQLiteValue::text(QString::number(rulesVersion))});
    });
}

} // namespace qb::core
