/*
 * Downloads many items in parallel by giving each uuid a pool job that writes its outcome into a
 * result slot of its own. downloadAll sizes the results, queues the jobs and then waits for each,
 * so the slots need no lock. The jobs only refer to the slots and the stop function, which is
 * sound because downloadAll does not return before the last job has ended.
 */
#include "CoreBulkDownloader.h"

#include "Databases/Items/CloudItem.h"
#include "ServerApi/ActiveTransferThreads.h"
#include "ServerApi/CoreCloudItemDownloader.h"

#include <optional>

/** One item of one downloadAll call; runs once and writes only its own slot. */
class CoreBulkDownloader::Job : public juce::ThreadPoolJob
{
public:
    Job (CoreCloudItemDownloader& itemDownloader, LocalSampleDatabase& itemDatabase, const juce::Uuid& itemUuid,
         ItemOutcome& resultSlot, const std::function<bool()>& stop, ActiveTransferThreads* threads)
        : juce::ThreadPoolJob ("CoreBulkDownloader job"), downloader (itemDownloader), database (itemDatabase),
          uuid (itemUuid), slot (resultSlot), shouldStop (stop), transfers (threads)
    {
    }

    JobStatus runJob() override
    {
        slot.uuid = uuid;
        if (stopping())
        {
            slot.outcome = ServerOutcome::cancelled;
            return jobHasFinished;
        }
        // The scope lives until runJob returns, so the thread stays listed for the whole transfer;
        // jobs cancelled above are never listed.
        std::optional<ActiveTransferThreads::Scope> listed;
        if (transfers != nullptr)
            listed.emplace (*transfers);
        const CloudItem item (&database, uuid);
        // A finished download counts as completed even if a stop arrives meanwhile. A failure
        // without a stop leaves the slot at its default, rejected.
        if (item.isValid() && downloader.download (item, shouldStop))
            slot.outcome = ServerOutcome::completed;
        else if (stopping())
            slot.outcome = ServerOutcome::cancelled;
        return jobHasFinished;
    }

private:
    bool stopping() const { return shouldStop != nullptr && shouldStop(); }

    CoreCloudItemDownloader& downloader;
    LocalSampleDatabase& database;
    const juce::Uuid uuid;
    ItemOutcome& slot;
    const std::function<bool()>& shouldStop;
    ActiveTransferThreads* transfers;
};

CoreBulkDownloader::CoreBulkDownloader (CoreCloudItemDownloader& itemDownloader, LocalSampleDatabase& itemDatabase,
                                        int numThreads)
    : downloader (itemDownloader), database (itemDatabase), pool (juce::jmax (1, numThreads))
{
}

CoreBulkDownloader::~CoreBulkDownloader() = default;

std::vector<CoreBulkDownloader::ItemOutcome> CoreBulkDownloader::downloadAll (const std::vector<juce::Uuid>& uuids,
                                                                             const std::function<bool()>& shouldStop,
                                                                             ActiveTransferThreads* transfers)
{
    // Sized once and never grown, since growing could move the slots that jobs refer to.
    std::vector<ItemOutcome> results (uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i)
        results[i].uuid = uuids[i];

    std::vector<std::unique_ptr<Job>> jobs;
    jobs.reserve (uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i)
    {
        jobs.push_back (std::make_unique<Job> (downloader, database, uuids[i], results[i], shouldStop, transfers));
        // The false keeps ownership with the unique_ptr, so the pool does not delete the job.
        pool.addJob (jobs.back().get(), false);
    }

    // -1 waits without a time limit; a job must have left the pool before its unique_ptr destroys
    // it.
    for (auto& job : jobs)
        pool.waitForJobToFinish (job.get(), -1);
    return results;
}
