#pragma once

#include "notification_bus/Payloads/CoreStatus.h"

#include <functional>
#include <mutex>

/** The parts of the core status that the message thread changes (sign-in state, account,
    server, start-up, optional features) while request threads read them for the status
    route. Every change and every snapshot takes one small lock, so a reader never sees a
    string being replaced or an account paired with another account's server.
    Owned by the service container; any thread. */
class CoreStatusRecord
{
public:
    /** Applies several changes at once, under the lock; keep the edit short. */
    void change (const std::function<void (NotificationBus::Payload::CoreStatus&)>& edit);

    /** Sets diskFull; a change of it counts as a change of the record. */
    void setDiskFull (bool full);

    /** A copy of the record with localApi set from the API server's state. */
    NotificationBus::Payload::CoreStatus snapshot (int localApiServerState) const;

    /** snapshot (localApiServerState).encode(), encoded once per change of the record or of the
        API server's state and then handed out as it is: request threads answer from it at once
        instead of each building the text (whose names go through one lock of the framework). */
    juce::String encodedSnapshot (int localApiServerState) const;

    /** The core status's view of a CoreLocalApiServer::State: listening 1, retrying 2,
        idle and gave up 3; any other value 1. */
    static int localApiStatusFor (int localApiServerState) noexcept;

private:
    mutable std::mutex lock;
    NotificationBus::Payload::CoreStatus status; // guarded by lock
    juce::uint64 version = 0;                    // guarded by lock; grows with every change
    // The last text made, guarded by lock: of the record at encodedVersion with encodedLocalApi.
    mutable juce::String encoded;
    mutable juce::uint64 encodedVersion = 0;
    mutable int encodedLocalApi = 0;
};
