/*
 * Checks how CoreSignInState turns stored credentials, a cached account file and fetch results
 * into a sign-in state, and when it starts or stops the services. Each test writes options and a
 * password with setCredentials, builds the state over fakes with makeState, feeds it results
 * through deliver, then reads the fakes, the status record and the log. Credentials must be set
 * before makeState, which reads them to find the start state. The options and the credential store
 * are shared by the whole process, so the fixture installs its own store and takes it out again.
 */
#include "SignIn/CoreSignInState.h"

#include "Credentials/InMemoryCredentialStore.h"
#include "Account/SvPassword.h"
#include "AuthStateListener.h"
#include "CoreStatusRecord.h"
#include "Fakes/FakeAccountInfo.h"
#include "Fakes/FakeCoreApi.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "Support/LogMessages.h"
#include "Support/SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

namespace
{
/** Plays the service container: counts agent starts and stops and state changes. */
class FakeHost final : public CoreSignInState::Host
{
public:
    // Derived from running, so a test can set that one field to choose whether a successful fetch
    // finds services to start.
    bool areServicesIdle() override { return ! running; }
    void startStartupAgents() override
    {
        running = true;
        ++starts;
    }
    void stopStartupAgents() override
    {
        running = false;
        ++stops;
    }
    void signInStateChanged (AuthState state) override { changes.add (state); }

    bool running = false;
    int starts = 0, stops = 0;
    juce::Array<int> changes;
};

// Several listeners write "name:state" into one shared list, which makes the order between them
// visible as well as the number of calls. The list must outlive the listeners, since they hold a
// reference to it.
class RecordingListener final : public AuthStateListener
{
public:
    RecordingListener (juce::StringArray& log, juce::String n) : calls (log), name (std::move (n)) {}
    void authStateChanged (AuthState state) override { calls.add (name + ":" + getAuthStateName (state)); }

    juce::StringArray& calls;
    juce::String name;
};
} // namespace

class CoreSignInStateTest : public ::testing::Test
{
protected:
    CoreSignInStateTest()
    {
        environment.startLogging();
        Sv::setCredentialStore (store);
    }
    // Takes the store out of the process-wide setting, so a later test doesn't find this test's
    // passwords.
    ~CoreSignInStateTest() override { Sv::setCredentialStore (nullptr); }

    // An empty user stores no password, but an empty password for a named user is still stored.
    // The assertion ends this helper and marks the test failed; the calling test runs on.
    void setCredentials (const juce::String& user, const juce::String& password, int server = 0)
    {
        Sv::getAppOptions().setOption (Sv::optionUsername, user);
        Sv::getAppOptions().setOption (Sv::optionServerSelection, server);
        if (user.isNotEmpty())
        {
            ASSERT_TRUE (Sv::storePassword (user, password));
        }
    }

    // Repeats the set-up order the tests rely on: the API gets its configuration first, then the
    // start state is worked out from the options, and the account information is attached last. A
    // test that needs another start state calls setInitialState again afterwards.
    std::unique_ptr<CoreSignInState> makeState()
    {
        auto state = std::make_unique<CoreSignInState> (host, api, status, Sv::getAppOptions());
        state->configureApiFromOptions();
        state->setInitialState (state->determineStartupState());
        state->setAccountInfo (&accountInfo);
        return state;
    }

    /** Delivers a fetch result as the account information's thread would, and waits for it. */
    void deliver (CoreSignInState& state, int result)
    {
        // The cast lets the case table give results as plain numbers, including -1.
        state.handleAuthenticationComplete ((CoreOAuthToken::Result) result);
        svtest::pumpMessagesFor (20);
    }

    // StringArray::contains compares whole entries, so a test must give the full message text and
    // not a part of it.
    juce::StringArray logMessages() { return svtest::messagesOf (environment.readCoreLog()); }

    svtest::SharedTestEnvironment environment;
    std::shared_ptr<tkf::InMemoryCredentialStore> store = std::make_shared<tkf::InMemoryCredentialStore>();
    FakeHost host;
    FakeCoreApi api;
    FakeAccountInfo accountInfo;
    CoreStatusRecord status;
};

