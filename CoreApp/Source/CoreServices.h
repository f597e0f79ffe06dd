#pragma once

#include "AnalyseProcess/processManager/ChildDataConnection.h"
#include "AppOptions.h"
#include "AutoUpdate/CoreUpdateCoordinator.h"
#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiServer.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "CoreStatusRecord.h"
#include "Files/SvOutOfSpace.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "Listen/CoreListenRegistry.h"
#include "RateLimitedCallback.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "SignIn/CoreSignInState.h"
#include "Startup/CoreContext.h"
#include "Startup/CoreStartupManager.h"
#include "Ui/CoreAccountInfo.h"
#include "Ui/CoreUiServices.h"
#include "Ui/UiAppLocator.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "Vectors/CoreOptionalFeatures.h"
#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"
#include "Vectors/VectorEngineFactory.h"
#include "notification_bus/NotificationBusServer.h"

class AuthStateListener;
class LocalApi;

/** The service container of the core role: builds every service of the core in a fixed
    order and tears them down in reverse. It owns the notification bus server, the core local
    API server, the update coordinator, the user notifications, Listen, the cloud API client
    and the account information, the sign-in state, the record of live services with its
    start-up manager, and the vector jobs. It publishes core_endpoints.json once both servers
    listen, opens the core end of the decode pipe, reacts to settings changes and writes or
    removes the login item. It wires its members and holds no logic of theirs: the sign-in
    state machine is CoreSignInState, the start sequence CoreStartupManager.

    Made by the application after the server selection is applied and destroyed at shutdown.
    Everything runs on the message thread, except what CoreLocalApiServices and
    CoreAuthenticationEvents mark as any thread. */
