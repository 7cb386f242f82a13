#include "AutoCompleteCore/learning/StorePruner.h"

#include "LearningTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

constexpr double kNow = 100'000'000;
constexpr double kDay = 86'400;

// Records every statement a connection runs.
struct StatementLog {
    explicit StatementLog(SQLiteDatabase& db)
        : handle(db.handle())
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT,
                         [](unsigned, void* self, void*, void* sql) {
                             static_cast<StatementLog*>(self)->statements << QString::fromUtf8(static_cast<const char*>(sql));
                             return 0;
                         },
                         this);
    }
    ~StatementLog() { sqlite3_trace_v2(handle, 0, nullptr, nullptr); }
    bool ran(const QString& prefix) const
    {
        return std::any_of(statements.begin(), statements.end(), [&](const QString& s) { return s.startsWith(prefix); });
    }
    sqlite3* handle;
    QStringList statements;
};

class StorePrunerTest : public ::testing::Test {
protected:
    void SetUp() override { LearningSchema::migrateSchema(db, 3); }
    void addEvent(double ts)
    {
        db.run(QStringLiteral("INSERT INTO events (ts, kind, session_id) VALUES (?, 'dismiss', 's')"), {SQLiteValue::real(ts)});
    }
    SQLiteDatabase db{QStringLiteral(":memory:")};
};

TEST_F(StorePrunerTest, AgeRulesAreStrictAndTombstonesStay)
{
    addEvent(kNow - StorePruner::eventMaxAge);
    addEvent(kNow - StorePruner::eventMaxAge - 1);
    db.run(QStringLiteral("INSERT INTO compositions (ts_start, ts_end, session_id, text) VALUES (0, ?, 's', 'old'), (0, ?, 's', 'new')"),
           {SQLiteValue::real(kNow - 366 * kDay), SQLiteValue::real(kNow - 364 * kDay)});
    insertPhrase(db, 1, QStringLiteral("stale"), QStringLiteral("stale"), QStringLiteral("phrase"), 2, kNow - 121 * kDay);
    insertPhrase(db, 2, QStringLiteral("kept"), QStringLiteral("kept"), QStringLiteral("phrase"), 3, kNow - 121 * kDay);
    insertPhrase(db, 3, QStringLiteral("tomb"), QStringLiteral("tomb"), QStringLiteral("phrase"), 0, kNow - 365 * kDay, true);
    insertPhrase(db, 4, QStringLiteral("recent"), QStringLiteral("recent"), QStringLiteral("phrase"), 1, kNow - 119 * kDay);

    StorePruner::prune(&db, std::nullopt, kNow);

    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT ts FROM events")), QStringList{QString::number(kNow - StorePruner::eventMaxAge, 'f', 1)});
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT text FROM compositions")), QStringList{"new"});
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM compositions_fts WHERE compositions_fts MATCH 'old'")), 0);
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT norm FROM phrases ORDER BY id")), (QStringList{"kept", "tomb", "recent"}));
    EXPECT_EQ(textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'last_prune_at'")), QStringLiteral("100000000.0"));

    StorePruner::prune(&db, std::nullopt, kNow + 0.5);
    EXPECT_EQ(textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'last_prune_at'")), QStringLiteral("100000000.5"));
}

TEST_F(StorePrunerTest, CapsKeepTheNewestEventsAndTheBestPhrases)
{
    db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50003) "
                           "INSERT INTO events (ts, kind, session_id) SELECT 99999000, 'dismiss', 's' FROM n;"));
    // 20,001 fresh phrases: counts 10 everywhere except two at 5 (the older of them goes).
    db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) "
                           "INSERT INTO phrases (id, norm, text, word_count, count, first_seen, last_seen) "
                           "SELECT i, 'p' || i, 'p', 1, CASE WHEN i IN (7, 9) THEN 5 ELSE 10 END, 99999000, "
                           "CASE WHEN i = 9 THEN 99998000 ELSE 99999000 END FROM n;"));
    insertPhrase(db, 30000, QStringLiteral("tomb"), QStringLiteral("tomb"), QStringLiteral("phrase"), 0, kNow, true);

    StorePruner::prune(&db, std::nullopt, kNow);

    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM events")), 50000);
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT min(id) FROM events")), 4);
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrases WHERE forgotten = 0")), 20000);
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrases WHERE id IN (7, 30000)")), 2);
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrases WHERE id = 9")), 0);
}

TEST_F(StorePrunerTest, InMemoryAndClosedStoresSkipFileWork)
{
    {
        StatementLog log(db);
        StorePruner::prune(&db, std::nullopt, kNow);
        EXPECT_FALSE(log.ran(QStringLiteral("PRAGMA wal_checkpoint")));
        EXPECT_FALSE(log.ran(QStringLiteral("VACUUM")));
    }
    StorePruner::prune(nullptr, std::nullopt, kNow);
    SQLiteDatabase closed(QStringLiteral(":memory:"));
    closed.close();
    EXPECT_NO_THROW(StorePruner::prune(&closed, QStringLiteral("/nonexistent"), kNow));
}

TEST(StorePrunerFile, CompactsOnlyAFileLargerThan64MiB)
{
    StoreFolder folder;
    SQLiteDatabase db(folder.path());
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
    LearningSchema::migrateSchema(db, 3);
    {
        StatementLog log(db);
        StorePruner::prune(&db, folder.path(), kNow);
        EXPECT_TRUE(log.ran(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        EXPECT_FALSE(log.ran(QStringLiteral("VACUUM")));
    }
    EXPECT_EQ(LearningStore::fileSize(folder.path() + "-wal"), 0);

    // 70,000,000 bytes of freed pages: the file stays large until it is compacted.
    db.exec(QStringLiteral("CREATE TABLE pad(b); INSERT INTO pad VALUES (zeroblob(70000000)); DROP TABLE pad;"));
    StatementLog log(db);
    StorePruner::prune(&db, folder.path(), kNow);
    EXPECT_TRUE(log.ran(QStringLiteral("VACUUM")));
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    EXPECT_LT(LearningStore::fileSize(folder.path()) + LearningStore::fileSize(folder.path() + "-wal"),
              StorePruner::compactionThreshold);
}

} // namespace
} // namespace qb::core
