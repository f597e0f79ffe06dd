#pragma once

#include "AuthState.h"

class AuthStateListener;
class CoreAccountInfo;

/** What the core's windows need of the service container: the sign-in state with its
    listeners, and the account information. CoreServices implements it; tests give fakes.
    Message thread. */
class CoreUiServices
{
public:
    virtual ~CoreUiServices() = default;

    virtual AuthState getAuthState() const = 0;

    /** Registers once; the listener hears every later change on the message thread. */
    virtual void addAuthStateListener (AuthStateListener* listener) = 0;
    virtual void removeAuthStateListener (AuthStateListener* listener) = 0;

    /** The account information, or null when there is none. */
    virtual CoreAccountInfo* getAccountInfo() = 0;
};
