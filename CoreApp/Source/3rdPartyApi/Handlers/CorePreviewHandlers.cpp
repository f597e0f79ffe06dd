/*
 * Brings a library item's master or preview to disk and, on the file route, answers with its bytes
 * or its path. The two single-item handlers resolve the item with findLibraryItem and look for the
 * local file before they consider a download, while the bulk handler sorts a whole list of uuids
 * against the library first. Downloads run on the request thread, on the prefetch handler's own
 * pool or through CoreBulkDownloader. Each handler keeps its own list of running transfers, which
 * its serverStopping cancels through the API's HTTP manager, so a new download call has to be
 * entered in that list as well.
 */
#include "CorePreviewHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileStatus.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvLogger.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/SvPreviewCachePaths.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreBulkDownloader.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "Startup/CoreContext.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

namespace
{
/** The two "quality" values the routes know, compared without regard to case. */
bool isQuality (const LocalApiRequest& request, const char* quality)
{
    return request.getSimpleUrlParam ("quality").equalsIgnoreCase (quality);
}

// On means the word "true" in any case; "1", "yes" or an empty value count as off.
bool isOn (const LocalApiRequest& request, const char* name)
{
    return request.getSimpleUrlParam (name).equalsIgnoreCase ("true");
}

/** The item's file in the library; the empty file when it has no absolute path. */
juce::File localFileOf (const CloudItem& item)
{
    // juce::File expects an absolute path and would take a relative one against the working
    // directory, so anything else becomes the empty file.
    const auto path = item.getLocalFile();
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void sendPath (LocalApiResponse& response, const juce::File& file)
{
    response.sendSimpleJson (nlohmann::json{{"filepath", file.getFullPathName().toStdString()}}, 200, false);
}

/** A master as it lies on disk: audio with its audio content type, anything else as CivetWeb types it. */
void sendMaster (LocalApiResponse& response, const CloudItem& item, const juce::File& file)
{
    if (item.hasAudioFileExtension (false))
        response.sendAudioFile (file);
    else
        response.sendFile (file);
}

void sendFileOrPath (LocalApiResponse& response, const juce::File& file, bool asWav, bool answerWithPath)
{
    // The path is tested first: a caller who asks for a path gets the file as it lies in the
    // cache, and "wav" then changes nothing.
    if (answerWithPath)
        sendPath (response, file);
    else if (asWav)
        response.sendAsWav (file);
    else
        response.sendAudioFile (file);
}

// Tries the preview cache, then a download on the calling thread, and answers the request on each
// way out, so callers return straight after it. The cache comes before the checks below: a preview
// already cached is sent even when the preview services are not up.
void sendPreviewOfItem (CoreContext& context, LocalApiResponse& response, SvLogger& logger, CloudItem& item,
                        bool asWav, bool answerWithPath, ActiveTransferThreads& transfers)
{
    const auto hash = item.getAttribute ("fingerprint");
    // Two cache files can exist for one hash; the one for false is preferred and the one for true
    // is the fallback.
    auto cached = Sv::getPreviewCachePathForHash (hash, false);
    if (! cached.existsAsFile())
        cached = Sv::getPreviewCachePathForHash (hash, true);
    if (cached.existsAsFile())
    {
        sendFileOrPath (response, cached, asWav, answerWithPath);
        return;
    }

    if (Sv::hasMidiExtension (item.getFileName()))
    {
        logger.warn ("We do not allow the download of midi files through the local API. File: " + item.getFileName());
        response.sendErrorState (400, {}, "We do not allow the download of midi files through the local API");
        return;
    }

    // The downloader is given only the link cache; the agent and the API are merely required to
    // exist by this point.
    if (context.previewAgent == nullptr || context.previewLinkCache == nullptr || context.api == nullptr)
    {
        response.sendErrorState (503, {}, "Preview agent not ready");
        return;
    }

    PreviewDownloadAgent::Downloader downloader (item.getUuid(), hash, *context.previewLinkCache, logger);
    PreviewDownloadAgent::DownloadResult result;
    {
        // The scope covers the transfer alone and ends before the answer is sent.
        const ActiveTransferThreads::Scope listed (transfers);
        result = downloader.download();
    }
    if (result == PreviewDownloadAgent::DownloadResult::downloaded)
    {
        sendFileOrPath (response, downloader.getCacheFile(), asWav, answerWithPath);
        return;
    }
    // The status tells how far the failed download got. With 200 the server delivered but the file
    // was not stored, so the answer is 500; another status from 100 up, say 404, becomes 502 with
    // the downloader's text; anything lower, say 0, means no HTTP reply and is reported as a
    // missing link.
    const auto status = downloader.getStatusCode();
    if (status == 200)
        response.sendErrorState (500, {}, "Could not store intermediary file");
    else if (status >= 100)
        response.sendErrorState (502, {}, downloader.getErrorText());
    else
        response.sendErrorState (500, {}, "Could not find link to preview");
}

/** The library and the item the route names; no item when the request has been answered. */
std::pair<std::shared_ptr<LocalSampleDatabase>, std::unique_ptr<CloudItem>>
findLibraryItem (CoreContext& context, const LocalApiRequest& request, LocalApiResponse& response,
                 LocalApiSession& session)
{
    // The atomic load takes a share in the database, so it stays open for this request even if the
    // context's pointer is replaced meanwhile.
    auto database = std::atomic_load (&context.database);
    if (database == nullptr)
    {
        response.sendErrorState (503, {}, "Database not ready");
        return {};
    }
    auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    // The database comes first in the pair, so the item is destroyed before the share that keeps
    // its database open. Callers test only the item: the database may be set while the item is
    // null.
    return {std::move (database), std::move (item)};
}

void cancelTransfers (CoreContext& context, const ActiveTransferThreads& transfers)
{
    // Without an API object there is no HTTP manager to cancel through, so nothing is done.
    if (context.api != nullptr)
        transfers.cancelAll (context.api->getHttpManager());
}

void sendEmpty (LocalApiResponse& response, int status)
{
    // sendErrorState also serves for successes here: with empty texts it carries just the status,
    // such as 200 or 204.
    response.sendErrorState (status, {}, {});
}

const char* outcomeWord (ServerOutcome outcome)
{
    switch (outcome)
    {
        case ServerOutcome::completed: return "completed";
        case ServerOutcome::postponed: return "postponed";
        case ServerOutcome::rejected: return "rejected";
        case ServerOutcome::connectionError: return "connectionError";
        case ServerOutcome::cancelled: return "cancelled";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when an enumerator is added without a word.
    return "Unknown";
}

std::string undashed (const juce::Uuid& uuid)
{
    // JUCE's toString gives 32 hex digits without hyphens, so clients must compare uuids in that
    // form, whatever form they sent.
    return uuid.toString().toLowerCase().toStdString();
}
} // namespace

//==============================================================================
CoreGetItemFileHandler::CoreGetItemFileHandler (CoreContext& coreContext, bool withPath)
    : context (coreContext), answerWithPath (withPath)
{
}

void CoreGetItemFileHandler::serverStopping()
{
    cancelTransfers (context, transfers);
}

// Decides in a fixed order: item, quality, local file, preview, ownership, master download. Each
// step either answers and returns or leaves the rest to the next one.
void CoreGetItemFileHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                            LocalApiSession& session, SvLogger& logger)
{
    const auto [database, item] = findLibraryItem (context, request, response, session);
    if (item == nullptr)
        return;
    logger.debug ("filename: " + item->getFileName());

    // Only "master" selects the master; for audio a missing or unknown quality means preview.
    // Other files have no preview, so an explicit "preview" gets 415, even with the file on disk,
    // and any other value is turned into master.
    bool master = isQuality (request, "master");
    const bool asWav = isOn (request, "wav");
    const bool isAudio = item->hasAudioFileExtension (false);
    if (! isAudio)
    {
        if (isQuality (request, "preview"))
        {
            response.sendErrorState (415, {}, "preview not possible for non-audio file");
            return;
        }
        master = true;
    }

    const auto local = localFileOf (*item);
    // A file on disk is used whatever quality was asked for, and without the ownership check,
    // which guards only the download below.
    if (Sv::FileStatus::of (local).existsAsFile())
    {
        if (answerWithPath)
            sendPath (response, local);
        else if (asWav && ! item->getFileExtension().equalsIgnoreCase ("wav"))
            sendPreviewOfItem (context, response, logger, *item, true, false, transfers);
        else
            sendMaster (response, *item, local);
        return;
    }

    if (! master)
    {
        sendPreviewOfItem (context, response, logger, *item, asWav, answerWithPath, transfers);
        return;
    }
    // Either condition is enough: the user's own content passes unsynced, and a synced item passes
    // whoever made it. Only an item that is neither gets 406.
    if (! item->isUserContent() && ! item->isSyncEnabled())
    {
        response.sendErrorState (406, {},
                                 "User does not own sample and cannot therefore access it at this quality");
        return;
    }
    auto* downloader = context.cloudItemDownloader.get();
    if (downloader == nullptr)
    {
        response.sendErrorState (503, {}, "Downloader not ready");
        return;
    }

    bool downloaded = false;
    {
        const ActiveTransferThreads::Scope listed (transfers);
        // The callback lets the download notice a stopping server. It captures the request by
        // reference, which holds because the call runs within this request.
        downloaded = downloader->download (*item, [&request] { return request.isServerStopping(); });
    }
    // The file is looked up again rather than trusting the result: a failed download gives 502,
    // one that reports success but leaves no file gives 500.
    if (! downloaded)
        response.sendErrorState (502, {}, "Master download failed");
    else if (! Sv::FileStatus::of (local).existsAsFile())
        response.sendErrorState (500, {}, "File unavailable from upstream server");
    else if (answerWithPath)
        sendPath (response, local);
    else
        sendMaster (response, *item, local); // as stored: "wav" is not applied to a fresh download
}

//==============================================================================
/** One named thread of the prefetch pool. */
class CorePrefetchItemHandler::Worker : public juce::Thread
{
public:
    Worker (CorePrefetchItemHandler& handler, int number)
        : juce::Thread ("sv prefetch " + juce::String (number)), owner (handler)
    {
    }

