#pragma once

#include "Network/ServerOutcome.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class ActiveTransferThreads;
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
        /** completed when downloaded; rejected when the download failed or the uuid names no
            item; cancelled when the caller stopped before the item was done. */
        ServerOutcome outcome = ServerOutcome::rejected;
    };

    CoreBulkDownloader (CoreCloudItemDownloader& downloader, LocalSampleDatabase& database, int numThreads);
    ~CoreBulkDownloader();

    /** One outcome per uuid, in input order. Once shouldStop answers true, the items not yet
        begun and those whose transfer then fails are cancelled, and the call returns as soon
        as the running transfers end. With transfers, each job's thread is listed there while
        it downloads, so that the caller can end the running transfers. */
    std::vector<ItemOutcome> downloadAll (const std::vector<juce::Uuid>& uuids,
                                          const std::function<bool()>& shouldStop = {},
                                          ActiveTransferThreads* transfers = nullptr);

private:
    class Job;

    CoreCloudItemDownloader& downloader;
    LocalSampleDatabase& database;
    juce::ThreadPool pool;
};
