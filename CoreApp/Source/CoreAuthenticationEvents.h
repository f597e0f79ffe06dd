#pragma once

#include "AuthState.h"
#include "ServerApi/CoreOAuthToken.h"

/** The core's sign-in state as seen by code that must not hold the whole service container:
    the account information reports each fetch's token result here, and routes read the
    state. The container implements it. getAuthState: any thread. */
class CoreAuthenticationEvents
{
public:
    virtual ~CoreAuthenticationEvents() = default;

    /** The current sign-in state. */
    virtual AuthState getAuthState() const = 0;

    /** The token result of an account fetch; any thread (the work is posted to the
        message thread). */
    virtual void handleAuthenticationComplete (CoreOAuthToken::Result result) = 0;
};
