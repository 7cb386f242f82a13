#pragma once
// Shared helpers of the learning tests: log capture, temporary store folders, raw SQL reads.
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/log/Logger.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

namespace qb::core::testing {

// Captures every log line written while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        base::Logger::setSinkForTesting(&sink);
    }
    ~LogCapture() { base::Logger::setSinkForTesting(nullptr); }

    QStringList all() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    // Lines whose message (after the "[LEVEL time] " prefix) contains `text`.
    QStringList containing(const QString& text) const { return all().filter(text); }
    bool has(const QString& levelTag, const QString& message) const
    {
        for (const QString& line : all()) {
            if (line.startsWith(levelTag) && line.endsWith(QStringLiteral("] ") + message))
                return true;
        }
        return false;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void sink(const QByteArray& utf8)
    {
        std::lock_guard lock(mutex());
        // One entry per message: the logger writes each message in one piece, which may hold line
        // breaks of its own.
        QString message = QString::fromUtf8(utf8);
        if (message.endsWith(QLatin1Char('\n')))
            message.chop(1);
        lines() << message;
    }
};

// A temporary folder holding "learning.sqlite".
struct StoreFolder {
    QTemporaryDir dir;
    QString path(const QString& name = QStringLiteral("learning.sqlite")) const { return dir.filePath(name); }
    QStringList names() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

inline std::int64_t intValue(SQLiteDatabase& db, const QString& sql)
{
    std::int64_t v = -999;
    db.scalarInt(sql, {}, v);
    return v;
}

inline std::optional<QString> textValue(SQLiteDatabase& db, const QString& sql)
{
    std::optional<QString> v;
    db.query(sql, {}, [&](sqlite3_stmt* row) { v = SQLiteDatabase::columnText(row, 0); });
    return v;
}

inline QStringList textColumn(SQLiteDatabase& db, const QString& sql)
{
    QStringList out;
    db.query(sql, {}, [&](sqlite3_stmt* row) {
        out << SQLiteDatabase::columnText(row, 0).value_or(QStringLiteral("<null>"));
    });
    return out;
}

inline std::shared_ptr<LearningStore> openStore(const QString& path, LearningStore::Options options = {})
{
    auto opened = LearningStore::open(path, [](const QString&) { return false; }, std::move(options));
    if (!opened) {
        ADD_FAILURE() << "open failed: " << LearningStore::failureText(opened.error()).toStdString();
        return nullptr;
    }
    return *opened;
}

} // namespace qb::core::testing

#include "AutoCompleteCore/learning/LearningSchema.h"

namespace qb::core::testing {

// A file as a version-1 build left it: the creation schema, no body_count, no complete column.
inline void makeVersion1File(SQLiteDatabase& db)
{
    db.exec(QStringLiteral("BEGIN;"));
    LearningSchema::createSchema(db);
    db.exec(QStringLiteral("PRAGMA user_version = 1; COMMIT;"));
}

inline void insertPhrase(SQLiteDatabase& db, std::int64_t id, const QString& norm, const QString& text,
                         const QString& kind = QStringLiteral("phrase"), std::int64_t count = 1, double lastSeen = 100,
                         bool forgotten = false)
{
    db.run(QStringLiteral("INSERT INTO phrases (id, norm, text, kind, word_count, count, first_seen, last_seen, "
                          "forgotten) VALUES (?, ?, ?, ?, 3, ?, ?, ?, ?)"),
           {SQLiteValue::integer(id), SQLiteValue::text(norm), SQLiteValue::text(text), SQLiteValue::text(kind),
            SQLiteValue::integer(count), SQLiteValue::real(lastSeen - 10), SQLiteValue::real(lastSeen),
            SQLiteValue::integer(forgotten ? 1 : 0)});
}

inline void insertScope(SQLiteDatabase& db, std::int64_t phraseID, const QString& bundle, std::int64_t count,
                        double lastSeen)
{
    db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen) VALUES (?, ?, ?, ?)"),
           {SQLiteValue::integer(phraseID), SQLiteValue::text(bundle), SQLiteValue::integer(count),
            SQLiteValue::real(lastSeen)});
}

} // namespace qb::core::testing
