/*
 * Runs a whole CoreServices in the test process and watches it from outside: through its bus, its
 * local HTTP API, its log, the endpoints file and the stored options. The fixture builds an
 * Environment with a fake API client and fake account information, starts the core on free ports,
 * and deliver() plays the end of a sign-in. Work that the core posts needs the test to pump
 * messages, so the tests alternate between a step, a pump and a check. Credential store, options
 * and process uuid are global to the process, so set them before start() and let the fixture undo
 * its share afterwards.
 */
#include "CoreServices.h"

#include "3rdPartyApi/LocalApi.h"

#include "Credentials/InMemoryCredentialStore.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Account/SvPassword.h"
#include "Network/RawHttpClient.h"
#include "Fakes/FakeAccountInfo.h"
#include "Network/SvServerEndpoints.h"
#include "Fakes/FakeCoreApi.h"
#include "Files/SvFileLocations.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "LaunchAtLogin/LaunchAtLoginHelper.h"
#include "LaunchAtLogin/LoginItem.h"
#include "Network/CoreEndpoints.h"
#include "Settings/SvOptions.h"
#include "Support/LogMessages.h"
#include "Support/SharedTestEnvironment.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"
#include "notification_bus/BusSocket.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Answers sameUser for every connection without looking at its endpoints, so the result does not
// depend on how the platform identifies the owner of a socket.
struct SameUserPeerCheck : LoopbackPeerCheck
{
    Verdict checkPeer (const BusSocket::Endpoints&) const override { return Verdict::sameUser; }
};

// Both ends of the bus take their identity from here, so version, build and user agree and just
// the process type tells "core" from "app".
NotificationBus::HandshakeInfo identityOf (const juce::String& processType)
{
    return {Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), processType};
}
} // namespace

class CoreServicesTest : public ::testing::Test
{
protected:
    CoreServicesTest()
    {
        environment.startLogging();
        Sv::setCredentialStore (store);
    }

    ~CoreServicesTest() override
    {
        // The core goes first, while the credential store it may still use is in place.
        services.reset();
        Sv::setCredentialStore (nullptr);
        // One test sets this uuid to get a decode connection; left in place it would give the
        // cores of later tests one too.
        Sv::setProcessInstanceUuid (juce::Uuid::null());
    }

    void setCredentials (const juce::String& user, const juce::String& password)
    {
        // The user name is stored before the password. With an empty name the || skips
        // storePassword(). A failed ASSERT leaves this helper but not the test that called it,
        // which runs on.
        Sv::getAppOptions().setOption (Sv::optionUsername, user);
        ASSERT_TRUE (user.isEmpty() || Sv::storePassword (user, password));
    }

    CoreServices::Environment makeEnvironment()
    {
        CoreServices::Environment env;
        // Port 0 lets the system pick a free port, which is why the tests ask the server for
        // getBoundPort() instead of assuming a number.
        env.bus.preferredPort = 0;
        env.bus.peerCheck = std::make_shared<SameUserPeerCheck>();
        env.localApi.preferredPort = svtest::findFreePort();
        // The core receives the ownership of the fake; the fixture keeps a plain pointer to look
        // inside it. That pointer must not be followed once the core is gone, and it stays null if
        // a test puts in another factory.
        env.makeApi = [this]
        {
            auto fake = std::make_unique<FakeCoreApi>();
            api = fake.get();
            return fake;
        };
        env.makeAccountInfo = [this] (CoreApi&, CoreAuthenticationEvents&)
        {
            auto fake = std::make_unique<FakeAccountInfo>();
            accountInfo = fake.get();
            return fake;
        };
        // The space and the ampersand are deliberate test data: the login item test expects the
        // ampersand to be escaped in the file that is written.
        env.loginExecutable = juce::File ("/opt/Drum & Bass/StemvaultCore");
        env.makePluginApi = [] { return std::make_unique<LocalApi> (svtest::findFreePort(), svtest::findFreePort()); };
        return env;
    }

    void start (CoreServices::Environment env)
    {
        // Every optional feature withheld, so that the status does not depend on what the build
        // folder holds.
        services = std::make_unique<CoreServices> (
            identityOf ("core"), juce::StringArray{"tonal-stems", "sound-match", "zezevaru"}, std::move (env));
    }
    void start() { start (makeEnvironment()); }

