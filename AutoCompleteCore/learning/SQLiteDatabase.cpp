#include "AutoCompleteCore/learning/SQLiteDatabase.h"

#include "Base/text/Graphemes.h"

#include <sqlite3.h>

namespace qb::core {

namespace {

constexpr int kBusyTimeoutMs = 2000;
constexpr qsizetype kSqlPreviewLength = 80;

const char* kindWord(SQLiteError::Kind kind)
{
    switch (kind) {
    case SQLiteError::Kind::open: return "open";
    case SQLiteError::Kind::prepare: return "prepare";
    case SQLiteError::Kind::step: return "step";
    case SQLiteError::Kind::exec: return "exec";
    }
    return "exec";
}

// Finalises a prepared statement on every path out of a call.
struct StatementGuard {
    sqlite3_stmt* statement = nullptr;
    ~StatementGuard()
    {
        if (statement)
            sqlite3_finalize(statement);
    }
};

} // namespace

QString SQLiteError::description() const
{
    QString text = QStringLiteral("sqlite %1 failed (%2): %3")
                       .arg(QLatin1String(kindWord(kind)))
                       .arg(code)
                       .arg(message);
    if (kind != Kind::open)
        text += QStringLiteral(" \u2014 ") + base::text::graphemePrefix(sql, kSqlPreviewLength);
    return text;
}

SQLiteDatabase::SQLiteDatabase(const QString& path, bool readOnly)
    : m_path(path)
{
    const int flags = readOnly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX)
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (!db)
        throw SQLiteError{SQLiteError::Kind::open, rc, QStringLiteral("no handle"), {}};
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw SQLiteError{SQLiteError::Kind::open, rc, message, {}};
    }
    m_handle = db;
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
}

SQLiteDatabase::~SQLiteDatabase()
{
    close();
}

bool SQLiteDatabase::isReadOnly() const
{
    return m_handle && sqlite3_db_readonly(m_handle, "main") == 1;
}

void SQLiteDatabase::close()
{
    if (m_handle) {
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
    }
}

QString SQLiteDatabase::errorMessage() const
{
    return m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QStringLiteral("closed");
}

void SQLiteDatabase::exec(const QString& sql)
{
    if (!m_handle)
        throw SQLiteError{SQLiteError::Kind::exec, SQLITE_MISUSE, QStringLiteral("closed"), sql};
    char* rawMessage = nullptr;
    const int rc = sqlite3_exec(m_handle, sql.toUtf8().constData(), nullptr, nullptr, &rawMessage);
    if (rc == SQLITE_OK)
        return;
    QString message;
    if (rawMessage) {
        message = QString::fromUtf8(rawMessage);
        sqlite3_free(rawMessage);
    } else {
        message = errorMessage();
    }
    throw SQLiteError{SQLiteError::Kind::exec, rc, message, sql};
}

void SQLiteDatabase::run(const QString& sql, const std::vector<SQLiteValue>& parameters)
{
    runStatement(sql, parameters, nullptr);
}

void SQLiteDatabase::query(const QString& sql, const std::vector<SQLiteValue>& parameters,
                           const RowCallback& onRow)
{
    runStatement(sql, parameters, onRow);
}

void SQLiteDatabase::scalarInt(const QString& sql, const std::vector<SQLiteValue>& parameters,
                               std::int64_t& value)
{
    runStatement(sql, parameters, [&value](sqlite3_stmt* statement) {
        value = sqlite3_column_int64(statement, 0);
    });
}

void SQLiteDatabase::runStatement(const QString& sql, const std::vector<SQLiteValue>& parameters,
                                  const RowCallback& onRow)
{
    if (!m_handle)
        throw SQLiteError{SQLiteError::Kind::prepare, SQLITE_MISUSE, QStringLiteral("closed"), sql};
    StatementGuard guard;
    const int prepared = sqlite3_prepare_v2(m_handle, sql.toUtf8().constData(), -1, &guard.statement, nullptr);
    // Empty or comment-only SQL prepares "successfully" without a statement; that is an error here.
    if (prepared != SQLITE_OK || !guard.statement)
        throw SQLiteError{SQLiteError::Kind::prepare, prepared, errorMessage(), sql};
    for (std::size_t i = 0; i < parameters.size(); ++i)
        bind(parameters[i], static_cast<int>(i + 1), guard.statement);
    for (;;) {
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_ROW) {
            if (onRow)
                onRow(guard.statement);
            continue;
        }
        if (rc == SQLITE_DONE)
            return;
        const QString message = errorMessage();
        sqlite3_finalize(guard.statement);
        guard.statement = nullptr;
        throw SQLiteError{SQLiteError::Kind::step, rc, message, sql};
    }
}

void SQLiteDatabase::bind(const SQLiteValue& value, int index, sqlite3_stmt* statement)
{
    switch (value.kind()) {
    case SQLiteValue::Kind::integer:
        sqlite3_bind_int64(statement, index, value.asInteger());
        break;
    case SQLiteValue::Kind::real:
        sqlite3_bind_double(statement, index, value.asReal());
        break;
    case SQLiteValue::Kind::text:
        sqlite3_bind_text(statement, index, value.asText().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        break;
    case SQLiteValue::Kind::blob: {
        // A valid pointer with count 0 stores a zero-length blob; a null pointer would store NULL.
        static const char empty = 0;
        const QByteArray& bytes = value.asBlob();
        const void* data = bytes.isEmpty() ? static_cast<const void*>(&empty) : bytes.constData();
        sqlite3_bind_blob(statement, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case SQLiteValue::Kind::null:
        sqlite3_bind_null(statement, index);
        break;
    }
}

bool SQLiteDatabase::columnIsNull(sqlite3_stmt* statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::optional<QString> SQLiteDatabase::columnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(text),
                             sqlite3_column_bytes(statement, column));
}

} // namespace qb::core
