#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CurlConnection;
class CurlLogger;
class OpenSSLCertificateStore;

/** The one thread "CurlWorkerThread" that drives every HTTP(S) transfer of the process
    through a single libcurl multi handle. Requesters hand connections over through the
    pending lists and wait on their connection; the worker adds them, waits for socket
    activity, performs and wakes every waiting requester after each step. Made and deleted
    by CurlSharedPtr; a second instance stays inert and every transfer handed to it fails.

    Lock order: the connections lock, then a connection's mutex, then the pending lock. */
class CurlWorkerThread final : private juce::Thread
{
public:
    CurlWorkerThread();
    ~CurlWorkerThread() override;

    // Any thread.
    bool addHandleNonBlocking (CurlConnection* c);
    void removeHandleNonBlocking (CurlConnection* c);
    bool cancelPendingAdd (CurlConnection* c);
    bool cancelPendingRemove (CurlConnection* c);
    void blockNewConnections (bool block);
    void cancelAll();
    void removeConnectionsForThread (juce::Thread::ThreadID threadId);
    /** Ends the worker's wait early, e.g. to resume a paused transfer. */
    void wakeUp() { wake.signal(); }

    bool hasMultiHandle() const noexcept { return multi != nullptr; }
    bool isRunning() const { return isThreadRunning(); }
    juce::Thread::ThreadID getWorkerThreadId() const { return getThreadId(); }
    int getNumActiveConnections() const;

    /** The roots every TLS connection of this worker's life is verified against. */
    const std::shared_ptr<OpenSSLCertificateStore>& getCertificateStore() const noexcept { return certificateStore; }

    /** How many steps the worker has taken (for measuring idle wake-ups). */
    juce::int64 getNumSteps() const noexcept { return steps.load(); }

    /** Test seam: while set, the multi handle is treated as refusing every new handle. */
    static void setRefuseNewHandlesForTesting (bool refuse) noexcept;

private:
    void run() override;
    void step();
    bool addHandle (CurlConnection* c);
    void removeHandle (CurlConnection* c);
    void addNewHandles();
    void updateHandles();
    void resumeRequestedTransfers();
    long getTimeout();
    void removeAll();
    void waitForWake (int ms);

    int activeConnections = 0;
    int lastMultiResult = 0;
    bool errorLogged = false;
    bool blocked = false;
    int runningTransfers = 0;
    std::shared_ptr<CurlLogger> logger;
    std::shared_ptr<OpenSSLCertificateStore> certificateStore;
    void* multi = nullptr; // CURLM*
    std::vector<CurlConnection*> active, pendingAdd, pendingRemove;
    mutable std::recursive_mutex connectionsLock, pendingLock;
    juce::WaitableEvent wake;
    std::atomic<juce::int64> steps{0};
};