    // The loop does not poll JUCE's exit flag; the handler's stopping flag is what ends it.
    void run() override { owner.runJobs(); }

private:
    // The handler outlives its workers because its destructor joins them before any member goes
    // away.
    CorePrefetchItemHandler& owner;
};

// Threads start while the vector is still being filled. That works because runJobs does not touch
// workers and every member it uses is constructed before this body runs.
CorePrefetchItemHandler::CorePrefetchItemHandler (CoreContext& coreContext) : context (coreContext)
{
    for (int i = 1; i <= numPoolThreads; ++i)
    {
        workers.push_back (std::make_unique<Worker> (*this, i));
        workers.back()->startThread();
    }
}

CorePrefetchItemHandler::~CorePrefetchItemHandler()
{
    stopPool();
}

// Runs once when the server stops and again from stopPool; a repeat does no harm, as it only sets
// the flag, wakes and cancels once more. Queued jobs stay in pending until stopPool clears them.
void CorePrefetchItemHandler::serverStopping()
{
    {
        // Under the lock, so that a worker between its look at the flag and its wait hears it.
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    cancelTransfers (context, transfers);
}

// The order matters: raise the flag and cancel transfers, then join, then clear. Joining first
// would wait on downloads nobody had told to end.
void CorePrefetchItemHandler::stopPool()
{
    serverStopping();
    for (auto& worker : workers)
    {
        worker->signalThreadShouldExit();
        // A negative timeout makes JUCE wait as long as it takes and never kill the thread, which
        // could otherwise die holding the lock.
        worker->stopThread (-1);
    }
    workers.clear();
    const std::lock_guard<std::mutex> guard (lock);
    pending.clear(); // the databases they hold close here, on the thread that destroys the handler
    claimed.clear();
}

int CorePrefetchItemHandler::getNumPending() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Counts claims, not the queue, so running jobs are included: one downloading and two waiting
    // give 3.
    return (int) claimed.size();
}

bool CorePrefetchItemHandler::queue (Job job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The claim and the push share one lock, so a uuid cannot be queued twice. While stopping,
        // the test ends before the insert and leaves no claim behind. The uuid is read here
        // because the job is moved away below.
        if (stopping || ! claimed.insert (job.uuid).second)
            return false;
        pending.push_back (std::move (job));
    }
    wake.notify_one();
    return true;
}

