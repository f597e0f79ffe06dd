#pragma once

#include "ServerQueue/ServerQueueWriter.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>

class SyncProcessorControl;
struct sqlite3;

/** The core's writer of server_queue.db: each action becomes one row (type, XML, level) and
    the sync thread is woken. Made by the engines' start-up step, which destroys it after the
    engines that hold it. Any thread; one connection, opened on first use, used only under
    the lock.

    A row that cannot be stored (folder not writable, file locked past the busy timeout) is
    held in memory, in order, and stored before the next row and at least every 5 s by a
    small retry thread, started the first time a row is held. Callers mark items as synced
    right after enqueue, so dropping the row would lose the change for good. */
class CoreServerQueueWriter : public ServerQueueWriter
{
public:
    CoreServerQueueWriter (const juce::File& queueFile, SyncProcessorControl& processor);
    /** Tries once more to store held rows; logs an ERROR with the number still lost. */
    ~CoreServerQueueWriter() override;

    void enqueue (ServerQueueAction* action) override;

    /** Rows waiting in memory for the file to become writable. */
    int getNumHeldRows() const;
    /** Stores held rows now; true when none are left. */
    bool retryHeldRows();

    static constexpr int retryIntervalMs = 5000;

private:
    struct Row
    {
        int type = 0;
        juce::String xml;
        int priority = 0;
    };
    class RetryThread;

    enum class StoreResult
    {
        stored,
        notStoredNoWake, // open or prepare failed
        insertFailed     // prepared but the step failed: the row is held, the thread still woken
    };

    bool ensureOpen();
    StoreResult storeLocked (const Row& row);
    /** Under the lock: stores held rows in order until one fails; true when none are left. */
    bool flushHeldLocked (bool& storedAny);
    void startRetryThreadIfNeeded();

    const juce::File file;
    SyncProcessorControl& processor;

    juce::CriticalSection lock;
    sqlite3* connection = nullptr; // guarded by lock
    std::deque<Row> held;          // guarded by lock
    std::unique_ptr<RetryThread> retryThread;

    JUCE_DECLARE_NON_COPYABLE (CoreServerQueueWriter)
};
