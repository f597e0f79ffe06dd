#pragma once

#include "Network/ServerOutcome.h"

#include <juce_core/juce_core.h>

#include <vector>

class CoreCloudItemDownloader;
class LocalSampleDatabase;

/** Downloads a list of library items on a pool of its own and reports one outcome per item.
    Made for one bulk request of the plug-in API; its destructor waits for running jobs.
    downloadAll blocks its caller until every item has been tried. */
class CoreBulkDownloader
{
public:
    struct ItemOutcome
    {
        juce::Uuid uuid;
        /** completed when downloaded; rejected when the download failed or the uuid names no item. */
        ServerOutcome outcome = ServerOutcome::rejected;
    };

    CoreBulkDownloader (CoreCloudItemDownloader& downloader, LocalSampleDatabase& database, int numThreads);
    ~CoreBulkDownloader();

    /** One outcome per uuid, in input order. */
    std::vector<ItemOutcome> downloadAll (const std::vector<juce::Uuid>& uuids);

private:
    class Job;

    CoreCloudItemDownloader& downloader;
    LocalSampleDatabase& database;
    juce::ThreadPool pool;
};
