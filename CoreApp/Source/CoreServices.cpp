/*
 * Builds the core's services, connects them through callbacks and takes them down again. The
 * constructor starts both servers before it makes the API client and the sign-in state, which is
 * why getAuthState and optionsChanged test signIn for null. The services share context: the
 * constructor fills in its pointers, and the getters hand out its live services by atomic loads.
 * Sign-in drives the start-up agents through the Host methods; their progress comes back through
 * startupStateChanged into status, which broadcastCoreStatus sends over the bus.
 */
#include "CoreServices.h"

#include "CloudStorage/CloudStorage.h"
#include "UserContent/UserContent.h"
#include "UserContent/UserContentRootStatus.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "AuthStateListener.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "Databases/CloudItemNotifier.h"
#include "LaunchAtLogin/LaunchAtLoginHelper.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvDebugLogger.h"
#include "Network/CoreEndpoints.h"
#include "Network/CurlManager.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"
#include "notification_bus/NotificationBusTopic.h"
#include "Waveforms/WaveformPreviewCacheController.h"

namespace
{
// Keys for optionalFeatures. The reason found for the first goes to vectorAnalysisJobs as text;
// for the second, transposeScoreJobs only gets whether the reason is empty.
const juce::String tonalStemsFeature{"tonal-stems"};
const juce::String soundMatchFeature{"sound-match"};
} // namespace

CoreServices::CoreServices (const NotificationBus::HandshakeInfo& identity, const juce::StringArray& withheld)
    : CoreServices (identity, withheld, Environment{})
{
}

