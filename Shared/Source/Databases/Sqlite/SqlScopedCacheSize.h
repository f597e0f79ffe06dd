#pragma once

#include <juce_core/juce_core.h>

class SqliteDB;
struct sqlite3;

/** For one long writer: while it lives, the calling thread's connection keeps at least this
    many KiB of pages in memory, and at the end it gets the limit it had back (SQLite then frees
    what lies above it). A writer whose transactions reach across a large index (random keys
    land on most of its pages) otherwise reads those pages back and spills its own changes to
    the log before each commit. A larger limit already set is left alone; an unopened database
    or a limit that cannot be read changes nothing.

    Make it on the writing thread, outside its transactions, and let it end there. */
class SqlScopedCacheSize
{
public:
    SqlScopedCacheSize (SqliteDB& database, int kibibytes);
    ~SqlScopedCacheSize();

    /** Whether the connection's limit was raised (and is put back at the end). */
    bool isRaised() const noexcept { return raised; }

private:
    sqlite3* connection = nullptr;
    juce::int64 previous = 0; // the limit as PRAGMA cache_size reported it
    bool raised = false;

    JUCE_DECLARE_NON_COPYABLE (SqlScopedCacheSize)
};