TEST_F (CoreSignInStateTest, theStartStateDependsOnCredentialsAndTheCachedAccount)
{
    struct Case
    {
        const char* user;
        const char* password;
        bool cachedAccount;
        AuthState expected;
    };
    const std::vector<Case> cases{
        {"", "", false, loggedOut},
        {"alice", "", true, loggedOut},
        {"alice", "secret", false, notAuthenticated},
        {"alice", "secret", true, loggedInOffline},
    };
    for (const auto& c : cases)
    {
        // The cases share one home and one store, so leftovers must go first. The second case
        // writes the account file; if it stayed, the third would find a password and a cached
        // account and start as loggedInOffline instead of notAuthenticated.
        store->removeSecret ("alice");
        Sv::getUserFileLocation ("account_information.xml", "alice").deleteFile();
        setCredentials (c.user, c.password);
        if (c.cachedAccount)
        {
            // The file holds no account data, yet the last case expects loggedInOffline: its
            // presence is enough for the start state.
            ASSERT_TRUE (Sv::getUserFileLocation ("account_information.xml", "alice", true).replaceWithText ("<a/>"));
        }

        auto state = makeState();
        EXPECT_EQ (state->getAuthState(), c.expected) << c.user << "/" << c.password << "/" << c.cachedAccount;
        EXPECT_EQ (status.snapshot (2).authState, (int) c.expected);
    }
    ASSERT_FALSE (api.configurations.empty());
    // The last entry belongs to the last case, so it must carry that case's user and password.
    EXPECT_EQ (api.configurations.back().userName, "alice");
    EXPECT_EQ (api.configurations.back().password, "secret");
}

TEST_F (CoreSignInStateTest, eachFetchResultMovesTheStateAsTheTableSays)
{
    struct Case
    {
        AuthState before;
        bool servicesRunning;
        int result;
        AuthState after;
        int starts, stops;
    };
    // Result 0 signs in and starts the services if they are idle. Result 1 fails the sign-in and
    // calls stop even when nothing runs, as the third row shows. Result 2 keeps the state and
    // starts idle services just for loggedIn and loggedInOffline. Results 3 and -1 change nothing.
    const std::vector<Case> cases{
        {notAuthenticated, false, 0, loggedIn, 1, 0},
        {loggedIn, true, 0, loggedIn, 0, 0}, // a second success while running changes nothing
        {loggedInOffline, false, 1, authenticationFailed, 0, 1},
        {loggedIn, true, 1, authenticationFailed, 0, 1},
        {loggedInOffline, false, 2, loggedInOffline, 1, 0},
        {loggedIn, false, 2, loggedIn, 1, 0},
        {loggedIn, true, 2, loggedIn, 0, 0},
        {notAuthenticated, false, 2, notAuthenticated, 0, 0},
        {authenticationFailed, false, 2, authenticationFailed, 0, 0},
        {loggedInOffline, false, 3, loggedInOffline, 0, 0},
        {loggedInOffline, false, -1, loggedInOffline, 0, 0},
    };
    setCredentials ("alice", "secret", 1);
    for (const auto& c : cases)
    {
        auto state = makeState();
        state->setInitialState (c.before);
        // Clears the counts in place, so the state built above goes on reporting to the same
        // object and set-up calls don't count towards the case.
        host = {};
        host.running = c.servicesRunning;

        deliver (*state, c.result);

        const auto label = juce::String (getAuthStateName (c.before)) + " + " + juce::String (c.result);
        EXPECT_EQ (state->getAuthState(), c.after) << label;
        EXPECT_EQ (host.starts, c.starts) << label;
        EXPECT_EQ (host.stops, c.stops) << label;
        // The host hears of real moves only: notAuthenticated to loggedIn gives one entry,
        // loggedIn to loggedIn gives none.
        EXPECT_EQ (host.changes.size(), c.before == c.after ? 0 : 1) << label;
        if (c.starts > 0)
        {
            // Starting the services also publishes who they run for; server 1 comes from the
            // setCredentials call before the loop.
            EXPECT_EQ (status.snapshot (2).account, "alice") << label;
            EXPECT_EQ (status.snapshot (2).server, 1) << label;
        }
    }
    EXPECT_TRUE (logMessages().contains ("handleAuthenticationComplete: 0"));
    EXPECT_TRUE (logMessages().contains ("Auth state: notAuthenticated -> loggedIn"));
}

