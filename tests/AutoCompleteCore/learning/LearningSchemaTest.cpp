#include "AutoCompleteCore/learning/LearningSchema.h"
#include "AutoCompleteCore/learning/LearningStoreError.h"

#include "LearningTestSupport.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

QStringList objects(SQLiteDatabase& db, const QString& type)
{
    return textColumn(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = '%1' AND name NOT LIKE "
                                         "'sqlite_%' AND name NOT LIKE 'compositions_fts_%' ORDER BY name")
                              .arg(type));
}

TEST(LearningSchema, SchemaTextIsTheStoredFormat)
{
    EXPECT_EQ(LearningSchema::schemaText().toUtf8().size(), 3152);
    EXPECT_TRUE(LearningSchema::schemaText().startsWith(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (\n    key")));
    EXPECT_TRUE(LearningSchema::schemaText().endsWith(QStringLiteral("    forgotten INTEGER NOT NULL DEFAULT 0\n);")));
}

TEST(LearningSchema, NewFileMigratesToVersion3WithEveryObject)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    EXPECT_FALSE(LearningSchema::migrateSchema(db, 3));
    EXPECT_EQ(intValue(db, QStringLiteral("PRAGMA user_version")), 3);
    EXPECT_EQ(objects(db, QStringLiteral("table")),
              (QStringList{"compositions", "compositions_fts", "events", "lexicon", "meta", "phrase_scopes", "phrases"}));
    EXPECT_EQ(objects(db, QStringLiteral("index")).size(), 7);
    EXPECT_EQ(objects(db, QStringLiteral("trigger")), (QStringList{"compositions_ad", "compositions_ai"}));
    EXPECT_TRUE(LearningSchema::hasColumn(db, QStringLiteral("phrases"), QStringLiteral("body_count")));
    EXPECT_TRUE(LearningSchema::hasColumn(db, QStringLiteral("compositions"), QStringLiteral("complete")));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT key FROM meta ORDER BY key")),
              (QStringList{"created_at", "install_id"}));

    const QString installID = *textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'install_id'"));
    EXPECT_EQ(installID.size(), 36);
    for (int hyphen : {8, 13, 18, 23})
        EXPECT_EQ(installID[hyphen], QLatin1Char('-'));
    EXPECT_EQ(installID, installID.toUpper());
    const QString createdAt = *textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'created_at'"));
    EXPECT_TRUE(createdAt.contains(QLatin1Char('.')) && !createdAt.contains(QLatin1Char('e'))) << createdAt.toStdString();

    // Creating again changes nothing and keeps the creation keys.
    LearningSchema::createSchema(db);
    EXPECT_EQ(textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'install_id'")), installID);
    EXPECT_EQ(textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'created_at'")), createdAt);
    EXPECT_FALSE(LearningSchema::migrateSchema(db, 3));
}

TEST(LearningSchema, FullTextIndexCascadeAndUniqueKeys)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    LearningSchema::migrateSchema(db, 3);
    db.exec(QStringLiteral("PRAGMA foreign_keys=ON;"));

    db.run(QStringLiteral("INSERT INTO compositions (id, ts_start, ts_end, session_id, text) VALUES (1, 0, 0, 's', ?)"),
           {SQLiteValue::text(QStringLiteral("Meeting at the CAF\u00c9 tomorrow"))});
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM compositions_fts WHERE compositions_fts MATCH 'cafe'")), 1);
    db.exec(QStringLiteral("DELETE FROM compositions WHERE id = 1;"));
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM compositions_fts WHERE compositions_fts MATCH 'cafe'")), 0);

    insertPhrase(db, 1, QStringLiteral("see you soon"), QStringLiteral("See you soon"));
    insertScope(db, 1, QStringLiteral("com.example.mail"), 2, 100);
    EXPECT_THROW(insertPhrase(db, 2, QStringLiteral("see you soon"), QStringLiteral("see you soon")), SQLiteError);
    db.exec(QStringLiteral("DELETE FROM phrases WHERE id = 1;"));
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrase_scopes")), 0);
}

TEST(LearningSchema, Version1FileLosesLiveRetiredKindsAndGainsColumns)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    makeVersion1File(db);
    db.exec(QStringLiteral("PRAGMA foreign_keys=ON;"));
    insertPhrase(db, 1, QStringLiteral("hi anna there"), QStringLiteral("Hi Anna there"), QStringLiteral("greeting"));
    insertPhrase(db, 2, QStringLiteral("best regards tom"), QStringLiteral("Best regards Tom"), QStringLiteral("signoff"));
    insertPhrase(db, 3, QStringLiteral("kind regards anna"), QStringLiteral("Kind regards Anna"), QStringLiteral("signoff"),
                 1, 100, true);
    insertPhrase(db, 4, QStringLiteral("see you soon"), QStringLiteral("See you soon"));
    insertScope(db, 1, QStringLiteral("com.example.mail"), 1, 100);
    insertScope(db, 4, QStringLiteral("com.example.mail"), 1, 100);

    EXPECT_FALSE(LearningSchema::migrateSchema(db, 3));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT kind || ':' || body_count FROM phrases ORDER BY id")),
              (QStringList{"signoff:0", "phrase:0"}));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT phrase_id FROM phrase_scopes")), QStringList{"4"});
    EXPECT_EQ(intValue(db, QStringLiteral("PRAGMA user_version")), 3);

    // A version-1 file that already has body_count is not altered again (a second ALTER would fail).
    SQLiteDatabase again(QStringLiteral(":memory:"));
    makeVersion1File(again);
    again.exec(QStringLiteral("ALTER TABLE phrases ADD COLUMN body_count INTEGER NOT NULL DEFAULT 0;"));
    EXPECT_FALSE(LearningSchema::migrateSchema(again, 3));
    EXPECT_EQ(intValue(again, QStringLiteral("PRAGMA user_version")), 3);
}

