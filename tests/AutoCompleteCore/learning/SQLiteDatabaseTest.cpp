#include "AutoCompleteCore/learning/SQLiteDatabase.h"

#include "LearningTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qb::core {
namespace {

using testing::intValue;

TEST(SQLiteDatabase, ExecRunAndScalarIntHandleRowsTheWayTheStoreRelies)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    // A PRAGMA that answers with a row still succeeds through exec.
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
    db.exec(QStringLiteral("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    // run steps through every row of a statement that returns several.
    EXPECT_NO_THROW(db.run(QStringLiteral("SELECT v FROM t")));

    std::int64_t value = 42;
    db.scalarInt(QStringLiteral("SELECT v FROM t WHERE v > 5"), {}, value);
    EXPECT_EQ(value, 42) << "no row leaves the variable unchanged";
    db.scalarInt(QStringLiteral("SELECT v FROM t ORDER BY v"), {}, value);
    EXPECT_EQ(value, 3) << "the last row wins";
}

TEST(SQLiteDatabase, BindsEveryValueKindAndTakesOutsideTextOnlyAsData)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    db.exec(QStringLiteral("CREATE TABLE t(v);"));
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    for (const SQLiteValue& v : {SQLiteValue::integer(-7), SQLiteValue::real(1.5), SQLiteValue::text(hostile),
                                 SQLiteValue::blob(QByteArray()), SQLiteValue::null()})
        db.run(QStringLiteral("INSERT INTO t(v) VALUES (?)"), {v});

    QStringList types;
    db.query(QStringLiteral("SELECT typeof(v), v FROM t ORDER BY rowid"), {}, [&](sqlite3_stmt* row) {
        types << *SQLiteDatabase::columnText(row, 0);
    });
    // An empty byte buffer is a zero-length blob, not NULL.
    EXPECT_EQ(types, (QStringList{"integer", "real", "text", "blob", "null"}));
    EXPECT_EQ(testing::textValue(db, QStringLiteral("SELECT v FROM t WHERE typeof(v) = 'text'")), hostile);
}

TEST(SQLiteDatabase, FailuresCarryKindCodeMessageAndSql)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    try {
        db.run(QString());
        FAIL() << "empty SQL must fail";
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e.kind, SQLiteError::Kind::prepare);
        EXPECT_EQ(e.code, 0);
    }

    db.exec(QStringLiteral("CREATE TABLE u(v UNIQUE); INSERT INTO u VALUES (1);"));
    const QString longSql = QStringLiteral("INSERT INTO u(v) VALUES (1) -- ") + QString(200, QLatin1Char('x'));
    try {
        db.run(longSql);
        FAIL() << "constraint must fail";
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e.kind, SQLiteError::Kind::step);
        EXPECT_EQ(e.code, SQLITE_CONSTRAINT);
        EXPECT_EQ(e.sql, longSql);
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("sqlite step failed (19): ")));
        EXPECT_TRUE(e.description().endsWith(QStringLiteral(" \u2014 ") + longSql.left(80)));
    }
    // The connection stays usable after a failed statement.
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM u")), 1);
}

TEST(SQLiteDatabase, ClosedConnectionAndFailedOpen)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    db.close();
    try {
        db.exec(QStringLiteral("SELECT 1;"));
        FAIL();
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e, (SQLiteError{SQLiteError::Kind::exec, 21, QStringLiteral("closed"), QStringLiteral("SELECT 1;")}));
    }
    try {
        db.run(QStringLiteral("SELECT 1"));
        FAIL();
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e, (SQLiteError{SQLiteError::Kind::prepare, 21, QStringLiteral("closed"), QStringLiteral("SELECT 1")}));
    }

    QTemporaryDir dir;
    try {
        SQLiteDatabase missing(dir.filePath(QStringLiteral("no/such/folder/db.sqlite")));
        FAIL();
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e.kind, SQLiteError::Kind::open);
        EXPECT_EQ(e.code, SQLITE_CANTOPEN);
        EXPECT_FALSE(e.description().contains(QStringLiteral(" \u2014 ")));
    }
}

TEST(SQLiteDatabase, RowCallbackErrorPropagatesAndStatementIsFinalised)
{
    SQLiteDatabase db(QStringLiteral(":memory:"));
    db.exec(QStringLiteral("CREATE TABLE t(v); INSERT INTO t VALUES (1);"));
    struct Stop {};
    EXPECT_THROW(db.query(QStringLiteral("SELECT v FROM t"), {}, [](sqlite3_stmt*) { throw Stop{}; }), Stop);
    // A leaked statement would keep the table busy for DROP.
    EXPECT_NO_THROW(db.exec(QStringLiteral("DROP TABLE t;")));
    EXPECT_EQ(sqlite3_next_stmt(db.handle(), nullptr), nullptr);
}

} // namespace
} // namespace qb::core
