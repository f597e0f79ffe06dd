#pragma once

#include <juce_core/juce_core.h>

#include <optional>

struct sqlite3;

/** One row of the server queue as the sync thread reads it. */
struct QueueEntry
{
    int type = 0;
    juce::String change; ///< the action's XML text, or whatever another program stored
    juce::int64 id = 0;
};

/** The sync thread's view of server_queue.db: the front row of a level, its removal once
    worked, and the level's size. It never creates the file or the table; the writers do.
    Owned and used by the sync thread alone, so it has no lock. */
class CoreDiskQueueReader
{
public:
    CoreDiskQueueReader();
    ~CoreDiskQueueReader();

    /** Closes any open connection, then opens an existing file read-write; false (and closed)
        when the file is missing or cannot be opened. */
    bool open (const juce::File& file);
    void close();
    bool isOpen() const noexcept { return connection != nullptr; }

    /** The row of the level with the smallest id; empty when the level is empty, the reader is
        closed or the query cannot be prepared. */
    std::optional<QueueEntry> front (int priority);
    /** Deletes the worked entry by its id, so that a row another program removed or reordered
        meanwhile is never taken for it. */
    void popFront (const QueueEntry& worked);
    /** Rows at the level; 0 when closed or when the table is missing. */
    int getSize (int priority);

private:
    sqlite3* connection = nullptr;

    JUCE_DECLARE_NON_COPYABLE (CoreDiskQueueReader)
};