TEST(LearningSchema, FailedStepRollsBackAndKeepsEarlierSteps)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    makeVersion1File(db);
    // A view in place of the compositions table makes the step from version 2 fail.
    db.exec(QStringLiteral("DROP TRIGGER compositions_ai; DROP TRIGGER compositions_ad; DROP TABLE compositions_fts;"
                           "DROP TABLE compositions; CREATE VIEW compositions AS SELECT 1 AS id;"));
    EXPECT_THROW(LearningSchema::migrateSchema(db, 3), SQLiteError);
    EXPECT_EQ(intValue(db, QStringLiteral("PRAGMA user_version")), 2);
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle())) << "no transaction is left open";
}

TEST(LearningSchema, NewerAndUnknownVersions)
{
    testing::LogCapture log;
    SQLiteDatabase newer(QStringLiteral(":memory:"));
    newer.exec(QStringLiteral("PRAGMA user_version = 4;"));
    EXPECT_TRUE(LearningSchema::migrateSchema(newer, 3));
    EXPECT_TRUE(log.has(QStringLiteral("[WARN "), QStringLiteral("[LEARNING] Store schema 4 is newer than this build's 3 \u2014 read-only")));
    EXPECT_TRUE(objects(newer, QStringLiteral("table")).isEmpty());

    SQLiteDatabase negative(QStringLiteral(":memory:"));
    negative.exec(QStringLiteral("PRAGMA user_version = -1;"));
    try {
        LearningSchema::migrateSchema(negative, 3);
        FAIL();
    } catch (const LearningStoreError& e) {
        EXPECT_EQ(e, LearningStoreError::missingMigrationStep(-1));
    }
    EXPECT_EQ(intValue(negative, QStringLiteral("PRAGMA user_version")), -1);
    EXPECT_EQ(LearningStoreError::missingMigrationStep(7).description(), QStringLiteral("no migration step from schema version 7"));
    EXPECT_EQ(LearningStoreError::storeHeldByAnotherProcess().description(),
              QStringLiteral("another copy of QuillBolt has the store open"));
}

} // namespace
} // namespace qb::core