TEST_F (CoreSignInStateTest, listenersHearEachChangeOnceNewestFirstAndNotTheSameStateAgain)
{
    setCredentials ("alice", "secret");
    auto state = makeState();
    juce::StringArray calls;
    RecordingListener first (calls, "first"), second (calls, "second"), removed (calls, "removed");
    state->addAuthStateListener (&first);
    state->addAuthStateListener (&second);
    state->addAuthStateListener (&second);
    state->addAuthStateListener (nullptr);
    state->addAuthStateListener (&removed);

    // Listener calls are posted, not made at once, which leaves time to remove a listener before
    // its call is due.
    state->setAuthState (loggedIn);
    state->removeAuthStateListener (&removed); // before the posted calls run
    state->setAuthState (loggedIn);
    svtest::pumpMessagesFor (20);

    // The doubled add of second gives one call, the null is ignored, and the repeated loggedIn
    // adds nothing.
    EXPECT_EQ (calls.joinIntoString (" "), "second:loggedIn first:loggedIn");
    // The start state notAuthenticated is missing here, because setInitialState doesn't report to
    // the host.
    EXPECT_EQ (host.changes, juce::Array<int> (loggedIn));
}

TEST_F (CoreSignInStateTest, changedCredentialsStopTheServicesAndEitherReloadOrSignOut)
{
    setCredentials ("alice", "secret", 0);
    auto state = makeState();
    deliver (*state, 0);
    ASSERT_EQ (host.starts, 1);

    // The server selection alone.
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 2);
    // Going from server 0 to 2 with the same user and password still counts as changed
    // credentials: services stop, the API is set up anew and one account load begins.
    state->applyCredentialsFromOptions();
    EXPECT_EQ (host.stops, 1);
    EXPECT_EQ (accountInfo.loads, 1);
    EXPECT_TRUE (state->isAccountLoadPending());
    EXPECT_EQ (api.configurations.back().serverSelection, 2);
    EXPECT_EQ (state->getAuthState(), loggedIn) << "unchanged until the result";
    const auto stopped = status.snapshot (2);
    EXPECT_EQ (stopped.account, "");
    EXPECT_EQ (stopped.server, 0) << "the selection the services last ran with";
    auto messages = logMessages();
    EXPECT_TRUE (messages.contains ("Server selection changed to: 2"));
    EXPECT_TRUE (messages.contains ("Credentials changed, core system will re-authenticate"));

    // Nothing changed: nothing happens.
    state->applyCredentialsFromOptions();
    // Still 1, because the options equal those applied by the call before.
    EXPECT_EQ (host.stops, 1);

    // Emptied.
    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    state->applyCredentialsFromOptions();
    EXPECT_EQ (state->getAuthState(), loggedOut);
    EXPECT_EQ (accountInfo.clears, 1);
    // Still 1 from the server change: an empty user clears the account information instead of
    // loading it.
    EXPECT_EQ (accountInfo.loads, 1);
    EXPECT_TRUE (logMessages().contains ("Credentials changed, new credentials are empty"));
}

TEST_F (CoreSignInStateTest, recheckRetestsCredentialsOnlyWhenNothingRunsAndNothingIsPending)
{
    setCredentials ("alice", "secret");
    auto state = makeState();
    state->recheckAccount();
    EXPECT_EQ (accountInfo.loads, 1) << "no services, no load pending";
    state->recheckAccount();
    EXPECT_EQ (accountInfo.loads, 1) << "a load is pending";

    // The failure ends the pending load, so the recheck that follows is held back by the failed
    // state and not by a load under way.
    deliver (*state, 1);
    state->recheckAccount();
    EXPECT_EQ (accountInfo.loads, 1) << "wrong credentials stay until they change";

    // A password changed in the credential store is noticed at the next recheck.
    ASSERT_TRUE (Sv::storePassword ("alice", "new secret"));
    state->recheckAccount();
    // The options are the same as before, so the second load can come only from comparing the
    // stored password.
    EXPECT_EQ (accountInfo.loads, 2);
    EXPECT_EQ (api.configurations.back().password, "new secret");
}
