#pragma once

#include "AuthState.h"
#include "notification_bus/Payloads/SyncStatus.h"

/** What other parts of the core may ask of the sync processor: nudges that set flags and
    wake the sync thread, and a snapshot of its status. The sync processor implements it;
    the sync routes of the core local API call it from request threads, so every
    operation is safe from any thread and returns at once. */
class SyncProcessorControl
{
public:
    virtual ~SyncProcessorControl() = default;

    /** An outbound pass for newly queued changes. */
    virtual void wakeUp() = 0;
    /** A full pass (outbound and inbound) now. */
    virtual void triggerSync() = 0;
    /** The user-interface application is in use: poll more often for a while. */
    virtual void noteAppActive() = 0;
    /** Library, collections and product database start again from the beginning;
        with removeCloudStorage the cloud-storage records are removed too. */
    virtual void triggerFullResync (bool removeCloudStorage) = 0;
    virtual void triggerPidResync() = 0;
    /** A product database resync because n products were missing; accepted at most once a day. */
    virtual void triggerPidResyncForMissingProducts (int n) = 0;
    virtual void triggerCollectionsResync() = 0;

    virtual NotificationBus::Payload::SyncStatus getStatusSnapshot() const = 0;

    /** The sign-in state the sync thread last saw (told at its start, then found by its
        probes of the server): the core's "probably online" indicator is loggedIn. */
    virtual AuthState getLastAuthState() const { return AuthState::loggedOut; }
};
