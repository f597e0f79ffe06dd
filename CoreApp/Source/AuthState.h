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
