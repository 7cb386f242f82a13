#include "AutoCompleteCore/learning/LearningSchema.h"

#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/io/Uuid.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"
#include "Base/text/NumberText.h"

#include <sqlite3.h>

namespace qb::core {

namespace {

// The creation text of a version-1 file. Its exact bytes are a stored format: it must stay as it
// is so that every file created by any build holds the same objects.
constexpr char kSchemaText[] = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY,
    ts REAL NOT NULL,
    kind TEXT NOT NULL,
    session_id TEXT NOT NULL,
    bundle_id TEXT,
    app_name TEXT,
    window_title TEXT,
    domain TEXT,
    field_role TEXT,
    style_id TEXT,
    language TEXT,
    text_before TEXT,
    text_inserted TEXT,
    text_after TEXT,
    suggestion TEXT,
    phrase_id INTEGER
);
CREATE INDEX IF NOT EXISTS idx_events_ts ON events(ts);
CREATE INDEX IF NOT EXISTS idx_events_bundle_ts ON events(bundle_id, ts);
CREATE INDEX IF NOT EXISTS idx_events_kind_ts ON events(kind, ts);
CREATE TABLE IF NOT EXISTS compositions (
    id INTEGER PRIMARY KEY,
    ts_start REAL NOT NULL,
    ts_end REAL NOT NULL,
    session_id TEXT NOT NULL,
    bundle_id TEXT,
    app_name TEXT,
    window_title TEXT,
    domain TEXT,
    field_role TEXT,
    style_id TEXT,
    language TEXT,
    text TEXT NOT NULL,
    typed_text TEXT,
    accepted_chars INTEGER NOT NULL DEFAULT 0,
    typed_chars INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_compositions_ts ON compositions(ts_end);
CREATE INDEX IF NOT EXISTS idx_compositions_bundle_ts ON compositions(bundle_id, ts_end);
CREATE VIRTUAL TABLE IF NOT EXISTS compositions_fts USING fts5(
    text, content='compositions', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS compositions_ai AFTER INSERT ON compositions BEGIN
    INSERT INTO compositions_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS compositions_ad AFTER DELETE ON compositions BEGIN
    INSERT INTO compositions_fts(compositions_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TABLE IF NOT EXISTS phrases (
    id INTEGER PRIMARY KEY,
    norm TEXT NOT NULL UNIQUE,
    text TEXT NOT NULL,
    language TEXT,
    kind TEXT NOT NULL DEFAULT 'phrase',
    word_count INTEGER NOT NULL,
    count INTEGER NOT NULL DEFAULT 0,
    accepted_count INTEGER NOT NULL DEFAULT 0,
    rejected_count INTEGER NOT NULL DEFAULT 0,
    rejected_recent_count INTEGER NOT NULL DEFAULT 0,
    rejected_recent_at REAL,
    first_seen REAL NOT NULL,
    last_seen REAL NOT NULL,
    distinct_days INTEGER NOT NULL DEFAULT 1,
    last_seen_day TEXT,
    forgotten INTEGER NOT NULL DEFAULT 0,
    embedding BLOB
);
CREATE INDEX IF NOT EXISTS idx_phrases_count ON phrases(forgotten, count DESC, last_seen DESC);
CREATE INDEX IF NOT EXISTS idx_phrases_language ON phrases(language);
CREATE TABLE IF NOT EXISTS phrase_scopes (
    phrase_id INTEGER NOT NULL REFERENCES phrases(id) ON DELETE CASCADE,
    bundle_id TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 0,
    last_seen REAL NOT NULL,
    PRIMARY KEY (phrase_id, bundle_id)
);
CREATE TABLE IF NOT EXISTS lexicon (
    word TEXT PRIMARY KEY NOT NULL,
    display TEXT NOT NULL,
    language TEXT,
    count INTEGER NOT NULL DEFAULT 0,
    first_seen REAL NOT NULL,
    last_seen REAL NOT NULL,
    distinct_days INTEGER NOT NULL DEFAULT 1,
    last_seen_day TEXT,
    forgotten INTEGER NOT NULL DEFAULT 0
);)SQL";

void rollbackQuietly(SQLiteDatabase& db)
{
    try {
        db.exec(QStringLiteral("ROLLBACK;"));
    } catch (const SQLiteError&) {
        // The step's own error is what the caller needs; a failed rollback adds nothing.
    }
}

void stepFromVersion1(SQLiteDatabase& db)
{
    if (!LearningSchema::hasColumn(db, QStringLiteral("phrases"), QStringLiteral("body_count")))
        db.exec(QStringLiteral("ALTER TABLE phrases ADD COLUMN body_count INTEGER NOT NULL DEFAULT 0;"));
    // Phrases of the retired kinds go, except tombstones, which keep their key forever.
    db.exec(QStringLiteral(
        "DELETE FROM phrase_scopes WHERE phrase_id IN (SELECT id FROM phrases WHERE kind IN ('greeting', 'signoff') AND forgotten = 0);\n"
        "DELETE FROM phrases WHERE kind IN ('greeting', 'signoff') AND forgotten = 0;"));
}

void stepFromVersion2(SQLiteDatabase& db)
{
    if (!LearningSchema::hasColumn(db, QStringLiteral("compositions"), QStringLiteral("complete")))
        db.exec(QStringLiteral("ALTER TABLE compositions ADD COLUMN complete INTEGER;"));
}

} // namespace

const QString& LearningSchema::schemaText()
{
    // The literal starts with the line break after the raw-string opener.
    static const QString text = QString::fromUtf8(kSchemaText + 1);
    return text;
}

void LearningSchema::createSchema(SQLiteDatabase& db)
{
    db.exec(schemaText());
    // The platform clock on purpose: the creation time is a fact about the file, not the store's
    // injectable notion of "now".
    const double created = base::Clock::system().wallSeconds();
    db.run(QStringLiteral("INSERT OR IGNORE INTO meta(key, value) VALUES('created_at', ?)"),
           {SQLiteValue::text(base::text::shortestDoubleText(created, true))});
    db.run(QStringLiteral("INSERT OR IGNORE INTO meta(key, value) VALUES('install_id', ?)"),
           {SQLiteValue::text(base::io::newUuidText())});
}

bool LearningSchema::hasColumn(SQLiteDatabase& db, const QString& table, const QString& column)
{
    bool present = false;
    db.query(QStringLiteral("PRAGMA table_info(%1)").arg(table), {}, [&](sqlite3_stmt* row) {
        const auto name = SQLiteDatabase::columnText(row, 1);
        if (name && *name == column)
            present = true;
    });
    return present;
}

bool LearningSchema::migrateSchema(SQLiteDatabase& db, int target)
{
    std::int64_t version = 0;
    db.scalarInt(QStringLiteral("PRAGMA user_version"), {}, version);
    if (version > target) {
        base::Logger::warn(QStringLiteral("[LEARNING] Store schema %1 is newer than this build's %2 \u2014 read-only")
                               .arg(version)
                               .arg(target));
        return true;
    }
    while (version < target) {
        try {
            db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
            switch (version) {
            case 0: createSchema(db); break;
            case 1: stepFromVersion1(db); break;
            case 2: stepFromVersion2(db); break;
            default: throw LearningStoreError::missingMigrationStep(static_cast<int>(version));
            }
            ++version;
            db.exec(QStringLiteral("PRAGMA user_version = %1;").arg(version));
            db.exec(QStringLiteral("COMMIT;"));
        } catch (...) {
            rollbackQuietly(db);
            throw;
        }
    }
    return false;
}

} // namespace qb::core
