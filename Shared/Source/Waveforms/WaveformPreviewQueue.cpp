/*
 * Turns requests for missing overviews into cache rows on a background thread. Callers append
 * tasks to a deque guarded by the lock and wake the thread, which takes them out in passes and
 * works on them with the lock released. Local files are analysed one per pass, while server
 * requests first gather in pendingRequests and go out as a batch, subject to a hold time after
 * refusals and errors. Results become permanent rows stamped with a rising generation number; a
 * server request without a usable answer gets a transient row, which the cache cleanup removes so
 * that the item can be asked for again.
 */
#include "Waveforms/WaveformPreviewQueue.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvAudioFileReader.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Network/CloudApiInterfaces.h"
#include "RexFormat/RexAudioFormat.h"
#include "Waveforms/WaveformCacheSql.h"
#include "Waveforms/WaveformClock.h"

#include <algorithm>

namespace
{
constexpr int batchGatherWaitMs = 75;
constexpr int idleWaitMs = 30000;
constexpr int minimumThrottleWaitMs = 50;
constexpr int connectionRetryMs = 1000;
constexpr int serverHoldMs = 5000;
constexpr int insertsPerGeneration = 101;
constexpr size_t fingerprintSize = 32;

// Group size 0 gives digits without spaces. The case matters, because processPendingRequests
// compares these strings with the fingerprints in the answer.
juce::String toLowerHex (const juce::MemoryBlock& bytes)
{
    return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0).toLowerCase();
}

// Starts from an empty block, so the result has exactly the record's packed size; the writer would
// keep the tail of a longer one.
juce::MemoryBlock packed (const WaveformPreviewData& record)
{
    juce::MemoryBlock bytes;
    record.outputBinaryData (bytes);
    return bytes;
}
} // namespace

// Keeps references to the database, logger, api and clock, so all four must outlive the queue. The
// thread is not started here.
WaveformPreviewQueue::WaveformPreviewQueue (SqliteDB& db, SvDebugLogger& debugLogger, WaveformApiInterface& cloudApi,
                                            std::function<bool()> serverAllowed, WaveformClock& waitClock)
    : juce::Thread ("sv waveform preview fetch"), database (db), logger (debugLogger), api (cloudApi),
      canRequestFromServer (std::move (serverAllowed)), clock (waitClock)
{
    formatManager.registerBasicFormats();
    // The format manager takes ownership of the format object; false means it does not become the
    // default format.
    formatManager.registerFormat (new RexAudioFormat(), false);
}

WaveformPreviewQueue::~WaveformPreviewQueue() = default;

//==============================================================================
void WaveformPreviewQueue::scanUserItemPreviewAndAdd (const juce::MemoryBlock& hash, const juce::File& file)
{
    {
        const juce::ScopedLock sl (lock);
        // Only tasks still in the deque are seen here. A repeat of one already taken is caught
        // later by the cache check in processParseAndAddFile.
        const bool queued = std::any_of (tasks.begin(), tasks.end(),
                                         [&hash] (const WPQTask& task)
                                         { return task.kind == WPQTask::parseAndAddFile && task.hash == hash; });
        if (queued)
            return;
        tasks.push_back ({hash, file, WPQTask::parseAndAddFile});
    }
    logger.debug ("Adding task to queue for " + file.getFullPathName() + " " + hash.toBase64Encoding());
    notify();
}

void WaveformPreviewQueue::addNoPreviewEntry (const juce::MemoryBlock& hash)
{
    addJobToQueue ({hash, {}, WPQTask::addNoPreview});
}

void WaveformPreviewQueue::getFromApiAndAdd (const juce::MemoryBlock& hash, const CloudItem&)
{
    // A hash that isn't 32 bytes long is dropped without a row or a log entry. Repeated hashes are
    // accepted here and filtered when the batch is built.
    if (hash.getSize() == fingerprintSize)
        addJobToQueue ({hash, {}, WPQTask::addFromApi});
}

void WaveformPreviewQueue::addJobToQueue (const WPQTask& task)
{
    {
        const juce::ScopedLock sl (lock);
        tasks.push_back (task);
    }
    // Called after the lock is released, so the woken thread does not run straight into it.
    notify();
}

// A failed query is logged and counts as absent, so the caller goes on to analyse or request the
// overview. A step that succeeds without reaching the end means that a row was found.
bool WaveformPreviewQueue::cacheContains (const juce::MemoryBlock& hash) const
{
    SqlScopedStatement statement (database, WaveformCacheSql::selectData);
    statement->bind (1, hash);
    if (! statement->step())
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "failure in WaveformPreviewCache::cacheContains " + statement->getLastError());
        return false;
    }
    return ! statement->isDone();
}

