/*
 * Computes SHA-256 hashes of library items on a thread pool and stores them in batches. queueItems
 * notes an item in queued and starts a HashJob, the job hands its Result to jobFinished, and that
 * moves the item from queued to finished. A later writeBackToDB drains finished within one
 * transaction. The lock guards queued, finished and the rate counters; it is not held while a file
 * is hashed or the database is written.
 */
#include "UserContent/Analysis/UcHashingAnalysisPool.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"

#include <juce_cryptography/juce_cryptography.h>

class UcHashingAnalysisPool::HashJob final : public juce::ThreadPoolJob
{
public:
    HashJob (UcHashingAnalysisPool& owner, const juce::Uuid& uuid, juce::File source)
        : juce::ThreadPoolJob ("uc hash"), pool (owner), item (uuid), file (std::move (source))
    {
    }

    JobStatus runJob() override
    {
        // A file that cannot be opened is still reported, with an empty hash, so that its id
        // leaves queued and writeBackToDB can settle its flags.
        Result result{item, {}};
        juce::FileInputStream stream (file);
        if (stream.openedOk())
        {
            // The digest reads in blocks and stops early when asked to.
            juce::SHA256 digest (stream);
            if (! shouldExit())
                result.sha256 = digest.toHexString();
        }
        // An interrupted job reports nothing; removeAllJobs clears queued itself once it has asked
        // the pool to stop.
        if (! shouldExit())
            pool.jobFinished (result);
        return jobHasFinished;
    }

private:
    UcHashingAnalysisPool& pool;
    juce::Uuid item;
    juce::File file;
};

UcHashingAnalysisPool::UcHashingAnalysisPool (LocalSampleDatabase& db, ServerQueueWriter* queueWriter, int numThreads)
    : database (db), writer (queueWriter), pool (juce::jmax (1, numThreads))
{
}

UcHashingAnalysisPool::~UcHashingAnalysisPool()
{
    // The pool is declared before lock, queued and finished, so those are destroyed before it.
    // Jobs have to end here, while jobFinished can still use them.
    pool.removeAllJobs (true, 20000);
}

int UcHashingAnalysisPool::getNumJobs() const
{
    return pool.getNumJobs();
}

int UcHashingAnalysisPool::getNumThreads() const
{
    return pool.getNumThreads();
}

bool UcHashingAnalysisPool::removeAllJobs (bool interruptRunning, int timeoutMs)
{
    // Done before taking the lock: a running job needs that lock in jobFinished, so waiting for it
    // with the lock held would block both until the timeout.
    const auto stopped = pool.removeAllJobs (interruptRunning, timeoutMs);
    const juce::ScopedLock sl (lock);
    queued.clear();
    return stopped;
}

bool UcHashingAnalysisPool::isRunningJobs() const
{
    return pool.getNumJobs() > 0;
}

void UcHashingAnalysisPool::setAnalysisSpeed (Speed newSpeed)
{
    if (speed.exchange (newSpeed) == newSpeed)
        return;
    if (newSpeed == slow)
        pool.removeAllJobs (false, 0);
    resetPerfCounter();
}

void UcHashingAnalysisPool::analyseAndHash (const std::vector<juce::Uuid>& items)
{
    queueItems (items, false);
}

void UcHashingAnalysisPool::analyseAndHashPriorityList (const std::vector<juce::Uuid>& items)
{
    queueItems (items, true);
}

void UcHashingAnalysisPool::queueItems (const std::vector<juce::Uuid>& items, bool)
{
    for (const auto& uuid : items)
    {
        {
            const juce::ScopedLock sl (lock);
            // Test and insert are one step under the lock, so an item still waiting or being
            // hashed is not queued twice.
            if (! queued.insert (uuid).second)
                continue;
        }
        // The path is looked up here on the caller's thread, so the job itself needs only the file
        // and never touches the database.
        const CloudItem item (&database, uuid);
        pool.addJob (new HashJob (*this, uuid, juce::File (item.getLocalFileForAnalysis())), true);
    }
}

void UcHashingAnalysisPool::jobFinished (const Result& result)
{
    {
        const juce::ScopedLock sl (lock);
        finished.push_back (result);
        queued.erase (result.item);
    }
    // The calling job still counts as a pool job. With 4 threads the callback runs once 8 or fewer
    // jobs are left, this one included. It runs on a pool thread, after the lock is released.
    if (onRoomAvailable && pool.getNumJobs() <= 2 * pool.getNumThreads())
        onRoomAvailable();
}

void UcHashingAnalysisPool::beginShutdown()
{
    pool.removeAllJobs (true, 20000);
}

void UcHashingAnalysisPool::resetPerfCounter()
{
    const juce::ScopedLock sl (lock);
    windowStart = juce::Time::currentTimeMillis();
    finishedInWindow = 0;
}

UcAnalysisPool::WriteBackSummary UcHashingAnalysisPool::writeBackToDB (bool force)
{
    std::vector<Result> results;
    {
        const juce::ScopedLock sl (lock);
        // Without force, 50 results or fewer keep waiting; the 51st lets a batch through.
        if (! force && finished.size() <= 50)
            return {};
        // Swapping empties the shared list at once, so jobs can go on adding results during the
        // database work.
        results.swap (finished);
    }

    WriteBackSummary summary;
    if (results.empty())
        return summary;

    SqlScopedTransaction transaction (database.getDatabase());
    if (! transaction.hasBegun())
    {
        const juce::ScopedLock sl (lock);
        // The batch goes back in front of results that came in meanwhile, so nothing is lost and
        // the next call tries again.
        finished.insert (finished.begin(), results.begin(), results.end());
        return summary;
    }

    constexpr auto hashBit = CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH);
    for (const auto& result : results)
    {
        CloudItem item (&database, result.item);
        if (! item.isValid())
            continue;
        if (result.sha256.isNotEmpty())
        {
            item.setAttribute (SvAttribs::sha256, result.sha256);
            if (item.isCloudStoredItem())
                item.setSyncForDirectCloudStorageAdd (writer);
        }
        // True when an analysis other than the hash is requested too. Such an item counts both as
        // deferred and as finished.
        if (item.getFlags().anyOf (CloudItemFlags::analysisFlags & ~hashBit))
        {
            // Everything but the hash waits for the full analysis.
            item.deferAnalyseAndHash();
            ++summary.itemsDeferred;
        }
        else
        {
            item.updateFlags ({}, hashBit);
        }
        ++summary.analysesFinished;
    }
    transaction.commit();

    const juce::ScopedLock sl (lock);
    finishedInWindow += summary.analysesFinished;
    const auto seconds = (double) (juce::Time::currentTimeMillis() - windowStart) / 1000.0;
    // The count runs over all write-backs since the last reset: 120 items in 60000 ms give 2.0 per
    // second. No elapsed time, or a clock set back, gives 0.
    summary.analysisRate = seconds > 0.0 ? finishedInWindow / seconds : 0.0;
    return summary;
}