    /** A bus client that said hello as the user-interface application. */
    std::unique_ptr<svtest::RawBusPeer> connectApp()
    {
        // The bound port is known once the core runs, so start() has to come first. A missing
        // helloAck within two seconds fails the test but still returns the peer.
        auto peer = std::make_unique<svtest::RawBusPeer> (services->getBusServer().getBoundPort());
        peer->sendHello (identityOf ("app"));
        const auto reply = peer->read (2000);
        EXPECT_TRUE (reply.has_value() && reply->topic == NotificationBus::Topic::helloAck);
        return peer;
    }

    /** The core status broadcasts that reach the peer within the time. */
    juce::StringArray readStatuses (svtest::RawBusPeer& peer, int timeoutMs)
    {
        // The timeout applies to each read and not to the whole loop, so the loop ends after the
        // first gap of that length. Messages on other topics are thrown away, and each one starts
        // the wait anew. Tests also call this and ignore the result, to empty the queue before the
        // step they measure.
        juce::StringArray payloads;
        while (auto message = peer.read (timeoutMs))
            if (message->topic == NotificationBus::Topic::coreStatus)
            {
                EXPECT_EQ (message->extra, services->getOriginId());
                payloads.add (message->payload);
            }
        return payloads;
    }

    juce::StringArray logMessages() { return svtest::messagesOf (environment.readCoreLog()); }

    /** Runs the start-up steps of a signed-in core until they settle. */
    bool waitUntilSettled()
    {
        // The condition is evaluated again between pumped messages. The tag manager is tested for
        // null each time because start-up may not have created it yet, and the tag is given until
        // the manager reports ready. After ten seconds the result is false.
        auto& context = services->getContext();
        return svtest::pumpMessagesUntil (
            [&]
            {
                // The tag download a connected cloud client would make.
                if (context.tagManager != nullptr && ! context.tagManager->isReady())
                    context.tagManager->updateTag (
                        svsdk::SvTag (juce::Uuid(), CommonTag::rootTagId, "Kick", juce::Colours::red, false));
                return services->getCoreStatus().startupSettled;
            },
            10000);
    }

    void deliver (int result)
    {
        // Calls the completion handler directly, as if the account request had ended with this
        // result; 0 leads to loggedIn. The short pump afterwards lets work posted by the handler
        // run before the test goes on.
        services->handleAuthenticationComplete ((CoreOAuthToken::Result) result);
        svtest::pumpMessagesFor (30);
    }

    // Declared first and so destroyed last: the log and the test surroundings outlive the other
    // members.
    svtest::SharedTestEnvironment environment;
    svtest::ScopedEnvironmentVariable configHome{"XDG_CONFIG_HOME", ""};
    std::shared_ptr<tkf::InMemoryCredentialStore> store = std::make_shared<tkf::InMemoryCredentialStore>();
    std::unique_ptr<CoreServices> services;
    FakeCoreApi* api = nullptr;
    FakeAccountInfo* accountInfo = nullptr;
};

