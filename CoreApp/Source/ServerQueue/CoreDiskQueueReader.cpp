/*
 * Reads the priorityqueue table through one SQLite connection that open fills and close releases.
 * The intended cycle is front, work on the entry, then popFront with that same entry: front leaves
 * the row in the file, so work cut short is met again next time. Each query is a statement
 * prepared on the spot, and a closed reader answers as an empty queue would.
 */
#include "CoreDiskQueueReader.h"

#include "Logging/CoreLogger.h"
#include "ServerQueueFile.h"

#include <sqlite3.h>

CoreDiskQueueReader::CoreDiskQueueReader() = default;

CoreDiskQueueReader::~CoreDiskQueueReader()
{
    close();
}

bool CoreDiskQueueReader::open (const juce::File& file)
{
    // The old connection goes first, since overwriting the pointer below would leak it.
    close();
    juce::String error;
    connection = ServerQueueFile::open (file, false, error);
    if (connection == nullptr)
    {
        SV_CORE_LOG (warn, "CoreDiskQueueReader: failed to open " + file.getFullPathName() + " - " + error);
        return false;
    }
    SV_CORE_LOG (debug, "CoreDiskQueueReader: opened " + file.getFileName());
    return true;
}

void CoreDiskQueueReader::close()
{
    if (connection != nullptr)
        sqlite3_close (connection);
    connection = nullptr;
}

std::optional<QueueEntry> CoreDiskQueueReader::front (int priority)
{
    if (connection == nullptr)
        return {};

    ServerQueueFile::Statement query (connection,
                                      "SELECT type, change, id FROM priorityqueue WHERE priority = ? ORDER BY id "
                                      "ASC LIMIT 1");
    if (! query.isValid())
    {
        SV_CORE_LOG (warn, "CoreDiskQueueReader: prepare failed - " + ServerQueueFile::lastError (connection));
        return {};
    }

    sqlite3_bind_int (query.get(), 1, priority);
    if (sqlite3_step (query.get()) != SQLITE_ROW)
        return {};

    QueueEntry entry;
    entry.type = sqlite3_column_int (query.get(), 0);
    // The pointer is fetched before the length, as SQLite advises for a column read as bytes. NULL
    // and a zero-length value both give a null pointer, and change then stays empty.
    const auto* text = static_cast<const char*> (sqlite3_column_blob (query.get(), 1));
    const auto length = sqlite3_column_bytes (query.get(), 1);
    if (text != nullptr)
        entry.change = juce::String::fromUTF8 (text, length);
    entry.id = sqlite3_column_int64 (query.get(), 2);
    return entry;
}

void CoreDiskQueueReader::popFront (const QueueEntry& worked)
{
    if (connection == nullptr)
        return;

    ServerQueueFile::Statement remove (connection, "DELETE FROM priorityqueue WHERE id = ?");
    if (! remove.isValid())
    {
        SV_CORE_LOG (warn, "CoreDiskQueueReader: popFront prepare failed - " + ServerQueueFile::lastError (connection));
        return;
    }
    // Parameters count from 1, result columns from 0. If the row is already gone, the delete
    // matches nothing.
    sqlite3_bind_int64 (remove.get(), 1, worked.id);
    sqlite3_step (remove.get());
}

int CoreDiskQueueReader::getSize (int priority)
{
    if (connection == nullptr)
        return 0;

    ServerQueueFile::Statement count (connection, "SELECT count(*) FROM priorityqueue WHERE priority = ?");
    if (! count.isValid())
        return 0;
    sqlite3_bind_int (count.get(), 1, priority);
    // count(*) gives one row even for an empty level, so 0 is a counted value there.
    return sqlite3_step (count.get()) == SQLITE_ROW ? sqlite3_column_int (count.get(), 0) : 0;
}
