// Routes 1-12: health, quit, update check, settings reload, sync nudges and the two status
// texts. Health, sync status and core status are open; the others need the token.
#include "AppOptions.h"
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiMessageThreadPoster.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Logging/CoreLogger.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "SvBuildId.h"
#include "UpdateChecker.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

namespace
{
// Answers the core's general local requests. Health sends a reply built once at construction; the
// other handlers check the method first, then act or read state. The sync nudges share
// SyncActionHandler, which checks for POST, looks up the processor and leaves one call to the
// subclass. Quit, the update check and the options reload are handed to the message thread, so
// their ok means the work was asked for, not that it is done. The handlers keep plain references
// to the services, bus and options that registerCoreRoutes passes in, so those objects must
// outlive the route table's handlers.
class CoreLocalApiHealthHandler final : public CoreLocalApiHandler
{
public:
    // The request is left unnamed because nothing in it matters: any method gets the same answer,
    // and no service is consulted.
    void handleRequest (const CoreLocalApiRequest&, CoreLocalApiResponse& response) override
    {
        response.sendSimpleJson (reply, 200, false);
    }

private:
    // Made once: the logon name may come from getpwuid, which request threads must not call at once.
    const nlohmann::json reply{{"buildId", Sv::getBuildId().toStdString()},
                               {"osUsername", juce::SystemStats::getLogonName().toStdString()},
                               {"service", "Stemvault Core"},
                               {"status", "ok"},
                               {"version", Sv::appVersion.toStdString()}};
};

// Shuts the core down through the application object, on the message thread, instead of ending the
// process from a request thread.
class CoreLocalApiCoreQuitHandler final : public CoreLocalApiHandler
{
public:
    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        // A wrong method must stop here, before anything is logged or queued, so that a stray GET
        // cannot end the process.
        if (! requirePost (request, response))
            return;
        SV_CORE_LOG (info, "Quit requested via local API");
        // The reply goes first: the client hears back before the process goes down.
        sendStatusOk (response);
        // The lambda captures nothing, so it stays valid even if this handler is gone by the time
        // the message loop runs it.
        juce::MessageManager::callAsync (
            []
            {
                // The instance is looked up when the message runs, not when the request came in;
                // with no application object the request to quit simply lapses.
                if (auto* application = juce::JUCEApplicationBase::getInstance())
                    application->systemRequestedQuit();
            });
    }
};

class CoreLocalApiUpdateCheckHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiUpdateCheckHandler (UpdateChecker& checker) : updateChecker (checker) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        // The lambda reaches the checker through this handler, so the handler has to exist when
        // the message thread runs it. The request thread goes straight on to the reply, and a
        // result of the check never appears in it.
        poster.post ([this] { updateChecker.checkNow (false); });
        sendStatusOk (response);
    }

private:
    UpdateChecker& updateChecker;
    CoreLocalApiMessageThreadPoster poster;
};

// Brings the core in line with an options file that another process changed: reload, account
// recheck, then a notice to the bus clients.
class CoreLocalApiOptionsNotifyHandler final : public CoreLocalApiHandler
{
public:
    // The recheck function may be empty; the reload and the broadcast then happen without it.
    CoreLocalApiOptionsNotifyHandler (tkf::AppOptions& appOptions, NotificationBusServer& busServer,
                                      std::function<void()> recheckAccount)
        : options (appOptions), bus (busServer), afterReload (std::move (recheckAccount))
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        // Read here, on the request thread, and captured by value, because the posted work may run
        // after the request object is gone.
        const auto origin = request.getSimpleUrlParam ("origin");
        SV_CORE_LOG (debug, "origin=" + origin);
        // All three steps sit in one posted task, so they run in this order on the message thread.
        // Posting them separately could let other messages in between.
        poster.post (
            [this, origin]
            {
                options.load(); // another process wrote the file; this tells our listeners
                // Calling an empty std::function throws std::bad_function_call, which would also
                // skip the broadcast below.
                if (afterReload)
                    afterReload();
                // Comes last, so a client that reacts by asking the core for something finds the
                // options already reloaded. The origin given by the caller goes out with the
                // notice.
                bus.broadcast (NotificationBus::Topic::options, {}, origin);
            });
        // Sent without waiting for the task above: a client that needs the reloaded state should
        // wait for the broadcast, not for this reply.
        sendStatusOk (response);
    }

private:
    tkf::AppOptions& options;
    NotificationBusServer& bus;
    const std::function<void()> afterReload;
    // Declared last, so it is destroyed before the members above that the posted lambda uses.
    CoreLocalApiMessageThreadPoster poster;
};

/** A POST that nudges the sync processor on the request thread (its operations only set
    flags and wake the sync thread); before the processor exists it does nothing and still
    answers ok. */
