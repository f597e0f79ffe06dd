/*
 * Opens connections to the queue database and wraps its prepared statements. Failures are reported
 * through return values: open gives null and an error text, while a statement that could not be
 * prepared answers false from isValid, which callers check before using it.
 */
#include "ServerQueueFile.h"

#include "Databases/Sqlite/SqliteDB.h"

#include <sqlite3.h>

namespace ServerQueueFile
{
const char* const schema = "CREATE TABLE IF NOT EXISTS priorityqueue (  type INT,  change TEXT,  priority INT,  id "
                           "INTEGER PRIMARY KEY); CREATE INDEX IF NOT EXISTS priorityqueue_priority ON priorityqueue "
                           "(priority);";

sqlite3* open (const juce::File& file, bool create, juce::String& error)
{
    SqliteDB::configureSqlite();
    if (create)
        SqliteDB::prepareFileForOwner (file);
    sqlite3* connection = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // SQLite usually hands out a connection even when opening fails, so its message is read first
    // and the handle then closed. A null handle means SQLite had no memory for one, and closing
    // null does nothing.
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &connection, flags, nullptr) != SQLITE_OK)
    {
        error = connection != nullptr ? lastError (connection) : juce::String ("out of memory");
        sqlite3_close (connection);
        return nullptr;
    }
    sqlite3_busy_timeout (connection, busyTimeoutMs);
    return connection;
}

juce::String lastError (sqlite3* connection)
{
    return juce::String::fromUTF8 (sqlite3_errmsg (connection));
}

Statement::Statement (sqlite3* connection, const char* sql)
{
    if (sqlite3_prepare_v2 (connection, sql, -1, &statement, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (statement);
        // A null handle marks the statement invalid and makes the destructor's finalize a harmless
        // call.
        statement = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize (statement);
}
} // namespace ServerQueueFile
