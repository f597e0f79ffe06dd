#pragma once

#include "AuthState.h"

/** Told of every change of the core's sign-in state, on the message thread.
    @see CoreServices::addAuthStateListener */
class AuthStateListener
{
public:
    virtual ~AuthStateListener() = default;
    virtual void authStateChanged (AuthState state) = 0;
};