std::vector<WPQTask> WaveformPreviewQueue::getQueuedTasks() const
{
    // The copy is made under the lock. Tasks already taken by the thread, including server
    // requests waiting in pendingRequests, are not in it.
    const juce::ScopedLock sl (lock);
    return {tasks.begin(), tasks.end()};
}

//==============================================================================
void WaveformPreviewQueue::run()
{
    if (lastTouchedCounter < 0)
        lastTouchedCounter = getCounter();

    while (! threadShouldExit())
    {
        // Local analyses are left in the deque at first, because one may take long and would delay
        // the server requests queued behind it.
        bool worked = drainWorkQueue (false);
        if (! pendingRequests.empty() && ! serverRequestsThrottled())
        {
            // A short gathering pause lets a burst of requests go out as one batch.
            waitFor (batchGatherWaitMs);
            // Picks up the requests that arrived during the pause, so that they join this batch.
            drainWorkQueue (false);
            processPendingRequests();
            worked = true;
        }
        // The drain stands first in the condition so that it runs even when worked is true;
        // otherwise steady server traffic would keep local files waiting. At most one file is
        // analysed before the loop looks at server requests again.
        if (drainWorkQueue (true) || worked)
            continue;

        int waitMs = idleWaitMs;
        if (! pendingRequests.empty() && serverRequestsThrottled())
        {
            const auto remaining = (juce::int64) (juce::uint32) nextServerRequestMs - clock.getMillisecondCounter();
            // Sleeps until the hold ends. The lower limit prevents a string of tiny waits: with 20
            // ms remaining it still waits 50 ms.
            waitMs = (int) juce::jlimit ((juce::int64) minimumThrottleWaitMs, (juce::int64) idleWaitMs, remaining);
        }
        waitFor (waitMs);
    }
    database.retireConnection (juce::Thread::getCurrentThreadId());
}

// Takes the tasks that may run now and leaves the others in their order. For a deque of local A,
// server B and local C, a call with false takes B, and a following call with true takes A and
// leaves C. Returns true when something was taken or the thread should stop, so that run() tests
// its loop condition instead of waiting.
bool WaveformPreviewQueue::drainWorkQueue (bool allowLocalAnalysis)
{
    std::vector<WPQTask> taken;
    {
        const juce::ScopedLock sl (lock);
        std::deque<WPQTask> kept;
        bool tookLocalAnalysis = false;
        for (auto& task : tasks)
        {
            const bool isLocal = task.kind == WPQTask::parseAndAddFile;
            if (isLocal && (! allowLocalAnalysis || tookLocalAnalysis))
            {
                kept.push_back (std::move (task));
                continue;
            }
            tookLocalAnalysis = tookLocalAnalysis || isLocal;
            taken.push_back (std::move (task));
        }
        // The swap happens under the same lock as the selection, so no task added meanwhile can be
        // lost.
        tasks.swap (kept);
    }

    for (const auto& task : taken)
    {
        // On a stop request the tasks taken but not yet processed are dropped; they are not put
        // back.
        if (threadShouldExit())
            return true;
        switch (task.kind)
        {
        case WPQTask::parseAndAddFile:
            processParseAndAddFile (task);
            break;
        case WPQTask::addNoPreview:
            processAddNoPreview (task);
            break;
        default:
            processAddFromApi (task);
            break;
        }
    }
    return ! taken.empty() || threadShouldExit();
}

void WaveformPreviewQueue::processAddFromApi (const WPQTask& task)
{
    // Nothing is sent yet. The list needs no lock because it is used only by the steps that run on
    // the queue's thread.
    pendingRequests.push_back ({task.hash, {}});
}

void WaveformPreviewQueue::processAddNoPreview (const WPQTask& task)
{
    addCacheEntry (task.hash, packed (WaveformPreviewData (WaveformPreviewData::noAudio)));
}

//==============================================================================
void WaveformPreviewQueue::processParseAndAddFile (const WPQTask& task)
{
    const auto path = task.file.getFullPathName();
    logger.debug ("processParseAndAddFile started for: " + path);
    // Two tasks for one hash run one after the other, so the second finds the row of the first and
    // skips the analysis.
    if (cacheContains (task.hash))
    {
        logger.debug ("processParseAndAddFile: already in cache: " + path);
        return;
    }

    const std::unique_ptr<juce::AudioFormatReader> reader (Sv::openAudioFileReader (formatManager, task.file));
    if (threadShouldExit())
        return;

    // Stays noAudio when no reader can be opened or the file is too short. That result is stored
    // as a permanent row, so the file isn't analysed again while the row exists.
    WaveformPreviewData result (WaveformPreviewData::noAudio);
    if (reader == nullptr)
    {
        logger.debug ("local calc of preview. File missing: " + path);
    }
    else if (reader->lengthInSamples < minimumSamples)
    {
        logger.debug ("local calc of preview File too short: " + path);
    }
    else
    {
        logger.debug ("performing local calc of preview File: " + path);
        const auto analysed = analyseLocalFile (*reader, path);
        // An empty optional means a failed read, an exception or a stop request. No row is
        // written, so a later request for the hash can try again.
        if (! analysed.has_value())
            return;
        result = *analysed;
    }

    if (threadShouldExit())
        return;
    logger.debug ("processParseAndAddFile: adding to cache: " + path);
    addCacheEntry (task.hash, packed (result));
}

