/*
 * Decides where each missing overview comes from and keeps the cache table at its size limit. A
 * request goes through loadAndAddToCache, which only queues work: the rows are written later on
 * the fetch queue's thread. Cleanup is a separate cycle, in which the timer starts this object's
 * own thread, runCleanup deletes the transient rows and then the oldest ones in steps, and a
 * normal end starts the timer again. Both threads use the database of the base class, so the
 * destructor stops them before any member goes away.
 */
#include "Waveforms/WaveformPreviewCacheController.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Files/SvFileExtensions.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Logging/SvStructuredLogger.h"
#include "Process/SvThreadStop.h"
#include "SvAttribs.h"
#include "Waveforms/WaveformCacheSql.h"
#include "Waveforms/WaveformClock.h"
#include "Waveforms/WaveformPreviewQueue.h"

namespace
{
/** A file the queue can analyse: it exists and its name has an audio extension. */
bool isLocalAudioFile (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const juce::File file (path);
    // The extension is tested first, so the file system is asked only about names that could be
    // audio.
    return Sv::hasAudioExtension (file, false) && Sv::FileStatus::of (file).existsAsFile();
}

// Steps the statement once and returns whether that step succeeded, not whether rows were deleted.
// It opens no transaction of its own; callers that need one open it around the call. With
// bindValue false, value is ignored.
bool runStatement (SqliteDB& database, const char* sql, juce::int64 value, bool bindValue)
{
    SqlScopedStatement statement (database, sql);
    if (bindValue)
        statement->bind (1, value);
    return statement->step();
}
} // namespace

// Supplies the system clock and, through the default argument, has the queue thread started at
// once.
WaveformPreviewCacheController::WaveformPreviewCacheController (WaveformApiInterface& api,
                                                                std::function<bool()> canRequestFromServer,
                                                                const juce::File& file)
    : WaveformPreviewCacheController (api, std::move (canRequestFromServer), file, WaveformClock::getSystemClock())
{
}

// The base class is built first, so getDatabase() is ready when the queue takes its reference to
// it.
WaveformPreviewCacheController::WaveformPreviewCacheController (WaveformApiInterface& api,
                                                                std::function<bool()> canRequestFromServer,
                                                                const juce::File& file, WaveformClock& waitClock,
                                                                bool startQueue)
    : WaveformPreviewCache (file), juce::Thread ("Waveform Preview Cache Cleanup"), clock (waitClock),
      queue (std::make_unique<WaveformPreviewQueue> (getDatabase(), getDebugLogger(), api,
                                                     std::move (canRequestFromServer), waitClock))
{
    startTimer (firstCleanupMs);
    if (startQueue)
        queue->startThread (juce::Thread::Priority::low);
}

WaveformPreviewCacheController::~WaveformPreviewCacheController()
{
    // No new cleanup may start while the threads stop.
    stopTimer();
    // The queue writes through the same database, so its thread has to end before the members and
    // the base class are destroyed.
    Sv::stopThreadAndExitOnFailure (*queue);
    signalThreadShouldExit();
    // The exit flag is already set here, so a cleanup whose statement is cut short finds it at its
    // next check.
    getDatabase().interruptConnectionForThread (this);
    Sv::stopThreadAndExitOnFailure (*this);
}

//==============================================================================
void WaveformPreviewCacheController::loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha)
{
    if (queue == nullptr)
        return;
    if (! item.isValid())
    {
        // Without a valid item there is no local path to try, and the sha alone is enough for a
        // server request.
        queue->getFromApiAndAdd (sha, item);
        return;
    }

    auto* itemDatabase = item.getDatabase();
    const bool inUserLibrary = itemDatabase != nullptr && itemDatabase->isUserLibraryDatabase();
    if (item.isUserContent())
    {
        // User content exists only on this computer: the server never has its overview.
        if (inUserLibrary)
        {
            getDebugLogger().debug ("Calculating from local file. Uuid: " + item.getUuid().toDashedString());
            // The path is not checked first: if no reader can be opened for it, the queue stores a
            // noAudio row, and the server is not asked.
            queue->scanUserItemPreviewAndAdd (sha, juce::File (item.getLocalFile()));
        }
        else
        {
            queue->addNoPreviewEntry (sha);
        }
        return;
    }

    if (inUserLibrary)
        if (const auto localFile = item.getLocalFile(); isLocalAudioFile (localFile))
        {
            queue->scanUserItemPreviewAndAdd (sha, juce::File (localFile));
            return;
        }

    // The donor path is tried only after the item's own file, and for items outside the user
    // library too.
    if (const auto donorFile = item.getAttribute (SvAttribs::donorFile); isLocalAudioFile (donorFile))
    {
        queue->scanUserItemPreviewAndAdd (sha, juce::File (donorFile));
        return;
    }

    getDebugLogger().debug ("loading from API. Uuid: " + item.getUuid().toDashedString());
    queue->getFromApiAndAdd (sha, item);
}

