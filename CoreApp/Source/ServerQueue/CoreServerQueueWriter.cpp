/*
 * Stores server actions as rows of the queue file and keeps in memory those that could not be
 * stored. enqueue turns an action into a row and tries the held rows first, then the new one; what
 * fails stays in held for the retry thread, the next enqueue or the destructor's last attempt. One
 * lock guards the connection, the held rows and the creation of the retry thread, and the methods
 * ending in Locked expect it to be taken. The processor is woken after the lock is released.
 */
#include "CoreServerQueueWriter.h"

#include "ServerQueueFile.h"
#include "SyncProcessorControl.h"
#include "Logging/CoreLogger.h"
#include "ServerQueue/ServerQueueAction.h"

#include <sqlite3.h>

/** Stores held rows every few seconds. Started the first time a row is held and kept until
    the writer goes, so a row held just as an earlier batch landed is never left waiting. */
class CoreServerQueueWriter::RetryThread : public juce::Thread
{
public:
    explicit RetryThread (CoreServerQueueWriter& w) : juce::Thread ("sv queue retry"), writer (w) {}
    ~RetryThread() override { stopThread (10000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            // stopThread ends this wait early, and the check after it then skips the retry.
            wait (retryIntervalMs);
            if (! threadShouldExit() && writer.getNumHeldRows() > 0)
                writer.retryHeldRows();
        }
    }

private:
    CoreServerQueueWriter& writer;
};

CoreServerQueueWriter::CoreServerQueueWriter (const juce::File& queueFile, SyncProcessorControl& syncProcessor)
    : file (queueFile), processor (syncProcessor)
{
}

CoreServerQueueWriter::~CoreServerQueueWriter()
{
    // The thread is stopped before the lock is taken, because a retry under way needs that lock to
    // finish; holding it here would stall both.
    if (retryThread != nullptr)
        retryThread->stopThread (10000);
    retryThread.reset();

    const juce::ScopedLock sl (lock);
    bool storedAny = false;
    if (! flushHeldLocked (storedAny))
        SV_CORE_LOG (error, "CoreServerQueueWriter: " + juce::String ((int) held.size()) +
                                " queued server changes could not be stored and are lost");
    if (connection != nullptr)
        sqlite3_close (connection);
    connection = nullptr;
}

// The connection is kept only once the schema has run, so after a failure the next call starts
// from scratch.
bool CoreServerQueueWriter::ensureOpen()
{
    if (connection != nullptr)
        return true;

    // A failed creation shows in the open below.
    file.getParentDirectory().createDirectory();

    juce::String error;
    connection = ServerQueueFile::open (file, true, error);
    if (connection == nullptr)
    {
        SV_CORE_LOG (warn, "CoreServerQueueWriter: failed to open " + file.getFullPathName() + " - " + error);
        return false;
    }

    char* message = nullptr;
    if (sqlite3_exec (connection, ServerQueueFile::schema, nullptr, nullptr, &message) != SQLITE_OK)
    {
        SV_CORE_LOG (warn, "CoreServerQueueWriter: schema create failed - " +
                               juce::String::fromUTF8 (message != nullptr ? message : "unknown error"));
        sqlite3_free (message);
        sqlite3_close (connection);
        connection = nullptr;
        return false;
    }

    SV_CORE_LOG (debug, "CoreServerQueueWriter: opened " + file.getFileName());
    return true;
}

// notStoredNoWake means the insert was never run, insertFailed that it ran and failed; enqueue
// wakes the processor in the second case but not in the first.
CoreServerQueueWriter::StoreResult CoreServerQueueWriter::storeLocked (const Row& row)
{
    if (! ensureOpen())
        return StoreResult::notStoredNoWake;

    ServerQueueFile::Statement insert (connection,
                                       "INSERT INTO priorityqueue (type, change, priority) VALUES (?, ?, ?)");
    if (! insert.isValid())
    {
        SV_CORE_LOG (warn, "CoreServerQueueWriter: prepare failed - " + ServerQueueFile::lastError (connection));
        return StoreResult::notStoredNoWake;
    }

    sqlite3_bind_int (insert.get(), 1, row.type);
    // With -1 SQLite reads up to the terminating zero, and SQLITE_TRANSIENT makes it take its own
    // copy of the text.
    sqlite3_bind_text (insert.get(), 2, row.xml.toRawUTF8(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int (insert.get(), 3, row.priority);
    if (sqlite3_step (insert.get()) != SQLITE_DONE)
    {
        SV_CORE_LOG (warn, "CoreServerQueueWriter: insert failed - " + ServerQueueFile::lastError (connection));
        return StoreResult::insertFailed;
    }
    return StoreResult::stored;
}

// A row leaves held only after it is stored, so a failure keeps it and those behind it in order.
// storedAny is only ever set to true here; callers start it as false.
bool CoreServerQueueWriter::flushHeldLocked (bool& storedAny)
{
    while (! held.empty())
    {
        if (storeLocked (held.front()) != StoreResult::stored)
            return false;
        held.pop_front();
        storedAny = true;
    }
    return true;
}

void CoreServerQueueWriter::enqueue (ServerQueueAction* action)
{
    if (action == nullptr)
        return;

    // Takes ownership, so the action is deleted on return. The row is built before locking, which
    // keeps the serialising out of the lock.
    const std::unique_ptr<ServerQueueAction> owned (action);
    Row row;
    row.type = owned->getTypeId();
    row.priority = owned->getQueuePriority();
    row.xml = owned->serialize().toXmlString();

    bool wake = false;
    bool nowHeld = false;
    {
        const juce::ScopedLock sl (lock);
        bool storedAny = false;
        // Rows keep their enqueue order: nothing new goes in while older rows wait.
        if (flushHeldLocked (storedAny))
        {
            const auto result = storeLocked (row);
            wake = result != StoreResult::notStoredNoWake;
            if (result != StoreResult::stored)
                held.push_back (row);
        }
        else
        {
            held.push_back (row);
        }
        // Rows stored by the flush need a wake-up even when the new one has to wait: with two
        // held, one stored and the other refused, the new row is held behind the refused one and
        // wake is true.
        wake = wake || storedAny;
        nowHeld = ! held.empty();
        if (nowHeld)
            SV_CORE_LOG (warn, "CoreServerQueueWriter: holding " + juce::String ((int) held.size()) +
                                   " server changes in memory until the queue file can be written");
    }

    if (nowHeld)
        startRetryThreadIfNeeded();
    if (wake)
        processor.wakeUp();
}

int CoreServerQueueWriter::getNumHeldRows() const
{
    const juce::ScopedLock sl (lock);
    return (int) held.size();
}

// Also true when nothing was held; the processor is woken only if a row reached the file.
bool CoreServerQueueWriter::retryHeldRows()
{
    bool storedAny = false;
    bool allStored = false;
    {
        const juce::ScopedLock sl (lock);
        allStored = flushHeldLocked (storedAny);
    }
    if (storedAny)
        processor.wakeUp();
    return allStored;
}

void CoreServerQueueWriter::startRetryThreadIfNeeded()
{
    // Checked under the lock, so that two enqueuing threads create only one retry thread between
    // them.
    const juce::ScopedLock sl (lock);
    if (retryThread != nullptr)
        return;
    retryThread = std::make_unique<RetryThread> (*this);
    retryThread->startThread();
}