class SyncActionHandler : public CoreLocalApiHandler
{
public:
    explicit SyncActionHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        // Looked up anew on each request, so a processor that appears after the routes were
        // registered is picked up by the next call.
        if (const auto sync = services.getSyncProcessor())
            act (*sync, request);
        sendStatusOk (response);
    }

protected:
    // Runs only after the POST check and with an existing processor. The ok reply is sent when it
    // returns, so an override that blocks holds up the client.
    virtual void act (SyncProcessorControl& sync, const CoreLocalApiRequest& request) = 0;

private:
    CoreLocalApiServices& services;
};

// This handler and the nudges below it differ only in the operation they call. The inherited
// constructor keeps the access it has in the base, so std::make_unique can use it although the
// using line stands in the private part; act is private too, since only the base calls it.
class CoreLocalApiQueueNotifyHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest&) override { sync.wakeUp(); }
};

class CoreLocalApiSyncTriggerHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest&) override { sync.triggerSync(); }
};

class CoreLocalApiSyncActiveHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest&) override { sync.noteAppActive(); }
};

class CoreLocalApiSyncResyncHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest&) override { sync.triggerFullResync (true); }
};

// Picks one of two resync operations by whether "missing" carries any text.
class CoreLocalApiSyncPidResyncHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest& request) override
    {
        // For example "missing=12" passes 12 and "missing=abc" passes 0, still through the first
        // operation; only an empty text leads to the plain resync.
        const auto missing = request.getSimpleUrlParam ("missing");
        if (missing.isNotEmpty())
            sync.triggerPidResyncForMissingProducts (missing.getIntValue()); // its leading integer, else 0
        else
            sync.triggerPidResync();
    }
};

class CoreLocalApiSyncCollectionsResyncHandler final : public SyncActionHandler
{
    using SyncActionHandler::SyncActionHandler;
    void act (SyncProcessorControl& sync, const CoreLocalApiRequest&) override { sync.triggerCollectionsResync(); }
};

class CoreLocalApiSyncStatusHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiSyncStatusHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requireMethod (request, response, CoreLocalApiRequest::httpGet))
            return;
        // Without a processor a default-constructed status is encoded, so clients can parse the
        // same format during start-up and need no separate error case.
        const auto sync = services.getSyncProcessor();
        response.sendText (
            (sync != nullptr ? sync->getStatusSnapshot() : NotificationBus::Payload::SyncStatus{}).encode());
    }

private:
    CoreLocalApiServices& services;
};

// Passes on the text the services compose at the time of the request; the handler keeps no copy.
class CoreLocalApiCoreStatusHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiCoreStatusHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (requireMethod (request, response, CoreLocalApiRequest::httpGet))
            response.sendText (services.getCoreStatusText());
    }

private:
    CoreLocalApiServices& services;
};
} // namespace

void registerCoreRoutes (CoreLocalApiRouteTable& table)
{
    // Kept as a reference because the handlers and the lambda below hold on to this same object
    // long after this function returns.
    auto& services = table.getServices();
    table.addOpenRoute ("/api/v1/health$", std::make_unique<CoreLocalApiHealthHandler>());
    table.addGatedRoute ("/api/v1/core/quit$", std::make_unique<CoreLocalApiCoreQuitHandler>());
    table.addGatedRoute ("/api/v1/update/check$",
                         std::make_unique<CoreLocalApiUpdateCheckHandler> (services.getUpdateChecker()));
    // The lambda captures the services by reference and is called later, on the message thread,
    // after the options reload.
    table.addGatedRoute ("/api/v1/options/notify$",
                         std::make_unique<CoreLocalApiOptionsNotifyHandler> (
                             table.getOptions(), table.getBus(), [&services] { services.recheckAccount(); }));
    table.addGatedRoute ("/api/v1/queue/notify$", std::make_unique<CoreLocalApiQueueNotifyHandler> (services));
    table.addGatedRoute ("/api/v1/sync/trigger$", std::make_unique<CoreLocalApiSyncTriggerHandler> (services));
    table.addGatedRoute ("/api/v1/sync/active$", std::make_unique<CoreLocalApiSyncActiveHandler> (services));
    table.addGatedRoute ("/api/v1/sync/resync$", std::make_unique<CoreLocalApiSyncResyncHandler> (services));
    table.addGatedRoute ("/api/v1/sync/resync/pid$", std::make_unique<CoreLocalApiSyncPidResyncHandler> (services));
    table.addGatedRoute ("/api/v1/sync/resync/collections$",
                         std::make_unique<CoreLocalApiSyncCollectionsResyncHandler> (services));
    table.addOpenRoute ("/api/v1/sync/status$", std::make_unique<CoreLocalApiSyncStatusHandler> (services));
    table.addOpenRoute ("/api/v1/core/status$", std::make_unique<CoreLocalApiCoreStatusHandler> (services));
}
