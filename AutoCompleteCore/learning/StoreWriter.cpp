#include "AutoCompleteCore/learning/StoreWriter.h"

#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/learning/LearningEligibility.h"
#include "AutoCompleteCore/learning/LearningSession.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <sqlite3.h>

#include <cmath>

namespace qb::core {

namespace {

using base::text::graphemeCount;

SQLiteValue optText(const std::optional<QString>& v)
{
    return v ? SQLiteValue::text(*v) : SQLiteValue::null();
}

std::optional<QString> keepIfClean(const std::optional<QString>& v)
{
    if (!v || v->isEmpty() || SecretShapeGate::looksLikeSecret(*v))
        return std::nullopt;
    return v;
}

// The last `limit` characters, the start moved out of a split word.
QString lastCharacters(const QString& text, qsizetype limit)
{
    const qsizetype count = graphemeCount(text);
    if (count <= limit)
        return text;
    return LearningSession::alignCutForward(text, base::text::utf16OffsetOfGrapheme(text, count - limit));
}

QString firstCharacters(const QString& text, qsizetype limit)
{
    if (graphemeCount(text) <= limit)
        return text;
    return LearningSession::alignCutBackward(text, base::text::utf16OffsetOfGrapheme(text, limit));
}

std::optional<QString> eventContext(const std::optional<QString>& text, bool before,
                                    const std::optional<QString>& language)
{
    if (!text)
        return std::nullopt;
    const QString cut = before ? lastCharacters(*text, StoreWriter::eventTextBeforeLimit)
                               : firstCharacters(*text, StoreWriter::eventTextAfterLimit);
    if (cut.isEmpty() || SecretShapeGate::looksLikeSecret(cut))
        return std::nullopt;
    return LearningEligibility::keepLearnableSentences(cut, language);
}

bool blank(const QString& text)
{
    return base::text::trimmed(text).isEmpty();
}

} // namespace

void StoreWriter::inImmediateTransaction(SQLiteDatabase& db, const std::function<void()>& body)
{
    db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        body();
        db.exec(QStringLiteral("COMMIT;"));
    } catch (...) {
        try {
            db.exec(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
        throw;
    }
}

std::optional<QString> StoreWriter::styleText(const std::optional<QUuid>& styleID)
{
    if (!styleID)
        return std::nullopt;
    return styleID->toString(QUuid::WithoutBraces).toUpper();
}

LearningScope StoreWriter::sanitizedScope(const LearningScope& scope)
{
    LearningScope s = scope;
    s.appName = keepIfClean(scope.appName);
    s.windowTitle = keepIfClean(scope.windowTitle);
    s.domain = keepIfClean(scope.domain);
    return s;
}

std::optional<QString> StoreWriter::storedLanguage(const LearningScope& scope, const QString& sample,
                                                   const DetectLanguage& detect)
{
    if (scope.language && !scope.language->isEmpty())
        return scope.language;
    if (detect && graphemeCount(sample) >= languageSampleMinimum)
        return detect(sample);
    return std::nullopt;
}

void StoreWriter::writeEvent(SQLiteDatabase& db, const LearningEvent& event, const Context& context)
{
    inImmediateTransaction(db, [&] {
        const LearningScope scope = sanitizedScope(event.scope);
        std::optional<QString> language = scope.language;
        if (!language) {
            const QString sample = event.textBefore.value_or(QString());
            language = (context.detectLanguage && graphemeCount(sample) >= languageSampleMinimum)
                           ? context.detectLanguage(sample)
                           : std::nullopt;
        }
        const std::optional<QString> before = eventContext(event.textBefore, true, language);
        const std::optional<QString> after = eventContext(event.textAfter, false, language);
        db.run(QStringLiteral("INSERT INTO events (ts, kind, session_id, bundle_id, app_name, window_title, domain, field_role, style_id,\n"
                              "                    language, text_before, text_inserted, text_after, suggestion, phrase_id)\n"
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {SQLiteValue::real(event.timestamp), SQLiteValue::text(storedValue(event.kind)),
                SQLiteValue::text(event.sessionID), optText(scope.bundleID), optText(scope.appName),
                optText(scope.windowTitle), optText(scope.domain), optText(scope.fieldRole),
                optText(styleText(scope.styleID)), optText(language), optText(before),
                optText(keepIfClean(event.textInserted)), optText(after), optText(keepIfClean(event.suggestion)),
                event.phraseID ? SQLiteValue::integer(*event.phraseID) : SQLiteValue::null()});
        if (!event.phraseID)
            return;
        if (event.kind == LearningEventKind::recallAccepted) {
            db.run(QStringLiteral("UPDATE phrases SET accepted_count = accepted_count + 1, rejected_recent_count = 0, "
                                  "rejected_recent_at = NULL WHERE id = ?"),
                   {SQLiteValue::integer(*event.phraseID)});
        } else if (event.kind == LearningEventKind::recallRejected) {
            db.run(QStringLiteral("UPDATE phrases SET rejected_count = rejected_count + 1,\n"
                                  "    rejected_recent_count = CASE WHEN rejected_recent_at IS NOT NULL AND ? - rejected_recent_at <= ?\n"
                                  "        THEN rejected_recent_count + 1 ELSE 1 END,\n"
                                  "    rejected_recent_at = ?\n"
                                  "WHERE id = ?"),
                   {SQLiteValue::real(event.timestamp), SQLiteValue::real(rejectionRunWindow),
                    SQLiteValue::real(event.timestamp), SQLiteValue::integer(*event.phraseID)});
        }
    });
}

std::optional<StoreWriter::ExtendableRow> StoreWriter::latestExtendableComposition(SQLiteDatabase& db,
                                                                                   const LearningScope& scope,
                                                                                   const QString& text, double endedAt)
{
    std::optional<ExtendableRow> found;
    db.query(QStringLiteral("SELECT id, text, typed_text, ts_end, complete FROM compositions\n"
                            "WHERE bundle_id IS ? AND window_title IS ? AND field_role IS ?\n"
                            "ORDER BY ts_end DESC LIMIT 1"),
             {optText(scope.bundleID), optText(scope.windowTitle), optText(scope.fieldRole)}, [&](sqlite3_stmt* row) {
                 found.reset();
                 if (sqlite3_column_type(row, 4) == SQLITE_NULL || sqlite3_column_int64(row, 4) != 0)
                     return;
                 const double age = endedAt - sqlite3_column_double(row, 3);
                 if (!(age >= 0 && age < extensionWindow))
                     return;
                 const QString rowText = SQLiteDatabase::columnText(row, 1).value_or(QString());
                 if (graphemeCount(rowText) >= graphemeCount(text) || !text.startsWith(rowText))
                     return;
                 found = ExtendableRow{sqlite3_column_int64(row, 0), rowText, SQLiteDatabase::columnText(row, 2)};
             });
    return found;
}

void StoreWriter::writeComposition(SQLiteDatabase& db, const CompositionRecord& record, const Context& context)
{
    const LearningScope scope = sanitizedScope(record.scope);
    const std::optional<QString> scopeLanguage =
        (scope.language && !scope.language->isEmpty()) ? scope.language : std::nullopt;
    const std::optional<QString> learnable = LearningEligibility::learnableText(record.learningText(), scopeLanguage);
    if (!learnable)
        return;
    QString stored = LearningEligibility::learnableText(record.text, scopeLanguage).value_or(*learnable);
    stored = lastCharacters(stored, compositionTextLimit);
    std::optional<QString> typed;
    if (record.typedText) {
        if (const auto t = LearningEligibility::learnableText(*record.typedText, scopeLanguage))
            typed = lastCharacters(*t, compositionTextLimit);
    }
    const QString mining = (typed && !blank(*typed)) ? *typed : stored;
    const std::optional<QString> language =
        scopeLanguage ? scopeLanguage : storedLanguage(LearningScope{}, mining, context.detectLanguage);

    bool repeat = false;
    db.query(QStringLiteral("SELECT session_id, text, ts_end FROM compositions ORDER BY id DESC LIMIT 1"), {},
             [&](sqlite3_stmt* row) {
                 const auto session = SQLiteDatabase::columnText(row, 0);
                 const auto text = SQLiteDatabase::columnText(row, 1);
                 repeat = session && text && *session == record.sessionID && *text == stored &&
                          std::fabs(sqlite3_column_double(row, 2) - record.endedAt) < repeatWindow;
             });
    if (repeat) {
        if (base::Logger::learningLogEnabled.load(std::memory_order_relaxed))
            base::Logger::learning(QStringLiteral("composition skipped \u2014 same session and text as the row stored under 250 ms earlier"));
        return;
    }

    inImmediateTransaction(db, [&] {
        if (const auto row = latestExtendableComposition(db, scope, stored, record.endedAt)) {
            const QString newTyped = row->typedText.value_or(row->text) + QLatin1Char('\n') + mining;
            // The full-text table has no update trigger: remove the entry with the exact stored
            // bytes of the old text before the row changes, then add the new one.
            db.run(QStringLiteral("INSERT INTO compositions_fts(compositions_fts, rowid, text) "
                                  "SELECT 'delete', id, text FROM compositions WHERE id = ?"),
                   {SQLiteValue::integer(row->id)});
            db.run(QStringLiteral("UPDATE compositions SET ts_end = ?, session_id = ?, text = ?, typed_text = ?,\n"
                                  "    accepted_chars = accepted_chars + ?, typed_chars = typed_chars + ?, complete = ?\n"
                                  "WHERE id = ?"),
                   {SQLiteValue::real(record.endedAt), SQLiteValue::text(record.sessionID), SQLiteValue::text(stored),
                    SQLiteValue::text(newTyped), SQLiteValue::integer(record.acceptedChars),
                    SQLiteValue::integer(record.typedChars), SQLiteValue::integer(record.isComplete ? 1 : 0),
                    SQLiteValue::integer(row->id)});
            db.run(QStringLiteral("INSERT INTO compositions_fts(rowid, text) VALUES (?, ?)"),
                   {SQLiteValue::integer(row->id), SQLiteValue::text(stored)});
            if (base::Logger::learningLogEnabled.load(std::memory_order_relaxed))
                base::Logger::learning(QStringLiteral("composition extended row %1: %2 \u2192 %3 chars")
                                           .arg(row->id)
                                           .arg(graphemeCount(row->text))
                                           .arg(graphemeCount(stored)));
        } else {
            db.run(QStringLiteral("INSERT INTO compositions (ts_start, ts_end, session_id, bundle_id, app_name, window_title, domain, field_role,\n"
                                  "                          style_id, language, text, typed_text, accepted_chars, typed_chars, complete)\n"
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {SQLiteValue::real(record.startedAt), SQLiteValue::real(record.endedAt),
                    SQLiteValue::text(record.sessionID), optText(scope.bundleID), optText(scope.appName),
                    optText(scope.windowTitle), optText(scope.domain), optText(scope.fieldRole),
                    optText(styleText(scope.styleID)), optText(language), SQLiteValue::text(stored), optText(typed),
                    SQLiteValue::integer(record.acceptedChars), SQLiteValue::integer(record.typedChars),
                    SQLiteValue::integer(record.isComplete ? 1 : 0)});
        }
        upsertPhrases(db, mining, language, scope.bundleID, record.endedAt, context.isKnownWord);
    });
}

void StoreWriter::upsertPhrases(SQLiteDatabase& db, const QString& text, const std::optional<QString>& language,
                                const std::optional<QString>& bundleID, double date, const IsKnownWord& isKnownWord)
{
    const QString day = PhraseStability::dayKey(date);
    for (const PhraseCandidate& candidate : PhraseMiner::mine(text, language, &SecretShapeGate::looksLikeSecret)) {
        db.run(QStringLiteral("INSERT INTO phrases (norm, text, language, kind, word_count, count, body_count, first_seen, last_seen, distinct_days, last_seen_day)\n"
                              "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, 1, ?)\n"
                              "ON CONFLICT(norm) DO UPDATE SET\n"
                              "    count = count + 1,\n"
                              "    body_count = body_count + excluded.body_count,\n"
                              "    text = excluded.text,\n"
                              "    language = COALESCE(excluded.language, language),\n"
                              "    last_seen = excluded.last_seen,\n"
                              "    distinct_days = distinct_days + CASE WHEN last_seen_day IS NULL OR last_seen_day != excluded.last_seen_day THEN 1 ELSE 0 END,\n"
                              "    last_seen_day = excluded.last_seen_day\n"
                              "WHERE forgotten = 0"),
               {SQLiteValue::text(candidate.norm), SQLiteValue::text(candidate.text), optText(language),
                SQLiteValue::text(storedValue(candidate.kind)), SQLiteValue::integer(candidate.wordCount),
                SQLiteValue::integer(candidate.region == PhraseRegion::body ? 1 : 0), SQLiteValue::real(date),
                SQLiteValue::real(date), SQLiteValue::text(day)});
        if (!bundleID)
            continue;
        std::int64_t id = 0;
        db.scalarInt(QStringLiteral("SELECT id FROM phrases WHERE norm = ? AND forgotten = 0"),
                     {SQLiteValue::text(candidate.norm)}, id);
        if (id < 1)
            continue;
        db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen) VALUES (?, ?, 1, ?)\n"
                              "ON CONFLICT(phrase_id, bundle_id) DO UPDATE SET count = count + 1, last_seen = excluded.last_seen"),
               {SQLiteValue::integer(id), SQLiteValue::text(*bundleID), SQLiteValue::real(date)});
    }
    for (const LexiconWord& word : PhraseMiner::lexiconWords(text, isKnownWord)) {
        db.run(QStringLiteral("INSERT INTO lexicon (word, display, language, count, first_seen, last_seen, distinct_days, last_seen_day)\n"
                              "VALUES (?, ?, ?, 1, ?, ?, 1, ?)\n"
                              "ON CONFLICT(word) DO UPDATE SET\n"
                              "    count = count + 1,\n"
                              "    display = excluded.display,\n"
                              "    last_seen = excluded.last_seen,\n"
                              "    distinct_days = distinct_days + CASE WHEN last_seen_day IS NULL OR last_seen_day != excluded.last_seen_day THEN 1 ELSE 0 END,\n"
                              "    last_seen_day = excluded.last_seen_day\n"
                              "WHERE forgotten = 0"),
               {SQLiteValue::text(word.word), SQLiteValue::text(word.display), optText(language),
                SQLiteValue::real(date), SQLiteValue::real(date), SQLiteValue::text(day)});
    }
}

} // namespace qb::core