TEST_F (CoreServicesTest, constructionLogsInOrderPublishesTheEndpointsAndAsksForTheAccount)
{
    setCredentials ("alice", "secret");
    start();

    // A missing line has index -1, so testing the first index against 0 and the rest for a strict
    // rise proves both presence and order.
    const auto messages = logMessages();
    const auto starting = messages.indexOf ("CoreServices starting");
    const auto initial = messages.indexOf ("Initial auth state: notAuthenticated");
    const auto initialised = messages.indexOf ("CoreServices initialised");
    EXPECT_TRUE (starting >= 0 && starting < initial && initial < initialised) << messages.joinIntoString ("\n");
    EXPECT_EQ (accountInfo->loads, 1);
    EXPECT_EQ (api->configurations.size(), 1u);

    // The core's windows reach the same account information and sign-in state.
    CoreUiServices& forWindows = *services;
    EXPECT_EQ (forWindows.getAccountInfo(), accountInfo);
    EXPECT_EQ (forWindows.getAuthState(), services->getAuthState());

    const auto endpoints = CoreEndpoints::read();
    ASSERT_TRUE (endpoints.valid);
    EXPECT_EQ (endpoints.busPort, services->getBusServer().getBoundPort());
    EXPECT_EQ (endpoints.apiPort, services->getLocalApiServer().getPort());
    EXPECT_EQ (endpoints.apiToken, services->getLocalApiServer().getToken());
    EXPECT_EQ (endpoints.processId, CoreEndpoints::getCurrentProcessId());
    struct stat info
    {
    };
    // The file holds the API token, so its mode must be 0600: readable and writable by its owner
    // and nobody else.
    ASSERT_EQ (::stat (CoreEndpoints::getFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // The routes are those of the core local API, over these services.
    const auto reply = svtest::sendHttp (endpoints.apiPort, "GET", "/api/v1/core/status");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body.trim(), services->getCoreStatus().encode());

    services.reset();
    EXPECT_FALSE (CoreEndpoints::getFile().exists());
    EXPECT_TRUE (logMessages().contains ("CoreServices shutting down"));
    ASSERT_NE (api, nullptr);
}

TEST_F (CoreServicesTest, theEndpointsFileWaitsForTheBusRetryAndStaysWhenAnotherProcessWroteIt)
{
    std::atomic<bool> busPortFree{false};
    auto env = makeEnvironment();
    // Returning -1 plays a port that cannot be opened. Once the flag is set, the retry of the bus
    // gets a real listener, and the endpoints file can name its port.
    env.bus.openListener = [&] (int port) { return busPortFree ? BusSocket::openLoopbackListener (port) : -1; };
    start (std::move (env));

    EXPECT_FALSE (CoreEndpoints::getFile().exists()) << "the bus does not listen yet";
    busPortFree = true;
    ASSERT_TRUE (svtest::pumpMessagesUntil ([] { return CoreEndpoints::getFile().existsAsFile(); }, 3000));
    EXPECT_EQ (CoreEndpoints::read().busPort, services->getBusServer().getBoundPort());

    // Another core's file (another process id) is not ours to remove.
    ASSERT_TRUE (CoreEndpoints::getFile().replaceWithText (
        R"({"busPort": 1000, "apiPort": 1001, "apiToken": "x", "processId": 1})"));
    services.reset();
    EXPECT_TRUE (CoreEndpoints::getFile().existsAsFile());
}

TEST_F (CoreServicesTest, theCoreStatusFollowsTheSignInAndTheServices)
{
    // Fixed before the start because the expected status below contains server="0".
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 0);
    setCredentials ("alice", "secret");
    start();
    auto app = connectApp();
    // Takes the statuses sent on connecting off the queue, so that the later read shows what the
    // sign-in caused.
    readStatuses (*app, 100);

    deliver (0);

    // The features appear in the order in which start() withholds them.
    const juce::String features = "<OptionalFeatures>"
                                  "<Feature id=\"tonal-stems\" available=\"0\" reason=\"withheld by --without-engines\"/>"
                                  "<Feature id=\"sound-match\" available=\"0\" reason=\"withheld by --without-engines\"/>"
                                  "<Feature id=\"zezevaru\" available=\"0\" reason=\"withheld by --without-engines\"/>"
                                  "</OptionalFeatures>";
    const auto signedIn = services->getCoreStatus().encode();
    EXPECT_EQ (signedIn, "<CoreStatus authState=\"1\" startupSettled=\"0\" account=\"alice\" server=\"0\" "
                         "localApi=\"1\">" +
                             features + "</CoreStatus>");
    // The status travels as one line without an XML declaration, so both are checked apart from
    // the full text.
    EXPECT_FALSE (signedIn.containsAnyOf ("\r\n"));
    EXPECT_FALSE (signedIn.contains ("<?xml"));
    EXPECT_TRUE (readStatuses (*app, 100).contains (signedIn));

    // A change of the server selection alone: the services stop and the account is asked for again.
    // Through the store, which tells its listeners once it has saved the change.
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 2);
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([this] { return logMessages().contains ("Server selection changed to: 2"); }, 3000));
    EXPECT_EQ (api->configurations.back().serverSelection, 2);
    // One load came from the start and the second from the changed selection. No answer to the
    // second is delivered here, so the status below keeps the old server and sign-in state while
    // the account is already empty.
    EXPECT_EQ (accountInfo->loads, 2);
    const auto stopped = services->getCoreStatus();
    EXPECT_EQ (stopped.account, "");
    EXPECT_EQ (stopped.server, 0) << "the selection the services last ran with";
    EXPECT_EQ (stopped.authState, (int) loggedIn);
}

