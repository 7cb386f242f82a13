#pragma once
// Calls a hook before every SQL statement on a connection while the object lives (the crash
// tests' seam inside the migration bracket). An empty hook traces nothing.
#include "AutoCompleteCore/learning/SQLiteDatabase.h"

#include <functional>

struct sqlite3;

namespace qb::core {

class StatementTrace {
public:
    // `hook` must outlive the object.
    StatementTrace(SQLiteDatabase& db, const std::function<void()>& hook);
    ~StatementTrace();
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

private:
    sqlite3* m_handle;
};

} // namespace qb::core
