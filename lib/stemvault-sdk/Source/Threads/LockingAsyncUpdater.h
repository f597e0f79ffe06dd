#pragma once

#include <functional>
#include <memory>

namespace svsdk
{
/** An asynchronous updater for objects that may be destroyed on a thread other than the
    message thread: any thread may trigger it, the callback runs on the message thread, once
    for several triggers in a row, and cancelling or destroying the updater waits for a
    callback that is running on another thread. So once the owner's destructor has cancelled
    it, no callback touches the owner again.

    The callback runs with the updater's lock held: an owner destroyed on another thread must
    not hold a lock that the callback's receivers take, or the two wait for each other. */
class LockingAsyncUpdater
{
public:
    explicit LockingAsyncUpdater (std::function<void()> callback);
    /** Cancels a pending callback, waiting for one that is running. */
    ~LockingAsyncUpdater();

    /** Schedules the callback unless it is already pending; without a message loop it never
        runs. */
    void triggerAsyncUpdate();

    /** Drops a pending callback; waits for one running on another thread. */
    void cancelPendingUpdate();

    /** Runs a pending callback now, on the calling thread. */
    void handleUpdateNowIfNeeded();

    bool isUpdatePending() const;

private:
    struct State;
    std::shared_ptr<State> state;

    LockingAsyncUpdater (const LockingAsyncUpdater&) = delete;
    LockingAsyncUpdater& operator= (const LockingAsyncUpdater&) = delete;
};
} // namespace svsdk