TEST_F (CoreServicesTest, theSameStateTwiceIsBroadcastOnceAndAServiceMayAskForAState)
{
    start();
    auto app = connectApp();
    readStatuses (*app, 100);

    services->setAuthState (loggedIn);
    services->setAuthState (loggedIn);
    // The second call sets the state that already holds, so it must add no broadcast.
    EXPECT_EQ (readStatuses (*app, 150).size(), 1);
    EXPECT_EQ (services->getContext().authState, loggedIn);

    // A service asks through the context and the change is posted, so the old state still holds
    // until messages are pumped. Afterwards the core and its context must agree.
    services->getContext().requestAuthState (loggedInOffline);
    EXPECT_EQ (services->getAuthState(), loggedIn) << "posted, not immediate";
    svtest::pumpMessagesFor (20);
    EXPECT_EQ (services->getAuthState(), loggedInOffline);
    EXPECT_EQ (services->getContext().authState, loggedInOffline);
}

TEST_F (CoreServicesTest, clientsAcceptedWhileTheApiDoesNotListenGetRateLimitedStatusBroadcasts)
{
    // Holds the port that the API is told to use, so the API server cannot listen until release()
    // is called further down.
    svtest::PortBlocker blocker;
    auto env = makeEnvironment();
    env.localApi = {blocker.getPort(), 60000.0, false};
    start (std::move (env));
    auto app = connectApp();
    // Lets the broadcasts caused by the connection itself pass, so that they are not counted in
    // the burst.
    readStatuses (*app, 250);

    // A thousand accepted clients must end in one or two broadcasts: the first goes out at once
    // and the others merge into one that follows.
    for (int i = 0; i < 1000; ++i)
        services->clientAccepted();
    const auto burst = readStatuses (*app, 450).size();
    EXPECT_GE (burst, 1);
    EXPECT_LE (burst, 2) << "one leading and one trailing broadcast";
    EXPECT_EQ (services->getCoreStatus().localApi, 2);

    blocker.release();
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return services->getLocalApiServer().getState() == CoreLocalApiServer::listening; }, 4000));
    readStatuses (*app, 100);
    services->clientAccepted();
    EXPECT_TRUE (readStatuses (*app, 300).isEmpty()) << "the application reads the status from the API";
}

TEST_F (CoreServicesTest, startAtLoginFollowsTheSettingOnlyWhenItChanges)
{
    // The setting is already on before the core starts, which shows that start-up alone does not
    // write a login item.
    Sv::getAppOptions().setOption (Sv::optionStartCoreAtLogin, true);
    start();
    EXPECT_FALSE (LaunchAtLoginHelper::isEnabled()) << "nothing is written at start";

    // As the store tells its listeners after a save.
    Sv::getAppOptions().setOption (Sv::optionStartCoreAtLogin, "1");
    services->optionsChanged (Sv::optionStartCoreAtLogin);
    // Two files are checked, the launch agent and the login item of the platform. The expected
    // line also pins the escaped ampersand, the indent and the CR LF line end.
    const auto plist = LaunchAtLoginHelper::getLaunchAgentFile().loadFileAsString();
    EXPECT_TRUE (plist.contains ("    <string>/opt/Drum &amp; Bass/StemvaultCore</string>\r\n")) << plist;
    const auto autostart = createPlatformLoginItem()->getFile();
    EXPECT_TRUE (autostart.existsAsFile());

    // Switching off must remove both files; autostart keeps the path found above, so the same file
    // is checked.
    Sv::getAppOptions().setOption (Sv::optionStartCoreAtLogin, "0");
    services->optionsChanged (Sv::optionStartCoreAtLogin);
    EXPECT_FALSE (LaunchAtLoginHelper::getLaunchAgentFile().exists());
    EXPECT_FALSE (autostart.exists());
}

