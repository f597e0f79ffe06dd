// Runs the core local API as the core will, with the notification bus, the endpoints file,
// the user notifications and fake services, for the black-box tests and for trying the API
// by hand:
//   sv_core_api_harness [--api-port P] [--bus-port P] [--no-fallback] [--retry-window-ms N] [--sync]
//                       [--engines]
// Defaults: ports 19285 and 19284, fallback to any free port, a 30 s retry window, no sync
// processor (--sync adds one that reports its calls), none of the services that start-up
// agents make (--engines adds an empty in-memory library database and fakes of the
// user-content engine, cloud storage and the waveform cache, which report their calls, with
// the engine UI events over the real user notifications: the fake engine reports a missing
// root for asyncAddRoot of a folder that does not exist, and the status "2,1500,20,0,0" for
// every rescanRoot). One line per event on stdout:
//   "state <n> port <p>"       the API server's state changed (1 retrying, 2 listening, 3 gave up)
//   "endpoints <bus> <api>"    core_endpoints.json was written
//   "sync <call> [<n>]", "update checkNow <0|1>", "recheckAccount", "launch '<argument>'",
//   and with --engines the fakes' calls as the route tests' call texts   a fake service was called
// The Listen routes use the real session registry and recordings index; the upload routes the
// real upload jobs without a cloud client, so each job fails; the vectors routes real vector
// analysis jobs without engines (every analysis answers "No vector engine available") and
// transpose score jobs without a scorer (every score answers "unavailable"); the sign-in state
// is --auth-state N (default 1, signed in).
// Runs until SIGINT, SIGTERM or POST /api/v1/core/quit. Everything lives in $XDG_DATA_HOME.
#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServer.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "CoreStatusRecord.h"
#include "Files/SvFileLocations.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "Listen/CoreListenRegistry.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Network/CoreEndpoints.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvProcessInstance.h"
#include "Databases/LocalSampleDatabase.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "Startup/CoreContext.h"
#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"
#include "Support/RecordingFeatureServices.h"
#include "TerminationSignalWatcher.h"
#include "UpdateChecker.h"
#include "UserNotifications/CoreEngineUiEvents.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

juce::String option (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const auto index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}

class ReportingSyncProcessor final : public SyncProcessorControl
{
public:
    void wakeUp() override { say ("sync wakeUp"); }
    void triggerSync() override { say ("sync triggerSync"); }
    void noteAppActive() override { say ("sync noteAppActive"); }
    void triggerFullResync (bool removeCloudStorage) override
    {
        say ("sync triggerFullResync " + juce::String ((int) removeCloudStorage));
    }
    void triggerPidResync() override { say ("sync triggerPidResync"); }
    void triggerPidResyncForMissingProducts (int n) override
    {
        say ("sync triggerPidResyncForMissingProducts " + juce::String (n));
    }
    void triggerCollectionsResync() override { say ("sync triggerCollectionsResync"); }
    NotificationBus::Payload::SyncStatus getStatusSnapshot() const override
    {
        return {true, 0.5, 1700000000000, "Syncing library"};
    }
};

/** Plays the service container: what the routes need, the bus, the API server and the
    endpoints file, wired in the container's order. */
class HarnessServices final : public CoreLocalApiServices, private UpdateChecker, private CoreAuthenticationEvents
{
public:
    explicit HarnessServices (const juce::StringArray& args)
        : authState ((AuthState) option (args, "--auth-state", "1").getIntValue()), bus (makeBusEnvironment (args)),
          server (makeServerOptions (args)), notifications (bus), launcher (say)
    {
        if (args.contains ("--sync"))
            sync = std::make_shared<ReportingSyncProcessor>();
        if (args.contains ("--engines"))
            startEngines();

        bus.setLocalInfo ({Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), "core"});
        bus.onListening = [this] { publishEndpoints(); };
        bus.start();

        server.onStateChanged = [this]
        {
            say ("state " + juce::String ((int) server.getState()) + " port " + juce::String (server.getPort()));
            publishEndpoints();
            bus.broadcast (NotificationBus::Topic::coreStatus, getCoreStatus().encode(), {});
        };
        server.start();
        registerCoreLocalApiRoutes (server, *this, Sv::getAppOptions(), bus);
    }

    ~HarnessServices() override
    {
        CoreEndpoints::removeIfWrittenByThisProcess();
        server.stop();
        uiEvents.reset();
    }

    NotificationBus::Payload::CoreStatus getCoreStatus() override { return status.snapshot (server.getState()); }
    juce::String getCoreStatusText() override { return status.encodedSnapshot (server.getState()); }
    std::shared_ptr<SyncProcessorControl> getSyncProcessor() override { return sync; }
    UpdateChecker& getUpdateChecker() override { return *this; }
    void recheckAccount() override { say ("recheckAccount"); }
    CoreUserNotifications& getUserNotifications() override { return notifications; }
    std::shared_ptr<LocalSampleDatabase> getLibraryDatabase() override { return library; }
    std::shared_ptr<UserContentRootStatus> getUserContentRootStatus() override { return rootStatus; }
    std::shared_ptr<UserContentControl> getUserContent() override { return userContent; }
    std::shared_ptr<CloudStorageControl> getCloudStorage() override { return cloudStorage; }
    std::shared_ptr<WaveformPreviewCache> getWaveformCache() override { return waveformCache; }
    CoreCloudDataUploadJobs& getCloudDataUploadJobs() override { return uploadJobs; }
    VectorAnalysisJobs& getVectorAnalysisJobs() override { return vectorJobs; }
    TransposeScoreJobs& getTransposeScoreJobs() override { return transposeJobs; }
    UiAppLauncher& getUiLauncher() override { return launcher; }
    CoreAuthenticationEvents& getAuthenticationEvents() override { return *this; }
    CoreListenRegistry& getListenRegistry() override { return listenRegistry; }
    CoreListenRecordingsIndex& getListenRecordingsIndex() override { return listenRecordings; }

