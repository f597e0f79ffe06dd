/*
 * Tracks the sign-in state and starts or stops the host's services to match it. Options are turned
 * into credentials, an account load tests them, and its result comes back through
 * handleAuthenticationComplete, which moves to the message thread before acting. Each change of
 * state goes to the status record, then to the host, and later to the listeners. The credentials
 * in use, the account the services run for and the pending-load mark together decide whether a
 * recheck asks for another load.
 */
#include "CoreSignInState.h"

#include "Account/SvPassword.h"
#include "AppOptions.h"
#include "AuthStateListener.h"
#include "CoreStatusRecord.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "ServerApi/CoreApi.h"
#include "SvOptionKeys.h"
#include "Ui/CoreAccountInfo.h"

#include <algorithm>

namespace
{
const juce::String accountInformationFileName{"account_information.xml"};
}

CoreSignInState::Credentials CoreSignInState::Credentials::fromOptions (tkf::AppOptions& options)
{
    Credentials result;
    result.userName = options[Sv::optionUsername].toString();
    result.accountPassword = Sv::getStoredPassword (result.userName);
    result.serverSelection = (int) options[Sv::optionServerSelection];
    return result;
}

bool CoreSignInState::Credentials::operator== (const Credentials& other) const
{
    return userName == other.userName && accountPassword == other.accountPassword &&
           serverSelection == other.serverSelection;
}

CoreSignInState::CoreSignInState (Host& h, CoreApi& client, CoreStatusRecord& record, tkf::AppOptions& store)
    : host (h), api (client), status (record), options (store)
{
}

CoreSignInState::~CoreSignInState() = default;

void CoreSignInState::addAuthStateListener (AuthStateListener* listener)
{
    // Null and repeated registrations are ignored, so a listener is called once for a change.
    if (listener != nullptr &&
        std::find (authStateListeners.begin(), authStateListeners.end(), listener) == authStateListeners.end())
        authStateListeners.push_back (listener);
}

void CoreSignInState::removeAuthStateListener (AuthStateListener* listener)
{
    authStateListeners.erase (std::remove (authStateListeners.begin(), authStateListeners.end(), listener),
                              authStateListeners.end());
}

void CoreSignInState::configureApiFromOptions()
{
    const auto userName = options[Sv::optionUsername].toString();
    api.configure (userName, Sv::getStoredPassword (userName), (int) options[Sv::optionServerSelection]);
    // Kept as the baseline that applyCredentialsFromOptions compares with to notice a change.
    credentials = Credentials::fromOptions (options);
    SvStructuredLogger::setUserDataOfLiveLogger (credentials.userName);
}

AuthState CoreSignInState::determineStartupState() const
{
    const auto userName = options[Sv::optionUsername].toString();
    if (userName.isEmpty() || Sv::getStoredPassword (userName).isEmpty())
        return loggedOut;

    // Judged from local data alone: a stored account file means this user can start offline, while
    // a name and password without one still have to be authenticated.
    return Sv::getUserFileLocation (accountInformationFileName, userName, true).existsAsFile() ? loggedInOffline
                                                                                               : notAuthenticated;
}

void CoreSignInState::setInitialState (AuthState state)
{
    // Sets the starting point without telling the host or the listeners, unlike setAuthState.
    authState = state;
    status.change ([state] (auto& s) { s.authState = state; });
}

void CoreSignInState::requestAccountLoad()
{
    // Set even when there is no accountInfo to trigger. Until an authentication result clears it,
    // recheckAccount makes no further request.
    accountLoadPending = true;
    if (accountInfo != nullptr)
        accountInfo->triggerLoad();
}

void CoreSignInState::setAuthState (AuthState state)
{
    const auto old = authState.load();
    // Repeating the current state is no change, so neither host nor listeners hear of it.
    if (state == old)
        return;

    SV_CORE_LOG (info, juce::String ("Auth state: ") + getAuthStateName (old) + " -> " + getAuthStateName (state));
    authState = state;
    status.change ([state] (auto& s) { s.authState = state; });
    host.signInStateChanged (state);
    tellListeners (state);
}

