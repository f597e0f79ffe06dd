/*
 * Builds the signed-in services in steps and takes them down again; each step stores what it makes
 * in the shared context, where later steps find it. The canStart tests set the order: the library
 * first, then the tags, then the archive and the sync thread, and the user-content and
 * cloud-storage engines on top of them all. Services are handed to each other as references and
 * raw pointers, so the steps have to stop in the reverse order. Members that request threads also
 * read are published and cleared with atomic shared-pointer operations, after the service has been
 * set up.
 */
#include "CoreStartupAgents.h"

#include "CoreContext.h"
#include "3rdPartyApi/Core3rdPartyApiHandlers.h"
#include "3rdPartyApi/LocalApi.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Files/SvFileLocations.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/UserContentImageCache.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Process/MessageThreadDeleter.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "Settings/SvOptions.h"
#include "Startup/TagManagerBridge.h"
#include "SvOptionKeys.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "CloudStorage/CloudStorage.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "ServerQueue/CoreServerQueueWriter.h"
#include "ServerQueue/CoreSyncProcessor.h"
#include "Tags/TagManager.h"
#include "Tags/TagManagerApiInterface.h"
#include "Ui/CoreAccountInfo.h"
#include "UserContent/UserContent.h"
#include "UserContent/UserContentRootStatusAdapter.h"
#include "UserNotifications/CoreEngineUiEvents.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "Waveforms/WaveformPreviewCacheController.h"

namespace
{
// An open library is not yet a usable one: migrations may still be running after the database step
// has started, and the steps that ask here wait for them. The plain read of the shared pointer is
// enough because only the message thread replaces it.
bool isDatabaseReady (CoreContext& context)
{
    return context.database != nullptr && context.database->isReady();
}

// Stricter than the null test in the sync step: the manager exists as soon as its step has
// started, but may become ready later.
bool isTagManagerReady (CoreContext& context)
{
    return context.tagManager != nullptr && context.tagManager->isReady();
}

// The tag server used when the constructor gets no other source. A missing API client converts to
// a null interface pointer, which canStart takes as not available yet.
svsdk::TagManagerApiInterface* cloudApiAsTagServer (CoreContext& context)
{
    return context.api;
}
} // namespace

//==============================================================================
CoreDatabaseAgent::CoreDatabaseAgent (int waitMs) : poolWaitMs (waitMs) {}

// Looks only at the stored user name and at no other service, which lets this step run before the
// rest.
bool CoreDatabaseAgent::canStart (CoreContext&)
{
    return Sv::getAppOptions()[Sv::optionUsername].toString().isNotEmpty();
}

// Opens the library and publishes it in the context only on success. After a failure the member
// stays empty, so isReady remains false even though the step was started, and the steps that need
// the library keep waiting.
void CoreDatabaseAgent::start (CoreContext& context)
{
    const auto file = Sv::getUserFileLocation ("local.db", {}, true);
    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        SV_CORE_LOG (info, "CoreDatabaseAgent: creating local.db");
    }

    // The analysis child's old cache of file facts is rebuilt from scratch at every start.
    const auto childInfoCache = file.getSiblingFile ("child_info_cache.db");
    if (childInfoCache.existsAsFile())
        childInfoCache.deleteFile();

    // Held locally until the result is known, so a library that failed to open never reaches the
    // context.
    std::unique_ptr<LocalSampleDatabase> opened;
    const auto result = LocalSampleDatabase::create (opened, file, true, {}, context.cloudItemNotifier.get(), 1);
    if (result.failed())
    {
        SvError ("local database cannot be opened", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (file.getFullPathName())
            .withAdditionalData (result.getErrorMessage())
            .raise();

        if (context.userNotifications != nullptr)
            context.userNotifications->post (UserNotifications::Type::simpleMessage, UserNotifications::Severity::error,
                                             "Stemvault can't open its library",
                                             result.getErrorMessage() +
                                                 " If this keeps happening, please contact support.",
                                             "database", "database.open-failed");
        // Neither the library nor the image cache is set on this path; stop copes with both being
        // empty.
        return;
    }

    // The last holder may be a request thread; the database still closes on the message thread.
    std::atomic_store (&context.database,
                       std::shared_ptr<LocalSampleDatabase> (opened.release(), MessageThreadDeleter()));
    context.userContentImageCache = std::make_unique<UserContentImageCache>();
    SV_CORE_LOG (debug, "CoreDatabaseAgent: database opened (migrations may be in progress)");
}

