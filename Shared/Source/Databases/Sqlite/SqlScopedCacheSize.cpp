/*
 * Raises the page cache limit of the calling thread's connection for a scope and puts the old
 * limit back at its end. The constructor reads the current limit, converts it to KiB and changes
 * it only when it is below the request; the destructor acts only if that change succeeded.
 */
#include "SqlScopedCacheSize.h"

#include "SqlConnection.h"
#include "SqliteDB.h"

#include <sqlite3.h>

#include <optional>

namespace
{
std::optional<juce::int64> readPragma (sqlite3* connection, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    std::optional<juce::int64> value;
    if (sqlite3_prepare_v2 (connection, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
        value = sqlite3_column_int64 (statement, 0);
    // Also runs when preparing failed: finalising a null statement does nothing.
    sqlite3_finalize (statement);
    return value;
}

bool setCacheSize (sqlite3* connection, juce::int64 value)
{
    const auto sql = "PRAGMA cache_size=" + juce::String (value);
    return sqlite3_exec (connection, sql.toRawUTF8(), nullptr, nullptr, nullptr) == SQLITE_OK;
}
} // namespace

SqlScopedCacheSize::SqlScopedCacheSize (SqliteDB& database, int kibibytes)
{
    if (database.getState() != SqliteDB::openFile || kibibytes <= 0)
        return;
    auto* handle = database.getConnection()->getHandle();
    if (handle == nullptr)
        return;

    // A positive limit counts pages, a negative one KiB.
    const auto cacheSize = readPragma (handle, "PRAGMA cache_size");
    const auto pageSize = readPragma (handle, "PRAGMA page_size");
    if (! cacheSize || ! pageSize || *pageSize <= 0)
        return;
    // Both forms are brought to KiB for the comparison: -2000 is 2000 KiB, and 500 pages of 4096
    // bytes are 500 * 4096 / 1024 = 2000 KiB as well.
    const auto currentKiB = *cacheSize < 0 ? -*cacheSize : *cacheSize * *pageSize / 1024;
    if (currentKiB >= kibibytes || ! setCacheSize (handle, -(juce::int64) kibibytes))
        return;

    connection = handle;
    // Kept with its sign, so the limit returns in the unit it was set in.
    previous = *cacheSize;
    raised = true;
}

SqlScopedCacheSize::~SqlScopedCacheSize()
{
    if (raised)
    {
        // Should the old limit not come back, the larger one stays: it costs memory, no data.
        [[maybe_unused]] const bool restored = setCacheSize (connection, previous);
    }
}