std::optional<WaveformPreviewData> WaveformPreviewQueue::analyseLocalFile (juce::AudioFormatReader& reader,
                                                                           const juce::String& path)
{
    ScopedTimeTakenLogger timer ("local calc of preview wave", 1000);

    // One read takes at most an int's worth of samples; a longer file gets no overview rather
    // than a read that overflows or exhausts memory.
    const auto channels = (juce::int64) reader.numChannels;
    const auto length = reader.lengthInSamples;
    // The product is formed in 64 bits, and the casts to int below rely on this limit. Too long a
    // file is a final answer, unlike the read failures below, so it gets a noAudio record.
    if (channels * length > maxSamplesPerRead)
    {
        logger.debug ("local calc of preview File too long: " + path);
        return WaveformPreviewData (WaveformPreviewData::noAudio);
    }

    try
    {
        juce::AudioBuffer<float> buffer ((int) channels, (int) length);
        if (! reader.read (&buffer, 0, (int) length, 0, true, true))
        {
            logger.debug ("local calc of preview failed to read audio data: " + path);
            return std::nullopt;
        }
        if (threadShouldExit())
            return std::nullopt;

        // The buffer is not needed afterwards, so the analyser takes it instead of a copy.
        auto levels = analyser.getLevels (std::move (buffer), (float) reader.sampleRate);
        if (threadShouldExit())
            return std::nullopt;
        return levels;
    }
    catch (...)
    {
        // Mostly an allocation failure: the queue thread and the core carry on without this overview.
        logger.debug ("local calc of preview failed to read audio data: " + path);
        timer.markFailed ("exception while reading or analysing");
        return std::nullopt;
    }
}

//==============================================================================
bool WaveformPreviewQueue::serverRequestsThrottled() const
{
    // Zero or a negative value means that no hold is set; otherwise requests wait until the
    // millisecond counter reaches the stored time.
    return nextServerRequestMs > 0 && clock.getMillisecondCounter() < (juce::uint32) nextServerRequestMs;
}

void WaveformPreviewQueue::processPendingRequests()
{
    if (serverRequestsThrottled())
        return;
    nextServerRequestMs = -1;
    if (pendingRequests.empty())
        return;

    // An empty function counts as permission. On a refusal the requests stay pending and the
    // question is put again after 5 s.
    if (canRequestFromServer && ! canRequestFromServer())
    {
        nextServerRequestMs = millisecondCounterIn (serverHoldMs);
        return;
    }

    std::vector<PendingApiLoadRequest> batch;
    for (const auto& request : pendingRequests)
    {
        // Repeats and hashes that already have a row are left out: with X, X and Y pending and Y
        // cached, only X is sent.
        const bool inBatch =
            std::any_of (batch.begin(), batch.end(),
                         [&request] (const PendingApiLoadRequest& entry) { return entry.hash == request.hash; });
        if (! inBatch && ! cacheContains (request.hash))
            batch.push_back (request);
    }
    if (batch.empty())
    {
        pendingRequests.clear();
        return;
    }

    juce::StringArray shas;
    // The hex strings are in the same order as batch, so an index into one is valid for the other;
    // the matching of results below depends on this.
    for (const auto& entry : batch)
        shas.add (toLowerHex (entry.hash));

    std::vector<WaveformResults> results;
    auto outcome = api.getCloudItemWaveformBulk (shas, results);
    if (threadShouldExit())
        return;

    if (outcome == ServerOutcome::connectionError)
    {
        // A first connection error gets one direct retry after about a second, made here without
        // returning to run().
        nextServerRequestMs = millisecondCounterIn (connectionRetryMs);
        waitFor (connectionRetryMs);
        if (threadShouldExit())
            return;
        outcome = api.getCloudItemWaveformBulk (shas, results);
        if (threadShouldExit())
            return;
        if (outcome == ServerOutcome::connectionError)
        {
            // The pending requests stay; their transient rows keep them out of the next batches.
            for (const auto& entry : batch)
            {
                if (threadShouldExit())
                    break;
                postponeEntry (entry);
            }
            // When the hold ends, the transient rows make these hashes count as cached, so the
            // next pass clears them from the pending list unless a cleanup has removed the rows by
            // then. After that, a caller has to queue them again.
            nextServerRequestMs = millisecondCounterIn (serverHoldMs);
            return;
        }
    }
    else if (outcome == ServerOutcome::postponed)
    {
        // No rows are written and the requests stay pending. The stored time keeps the server from
        // being asked again even if the wait below ends early and run() turns to other tasks.
        nextServerRequestMs = millisecondCounterIn (serverHoldMs);
        waitFor (serverHoldMs);
        return;
    }

    // From here on each batch entry is settled by a permanent or a transient row, unless the
    // thread is stopped.
    pendingRequests.clear();
    for (const auto& result : results)
        for (int i = 0; i < shas.size(); ++i)
            if (shas[i] == result.fingerprint)
                batch[(size_t) i].waveform = result.waveform;

    // The rows of one batch share one commit: each insert's own transaction joins this one, so
    // a batch costs one disk flush instead of one per row.
    SqlScopedTransaction batchTransaction (database);
    for (const auto& entry : batch)
    {
        if (threadShouldExit())
            break;
        if (entry.waveform.isNotEmpty())
            decodeAndInsertEntry (entry);
        else
            postponeEntry (entry);
    }
    logger.debug ("processed " + juce::String ((int) batch.size()));
}