// Replaces the default, which would report ready once started, while a migration could still be
// running or the opening had failed.
bool CoreDatabaseAgent::isReady (CoreContext& context)
{
    return isDatabaseReady (context);
}

juce::String CoreDatabaseAgent::getBusyMessage (CoreContext&)
{
    return "Waiting for database migration...";
}

// Waits without limit for the pool, then lets go of the library. With a poolWaitMs of 5000 and a
// job that needs 12 seconds, the first wait fails at 5 s and the loop's first at 10 s, each with a
// warning; the next succeeds at about 12 s and the library is released. The pool itself belongs to
// the context and stays usable for the next start.
void CoreDatabaseAgent::stop (CoreContext& context)
{
    // Pool jobs read and write the database: it closes only after the last one has ended,
    // however long that takes, with a reminder after every wait.
    if (! context.sharedPool->removeAllJobs (true, poolWaitMs))
    {
        SV_CORE_LOG (warn, "CoreDatabaseAgent: shared pool jobs still running as the database closes");
        // Each call drops the queued jobs and asks the running ones to exit, so only a job that is
        // slow to notice keeps the loop going.
        while (! context.sharedPool->removeAllJobs (true, poolWaitMs))
            SV_CORE_LOG (warn,
                         "CoreDatabaseAgent: shared pool jobs still running; the database stays open until they end");
    }

    // A request thread or an upload job that holds the library finishes its call first.
    context.userContentImageCache.reset();
    std::atomic_store (&context.database, std::shared_ptr<LocalSampleDatabase>());
    SV_CORE_LOG (debug, "CoreDatabaseAgent: database closed");
}

//==============================================================================
CoreTagManagerAgent::CoreTagManagerAgent (TagServerSource source)
    : tagServer (source ? std::move (source) : TagServerSource (cloudApiAsTagServer))
{
}

// Asks the source for the server here because start dereferences the same answer without a test.
bool CoreTagManagerAgent::canStart (CoreContext& context)
{
    return isDatabaseReady (context) && tagServer (context) != nullptr;
}

// Makes the tag manager and the bridge that listens to it, then begins the first sync. The step
// does not wait for that sync; steps that need the tags test isTagManagerReady.
void CoreTagManagerAgent::start (CoreContext& context)
{
    auto log = [] (const juce::String& text, const juce::Uuid& tag)
    {
        // A null id means that the message concerns no particular tag, so the brackets are left
        // out.
        auto line = "TagManager: " + text;
        if (! tag.isNull())
            line << " [" << tag.toDashedString() << "]";
        SV_CORE_LOG (warn, line);
    };

    // Stopping the step during a download drops the transfer instead of waiting it out.
    svsdk::TagManager::Options options;
    // With a tag server from another source there may be no API client; the option is then left
    // unset. The callback keeps the raw client pointer, so the client has to outlive the tag
    // manager.
    if (auto* api = context.api)
        options.threadStop.cancelTransfersForThread = [api] (juce::Thread::ThreadID thread)
        { api->getHttpManager().removeConnectionsForThread (thread); };

    context.tagManager = std::make_unique<svsdk::TagManager> (
        *tagServer (context), Sv::getUserFileLocation ("tags.cache", {}, true), log, std::move (options));
    context.tagManagerBridge = std::make_unique<TagManagerBridge> (context.busServer, context.originId);
    context.tagManager->addListener (context.tagManagerBridge.get());
    // Comes after addListener so that the bridge misses nothing the first sync reports.
    context.tagManager->startServerSync();
    SV_CORE_LOG (debug, "CoreTagManagerAgent: tag manager started");
}