// Members are initialised in the header's order, and later ones use earlier ones: environment is
// filled before its parts are read, withheldEngines comes before vectorEngineFactory, and both
// come before optionalFeatures and the vector jobs. Moving a declaration in the header can
// therefore break this list. The body must read environment, since env has been moved from.
CoreServices::CoreServices (const NotificationBus::HandshakeInfo& identity, const juce::StringArray& withheld,
                            Environment env)
    : environment (std::move (env)), appOptions (Sv::getAppOptions()), originId (juce::Uuid().toDashedString()),
      busServer (environment.bus), localApiServer (environment.localApi),
      coreStatusRebroadcast ([this] { broadcastCoreStatus(); }, coreStatusRebroadcastMs), userNotifications (busServer),
      startupManager (context, CoreStartupManager::makeCoreAgents (environment.makePluginApi)),
      cloudDataUploadJobs (context), withheldEngines (withheld), vectorEngineFactory (withheldEngines),
      optionalFeatures (vectorEngineFactory, withheldEngines),
      vectorAnalysisJobs (vectorEngineFactory.create (VectorEngineFactory::Engine::zezevaru),
                          vectorEngineFactory.create (VectorEngineFactory::Engine::soundMatch), juce::File(),
                          optionalFeatures.getUnavailableReason (tonalStemsFeature)),
      transposeScoreJobs (optionalFeatures.getUnavailableReason (soundMatchFeature).isEmpty())
{
    SV_CORE_LOG (info, "CoreServices starting");

    // The library the database step opens feeds the searches' tag cache.
    UserLibrarySearchTagCache::installInDatabaseHook();

    // Other programs hear of the core's settings changes through the bus topic "options".
    appOptions.disableBroadcastMessage();
    // From here on a settings change can arrive in optionsChanged while signIn is still null.
    appOptions.addListener (this);
    // Done before either server starts, so that the first status a client gets already names the
    // features.
    status.change ([this] (auto& s) { s.features = optionalFeatures.getFeatures(); });

    busServer.setLocalInfo (identity);
    if (busServer.start())
        SV_CORE_LOG (info, "Notification bus server ready (" + identity.describe() + ")");

    // getUpdateChecker() dereferences this pointer, so it must be set before the local API starts
    // to answer.
    updateCoordinator = std::make_unique<CoreUpdateCoordinator> (busServer);

    // Either server may be the last to listen, so both callbacks call publishEndpoints, which does
    // nothing until both do. They hold a plain this, and the destructor has to clear them.
    localApiServer.onStateChanged = [this]
    {
        publishEndpoints();
        broadcastCoreStatus();
    };
    busServer.onListening = [this] { publishEndpoints(); };
    busServer.addClientListener (this);

    // Routes before the start: the start publishes the endpoints file, and a client that reads
    // it at once must find every route, not the catch-all 404.
    registerCoreLocalApiRoutes (localApiServer, *this, appOptions, busServer);
    localApiServer.start();

    api = environment.makeApi();
    // The cast is needed because Host is a private base: make_unique could not do the conversion
    // from outside this class.
    signIn = std::make_unique<CoreSignInState> (static_cast<CoreSignInState::Host&> (*this), *api, status, appOptions);
    signIn->configureApiFromOptions();

    // Before the account information exists: it loads its cache only for loggedInOffline.
    const auto initialState = signIn->determineStartupState();
    signIn->setInitialState (initialState);
    SV_CORE_LOG (info, juce::String ("Initial auth state: ") + getAuthStateName (initialState));

    // It gets this object as its source of sign-in events, so signIn must already hold the initial
    // state. Since signIn is the older of the two, it learns of the account information through a
    // setter.
    accountInfo = environment.makeAccountInfo (*api, *this);
    signIn->setAccountInfo (accountInfo.get());

    // The start-up manager was given context while these fields were still empty, so they are
    // filled before the account load below is requested. The pointers own nothing; the destructor
    // clears those to the API client and the account information before it destroys the objects.
    context.api = api.get();
    context.accountInfo = accountInfo.get();
    context.busServer = &busServer;
    context.userNotifications = &userNotifications;
    context.vectorEngineFactory = &vectorEngineFactory;
    context.originId = originId;
    context.authState = initialState;
    context.cloudItemNotifier->setBusServer (&busServer);

    openDecodeConnection();

    // The change is posted to the message thread and does not run inside the caller's own call. If
    // this object is gone when the message arrives, the weak reference is null and nothing
    // happens.
    context.requestAuthState = [weak = juce::WeakReference<CoreServices> (this)] (AuthState state)
    {
        juce::MessageManager::callAsync (
            [weak, state]
            {
                if (auto* services = weak.get())
                    services->setAuthState (state);
            });
    };
    startupManager.onStateChanged = [this] { startupStateChanged(); };

    // Only loggedOut skips the load; loggedInOffline asks for it too.
    if (initialState != loggedOut)
        signIn->requestAccountLoad();

    optionalFeatures.postReminderIfAnyMissing (userNotifications);
    SV_CORE_LOG (info, "CoreServices initialised");
}

CoreServices::~CoreServices()
{
    SV_CORE_LOG (info, "CoreServices shutting down");
    // The listener and callbacks go before the endpoints file is removed, or a late server event
    // could write it again.
    busServer.removeClientListener (this);
    busServer.onListening = nullptr;
    localApiServer.onStateChanged = nullptr;
    CoreEndpoints::removeIfWrittenByThisProcess();

    // Transfers first, so that no job below waits on the network.
    api->getHttpManager().cancelConnections (true);
    cloudDataUploadJobs.shutdown();
    vectorAnalysisJobs.shutdown();
    transposeScoreJobs.shutdown();

    // Route handlers keep references to this object, so the API stops while the objects behind its
    // getters still exist.
    localApiServer.stop();
    // The agents can reach the decode connection through context, so they stop before it is
    // closed.
    startupManager.stop();
    closeDecodeConnection();

    // Each pointer is cleared before its object is destroyed. The account information was built on
    // the API client and so goes first.
    signIn->setAccountInfo (nullptr);
    context.accountInfo = nullptr;
    context.api = nullptr;
    accountInfo.reset();
    api.reset();
    // Safe to drop only after the local API has stopped, because getUpdateChecker() does not test
    // for null.
    updateCoordinator.reset();
    // The options are not owned here, so this listener must be taken off by hand.
    appOptions.removeListener (this);
}