//==============================================================================
void WaveformPreviewQueue::addCacheEntry (const juce::MemoryBlock& hash, const juce::MemoryBlock& data)
{
    // Needed here as well as in run(), for callers that drive the steps without starting the
    // thread.
    if (lastTouchedCounter < 0)
        lastTouchedCounter = getCounter();
    {
        SqlScopedTransaction transaction (database);
        // Declared after the transaction, so the statement is destroyed before the transaction
        // ends.
        SqlScopedStatement statement (database, WaveformCacheSql::insertPermanent);
        statement->bind (1, hash);
        statement->bind (2, lastTouchedCounter);
        statement->bind (3, data);
        statement->step();
    }

    // Ignored inserts count too: the generation only has to rise with the work done.
    if (insertsSinceCounterStep >= insertsPerGeneration - 1)
    {
        // The count runs from 0 to 100, so 101 calls share one generation and the next call uses
        // the following number.
        insertsSinceCounterStep = 0;
        ++lastTouchedCounter;
    }
    else
    {
        ++insertsSinceCounterStep;
    }
}

void WaveformPreviewQueue::addTransientCacheEntry (const juce::MemoryBlock& hash, const juce::MemoryBlock& data)
{
    SqlScopedTransaction transaction (database);
    SqlScopedStatement statement (database, WaveformCacheSql::insertTransient);
    statement->bind (1, hash);
    // The fixed generation lets the cleanup delete these rows with one statement. They don't
    // advance the counter of the permanent rows.
    statement->bind (2, WaveformCacheSql::transientGeneration);
    statement->bind (3, data);
    statement->step();
}

void WaveformPreviewQueue::postponeEntry (const PendingApiLoadRequest& request)
{
    // Until the cleanup removes the row, the item reads as having no audio and is kept out of
    // further batches.
    addTransientCacheEntry (request.hash, packed (WaveformPreviewData (WaveformPreviewData::noAudio)));
}

void WaveformPreviewQueue::decodeAndInsertEntry (const PendingApiLoadRequest& request)
{
    const WaveformPreviewData record (request.waveform);
    if (record.type == WaveformPreviewData::empty)
    {
        // A text that decodes to nothing would be a permanent row that reads as "loading" for
        // ever; a transient row has the item asked for again after the next cleanup.
        postponeEntry (request);
        return;
    }
    logger.debug ("Get preview wave from api decoded. Sha: " + toLowerHex (request.hash));
    // The record is packed again rather than storing the decoded bytes, so surplus bytes in the
    // answer are not stored.
    addCacheEntry (request.hash, packed (record));
}

// Starts a session one above the highest stored generation, so a highest value of 41 gives 42 and
// new rows rank as newer than the old ones. A failed query gives 0, which is no longer negative,
// so it isn't repeated.
int WaveformPreviewQueue::getCounter() const
{
    SqlScopedStatement statement (database, WaveformCacheSql::maxLastTouched);
    if (! statement->step() || statement->isDone())
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "could not derive last Touched from WaveformPreview cachedata");
        return 0;
    }
    return statement->getColumnInt (0) + 1;
}

juce::int64 WaveformPreviewQueue::millisecondCounterIn (int ms) const
{
    // The sum is made in 32 bits so that it wraps as the counter does: 4294967000 plus 5000 gives
    // 4704. Widening it as unsigned keeps it from being negative, so it can't be mistaken for the
    // -1 that means no hold.
    return (juce::int64) (juce::uint32) (clock.getMillisecondCounter() + (juce::uint32) ms);
}

void WaveformPreviewQueue::waitFor (int ms)
{
    // The queue's pauses and its hold times use the same clock, so a clock passed to the
    // constructor controls both together.
    clock.wait (*this, ms);
}