void CoreTagManagerAgent::stop (CoreContext& context)
{
    // The sync processor's refetch callback holds a raw pointer to the tag manager, so it is
    // emptied before the manager goes. If the sync step has already stopped, the load gives null,
    // the cast does too, and nothing is done.
    if (auto* processor = dynamic_cast<CoreSyncProcessor*> (std::atomic_load (&context.syncProcessor).get()))
        processor->setOnTagTreeRefetch ({});
    // The manager knows the bridge by raw pointer and must forget it before the bridge is
    // destroyed.
    if (context.tagManager != nullptr && context.tagManagerBridge != nullptr)
        context.tagManager->removeListener (context.tagManagerBridge.get());
    context.tagManagerBridge.reset();
    context.tagManager.reset();
    SV_CORE_LOG (debug, "CoreTagManagerAgent: tag manager stopped");
}

//==============================================================================
bool CoreUserContentAgent::canStart (CoreContext& context)
{
    // The archive is given neither of these; the tests hold back its opening, and with it the
    // engines' step, which requires the archive.
    return isDatabaseReady (context) && isTagManagerReady (context);
}

void CoreUserContentAgent::start (CoreContext& context)
{
    context.archive = std::make_unique<ArchiveDatabase> (Sv::getUserFileLocation ("archive.db", {}, true));
    SV_CORE_LOG (debug, "CoreUserContentAgent: archive database opened");
}

void CoreUserContentAgent::stop (CoreContext& context)
{
    context.archive.reset();
    SV_CORE_LOG (debug, "CoreUserContentAgent: stopped");
}

//==============================================================================
CoreSyncProcessorAgent::CoreSyncProcessorAgent() = default;
CoreSyncProcessorAgent::~CoreSyncProcessorAgent() = default;

// The tag manager only has to exist, not be ready, so syncing can begin before the first tag sync
// has ended. The account information is not tested because it is passed on as a pointer.
bool CoreSyncProcessorAgent::canStart (CoreContext& context)
{
    return isDatabaseReady (context) && context.tagManager != nullptr && context.api != nullptr &&
           context.busServer != nullptr;
}

// Sets up the processor completely before its thread starts, and publishes it last, so a request
// thread that finds it in the context gets one that is configured and running. The step keeps a
// share of its own, which stop needs after it has emptied the context's.
void CoreSyncProcessorAgent::start (CoreContext& context)
{
    processor = std::make_shared<CoreSyncProcessor> (*context.api, context.accountInfo, *context.busServer,
                                                     *context.tagManager, *context.database);
    // Borrowed from the processor, so it is valid only as long as the processor; stop clears it
    // first.
    context.collections = processor->getCollections();
    auto* tagManager = context.tagManager.get();
    // Captures the bare manager pointer, which the tag step's stop relies on being able to clear.
    processor->setOnTagTreeRefetch ([tagManager] { tagManager->startServerSync(); });
    processor->userNotifications = context.userNotifications;
    if (context.requestAuthState)
        processor->onProbedAuthState = context.requestAuthState;
    // Hands over the current sign-in state before the thread runs, so its first work does not
    // start from a default.
    processor->authStateChanged (context.authState.load());
    processor->start();
    std::atomic_store (&context.syncProcessor, std::shared_ptr<SyncProcessorControl> (processor));
    SV_CORE_LOG (debug, "CoreSyncProcessorAgent: sync processor started");
}

// Takes the processor out of the context first, so no new request can pick it up, and only then
// ends its thread.
void CoreSyncProcessorAgent::stop (CoreContext& context)
{
    context.collections = nullptr;
    std::atomic_store (&context.syncProcessor, std::shared_ptr<SyncProcessorControl>());
    // A request thread may still hold it for a moment; its thread ends here, while the
    // library and the tag manager it uses are still there.
    if (processor != nullptr)
        processor->stop();
    // Gives up the step's share only; if a request thread holds another, the object outlives this
    // call with its thread already stopped.
    processor.reset();
    SV_CORE_LOG (debug, "CoreSyncProcessorAgent: sync processor stopped");
}

