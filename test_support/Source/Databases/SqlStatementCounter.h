#pragma once

#include "Databases/Sqlite/SqlConnection.h"

#include <sqlite3.h>

#include <atomic>

namespace svtest
{
/** Counts the statements SQLite starts on one connection (its statement trace), so a test or
    benchmark can show that some path runs no SQL at all. Use on the connection's own thread. */
class SqlStatementCounter
{
public:
    explicit SqlStatementCounter (SqlConnection& connection) : handle (connection.getHandle())
    {
        sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, &SqlStatementCounter::onStatement, this);
    }

    ~SqlStatementCounter() { sqlite3_trace_v2 (handle, 0, nullptr, nullptr); }

    int getCount() const noexcept { return count; }

private:
    static int onStatement (unsigned, void* context, void*, void*)
    {
        ++static_cast<SqlStatementCounter*> (context)->count;
        return 0;
    }

    sqlite3* handle;
    std::atomic<int> count{0};
};
} // namespace svtest
