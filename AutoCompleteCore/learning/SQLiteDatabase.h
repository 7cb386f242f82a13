#pragma once
// The learning store's thin layer over SQLite's C interface: one connection, one bind value type
// and one error type. No statement cache, no transaction object, no row mapping: every operation
// prepares, runs and finalises its own statement, and the store issues "BEGIN IMMEDIATE;",
// "COMMIT;" and "ROLLBACK;" itself.
//
// Failures are thrown as SQLiteError values; the store catches them where they become state.
// Outside text reaches SQL only through bound parameters (SQLiteValue), never by splicing.
//
// Thread: a connection is used from one sequence at a time (the store queue); it carries no lock
// of its own although SQLite runs in serialized mode.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qb::core {

// A value bound to one statement parameter. Dates are bound as real seconds since 1970, Booleans
// and counters as integers, absent optionals as null.
class SQLiteValue {
public:
    enum class Kind { integer, real, text, blob, null };

    static SQLiteValue integer(std::int64_t v) { return SQLiteValue(Payload(std::in_place_index<0>, v)); }
    static SQLiteValue real(double v) { return SQLiteValue(Payload(std::in_place_index<1>, v)); }
    static SQLiteValue text(const QString& v) { return SQLiteValue(Payload(std::in_place_index<2>, v)); }
    static SQLiteValue blob(const QByteArray& v) { return SQLiteValue(Payload(std::in_place_index<3>, v)); }
    static SQLiteValue null() { return SQLiteValue(Payload(std::in_place_index<4>, std::monostate{})); }

    Kind kind() const { return static_cast<Kind>(m_payload.index()); }
    std::int64_t asInteger() const { return std::get<0>(m_payload); }
    double asReal() const { return std::get<1>(m_payload); }
    const QString& asText() const { return std::get<2>(m_payload); }
    const QByteArray& asBlob() const { return std::get<3>(m_payload); }

    friend bool operator==(const SQLiteValue&, const SQLiteValue&) = default;

private:
    using Payload = std::variant<std::int64_t, double, QString, QByteArray, std::monostate>;
    explicit SQLiteValue(Payload p) : m_payload(std::move(p)) {}
    Payload m_payload;
};

// One failed SQLite call. `code` is SQLite's primary result code as the failing call returned it;
// 11 (corrupt) and 26 (not a database) mark a damaged file, 21 with message "closed" an operation
// on a closed connection. `sql` is the full text of the call (empty for `open`).
struct SQLiteError {
    enum class Kind { open, prepare, step, exec };

    Kind kind = Kind::exec;
    int code = 0;
    QString message;
    QString sql;

    static constexpr int corruptCode = 11;
    static constexpr int notADatabaseCode = 26;
    static constexpr int misuseCode = 21;
    static constexpr int readOnlyCode = 8; // "attempt to write a readonly database\"
    bool marksDamagedFile() const { return code == corruptCode || code == notADatabaseCode; }

    // "sqlite step failed (11): database disk image is malformed — SELECT ..." with the first 80
    // user-perceived characters of the SQL; `open` has no SQL part.
    QString description() const;

    friend bool operator==(const SQLiteError&, const SQLiteError&) = default;
};

class SQLiteDatabase {
public:
    // Called once per result row with the statement positioned on it; the callback reads its
    // columns with the sqlite3_column_* functions. An exception it throws propagates unchanged
    // after the statement has been finalised.
    using RowCallback = std::function<void(sqlite3_stmt*)>;

    // Opens a connection (read-write and create, or read-only; serialized mode) with a 2000 ms busy
    // timeout. Throws SQLiteError of kind open; a failed open leaves no connection behind.
    SQLiteDatabase(const QString& path, bool readOnly = false);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Present while the connection is open.
    sqlite3* handle() const { return m_handle; }
    const QString& path() const { return m_path; }
    bool isOpen() const { return m_handle != nullptr; }
    // Whether the connection can only read: asked read-write, SQLite still opens a file it may not
    // write, read-only, without failing.
    bool isReadOnly() const;

    // Closes with sqlite3_close_v2 and clears the handle; later operations fail as "closed".
    // Safe to call twice.
    void close();

    // One or more statements without parameters; result rows are ignored.
    void exec(const QString& sql);
    // One statement with positional parameters; result rows are stepped through and ignored.
    void run(const QString& sql, const std::vector<SQLiteValue>& parameters = {});
    // One statement; `onRow` is called for each result row in SQLite's order.
    void query(const QString& sql, const std::vector<SQLiteValue>& parameters, const RowCallback& onRow);
    // Stores column 0 of every row into `value`: afterwards it holds the last row's value, or its
    // initial value when there was no row.
    void scalarInt(const QString& sql, const std::vector<SQLiteValue>& parameters, std::int64_t& value);

    // Binds one parameter (1-based index). The bind call's result is not examined.
    static void bind(const SQLiteValue& value, int index, sqlite3_stmt* statement);

    // Column readers following the store's conventions: NULL text reads as absent.
    static bool columnIsNull(sqlite3_stmt* statement, int column);
    static std::optional<QString> columnText(sqlite3_stmt* statement, int column);

private:
    void runStatement(const QString& sql, const std::vector<SQLiteValue>& parameters, const RowCallback& onRow);
    QString errorMessage() const;

    sqlite3* m_handle = nullptr;
    QString m_path;
};

} // namespace qb::core
