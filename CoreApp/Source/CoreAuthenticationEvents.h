#pragma once

#include "AuthState.h"

/** The core's sign-in state as seen by code that must not hold the whole service container
    (the Listen register route tells plug-ins whether the user is signed in). The container
    implements it. Any thread. */
class CoreAuthenticationEvents
{
public:
    virtual ~CoreAuthenticationEvents() = default;

    /** The current sign-in state. */
    virtual AuthState getAuthState() const = 0;
};