void CoreServices::publishEndpoints()
{
    if (! busServer.isListening() || localApiServer.getState() != CoreLocalApiServer::listening)
        return;

    CoreEndpoints endpoints;
    // Ports and token are read from the running servers, so each new call replaces the file's
    // content with current values.
    endpoints.busPort = busServer.getBoundPort();
    endpoints.apiPort = localApiServer.getPort();
    endpoints.apiToken = localApiServer.getToken();
    const auto file = CoreEndpoints::getFile();
    if (endpoints.write())
        SV_CORE_LOG (debug, "CoreServices: published ports " + juce::String (endpoints.busPort) + " and " +
                                juce::String (endpoints.apiPort) + " to " + file.getFullPathName());
    else
        SV_CORE_LOG (error, "CoreServices: could not write " + file.getFullPathName() +
                                "; the App can only find this Core on the fixed ports");
}

void CoreServices::openDecodeConnection()
{
    // Without an id analysisConnection stays null, which prepareForNewChild, childEnded and
    // hasStoppedReading all allow for.
    const auto uuid = Sv::processInstanceUuid;
    if (uuid.isNull())
    {
        SV_CORE_LOG (warn, "CoreServices: no analysis process id - decode pipeline unavailable");
        return;
    }

    context.analysisConnectionLog = std::make_unique<SvDebugLogger> ("AnalysisConnection");
    context.analysisConnection = std::make_unique<SvAnalyseConnectionAppSide> (*context.analysisConnectionLog);
    // After a failure the connection object is kept, so a later prepareForNewChild can still try
    // to reopen the pipe.
    if (context.analysisConnection->initConnection())
        SV_CORE_LOG (debug, "CoreServices: analyse connection ready on pipe for uuid " + uuid.toString());
    else
        SV_CORE_LOG (warn, "CoreServices: initConnection() failed - decode pipeline unavailable");
}

void CoreServices::closeDecodeConnection()
{
    if (context.analysisConnection != nullptr)
    {
        context.analysisConnection->closeConnection();
        context.analysisConnection.reset();
    }
    // The log goes last because the connection was built with a reference to it.
    context.analysisConnectionLog.reset();
}

void CoreServices::prepareForNewChild()
{
    if (context.analysisConnection == nullptr)
        return;

    if (context.analysisConnection->reopenForNewChild())
        SV_CORE_LOG (debug, "CoreServices: decode pipe reopened for a new analysis process");
    else
        SV_CORE_LOG (warn, "CoreServices: could not reopen the decode pipe - decode pipeline unavailable");
}

void CoreServices::childEnded (bool crashed)
{
    if (context.analysisConnection != nullptr)
        context.analysisConnection->getSampleLoadController().childEnded (crashed);
}

bool CoreServices::hasStoppedReading()
{
    // With no connection the answer is false: a missing pipe is not reported as a stalled one.
    return context.analysisConnection != nullptr && context.analysisConnection->hasStoppedReading();
}

void CoreServices::optionsChanged (const juce::Identifier& id)
{
    if (id == Sv::optionUsername || id == Sv::optionPassword || id == Sv::optionServerSelection)
    {
        // A change that comes before signIn exists is dropped here; the constructor calls
        // configureApiFromOptions as soon as it has made signIn.
        if (signIn != nullptr)
            signIn->applyCredentialsFromOptions();
    }
    else if (id == Sv::optionStartCoreAtLogin)
    {
        const bool enabled = appOptions[id];
        // A default-made File stands for "no executable given", and only a set one is passed on. A
        // failure is just logged, and the option keeps its new value.
        const auto result = environment.loginExecutable == juce::File()
                                ? LaunchAtLoginHelper::setEnabled (enabled)
                                : LaunchAtLoginHelper::setEnabled (enabled, environment.loginExecutable);
        if (result.failed())
            SV_CORE_LOG (warn, "CoreServices: could not change start at login: " + result.getErrorMessage());
    }
}

void CoreServices::optionsChangedLocally()
{
    // The payload is empty: receivers learn that settings changed, but not which.
    busServer.broadcast (NotificationBus::Topic::options, {}, originId);
}

AuthState CoreServices::getAuthState() const
{
    // The local API starts before signIn is made, so a question that comes in between is answered
    // with loggedOut.
    return signIn != nullptr ? signIn->getAuthState() : loggedOut;
}

