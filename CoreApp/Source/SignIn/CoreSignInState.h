#pragma once

#include "AuthState.h"
#include "ServerApi/CoreOAuthToken.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

class AuthStateListener;
class CoreAccountInfo;
class CoreApi;
class CoreStatusRecord;

namespace tkf
{
class AppOptions;
}

/** The core's sign-in state machine: reads the stored credentials, configures the API client
    with them, decides the state at start, turns every account fetch's result into a state,
    starts and stops the signed-in services accordingly and tells listeners of each change.

    States and transitions (AuthState):
        start: loggedOut (no user name or password), loggedInOffline (credentials and a
               cached account_information.xml), notAuthenticated (credentials, no cache)
        result 0 ─────────────> loggedIn; services start when idle
        result 1 ─────────────> authenticationFailed; services stop
        result 2 ─────────────> unchanged; services start when idle and loggedIn/Offline
        other result ─────────> nothing
        credentials emptied ──> loggedOut; services stop; account values cleared
        credentials changed ──> unchanged; services stop; an account fetch is asked for
        a service's request ──> the requested state
    Every change is logged, mirrored to the host, recorded in the core status and told to
    the listeners; a request for the current state does none of these.

    Part of the service container, which implements Host. Message thread, except
    getAuthState and handleAuthenticationComplete (any thread). */
class CoreSignInState
{
public:
    /** What the state machine drives: the start-up agents and the status broadcasts. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual bool areServicesIdle() = 0;
        virtual void startStartupAgents() = 0;
        virtual void stopStartupAgents() = 0;
        /** After a change of the state: mirror it and broadcast the core status. */
        virtual void signInStateChanged (AuthState state) = 0;
    };

    /** The stored credentials; the password is held in memory only. */
    struct Credentials
    {
        juce::String userName;
        juce::String accountPassword;
        int serverSelection = 0;

        /** "username", the stored password for it, "server_selection". */
        static Credentials fromOptions (tkf::AppOptions& options);
        bool operator== (const Credentials& other) const;
        bool operator!= (const Credentials& other) const { return ! operator== (other); }
    };

    CoreSignInState (Host& host, CoreApi& api, CoreStatusRecord& status, tkf::AppOptions& options);
    ~CoreSignInState();

    /** Set once the account information exists (it is made after the initial state). */
    void setAccountInfo (CoreAccountInfo* info) noexcept { accountInfo = info; }

    AuthState getAuthState() const noexcept { return authState.load(); }
    const Credentials& getCredentials() const noexcept { return credentials; }
    bool isAccountLoadPending() const noexcept { return accountLoadPending; }

    /** Ignores null and listeners already registered. */
    void addAuthStateListener (AuthStateListener* listener);
    void removeAuthStateListener (AuthStateListener* listener);

    void configureApiFromOptions();
    AuthState determineStartupState() const;
    /** Sets the initial state without the effects of a change (construction only). */
    void setInitialState (AuthState state);
    /** Asks the account information to load and notes the pending load. */
    void requestAccountLoad();

    void setAuthState (AuthState state);
    void handleAuthenticationComplete (CoreOAuthToken::Result result);
    void startServices();
    void stopServices();
    void applyCredentialsFromOptions();
    void recheckAccount();

private:
    void handleAuthenticationCompleteOnMessageThread (int result);
    void tellListeners (AuthState state);

    Host& host;
    CoreApi& api;
    CoreStatusRecord& status;
    tkf::AppOptions& options;
    CoreAccountInfo* accountInfo = nullptr;

    // Message thread (authState is read from any thread).
    std::atomic<AuthState> authState{loggedOut};
    Credentials credentials;
    bool accountLoadPending = false;
    juce::String servicesAccount;
    int servicesServer = 0;
    std::vector<AuthStateListener*> authStateListeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CoreSignInState)
    // Made at construction so that other threads only ever copy it.
    juce::WeakReference<CoreSignInState> self{this};
};
