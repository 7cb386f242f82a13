#include "AutoCompleteCore/learning/StatementTrace.h"

#include <sqlite3.h>

namespace qb::core {

namespace {

int traceStatement(unsigned, void* context, void*, void*)
{
    const auto* hook = static_cast<const std::function<void()>*>(context);
    (*hook)();
    return 0;
}

} // namespace

StatementTrace::StatementTrace(SQLiteDatabase& db, const std::function<void()>& hook)
    : m_handle(hook ? db.handle() : nullptr)
{
    if (m_handle)
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &traceStatement, const_cast<std::function<void()>*>(&hook));
}

StatementTrace::~StatementTrace()
{
    if (m_handle)
        sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
}

} // namespace qb::core