private:
    /** What the database, waveform and user-content engines' agents would make. */
    void startEngines()
    {
        std::unique_ptr<LocalSampleDatabase> database;
        if (LocalSampleDatabase::create (database, juce::File(), true).failed())
            say ("library database failed to open");
        library = std::move (database);
        rootStatus = std::make_shared<svtest::RecordingRootStatus> (say);
        waveformCache = std::make_shared<svtest::RecordingWaveformCache> (say);
        cloudStorage = std::make_shared<svtest::RecordingCloudStorage> (say);
        uiEvents = std::make_unique<CoreEngineUiEvents> (notifications, bus, senderId);
        userContent =
            std::make_shared<svtest::RecordingUserContent> ([this] (const juce::String& call) { playEngine (call); });
    }

    /** Reports the call, and what the engine would tell the interface after it. */
    void playEngine (const juce::String& call)
    {
        say (call);
        if (call.startsWith ("rescanExistingFolder "))
            uiEvents->onScannerStatusChanged (user_content::indexing, {1500, 20, 0, {}, 0.0}, {});
        const auto folder = call.fromFirstOccurrenceOf ("asyncAddNewUserContentRoot ", false, false);
        if (folder.isNotEmpty() && ! juce::File (folder).isDirectory())
            uiEvents->publishMissingUserContentWarning ("Folder not found", folder);
    }

    void checkNow (bool inBackground) override { say ("update checkNow " + juce::String ((int) inBackground)); }
    AuthState getAuthState() const override { return authState; }
    void handleAuthenticationComplete (CoreOAuthToken::Result) override {}

    void publishEndpoints()
    {
        if (! bus.isListening() || server.getState() != CoreLocalApiServer::listening)
            return;
        CoreEndpoints endpoints;
        endpoints.busPort = bus.getBoundPort();
        endpoints.apiPort = server.getPort();
        endpoints.apiToken = server.getToken();
        if (endpoints.write())
            say ("endpoints " + juce::String (endpoints.busPort) + " " + juce::String (endpoints.apiPort));
    }

    static NotificationBusServer::Environment makeBusEnvironment (const juce::StringArray& args)
    {
        NotificationBusServer::Environment environment;
        environment.preferredPort =
            option (args, "--bus-port", juce::String (CoreEndpoints::defaultBusPort)).getIntValue();
        return environment;
    }

    static CoreLocalApiServer::Options makeServerOptions (const juce::StringArray& args)
    {
        CoreLocalApiServer::Options options;
        options.preferredPort = option (args, "--api-port", juce::String (options.preferredPort)).getIntValue();
        options.retryWindowMs =
            option (args, "--retry-window-ms", juce::String (options.retryWindowMs)).getDoubleValue();
        options.allowAnyPort = ! args.contains ("--no-fallback");
        return options;
    }

    const juce::String senderId = juce::Uuid().toDashedString();
    CoreStatusRecord status;
    std::shared_ptr<SyncProcessorControl> sync;
    const AuthState authState;
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordings;
    CoreContext uploadContext; // no cloud client: every upload job fails "Server API not available"
    CoreCloudDataUploadJobs uploadJobs{uploadContext};
    VectorAnalysisJobs vectorJobs{nullptr, nullptr, juce::File(), "no stem splitter in the harness"};
    TransposeScoreJobs transposeJobs{false};
    NotificationBusServer bus;
    CoreLocalApiServer server;
    CoreUserNotifications notifications;
    svtest::RecordingUiLauncher launcher;
    std::shared_ptr<LocalSampleDatabase> library;
    std::shared_ptr<svtest::RecordingRootStatus> rootStatus;
    std::shared_ptr<svtest::RecordingWaveformCache> waveformCache;
    std::shared_ptr<svtest::RecordingCloudStorage> cloudStorage;
    std::unique_ptr<CoreEngineUiEvents> uiEvents;
    std::shared_ptr<svtest::RecordingUserContent> userContent;
};

class CoreApiHarnessApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "sv_core_api_harness"; }
    const juce::String getApplicationVersion() override { return Sv::appVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        Sv::setProcessType (Sv::ProcessType::core);
        structuredLogger = std::make_unique<SvStructuredLogger> (Sv::getLogsLocation(), "StemvaultCore", "core.log");
        coreLogger = std::make_unique<CoreLogger>();
        signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });
        services = std::make_unique<HarnessServices> (getCommandLineParameterArray());
    }

    void shutdown() override
    {
        services.reset();
        signalWatcher.reset();
        Sv::shutdownAppOptions();
        coreLogger.reset();
        structuredLogger.reset();
        say ("stopped");
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<SvStructuredLogger> structuredLogger;
    std::unique_ptr<CoreLogger> coreLogger;
    std::unique_ptr<TerminationSignalWatcher> signalWatcher;
    std::unique_ptr<HarnessServices> services;
};
} // namespace

START_JUCE_APPLICATION (CoreApiHarnessApplication)