TEST_F (CoreServicesTest, emptiedCredentialsSignOutAndClearTheAccount)
{
    setCredentials ("alice", "secret");
    start();
    deliver (0);
    ASSERT_EQ (services->getAuthState(), loggedIn);

    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    // Called directly and followed by no pump, so the sign-out has to be complete when this
    // returns.
    services->optionsChanged (Sv::optionUsername);

    EXPECT_EQ (services->getAuthState(), loggedOut);
    EXPECT_EQ (accountInfo->clears, 1);
    EXPECT_EQ (services->getCoreStatus().account, "");
}

TEST_F (CoreServicesTest, theDecodeConnectionExistsOnlyWithAnAnalysisProcessId)
{
    start();
    EXPECT_EQ (services->getContext().analysisConnection, nullptr);
    EXPECT_FALSE (services->hasStoppedReading());
    EXPECT_TRUE (logMessages().contains ("CoreServices: no analysis process id - decode pipeline unavailable"));
    services.reset();

    // The uuid must be set before start(), and the first core is gone by then, so the second is
    // built with an analysis process id from the beginning.
    Sv::setProcessInstanceUuid (juce::Uuid());
    start();
    ASSERT_NE (services->getContext().analysisConnection, nullptr);
    EXPECT_TRUE (services->getContext().analysisConnection->isPipeCreated());
    // The pipe counts as connected once open (a reading end exists), so it has not stopped.
    EXPECT_FALSE (services->hasStoppedReading());
    services->prepareForNewChild();
    EXPECT_TRUE (services->getContext().analysisConnection->isPipeCreated());
}

TEST_F (CoreServicesTest, localSettingsChangesAreAnnouncedOnTheBusWithTheOriginId)
{
    start();
    auto app = connectApp();
    // Without this, the read below could return a core status instead of the options message.
    readStatuses (*app, 100);
    services->optionsChangedLocally();
    const auto message = app->read (1000);
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->topic, NotificationBus::Topic::options);
    EXPECT_EQ (message->payload, "");
    EXPECT_EQ (message->extra, services->getOriginId());
}

TEST_F (CoreServicesTest, withoutAReachableServerACachedAccountWorksOfflineAndNothingClaimsASignIn)
{
    // The real client and account information against a local server that is not there:
    // every account fetch ends as "server or network error".
    Sv::getAppOptions().setOption (Sv::optionServerSelection, (int) Sv::local);
    // Nothing listens on a port just found free, so connections to it are refused at once and no
    // outside network is needed.
    const juce::String closed = "http://127.0.0.1:" + juce::String (svtest::findFreePort());
    Sv::overrideServerEndpointSetForTesting (Sv::local, {closed + "/oauth/token", closed, closed});
    struct Case
    {
        bool cachedAccount;
        AuthState expected;
        const char* account;
    };
    for (const auto& c : std::vector<Case>{{true, loggedInOffline, "alice"}, {false, notAuthenticated, ""}})
    {
        setCredentials ("alice", "secret");
        const auto cache = Sv::getUserFileLocation ("account_information.xml", "alice", true);
        // Each case sets up its own cache: the first writes a file, the second makes sure there is
        // none. Otherwise the file of the first case would let the second work offline too.
        ASSERT_TRUE (c.cachedAccount ? cache.replaceWithText ("<a/>") : (cache.deleteFile() || ! cache.exists()));
        auto env = makeEnvironment();
        // The real factories replace the fakes, so api and accountInfo of the fixture stay null in
        // this test.
        env.makeApi = createCoreApi;
        env.makeAccountInfo = createCoreAccountInfo;
        start (std::move (env));
        EXPECT_TRUE (svtest::pumpMessagesUntil (
            [&] { return logMessages().contains ("handleAuthenticationComplete: 2"); }, 10000));

        EXPECT_EQ (services->getAuthState(), c.expected) << c.cachedAccount;
        EXPECT_EQ (services->getCoreStatus().account, c.account) << c.cachedAccount;
        EXPECT_TRUE (logMessages().contains ("handleAuthenticationComplete: 2"));
        EXPECT_FALSE (services->getUiLauncher().launch ("stemvault://search/kick")) << "no application holds this core";
        services.reset();
    }
    // The override is global to the process and would send later tests to the closed port.
    Sv::clearServerEndpointOverridesForTesting();
}