void CoreServices::handleAuthenticationComplete (CoreOAuthToken::Result result)
{
    signIn->handleAuthenticationComplete (result);
}

void CoreServices::clientAccepted()
{
    // While the local API listens the application reads the status there; otherwise the bus
    // is its only source, so new clients get it, at most once per 200 ms.
    if (localApiServer.getState() != CoreLocalApiServer::listening)
        coreStatusRebroadcast.trigger();
}

NotificationBus::Payload::CoreStatus CoreServices::getCoreStatus()
{
    // status only knows the disk flag it was last given, so the flag is refreshed before each
    // snapshot.
    status.setDiskFull (Sv::OutOfSpace::isAnyWriteFailing());
    return status.snapshot (localApiServer.getState());
}

juce::String CoreServices::getCoreStatusText()
{
    // The kept text is made again only when the disk's state (or another part) changed.
    status.setDiskFull (Sv::OutOfSpace::isAnyWriteFailing());
    return status.encodedSnapshot (localApiServer.getState());
}

std::shared_ptr<SyncProcessorControl> CoreServices::getSyncProcessor()
{
    // Here and in the five getters below, the atomic load lets another thread read while the
    // service is set or cleared, provided that those writes are atomic too. The result may be null
    // and must be tested. A caller that holds it keeps the service alive even after context lets
    // go.
    return std::atomic_load (&context.syncProcessor);
}

std::shared_ptr<LocalSampleDatabase> CoreServices::getLibraryDatabase()
{
    return std::atomic_load (&context.database);
}

std::shared_ptr<UserContentRootStatus> CoreServices::getUserContentRootStatus()
{
    return std::atomic_load (&context.userContentRootStatus);
}

std::shared_ptr<UserContentControl> CoreServices::getUserContent()
{
    return std::atomic_load (&context.userContentEngine);
}

std::shared_ptr<CloudStorageControl> CoreServices::getCloudStorage()
{
    return std::atomic_load (&context.cloudStorage);
}

std::shared_ptr<WaveformPreviewCache> CoreServices::getWaveformCache()
{
    return std::atomic_load (&context.waveformCache);
}

void CoreServices::recheckAccount()
{
    signIn->recheckAccount();
}

void CoreServices::addAuthStateListener (AuthStateListener* listener)
{
    signIn->addAuthStateListener (listener);
}

void CoreServices::removeAuthStateListener (AuthStateListener* listener)
{
    signIn->removeAuthStateListener (listener);
}

void CoreServices::setAuthState (AuthState state)
{
    signIn->setAuthState (state);
}

void CoreServices::startServices()
{
    // Goes through signIn and not straight to startupManager, so that the sign-in state machine
    // stays in charge; it reaches the agents by startStartupAgents.
    signIn->startServices();
}

void CoreServices::stopServices()
{
    signIn->stopServices();
}

void CoreServices::broadcastCoreStatus()
{
    // getCoreStatusText also refreshes the disk flag, so each broadcast carries the state at the
    // time of sending.
    busServer.broadcast (NotificationBus::Topic::coreStatus, getCoreStatusText(), originId);
}

bool CoreServices::areServicesIdle()
{
    // Idle and settled are different states: a manager that has finished its start is settled and
    // does not count as idle.
    return startupManager.getState() == CoreStartupManager::idle;
}

void CoreServices::startStartupAgents()
{
    startupManager.start();
}

void CoreServices::stopStartupAgents()
{
    startupManager.stop();
}

void CoreServices::signInStateChanged (AuthState state)
{
    // Set before the broadcast, so that code which reacts to it finds the new state in context.
    context.authState = state;
    broadcastCoreStatus();
}

void CoreServices::startupStateChanged()
{
    // Worked out again on each change, so the flag falls back to false when the manager leaves the
    // settled state.
    const bool settled = startupManager.getState() == CoreStartupManager::settled;
    status.change ([settled] (auto& s) { s.startupSettled = settled; });
    broadcastCoreStatus();
}