void CoreSignInState::tellListeners (AuthState state)
{
    // The call runs later on the message thread and carries the state of this change, so two quick
    // changes reach the listeners as two calls in order, even if authState has already moved on.
    juce::MessageManager::callAsync (
        [weak = self, state]
        {
            // Over the listeners registered now, newest first; one removed by an earlier
            // listener's call is skipped.
            auto* owner = weak.get();
            if (owner == nullptr)
                return;
            // A copy, because a listener may add or remove listeners while it is being called,
            // which would invalidate iterators into the original.
            const auto snapshot = owner->authStateListeners;
            for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
            {
                // Looked up again on every round, since the previous listener's call may have
                // destroyed this object.
                auto* current = weak.get();
                if (current == nullptr)
                    return;
                const auto& live = current->authStateListeners;
                if (std::find (live.begin(), live.end(), *it) != live.end())
                    (*it)->authStateChanged (state);
            }
        });
}

void CoreSignInState::handleAuthenticationComplete (CoreOAuthToken::Result result)
{
    juce::MessageManager::callAsync (
        [weak = self, result]
        {
            if (auto* owner = weak.get())
                owner->handleAuthenticationCompleteOnMessageThread ((int) result);
        });
}

void CoreSignInState::handleAuthenticationCompleteOnMessageThread (int result)
{
    SV_CORE_LOG (info, "handleAuthenticationComplete: " + juce::String (result));
    // Cleared for every result, so a failed attempt does not block later rechecks.
    accountLoadPending = false;

    switch (result)
    {
    case CoreOAuthToken::success:
        setAuthState (loggedIn);
        // A repeated success while services are running must not start them a second time.
        if (host.areServicesIdle())
            startServices();
        break;
    case CoreOAuthToken::credentialsWrong:
        setAuthState (authenticationFailed);
        stopServices();
        break;
    case CoreOAuthToken::serverOrNetworkError:
        // An unreachable server does not change the state. A user who began as loggedInOffline
        // still gets the services, while one in notAuthenticated waits for a real success.
        if (host.areServicesIdle() && (authState == loggedIn || authState == loggedInOffline))
            startServices();
        break;
    default:
        // Other results leave state and services as they are.
        break;
    }
}

void CoreSignInState::startServices()
{
    // Records which account and server the services run for, before the host starts them; a name
    // that is not empty also tells recheckAccount that no new load is needed.
    servicesAccount = credentials.userName;
    servicesServer = credentials.serverSelection;
    status.change (
        [this] (auto& s)
        {
            s.account = servicesAccount;
            s.server = servicesServer;
        });
    host.startStartupAgents();
}

void CoreSignInState::stopServices()
{
    // An empty name is what recheckAccount reads as no services running. The server number keeps
    // its last value.
    servicesAccount.clear();
    status.change ([] (auto& s) { s.account.clear(); });
    host.stopStartupAgents();
}

void CoreSignInState::applyCredentialsFromOptions()
{
    const auto fresh = Credentials::fromOptions (options);
    // Unchanged options stop here, so reloading them does not interrupt running services.
    if (fresh == credentials)
        return;

    if (fresh.serverSelection != credentials.serverSelection)
        SV_CORE_LOG (info, "Server selection changed to: " + juce::String (fresh.serverSelection));

    // This replaces credentials with the new ones, so the check for empty values below looks at
    // the new account. The comparison of server selections has to come before it.
    configureApiFromOptions();
    // Services of the previous account stop before the new one is tested; they start again only
    // after a result that allows it.
    stopServices();

    if (credentials.userName.isNotEmpty() && credentials.accountPassword.isNotEmpty())
    {
        SV_CORE_LOG (info, "Credentials changed, core system will re-authenticate");
        requestAccountLoad();
    }
    else
    {
        SV_CORE_LOG (info, "Credentials changed, new credentials are empty");
        setAuthState (loggedOut);
        if (accountInfo != nullptr)
            accountInfo->clearValues();
    }
}

void CoreSignInState::recheckAccount()
{
    applyCredentialsFromOptions();
    // If the call above has just requested a load, accountLoadPending is set and no second one
    // follows. After authenticationFailed the same credentials are not tried again here; changed
    // ones are, through applyCredentialsFromOptions.
    if (credentials.userName.isNotEmpty() && credentials.accountPassword.isNotEmpty() && servicesAccount.isEmpty() &&
        ! accountLoadPending && authState != authenticationFailed)
    {
        SV_CORE_LOG (info, "Options reloaded with no services running, re-testing credentials");
        requestAccountLoad();
    }
}