// Needs no library, only the API client, so downloads do not wait for a migration.
bool CoreCloudItemDownloaderAgent::canStart (CoreContext& context)
{
    return context.api != nullptr;
}

void CoreCloudItemDownloaderAgent::start (CoreContext& context)
{
    context.cloudItemDownloader = std::make_unique<CoreCloudItemDownloader> (*context.api, true);
    SV_CORE_LOG (info, "CoreCloudItemDownloaderAgent: started");
}

void CoreCloudItemDownloaderAgent::stop (CoreContext& context)
{
    context.cloudItemDownloader.reset();
    SV_CORE_LOG (info, "CoreCloudItemDownloaderAgent: stopped");
}

bool CorePreviewAgent::canStart (CoreContext& context)
{
    return context.api != nullptr;
}

// The agent is built on the link cache by reference, so the cache is made first and stop destroys
// it last.
void CorePreviewAgent::start (CoreContext& context)
{
    context.previewLinkCache = std::make_unique<PreviewDownloadLinkCache> (*context.api);
    context.previewAgent = std::make_unique<PreviewDownloadAgent> (*context.api, *context.previewLinkCache);
    SV_CORE_LOG (debug, "CorePreviewAgent: started");
}

void CorePreviewAgent::stop (CoreContext& context)
{
    context.previewAgent.reset();
    context.previewLinkCache.reset();
    SV_CORE_LOG (debug, "CorePreviewAgent: stopped");
}

bool CoreWaveformPreviewCacheAgent::canStart (CoreContext& context)
{
    // The sync processor is required because the cache's signed-in test asks it for the last known
    // state.
    return context.api != nullptr && std::atomic_load (&context.syncProcessor) != nullptr;
}

void CoreWaveformPreviewCacheAgent::start (CoreContext& context)
{
    // The sync thread's last sign-in state (its probes included) says whether the queue thread
    // may ask the server; the context outlives the cache, which this step destroys.
    auto signedIn = [&context]
    {
        // Loads a fresh share on every call, which keeps the processor alive while it is asked.
        // Once the sync step has emptied the member, the answer is simply not signed in.
        const auto sync = std::atomic_load (&context.syncProcessor);
        return sync != nullptr && sync->getLastAuthState() == AuthState::loggedIn;
    };
    std::atomic_store (&context.waveformCache,
                       std::make_shared<WaveformPreviewCacheController> (
                           *context.api, std::move (signedIn), Sv::getUserFileLocation ("waveformPreviewCache.db")));
    SV_CORE_LOG (info, "CoreWaveformPreviewCacheAgent: started");
}

void CoreWaveformPreviewCacheAgent::stop (CoreContext& context)
{
    // A request thread may still hold the cache for a moment; it is destroyed when released.
    std::atomic_store (&context.waveformCache, std::shared_ptr<WaveformPreviewCacheController>());
    SV_CORE_LOG (info, "CoreWaveformPreviewCacheAgent: stopped");
}

// Covers what start dereferences. The decode connection and the vector engine factory are left out
// on purpose of the test: both reach the engine as pointers, and start goes on with a null
// decoder.
bool CoreUserContentEnginesAgent::canStart (CoreContext& context)
{
    return isDatabaseReady (context) && std::atomic_load (&context.syncProcessor) != nullptr &&
           context.archive != nullptr && isTagManagerReady (context) && context.api != nullptr &&
           context.cloudItemDownloader != nullptr && context.accountInfo != nullptr && context.busServer != nullptr &&
           context.userNotifications != nullptr;
}

