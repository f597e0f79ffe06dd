#pragma once

#include "CurlSharedPtr.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class CurlLogger;

/** One transfer handle as the HTTP worker sees it: an easy handle, its ownership state and
    the hand-over between the requesting thread and the worker. The base of the transfer
    stream's implementation. Any thread; the fields of a transfer are guarded by `mutex`,
    which the worker holds while libcurl runs the transfer's callbacks.

    Ownership states:
        0 notOwned       not known to the worker
        1 pendingAdd     queued for the multi handle        (0 -> 1 by addHandleNonBlocking)
        2 owned          in the multi handle                (1 -> 2 by the worker)
        3 pendingRemove  queued for removal                 (2 -> 3; back to 2 when re-added)
    A removal, a cancelled pending add or a refused add brings it back to 0. */
class CurlConnection
{
public:
    enum OwnedState : int
    {
        notOwned = 0,
        pendingAdd = 1,
        owned = 2,
        pendingRemove = 3
    };

    /** libcurl's results for a transfer that could not connect and one that was aborted. */
    static constexpr int resultCouldntConnect = 7;
    static constexpr int resultAborted = 42;

    CurlConnection();
    virtual ~CurlConnection();

    /** The easy handle (a CURL*), null once cleaned up. */
    void* getHandle() const noexcept { return handle.load(); }
    void setOwnedState (int state) noexcept { ownedState = state; }
    int getOwnedState() const noexcept { return ownedState.load(); }
    bool isOwned() const noexcept { return ownedState.load() != notOwned; }
    juce::Thread::ThreadID getCreatingThreadId() const noexcept { return creatingThread; }
    int getResult() const noexcept { return result.load(); }

    /** Asks the worker to drop the transfer; does not wait. */
    void disconnect();
    /** Drops the transfer, waits until the worker has let it go and frees the easy handle.
        Must not be called with `mutex` held. */
    void cleanup();
    int waitForDisconnect();

    /** Hands the connection to the worker when needed and waits for its next step or the
        end of the transfer. `lock` holds `mutex` exactly once; the wait releases it. */
    void waitForWorkerThread (std::unique_lock<std::recursive_mutex>& lock);

    // Worker side: each wakes the one requester.
    void notifyDone (int code);
    void notifyContinue();
    void notifyDisconnected();

    /** Asks the worker to let go on a transfer that its write callback paused; libcurl
        allows that only on the thread that drives the transfer. Any thread; does not wait. */
    void requestResume();
    /** Worker side: whether a resume was asked for since the last call. */
    bool takeResumeRequest() noexcept { return resumeRequested.exchange (false); }

    std::recursive_mutex& getMutex() noexcept { return mutex; }

protected:
    bool isDone() const noexcept { return done.load(); }
    /** Frees the easy handle and the header list; with `mutex` held. */
    void releaseHandle();

    const juce::Thread::ThreadID creatingThread;
    std::atomic<int> ownedState{notOwned};
    std::atomic<bool> done{false}, continueFlag{false}, resumeRequested{false};
    std::atomic<void*> handle{nullptr};
    CurlSharedPtr worker;
    std::shared_ptr<CurlLogger> logger;
    std::recursive_mutex mutex;
    std::condition_variable_any condition;
    void* headerList = nullptr; // curl_slist*, guarded by mutex
    std::atomic<int> result{0};
};