TEST_F (CoreServicesTest, aSignedInCoreRunsItsStartUpStepsToTheSettledStatus)
{
    setCredentials ("alice", "secret");
    start();
    // Connected before the sign-in, so the broadcasts made during start-up wait in its queue until
    // they are read below.
    auto app = connectApp();
    deliver (0);

    ASSERT_TRUE (waitUntilSettled());
    EXPECT_TRUE (readStatuses (*app, 200).joinIntoString ("\n").contains ("startupSettled=\"1\""));
    EXPECT_TRUE (Sv::getUserFileLocation ("local.db").existsAsFile());

    EXPECT_TRUE (logMessages().contains ("CoreStartupManager: all agents ready"));
}

TEST_F (CoreServicesTest, aThreadHoldingTheLibraryAcrossASignOutFinishesItsCallBeforeTheLibraryCloses)
{
    setCredentials ("alice", "secret");
    start();
    deliver (0);
    ASSERT_TRUE (waitUntilSettled());

    auto library = services->getLibraryDatabase();
    ASSERT_NE (library, nullptr);
    EXPECT_EQ (library.get(), services->getContext().database.get()) << "the library the database step opened";
    // A weak pointer shows whether the library is still alive without keeping it alive itself.
    std::weak_ptr<LocalSampleDatabase> watch = library;

    juce::WaitableEvent signedOut, finished;
    std::atomic<bool> wrote{false};
    std::thread holder (
        [&, held = std::move (library)]() mutable
        {
            // Waits for the sign-out, so the insert below runs when the core has already given up
            // the library. The limit keeps a failed test from hanging.
            signedOut.wait (5000);
            SqlScopedTransaction transaction (held->getDatabase());
            wrote = held->insertItem ("late.wav", 0, LocalSampleDatabase::rootDirUuid, juce::Uuid(), false, 0) > 0;
            held.reset();
            finished.signal();
        });

    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    services->optionsChanged (Sv::optionUsername);
    // The core drops its own reference during the sign-out, so new callers get null although the
    // library is still open for the thread.
    EXPECT_EQ (services->getLibraryDatabase(), nullptr);
    EXPECT_FALSE (watch.expired()) << "the thread still holds it";
    signedOut.signal();
    ASSERT_TRUE (finished.wait (5000));
    holder.join();
    EXPECT_TRUE (wrote);

    // Released on the thread, closed on the message thread.
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return watch.expired(); }, 2000));
    // The pointer expires when the thread lets go, before the posted close has run; a call
    // posted now runs after it, so the database is closed before its notifier goes with the test.
    std::atomic<bool> closed{false};
    juce::MessageManager::callAsync ([&closed] { closed = true; });
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return closed.load(); }, 10000));
}

TEST_F (CoreServicesTest, theWaveformRoutesAnswerFromTheRunningLibraryAndCache)
{
    setCredentials ("alice", "secret");
    start();
    const auto port = services->getLocalApiServer().getPort();
    const juce::StringArray token{svtest::bearer (services->getLocalApiServer().getToken())};
    // Repeating "0a" 32 times gives 64 hex digits, a hash of 32 bytes. The uuid is new and names
    // no library item, yet the route answers "queued" once the services run.
    const auto prefetch = "/api/v1/waveform/prefetch?uuid=" + juce::Uuid().toDashedString() +
                          "&sha=" + juce::String::repeatedString ("0a", 32);

    // Signed out, nothing has started yet.
    auto reply = svtest::sendHttp (port, "POST", prefetch, token);
    EXPECT_EQ (reply.status, 503);
    EXPECT_EQ (reply.body, "Waveform cache or database not started yet\r\n");

    deliver (0);
    ASSERT_TRUE (waitUntilSettled());
    // The same request as before the sign-in: the services that have started since then make the
    // difference between 503 and 200.
    reply = svtest::sendHttp (port, "POST", prefetch, token);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "{\n\"status\": \"queued\"\n}");
    reply = svtest::sendHttp (port, "POST", "/api/v1/waveform/clear", token);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "{\n\"status\": \"ok\"\n}");
}
