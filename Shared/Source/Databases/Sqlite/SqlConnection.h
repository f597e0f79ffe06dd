#pragma once

#include "SqlLockTimings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

struct sqlite3;
class SqliteDB;
class SqlStatement;
class SqlStatementCache;

/** One SQLite connection and everything that belongs to it: its statement cache, its busy
    handler, its write-lock timings and a ring of its last 100 events for error traces.
    Created and owned only by SqliteDB; used by the one thread it was made for (and by
    threads holding the message-manager lock, for the message thread's connection).

    The owner closes the handle with sqlite3_close_v2 before deleting the object; deleting it
    then finalises the cached statements, after which SQLite releases the connection. */
class SqlConnection
{
public:
    /** @param handle may be null: statements on such a connection fail and report
        @param sharedByThreads the one connection of an in-memory database; it keeps no
               lock timings, which belong to a single thread */
    SqlConnection (sqlite3* handle, const SqliteDB& owner, const juce::String& dbUri, const juce::String& threadName,
                   bool sharedByThreads = false);
    ~SqlConnection();

    sqlite3* getHandle() const noexcept { return handle; }
    const SqliteDB& getDatabase() const noexcept { return database; }

    /** 'local.db - Message Thread': the file name of the database and the thread's name. */
    juce::String getShortName() const;

    /** Statements of the calling thread on this connection, prepared once per SQL text. */
    SqlStatement* getStatement (const juce::String& sql);
    int getNumCachedStatements() const;

    /** Whether the owner hands out one connection per thread (a file database). */
    bool isDbMutliConnectionCapable() const;

    SqlLockTimings& getLockTimings() noexcept { return lockTimings; }

    //==============================================================================
    /** Busy handling: waits with exponential back-off for up to timeoutMs (5 s when the
        thread is asked to exit). */
    void installBusyHandler (int timeoutMs);
    void setBusyTimeoutMs (int timeoutMs) noexcept { busyTimeoutMs = timeoutMs; }
    int getBusyTimeoutMs() const noexcept { return busyTimeoutMs; }
    static int busyHandlerCallback (void* connection, int count);
    /** @returns 1 to retry, 0 to give up */
    int handleBusy (int count);

    /** True when the calling framework thread or thread-pool job has been asked to exit. */
    static bool isCurrentThreadAskedToExit();

    //==============================================================================
    /** Transaction bookkeeping, kept by SqliteDB::beginTransaction and endTransaction. */
    bool isInTransaction() const noexcept { return inTransaction; }
    void setInTransaction (bool isOpen) noexcept { inTransaction = isOpen; }
    /** SQLite's message for the last transaction end that failed; empty after a clean one. */
    void setLastTransactionEndError (const juce::String& message);
    juce::String getLastTransactionEndError() const;
    /** A write transaction took SQLite's write lock: starts the hold measurement. */
    void noteWriteLockTaken();
    /** Counts a statement run for the hold report of the current transaction. */
    void noteStatementStarted() noexcept { ++statementsInTransaction; }

    //==============================================================================
    /** Diagnostics: the event ring (recorded only with debug logging on) and its trace. */
    bool isDebugLogging() const noexcept { return debugLogging; }
    void addToHistory (const juce::String& event);
    void writeConnectionHistoryToLog (const juce::String& reason) const;
    /** The oldest first, always 100 entries, empty ones as empty texts. */
    juce::StringArray getHistory() const;
    /** A WARNING for the first 10 long lock waits of the process; later ones are dropped. */
    void logLockWait (const juce::String& message, const juce::String& detail, double waitedMs) const;
    /** Lock-wait reports so far in this process, raised or dropped. */
    static int getLockWaitReportCount() noexcept;
    /** Reports the end of a write transaction to the lock timings and, for long holds, to
        the structured log. */
    void writeLockReleased();

    /** Databases whose path ends in this are benchmark scratch files: no timing lines and no
        lock warnings. */
    static constexpr const char* temporaryBenchmarkSuffix = ".svtemp";
    bool isTemporaryBenchmarkDatabase() const;

private:
    static constexpr int historySize = 100;

    sqlite3* const handle;
    std::atomic<bool> inTransaction{false};
    SqlLockTimings lockTimings;
    juce::CriticalSection historyLock;
    const bool debugLogging;
    const SqliteDB& database;
    std::array<juce::String, historySize> history;
    juce::String lastTransactionEndError; // guarded by historyLock
    int historyIndex = 0;
    const juce::String dbUri;
    const juce::String threadName;
    std::unique_ptr<SqlStatementCache> statementCache;
    std::atomic<int> busyTimeoutMs{60000};
    double busyWaitStartMs = 0.0;
    bool stillWaitingReported = false;
    bool gaveUpForExit = false;
    double writeLockStartMs = 0.0;
    std::atomic<int> statementsInTransaction{0};

    JUCE_DECLARE_NON_COPYABLE (SqlConnection)
};