bool WaveformPreviewCacheController::clearCache()
{
    return runStatement (getDatabase(), WaveformCacheSql::deleteAll, 0, false);
}

bool WaveformPreviewCacheController::selectiveClearCache (juce::int64 lastTouched) const
{
    return runStatement (getDatabase(), WaveformCacheSql::deleteGeneration, lastTouched, true);
}

//==============================================================================
void WaveformPreviewCacheController::timerCallback()
{
    // A juce::Timer repeats, so it is stopped here to act once; runCleanup sets the next interval
    // when it is done, which keeps runs from overlapping.
    stopTimer();
    startThread (juce::Thread::Priority::background);
}

void WaveformPreviewCacheController::run()
{
    runCleanup();
}

void WaveformPreviewCacheController::runCleanupNow()
{
    stopTimer();
    runCleanup();
}

void WaveformPreviewCacheController::runCleanup()
{
    auto& database = getDatabase();
    if (database.getState() != SqliteDB::openFile)
        return;

    {
        // Transient rows go first, so they don't count towards the size below and their hashes can
        // be requested again. The scope ends this transaction before the eviction steps open
        // theirs.
        SqlScopedTransaction transaction (database);
        [[maybe_unused]] const bool cleared = selectiveClearCache (WaveformCacheSql::transientGeneration);
    }

    auto size = getCacheSize();
    for (;;)
    {
        if (threadShouldExit() || size < maximumRows)
        {
            startTimer (cleanupIntervalMs);
            break;
        }
        // Small steps keep each transaction short. With 53000 rows the steps delete 1000, 1000,
        // 1000 and then 50, ending at 49950. Since the loop only gets here at 50000 rows or more,
        // the result is at least 50.
        const auto rows = std::min (size - evictionTarget, maximumRowsPerStep);
        if (! evictOldest (rows))
        {
            SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                             "Abandoned cache cleanup, cache size: " + juce::String (size));
            break;
        }
        noteEvictions (rows);
        // After a stop request the next pass leaves the loop before using size, so the count query
        // is skipped.
        if (! threadShouldExit())
            size = getCacheSize();
    }
    database.retireConnection (juce::Thread::getCurrentThreadId());
}

bool WaveformPreviewCacheController::evictOldest (juce::int64 rows)
{
    auto& database = getDatabase();
    SqlScopedTransaction transaction (database);
    if (runStatement (database, WaveformCacheSql::deleteOldest, rows, true))
        return true;
    transaction.rollback();
    return false;
}

void WaveformPreviewCacheController::noteEvictions (juce::int64 rows)
{
    const auto now = clock.currentTimeMillis();
    // One timestamp is stored per row requested, so the deque's length is the number of evictions
    // in the window. New times go to the back, which lets the expired ones be dropped from the
    // front.
    evictionTimes.insert (evictionTimes.end(), (size_t) rows, now);
    while (! evictionTimes.empty() && now - evictionTimes.front() > churnWindowMs)
        evictionTimes.pop_front();

    if (evictionTimes.size() > churnWarningEvictions && ! churnWarned)
    {
        // Set once and not cleared, so a controller reports churn a single time. From an empty
        // window at 1000 rows a step, the fiftieth step within 60 s makes 50000 and passes the
        // limit of 49980.
        churnWarned = true;
        SvError ("Waveform cache churning - " + juce::String ((juce::int64) evictionTimes.size()) +
                     " evictions in 60s out of capacity " + juce::String (maximumRows) +
                     ". Cache size likely insufficient.",
                 __FILE__, __LINE__, SvStructuredLogger::error)
            .raise();
    }
}
