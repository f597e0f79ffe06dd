/*
 * Surrounds one SQLite handle with lock waiting, hold timing and event tracing. When a lock is
 * held elsewhere, SQLite calls busyHandlerCallback, and handleBusy either sleeps and asks for a
 * retry or gives up. noteWriteLockTaken and writeLockReleased bracket a write transaction, and the
 * statements counted between them go into the report of a long hold. The report budgets are shared
 * by the whole process, while the event ring and the last transaction error belong to one
 * connection and are guarded by historyLock.
 */
#include "SqlConnection.h"

#include "SqlErrorLogger.h"
#include "SqlStatementCache.h"
#include "SqliteDB.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <sqlite3.h>

#include <juce_events/juce_events.h>

namespace
{
bool readDebugLoggingSetting()
{
    return static_cast<bool> (Sv::getAppOptions()[Sv::optionDebugLogging]);
}

constexpr int lockWaitReportBudget = 10;
constexpr int lockHoldReportBudget = 5;
constexpr double lockHoldReportMs = 3000.0;
constexpr double exitingThreadWaitMs = 5000.0;
constexpr double stillWaitingMs = 5000.0;

// Process-wide: only the first few long waits and holds are worth a structured-log line.
std::atomic<int> lockWaitReports{0};
std::atomic<int> lockHoldReports{0};

juce::String makeShortName (const juce::String& dbUri, const juce::String& threadName)
{
    // lastIndexOfChar answers -1 when there is no separator, so the name then starts at 0 and the
    // whole text is kept. For /data/local.db the index is 5 and the name starts at 6, giving
    // 'local.db - Message Thread'.
    const auto lastSeparator = juce::jmax (dbUri.lastIndexOfChar ('/'), dbUri.lastIndexOfChar ('\\'));
    return "'" + dbUri.substring (lastSeparator + 1) + " - " + threadName + "'";
}

bool isTemporaryBenchmarkPath (const juce::String& dbUri)
{
    return dbUri.endsWith (SqlConnection::temporaryBenchmarkSuffix);
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// The short name is built from the parameters because lockTimings is declared before dbUri and
// threadName and so is initialised before them. The debug setting is read once here, so a later
// change reaches only new connections.
SqlConnection::SqlConnection (sqlite3* connectionHandle, const SqliteDB& owner, const juce::String& uri,
                              const juce::String& nameOfThread, bool sharedByThreads)
    : handle (connectionHandle),
      lockTimings (makeShortName (uri, nameOfThread), sharedByThreads || isTemporaryBenchmarkPath (uri)),
      debugLogging (readDebugLoggingSetting()), database (owner), dbUri (uri), threadName (nameOfThread),
      statementCache (std::make_unique<SqlStatementCache> (owner, *this))
{
}

SqlConnection::~SqlConnection() = default;

juce::String SqlConnection::getShortName() const
{
    return makeShortName (dbUri, threadName);
}

SqlStatement* SqlConnection::getStatement (const juce::String& sql)
{
    return statementCache->getStatement (sql);
}

int SqlConnection::getNumCachedStatements() const
{
    return statementCache->size();
}

bool SqlConnection::isDbMutliConnectionCapable() const
{
    return database.getState() == SqliteDB::openFile;
}

bool SqlConnection::isTemporaryBenchmarkDatabase() const
{
    return isTemporaryBenchmarkPath (dbUri);
}

//==============================================================================
void SqlConnection::installBusyHandler (int timeoutMs)
{
    // handleBusy reads this field on every call, so setBusyTimeoutMs takes effect without
    // installing the handler again, even during a wait.
    busyTimeoutMs = timeoutMs;
    if (handle != nullptr)
        sqlite3_busy_handler (handle, &SqlConnection::busyHandlerCallback, this);
}

int SqlConnection::busyHandlerCallback (void* connection, int count)
{
    return static_cast<SqlConnection*> (connection)->handleBusy (count);
}

bool SqlConnection::isCurrentThreadAskedToExit()
{
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return true;
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
        return true;
    return false;
}

int SqlConnection::handleBusy (int count)
{
    // SQLite passes how often it has already called the handler for this lock, so 0 marks a new
    // wait and restarts the clock.
    if (count == 0)
    {
        busyWaitStartMs = nowMs();
        stillWaitingReported = false;
    }

    const bool askedToExit = isCurrentThreadAskedToExit();
    if (! askedToExit)
        gaveUpForExit = false;
    else if (gaveUpForExit)
        return 0; // it gave up once already; it does not wait again while still asked to exit

    const double elapsed = nowMs() - busyWaitStartMs;
    // The time runs from the start of the wait, not from the exit request. With a 60000 ms
    // timeout, a thread asked to exit after 2000 ms gives up at about 5000, and one asked after
    // 20000 gives up at the next call.
    if (elapsed >= busyTimeoutMs || (askedToExit && elapsed >= exitingThreadWaitMs))
    {
        gaveUpForExit = askedToExit;
        if (elapsed > 0.0)
            logLockWait ("SQLite gave up waiting for a lock", askedToExit ? ", thread asked to exit" : ", timed out",
                         elapsed);
        return 0;
    }

    if (elapsed >= stillWaitingMs && ! stillWaitingReported)
    {
        stillWaitingReported = true;
        logLockWait ("SQLite still waiting for a lock", {}, elapsed);
    }

    // 1, 2, 4 … 64, then 100 ms: short waits cost little, long ones do not spin.
    juce::Thread::sleep (juce::jmin (1 << juce::jmin (count, 7), 100));
    return 1;
}

//==============================================================================
void SqlConnection::noteWriteLockTaken()
{
    writeLockStartMs = nowMs();
    statementsInTransaction = 0;
}

void SqlConnection::writeLockReleased()
{
    lockTimings.lockReleased (statementsInTransaction);

    // Zero means no hold is being measured; clearing the start below keeps a second call from
    // reporting the same hold twice.
    if (writeLockStartMs <= 0.0)
        return;

    const double held = nowMs() - writeLockStartMs;
    writeLockStartMs = 0.0;
    if (held < lockHoldReportMs || isTemporaryBenchmarkDatabase())
        return;
    // Short holds have returned already and use up no budget. The old value is compared, so 0 to 4
    // pass and the sixth long hold is dropped.
    if (lockHoldReports++ >= lockHoldReportBudget)
        return;

    juce::StringPairArray counts;
    counts.set ("sqlite_lock_held_ms_int", juce::String (juce::roundToInt (held)));
    counts.set ("sqlite_statements_int", juce::String (statementsInTransaction.load()));
    SvError ("SQLite held a write lock", __FILE__, __LINE__, SvStructuredLogger::info)
        .withAdditionalData (getShortName())
        .withStringArray (counts)
        .raise();
}

int SqlConnection::getLockWaitReportCount() noexcept
{
    return lockWaitReports.load();
}

void SqlConnection::logLockWait (const juce::String& message, const juce::String& detail, double waitedMs) const
{
    if (isTemporaryBenchmarkDatabase())
        return;
    if (lockWaitReports++ >= lockWaitReportBudget)
        return;

    juce::StringPairArray waited;
    waited.set ("sqlite_lock_wait_ms_int", juce::String (juce::roundToInt (waitedMs)));
    SvError (message, __FILE__, __LINE__, SvStructuredLogger::warning)
        .withAdditionalData (getShortName() + detail)
        .withStringArray (waited)
        .raise();
}

//==============================================================================
void SqlConnection::addToHistory (const juce::String& event)
{
    if (! debugLogging)
        return;

    const juce::ScopedLock sl (historyLock);
    // historyIndex is the next slot to write, which is also the oldest once the ring is full:
    // event 101 replaces event 1.
    history[(size_t) historyIndex] = event;
    historyIndex = (historyIndex + 1) % historySize;
}

void SqlConnection::setLastTransactionEndError (const juce::String& message)
{
    const juce::ScopedLock guard (historyLock);
    lastTransactionEndError = message;
}

juce::String SqlConnection::getLastTransactionEndError() const
{
    const juce::ScopedLock guard (historyLock);
    return lastTransactionEndError;
}

juce::StringArray SqlConnection::getHistory() const
{
    juce::StringArray lines;
    const juce::ScopedLock sl (historyLock);
    // After three events historyIndex is 3, so slots 3 to 99 come first as empty texts and the
    // events end up last, at 97 to 99.
    for (int i = 0; i < historySize; ++i)
        lines.add (history[(size_t) ((historyIndex + i) % historySize)]);
    return lines;
}

void SqlConnection::writeConnectionHistoryToLog (const juce::String& reason) const
{
    if (! debugLogging)
        return;

    // getHistory gives up historyLock before returning, so the logging below works on a copy and
    // does not hold up addToHistory.
    const auto entries = getHistory();
    juce::StringArray lines;
    lines.add ("CONNECTION TRACE FOR: Events list - dbUri:[" + dbUri + "] - thread:[" + threadName + "]");
    lines.add ("Trace Output Reason: " + reason);
    lines.add (juce::String::repeatedString ("-", 21));
    for (int i = 0; i < entries.size(); ++i)
        lines.add (juce::String (i) + ". " + entries[i]);
    lines.add ("-");
    lines.add ("END OF CONNECTION TRACE");
    lines.add (juce::String::repeatedString ("-", 23));

    SqlErrorLogger::getShared()->logMessages (lines);
}