// Builds from the bottom up: the event sink and the queue writer, which both engines receive, then
// the user-content engine, then the cloud-storage engine, which wakes the former. Each engine is
// published only after its set-up calls.
void CoreUserContentEnginesAgent::start (CoreContext& context)
{
    context.engineUiEvents =
        std::make_unique<CoreEngineUiEvents> (*context.userNotifications, *context.busServer, context.originId);
    // The temporary share ends with this statement while the writer was given a plain reference,
    // so the sync step must stop after this one.
    context.serverQueueWriter = std::make_unique<CoreServerQueueWriter> (
        Sv::getUserFileLocation ("server_queue.db", {}, true), *std::atomic_load (&context.syncProcessor));
    // Lends the shared pool to the library's cache for its writes; stop takes it back before the
    // library can close.
    context.database->getAncestorOnlineCache().setWriteThreadPool (context.sharedPool.get());
    // The pool borrows the decode broker; the services close it only after this step stopped.
    SampleLoadControllerInterface* decoder = nullptr;
    if (context.analysisConnection != nullptr)
        decoder = &context.analysisConnection->getSampleLoadController();
    else
        SV_CORE_LOG (warn, "CoreUserContentEnginesAgent: no decode connection - audio files are analysed untagged");
    auto engine = std::make_shared<UserContent> (*context.database, *context.archive, Sv::getAppOptions(),
                                                 *context.engineUiEvents, context.serverQueueWriter.get(),
                                                 context.vectorEngineFactory, decoder);
    // Quoted text stays in one piece: --a "b c" d gives three tokens, where splitting at every
    // space would give four.
    const auto commandLine =
        juce::StringArray::fromTokens (juce::JUCEApplicationBase::getCommandLineParameters(), true);
    // Runs before the engine is published, so request threads do not meet one that has not been
    // started.
    engine->startup (*context.tagManager, commandLine);
    // A plain view of the engine for code on the message thread; the share stored in
    // userContentEngine keeps it valid, and stop clears the two together.
    context.userContent = engine.get();
    std::atomic_store (&context.userContentRootStatus,
                       std::shared_ptr<UserContentRootStatus> (std::make_shared<UserContentRootStatusAdapter> (
                           context.database->getAncestorOnlineCache())));
    std::atomic_store (&context.userContentEngine, engine);

    // Captured as a raw pointer by the download callback below, so the downloader's step must stop
    // after this one.
    auto* downloader = context.cloudItemDownloader.get();
    // The wake callback holds the engine weakly: it neither prolongs the engine's life nor fails
    // when the engine is gone, as lock then gives null and the wake is skipped.
    auto cloudStorage = std::make_shared<CloudStorage> (
        *context.database, *context.archive, *context.accountInfo, *context.engineUiEvents,
        context.serverQueueWriter.get(), std::atomic_load (&context.syncProcessor).get(),
        [downloader] (const CloudItem& item, const std::function<bool()>& shouldStop)
        { return downloader->download (item, shouldStop); },
        [weakEngine = std::weak_ptr<UserContent> (engine)]
        {
            // Files from outside the library wait for their hash: the worker hands them to the pool.
            if (const auto userContent = weakEngine.lock())
                userContent->startWorkerWakeTimer (200);
        });
    // A catalogue download in progress is dropped when the engine stops.
    cloudStorage->abortTransfersOnStop (context.api->getHttpManager());
    // Stored after abortTransfersOnStop, so the published engine already knows which transfers to
    // drop.
    std::atomic_store (&context.cloudStorage, cloudStorage);
    SV_CORE_LOG (debug, "CoreUserContentEnginesAgent: UC + CS engines started");
}

void CoreUserContentEnginesAgent::stop (CoreContext& context)
{
    // The cloud-storage engine goes first: its thread wakes the user-content worker.
    std::atomic_store (&context.cloudStorage, std::shared_ptr<CloudStorage>());
    std::atomic_store (&context.userContentEngine, std::shared_ptr<UserContent>());
    std::atomic_store (&context.userContentRootStatus, std::shared_ptr<UserContentRootStatus>());
    context.userContent = nullptr;
    // A request thread may still hold the engine for a moment; it is destroyed when released.
    if (context.database != nullptr)
        context.database->getAncestorOnlineCache().setWriteThreadPool (nullptr);
    // These were handed to both engines, so they go after the context has released its shares of
    // them.
    context.engineUiEvents.reset();
    context.serverQueueWriter.reset();
    SV_CORE_LOG (debug, "CoreUserContentEnginesAgent: stopped");
}

