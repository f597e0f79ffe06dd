#include "CoreBulkDownloader.h"

#include "Databases/Items/CloudItem.h"
#include "ServerApi/CoreCloudItemDownloader.h"

/** One item of one downloadAll call; runs once and writes only its own slot. */
class CoreBulkDownloader::Job : public juce::ThreadPoolJob
{
public:
    Job (CoreCloudItemDownloader& itemDownloader, LocalSampleDatabase& itemDatabase, const juce::Uuid& itemUuid,
         ItemOutcome& resultSlot)
        : juce::ThreadPoolJob ("CoreBulkDownloader job"), downloader (itemDownloader), database (itemDatabase),
          uuid (itemUuid), slot (resultSlot)
    {
    }

    JobStatus runJob() override
    {
        slot.uuid = uuid;
        const CloudItem item (&database, uuid);
        if (item.isValid() && downloader.download (item))
            slot.outcome = ServerOutcome::completed;
        return jobHasFinished;
    }

private:
    CoreCloudItemDownloader& downloader;
    LocalSampleDatabase& database;
    const juce::Uuid uuid;
    ItemOutcome& slot;
};

CoreBulkDownloader::CoreBulkDownloader (CoreCloudItemDownloader& itemDownloader, LocalSampleDatabase& itemDatabase,
                                        int numThreads)
    : downloader (itemDownloader), database (itemDatabase), pool (juce::jmax (1, numThreads))
{
}

CoreBulkDownloader::~CoreBulkDownloader() = default;

std::vector<CoreBulkDownloader::ItemOutcome> CoreBulkDownloader::downloadAll (const std::vector<juce::Uuid>& uuids)
{
    std::vector<ItemOutcome> results (uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i)
        results[i].uuid = uuids[i];

    std::vector<std::unique_ptr<Job>> jobs;
    jobs.reserve (uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i)
    {
        jobs.push_back (std::make_unique<Job> (downloader, database, uuids[i], results[i]));
        pool.addJob (jobs.back().get(), false);
    }

    for (auto& job : jobs)
        pool.waitForJobToFinish (job.get(), -1);
    return results;
}
