#pragma once
// The learning database's format (schema version 3) and the migrations that bring any older file
// up to it. A new, empty file is version 0; its first step creates the schema, so creation and
// migration are one mechanism. Every step runs in its own immediate transaction that also
// records the new "PRAGMA user_version", so a crash leaves the file at a whole version.
//
// Runs on the store queue during opening, before the store is handed out.
#include <QString>

namespace qb::core {

class SQLiteDatabase;

class LearningSchema {
public:
    LearningSchema() = delete;

    static constexpr int currentVersion = 3;

    // Every table, index, the full-text table and its triggers, all "IF NOT EXISTS", without the
    // two columns that later steps append (phrases.body_count, compositions.complete).
    static const QString& schemaText();

    // Creates the schema objects and seeds "created_at" and "install_id" in meta (INSERT OR IGNORE,
    // so a second run changes nothing). Runs inside the first migration step's transaction.
    // Throws the first SQLiteError.
    static void createSchema(SQLiteDatabase& db);

    // Brings the file to `target`, one transaction per step. Returns true, and writes nothing, when
    // the file is newer than `target`. Throws SQLiteError or LearningStoreError
    // (missingMigrationStep) after rolling the failing step back; earlier steps stay committed.
    static bool migrateSchema(SQLiteDatabase& db, int target);

    // True when `table` has a column named exactly `column` ("PRAGMA table_info").
    static bool hasColumn(SQLiteDatabase& db, const QString& table, const QString& column);
};

} // namespace qb::core
