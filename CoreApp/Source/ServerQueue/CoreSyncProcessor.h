#pragma once

#include "AuthState.h"

/** The sync thread's object, as the rest of the core sees it. Reachable through
    CoreContext once its start-up step has run. The values are written by the sync thread
    and may be read from any thread. */
class CoreSyncProcessor
{
public:
    virtual ~CoreSyncProcessor() = default;

    /** The sign-in state it last saw, from the core's announcements and its own probing
        of the server. */
    virtual AuthState getLastAuthState() const = 0;
};
