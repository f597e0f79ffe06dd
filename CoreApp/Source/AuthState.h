#pragma once

/** The core's sign-in state, as the core status reports it. The values are sent to other
    programs, so they never change. */
enum AuthState : int
{
    loggedOut = 0,
    loggedIn = 1,
    loggedInOffline = 2,
    notAuthenticated = 3,
    authenticationFailed = 4
};

/** The state's name in the log; "unknown" for any other value. */
inline const char* getAuthStateName (int state) noexcept
{
    switch (state)
    {
    case loggedOut:
        return "loggedOut";
    case loggedIn:
        return "loggedIn";
    case loggedInOffline:
        return "loggedInOffline";
    case notAuthenticated:
        return "notAuthenticated";
    case authenticationFailed:
        return "authenticationFailed";
    default:
        return "unknown";
    }
}
