#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class SqliteDB;

/** For one long writer on a file database: while it lives, the write-ahead log that the
    calling thread's commits grow is copied into the database by a thread of its own, instead of
    by the writer at the end of the commit that crossed the log's limit. The writer then spends
    its time on its own writes; the copying (reads of the log, writes and syncs of the file)
    runs beside it. Only when the log has grown to four times its limit does the writer wait for
    the copier and copy the rest itself, so that its next transaction starts the log afresh.

    Make it on the writing thread, outside its transactions, and let it end there. The thread's
    connection gets its own automatic checkpoints back at the end, with the limit it had, and a
    last copy runs before the destructor returns. A connection that had automatic checkpoints
    turned off, an in-memory database, or a second connection that cannot open: nothing changes
    and the writer checkpoints as before. */
class SqlBackgroundCheckpoints
{
public:
    explicit SqlBackgroundCheckpoints (SqliteDB& database);
    ~SqlBackgroundCheckpoints();

    /** Whether the copying runs on the thread of its own. */
    bool isActive() const noexcept;

    /** How many of the thread's checkpoints so far found pages of the log in the file. */
    int getCheckpointsRun() const noexcept;

private:
    struct Copier;
    std::unique_ptr<Copier> copier;

    JUCE_DECLARE_NON_COPYABLE (SqlBackgroundCheckpoints)
};