// Uses nothing from the context, so it depends on no other step; the image lookup reads through
// the catalogue and is therefore made second.
void CorePidReaderAgent::start (CoreContext& context)
{
    context.productInfo = std::make_unique<ProductInformationDatabase>();
    context.productImages = std::make_unique<ProductImageFileLookup> (*context.productInfo);
    SV_CORE_LOG (debug, "CorePidReaderAgent: product information database reader started");
    SV_CORE_LOG (debug, "CorePidReaderAgent: product image lookup started on " +
                            context.productImages->getRemoteImageCache().getFolder().getFullPathName());
}

void CorePidReaderAgent::stop (CoreContext& context)
{
    // The image lookup reads the catalogue, so it goes first.
    context.productImages.reset();
    context.productInfo.reset();
    SV_CORE_LOG (debug, "CorePidReaderAgent: stopped");
}

//==============================================================================
Core3rdPartyApiAgent::Core3rdPartyApiAgent (MakeServer make)
    : makeServer (make ? std::move (make)
                       : MakeServer (
                             []
                             {
                                 // The default factory listens on the two canonical ports and
                                 // turns on apiTest when --apitest is among the arguments. A
                                 // factory passed to the constructor replaces both the ports and
                                 // the options.
                                 LocalApi::Options options;
                                 options.apiTest =
                                     juce::JUCEApplicationBase::getCommandLineParameterArray().contains ("--apitest");
                                 return std::make_unique<LocalApi> (LocalApi::canonicalPrimaryPort,
                                                                    LocalApi::canonicalSecondaryPort, options);
                             }))
{
}

Core3rdPartyApiAgent::~Core3rdPartyApiAgent() = default;

// Makes the server first and its routes only if it listens. A server that failed is kept without
// routes until stop, so the step can be stopped the same way in either case.
void Core3rdPartyApiAgent::start (CoreContext& context)
{
    server = makeServer();
    if (! server->isRunning())
    {
        // The server's own warning has said why; no route table is made for it.
        SV_CORE_LOG (warn, "Core3rdPartyApiAgent: 3rd-party LocalAPI is not listening (port " +
                               juce::String (server->getPrimaryPort()) + ": " + server->getStartFailure() + ")");
        return;
    }
    routes = std::make_unique<Core3rdPartyApiHandlers> (*server, context);
    // Raised only after the handlers' constructor has returned, when the route table is complete.
    server->routesReady = true;
    server->getLogger().debug ("Functional Routes: added");
    // It names only the ports the server holds.
    const auto primary = juce::String (server->getPrimaryPort()), secondary = juce::String (server->getSecondaryPort());
    // Losing the secondary port is not a failed start: the routes already serve the primary one,
    // and only the log level and text differ.
    if (server->getSecondaryPortFailure().isEmpty())
        SV_CORE_LOG (info, "Core3rdPartyApiAgent: 3rd-party LocalAPI ready (canonical primary " + primary +
                               ", secondary " + secondary + ")");
    else
        SV_CORE_LOG (warn, "Core3rdPartyApiAgent: 3rd-party LocalAPI ready on port " + primary +
                               " only (secondary " + secondary +
                               " is not listening: " + server->getSecondaryPortFailure() + ")");
}

// Also runs after a start that made no routes, or with no server at all, hence the null test.
void Core3rdPartyApiAgent::stop (CoreContext&)
{
    // Requests that wait (searches, downloads) look at the flag, so removing their routes
    // and stopping the server never hangs on them.
    if (server != nullptr)
        server->markStopping();
    // The handlers were given a reference to the server, so they are destroyed before it.
    routes.reset();
    server.reset();
    SV_CORE_LOG (debug, "Core3rdPartyApiAgent: 3rd-party LocalAPI stopped");
}