// Each pool thread loops here: wait, take the oldest job, download without holding the lock,
// release the claim. The download's result is dropped, since the request was answered long before.
void CorePrefetchItemHandler::runJobs()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> guard (lock);
            // The predicate covers spurious wakeups and a job queued before this thread began to
            // wait.
            wake.wait (guard, [this] { return stopping || ! pending.empty(); });
            // Tested before the queue, so no further job starts once stopping is set, however many
            // are pending.
            if (stopping)
                return;
            job = std::move (pending.front());
            pending.pop_front();
        }
        // Fetched anew for each job. Without a downloader the job is dropped and its claim
        // released, so a later request can queue it again.
        auto* downloader = context.cloudItemDownloader.get();
        if (downloader != nullptr)
        {
            // The job carries only the uuid, so the item is read afresh here and skipped if it is
            // no longer valid. It is destroyed before the job that keeps its database open.
            const CloudItem item (job.database.get(), job.uuid);
            const ActiveTransferThreads::Scope listed (transfers);
            if (item.isValid())
                (void) downloader->download (item, [this] { return stopping.load(); });
        }
        // The claim goes only after the transfer has ended, successful or not. Releasing it
        // earlier would let a second worker download the same item at the same time.
        const std::lock_guard<std::mutex> guard (lock);
        claimed.erase (job.uuid);
    }
}

void CorePrefetchItemHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                             LocalApiSession& session, SvLogger& logger)
{
    const auto [database, item] = findLibraryItem (context, request, response, session);
    if (item == nullptr)
        return;
    const bool master = isQuality (request, "master");
    const bool block = isOn (request, "block");

    const auto local = localFileOf (*item);
    if (Sv::FileStatus::of (local).existsAsFile())
    {
        sendEmpty (response, 200);
        return;
    }

    // Items without an audio extension have no preview, so they take the master path whatever the
    // quality says.
    if (! item->hasAudioFileExtension (false) || master)
    {
        // No ownership check: the server refuses what the account may not have.
        logger.debug ("Downloading master for " + item->getFileName() + (block ? " blocking" : " non-blocking"));
        auto* downloader = context.cloudItemDownloader.get();
        if (downloader == nullptr)
        {
            response.sendErrorState (503, {}, "Downloader not ready");
            return;
        }
        if (! block)
        {
            // The result is ignored on purpose of the answer: a uuid already claimed gets 204 too,
            // as the earlier job covers it. The job takes its own share of the database, because
            // this request ends before the download does.
            queue ({database, item->getUuid()});
            sendEmpty (response, 204);
            return;
        }
        bool downloaded = false;
        {
            const ActiveTransferThreads::Scope listed (transfers);
            downloaded = downloader->download (*item, [&request] { return request.isServerStopping(); });
        }
        if (downloaded && Sv::FileStatus::of (local).existsAsFile())
            sendEmpty (response, 200);
        else if (downloaded)
        {
            logger.debug ("Blocked Pre-fetcher returned success but file missing.");
            response.sendErrorState (408, {},
                                     "Waiting for master quality download for " + item->getFileName() +
                                         " took more than 10s, this may still complete.");
        }
        else
        {
            logger.debug ("downloader returned false.");
            response.sendErrorState (500, {}, "Failed to start download");
        }
        return;
    }

    logger.debug ("Downloading preview for " + item->getFileName());
    if (context.previewAgent == nullptr)
    {
        response.sendErrorState (503, {}, "Preview agent not ready");
        return;
    }
    // "block" is not consulted for previews: the answer is 204 whether or not a preview ever
    // arrives.
    item->downloadPreview (context.previewAgent->requestQueue, false);
    sendEmpty (response, 204);
}

//==============================================================================
CoreBulkPrefetchHandler::CoreBulkPrefetchHandler (CoreContext& coreContext) : context (coreContext) {}

void CoreBulkPrefetchHandler::serverStopping()
{
    // Raised before the cancel, so a transfer ended by it already finds the flag set.
    stopping = true;
    cancelTransfers (context, transfers);
}

