#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"
#include "ServerApi/ActiveTransferThreads.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CloudItem;
class LocalSampleDatabase;

/** "/api/v1/item/<uuid>/path" (answerWithPath) and "/api/v1/item/<uuid>/content": where a
    library item's audio lies on disk, or its bytes (optionally as WAV). The master when it is
    on disk; downloaded first when "quality" is "master" and the user owns the item (synced,
    or the user's own content), refused with 406 otherwise; else the preview from the preview
    cache, fetched first on this thread when missing. Request threads; the transfers they wait
    for end at once when the server stops. */
class CoreGetItemFileHandler : public LocalApiUrlHandler
{
public:
    CoreGetItemFileHandler (CoreContext& context, bool answerWithPath);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;
    void serverStopping() override;

private:
    CoreContext& context;
    const bool answerWithPath;
    ActiveTransferThreads transfers;
};

/** "/api/v1/item/<uuid>/prefetch": makes sure a master or a preview is on disk without sending
    it. 200 when the file is there (or arrived during a "block" "true" wait); 204 when a master
    download was queued or a preview was handed to the preview agent.

    Non-blocking master downloads run on this handler's pool of numPoolThreads threads, so that
    many requests never start many threads; an item already queued or downloading is not queued
    again. The destructor, which the server runs once no request is inside the handler, ends the
    pool's transfers, drops what is queued and joins the threads. */
class CorePrefetchItemHandler : public LocalApiUrlHandler
{
public:
    static constexpr int numPoolThreads = 4;

    explicit CorePrefetchItemHandler (CoreContext& context);
    ~CorePrefetchItemHandler() override;

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;
    void serverStopping() override;

    /** Uuids queued or downloading on the pool; for tests. */
    int getNumPending() const;

private:
    class Worker;
    struct Job
    {
        std::shared_ptr<LocalSampleDatabase> database; // kept open until the download ends
        juce::Uuid uuid;
    };

    /** False when the uuid is queued or running already. */
    bool queue (Job job);
    void runJobs();
    void stopPool();

    CoreContext& context;
    ActiveTransferThreads transfers;
    std::atomic<bool> stopping{false};

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> pending;      // guarded by lock
    std::set<juce::Uuid> claimed; // queued or running; guarded by lock
    std::vector<std::unique_ptr<Worker>> workers;
};

/** "/api/v1/bulk/prefetch": downloads the masters of many library items on four threads and
    answers each outcome, in request order, with the uuids that name no library item last.
    GET takes repeated "uuid" parameters, POST a JSON body {"uuids": [...]}. When the server
    stops, the running transfers end, the items not done are reported "cancelled" and the
    answer is still sent. Request threads. */
class CoreBulkPrefetchHandler : public LocalApiUrlHandler
{
public:
    static constexpr int numDownloadThreads = 4;

    explicit CoreBulkPrefetchHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;
    void serverStopping() override;

    /** The uuids of the GET's "uuid" parameters; false, with the request answered, when there is none. */
    static bool decodeGet (const LocalApiRequest& request, LocalApiResponse& response, std::vector<juce::Uuid>& uuids);
    /** The uuids of the POST's JSON body; false, with the request answered, when the body is unusable. */
    static bool decodePost (const LocalApiRequest& request, LocalApiResponse& response, std::vector<juce::Uuid>& uuids);

private:
    CoreContext& context;
    ActiveTransferThreads transfers;
    std::atomic<bool> stopping{false};
};