class CoreServices : public tkf::AppOptions::Listener,
                     public CoreAuthenticationEvents,
                     public NotificationBusServer::ClientListener,
                     public ChildDataConnection,
                     public CoreLocalApiServices,
                     public CoreUiServices,
                     private CoreSignInState::Host
{
public:
    using Credentials = CoreSignInState::Credentials;

    /** The seams for tests; the defaults are the product's. */
    struct Environment
    {
        NotificationBusServer::Environment bus;
        CoreLocalApiServer::Options localApi;
        std::function<std::unique_ptr<CoreApi>()> makeApi = createCoreApi;
        std::function<std::unique_ptr<CoreAccountInfo> (CoreApi&, CoreAuthenticationEvents&)> makeAccountInfo =
            createCoreAccountInfo;
        /** The executable the login item starts; empty: this one. */
        juce::File loginExecutable;
        /** The plug-in API server; empty: the product's, on its fixed ports. */
        std::function<std::unique_ptr<LocalApi>()> makePluginApi;
    };

    /** How often bus clients accepted while the local API does not listen cause a status
        broadcast at most. */
    static constexpr int coreStatusRebroadcastMs = 200;
    static constexpr int roomCheckIntervalMs = 5000;

    CoreServices (const NotificationBus::HandshakeInfo& identity, const juce::StringArray& withheldEngines);
    CoreServices (const NotificationBus::HandshakeInfo& identity, const juce::StringArray& withheldEngines,
                  Environment environment);
    ~CoreServices() override;

    /** Writes core_endpoints.json when the bus and the local API both listen. */
    void publishEndpoints();

    void openDecodeConnection();
    void closeDecodeConnection();

    // ChildDataConnection
    void prepareForNewChild() override;
    bool hasStoppedReading() override;
    void childEnded (bool crashed) override;

    // tkf::AppOptions::Listener
    void optionsChanged (const juce::Identifier& id) override;
    void optionsChangedLocally() override;

    // CoreAuthenticationEvents (getAuthState for CoreUiServices too)
    AuthState getAuthState() const override;
    void handleAuthenticationComplete (CoreOAuthToken::Result result) override;

    // NotificationBusServer::ClientListener
    void clientAccepted() override;

    // CoreLocalApiServices
    NotificationBus::Payload::CoreStatus getCoreStatus() override;
    juce::String getCoreStatusText() override;
    std::shared_ptr<SyncProcessorControl> getSyncProcessor() override;
    UpdateChecker& getUpdateChecker() override { return *updateCoordinator; }
    void recheckAccount() override;
    CoreAuthenticationEvents& getAuthenticationEvents() override { return *this; }
    CoreListenRegistry& getListenRegistry() override { return listenRegistry; }
    CoreListenRecordingsIndex& getListenRecordingsIndex() override { return listenRecordingsIndex; }
    UiAppLauncher& getUiLauncher() override { return uiLauncher; }
    CoreUserNotifications& getUserNotifications() override { return userNotifications; }
    std::shared_ptr<LocalSampleDatabase> getLibraryDatabase() override;
    std::shared_ptr<UserContentRootStatus> getUserContentRootStatus() override;
    std::shared_ptr<UserContentControl> getUserContent() override;
    std::shared_ptr<CloudStorageControl> getCloudStorage() override;
    std::shared_ptr<WaveformPreviewCache> getWaveformCache() override;
    CoreCloudDataUploadJobs& getCloudDataUploadJobs() override { return cloudDataUploadJobs; }
    VectorAnalysisJobs& getVectorAnalysisJobs() override { return vectorAnalysisJobs; }
    TransposeScoreJobs& getTransposeScoreJobs() override { return transposeScoreJobs; }

    // CoreUiServices
    void addAuthStateListener (AuthStateListener* listener) override;
    void removeAuthStateListener (AuthStateListener* listener) override;
    CoreAccountInfo* getAccountInfo() override { return accountInfo.get(); }

    void setAuthState (AuthState state);
    void startServices();
    void stopServices();
    void broadcastCoreStatus();

    const juce::String& getOriginId() const noexcept { return originId; }
    CoreContext& getContext() noexcept { return context; }
    NotificationBusServer& getBusServer() noexcept { return busServer; }
    CoreLocalApiServer& getLocalApiServer() noexcept { return localApiServer; }
    const CoreSignInState& getSignInState() const noexcept { return *signIn; }

private:
    // CoreSignInState::Host
    bool areServicesIdle() override;
    void startStartupAgents() override;
    void stopStartupAgents() override;
    void signInStateChanged (AuthState state) override;

    void startupStateChanged();

    // Set at construction.
    const Environment environment;
    tkf::AppOptions& appOptions;
    const juce::String originId;

    // Message thread (the servers, the status record and the notifications lock themselves).
    NotificationBusServer busServer;
    CoreLocalApiServer localApiServer;
    CoreStatusRecord status;
    tkf::RateLimitedCallback coreStatusRebroadcast;
    // The status names a full disk: its clients hear when that begins and ends. Writes that
    // end it themselves may be rare; every few seconds the volumes are asked for room again.
    Sv::OutOfSpace::Listener diskFullListener{[this] { coreStatusRebroadcast.trigger(); }};
    struct RoomWatch final : private juce::Timer
    {
        RoomWatch() { startTimer (roomCheckIntervalMs); }
        ~RoomWatch() override { stopTimer(); }
        void timerCallback() override { Sv::OutOfSpace::forgetWhereRoomIsBack(); }
    } roomWatch;
    std::unique_ptr<CoreUpdateCoordinator> updateCoordinator;
    CoreUserNotifications userNotifications;
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordingsIndex;
    LocatedUiAppLauncher uiLauncher;
    std::unique_ptr<CoreApi> api;
    std::unique_ptr<CoreAccountInfo> accountInfo;
    std::unique_ptr<CoreSignInState> signIn;
    CoreContext context;
    CoreStartupManager startupManager;
    CoreCloudDataUploadJobs cloudDataUploadJobs;
    const juce::StringArray withheldEngines;
    VectorEngineFactory vectorEngineFactory;
    CoreOptionalFeatures optionalFeatures;
    VectorAnalysisJobs vectorAnalysisJobs;
    TransposeScoreJobs transposeScoreJobs;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CoreServices)
    JUCE_DECLARE_NON_COPYABLE (CoreServices)
};