bool CoreBulkPrefetchHandler::decodeGet (const LocalApiRequest& request, LocalApiResponse& response,
                                         std::vector<juce::Uuid>& uuids)
{
    const auto values = request.getSetOfSimpleUrlParams ("uuid");
    if (values.empty())
    {
        response.sendErrorState (400, {}, "No uuid url params received for GET request.");
        return false;
    }
    for (const auto& value : values)
        uuids.push_back (svsdk::uuidFromText (value));
    return true;
}

bool CoreBulkPrefetchHandler::decodePost (const LocalApiRequest& request, LocalApiResponse& response,
                                          std::vector<juce::Uuid>& uuids)
{
    if (! request.getContentType().equalsIgnoreCase ("application/json"))
    {
        response.sendErrorState (400, {}, "Expected application/json Content-Type.");
        return false;
    }
    const auto body = request.readIncomingDataAsString();
    if (body.isEmpty())
    {
        response.sendErrorState (400, {}, "No json content received.");
        return false;
    }
    // With exceptions turned off, bad JSON yields a discarded value instead of a throw, which is
    // tested next.
    const auto document = nlohmann::json::parse (body.toStdString(), nullptr, false);
    if (document.is_discarded())
    {
        response.sendErrorState (400, {}, "Malformed json content received.");
        return false;
    }
    // The order of the tests counts: on a const document, operator[] may only be used with a key
    // that exists.
    if (! document.is_object() || ! document.contains ("uuids") || ! document["uuids"].is_array())
    {
        response.sendErrorState (400, {}, "json did not contain an array called 'uuids'");
        return false;
    }
    for (const auto& element : document["uuids"])
    {
        // Anything but a string is as malformed as a broken document.
        if (! element.is_string())
        {
            response.sendErrorState (400, {}, "Malformed json content received.");
            return false;
        }
        // Earlier elements are already in the vector when a later one fails, so the caller must
        // not use it after false.
        uuids.push_back (svsdk::uuidFromText (juce::String::fromUTF8 (element.get<std::string>().c_str())));
    }
    if (uuids.empty())
    {
        response.sendErrorState (400, {}, "json array did not contain any 'uuids'");
        return false;
    }
    return true;
}

void CoreBulkPrefetchHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                             LocalApiSession&, SvLogger& logger)
{
    const auto database = std::atomic_load (&context.database);
    auto* downloader = context.cloudItemDownloader.get();
    if (database == nullptr || downloader == nullptr)
    {
        response.sendErrorState (503, {}, "Downloader not ready");
        return;
    }

    std::vector<juce::Uuid> uuids;
    const auto method = request.getMethodString();
    if (method.equalsIgnoreCase ("GET"))
    {
        if (! decodeGet (request, response, uuids))
            return;
    }
    else if (method.equalsIgnoreCase ("POST"))
    {
        if (! decodePost (request, response, uuids))
            return;
    }
    else
    {
        response.sendErrorState (400, {}, "Expected GET with url params or POST with json.");
        return;
    }
    logger.debug ("Bulk pre-fetching " + juce::String ((int) uuids.size()) + " items.");

    std::vector<juce::Uuid> known, unknown;
    // Null uuids go to unknown without a lookup. Both vectors keep the order of the request.
    for (const auto& uuid : uuids)
        (! uuid.isNull() && CloudItem (database.get(), uuid).isValid() ? known : unknown).push_back (uuid);

    std::vector<CoreBulkDownloader::ItemOutcome> outcomes;
    // With nothing known no downloader is built, outcomes stays empty and the answer is still 200.
    if (! known.empty())
    {
        CoreBulkDownloader bulk (*downloader, *database, numDownloadThreads);
        outcomes = bulk.downloadAll (
            known, [this, &request] { return stopping.load() || request.isServerStopping(); }, &transfers);
    }

    auto results = nlohmann::json::array();
    for (const auto& outcome : outcomes)
        results.push_back ({{"uuid", undashed (outcome.uuid)}, {"outcome", outcomeWord (outcome.outcome)}});
    // Unknown uuids follow the downloaded ones: a request for X (unknown) and Y (known) is
    // answered Y, then X, so clients must match results by uuid and not by position.
    for (const auto& uuid : unknown)
        results.push_back ({{"uuid", undashed (uuid)}, {"outcome", "noSuchUuid"}});
    response.sendSimpleJson (nlohmann::json{{"results", results}}, 200, false);
}
