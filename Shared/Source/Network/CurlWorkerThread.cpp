/*
 * Drives all HTTP transfers of the process on one thread through a libcurl multi handle. Other
 * threads only queue additions and removals and wake the worker; each step() takes in the
 * additions, waits for sockets, lets libcurl run, then reports results and works off the removals.
 * The locks are taken in the order connectionsLock, a connection's mutex, pendingLock. The active
 * list changes only with both connectionsLock and pendingLock held, so either one is enough to
 * read it. The notify methods take no mutex and may therefore be called under pendingLock.
 */
#include "CurlWorkerThread.h"

#include "CurlConnection.h"
#include "CurlLogger.h"
#include "OpenSSLCertificateStore.h"
#include "Logging/CoreLogger.h"
#include "Ui/SvDisplayPresence.h"

#include <curl/curl.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cerrno>
#include <sys/select.h>

namespace
{
// Live workers, to detect a second one, as against numStarts, which counts every start and never
// goes down.
std::atomic<int> numInstances{0};
std::atomic<int> numStarts{0};
std::atomic<bool> refuseNewHandles{false};

bool contains (const std::vector<CurlConnection*>& list, CurlConnection* c)
{
    return std::find (list.begin(), list.end(), c) != list.end();
}

void erase (std::vector<CurlConnection*>& list, CurlConnection* c)
{
    list.erase (std::remove (list.begin(), list.end(), c), list.end());
}

/** The line always goes to the log; the alert only where a display and a message loop exist. */
void reportToUser (const juce::String& text)
{
    SV_CORE_LOG (error, "Stemvault Error: " + text);
    if (! Sv::canShowWindows())
        return;
    // Windows belong to the message thread, and this may run on the worker. The display is checked
    // again inside because it can be gone by the time the call is delivered.
    juce::MessageManager::callAsync (
        [text]
        {
            if (Sv::canShowWindows() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Stemvault Error", text);
        });
}

CURLM* asMulti (void* m)
{
    return static_cast<CURLM*> (m);
}

/** Holds the mutex of every connection of a list, taken in list order, released in reverse. */
class ScopedConnectionsLock
{
public:
    // The guards refer to mutexes inside the connections, so a connection has to outlive this
    // object. Later changes to the list do not matter, as the guards are held separately.
    explicit ScopedConnectionsLock (const std::vector<CurlConnection*>& connections)
    {
        guards.reserve (connections.size());
        for (auto* c : connections)
            guards.emplace_back (c->getMutex());
    }
    ~ScopedConnectionsLock()
    {
        // Popped one by one because a vector does not promise the order in which it destroys its
        // elements.
        while (! guards.empty())
            guards.pop_back();
    }

private:
    std::vector<std::unique_lock<std::recursive_mutex>> guards;
};
} // namespace

void CurlWorkerThread::setRefuseNewHandlesForTesting (bool refuse) noexcept
{
    refuseNewHandles = refuse;
}

CurlWorkerThread::CurlWorkerThread() : juce::Thread ("CurlWorkerThread"), logger (CurlLogger::getShared())
{
    const std::lock_guard<std::recursive_mutex> guard (connectionsLock);
    // A second live worker gets neither a multi handle nor a thread; it still counts, and the
    // destructor takes it off again.
    if (numInstances++ > 0)
    {
        logger->log ("Error: trying to create multiple curl workers. This is bad!");
        return;
    }

    // Has to come before the other libcurl set-up here; the destructor balances it once the last
    // instance is gone.
    curl_global_init (CURL_GLOBAL_ALL);
    certificateStore = OpenSSLCertificateStore::createDeferred (logger);
    if (const auto starts = ++numStarts; starts > 1)
        logger->log ("Curl worker thread started " + juce::String (starts) + " times.");

    multi = curl_multi_init();
    if (multi == nullptr)
    {
        logger->log ("Error: curl curl_multi_init() failed.");
        return;
    }
    logger->log ("Curl multi session initialised OK.");
    // Started last, because run() uses the multi handle and the logger at once.
    startThread();
}

CurlWorkerThread::~CurlWorkerThread()
{
    {
        // The pending lock is enough to read the list, and the worker never waits holding it:
        // an idle worker waits holding the connections lock.
        const std::lock_guard<std::recursive_mutex> guard (pendingLock);
        if (! active.empty())
            logger->log ("Warning: Curl worker thread closing, but still has " + juce::String ((int) active.size()) +
                         " active CurlConnections.");
    }

    // The thread takes the connections lock in every step, so it is stopped first.
    if (isThreadRunning())
    {
        // The exit flag is set before the wake-up, so a sleeping worker sees it as soon as it
        // wakes. The thread then has 20 seconds to finish its step.
        signalThreadShouldExit();
        wake.signal();
        logger->log (stopThread (20000) ? "Curl worker thread stopped successfully."
                                        : "Error: Curl worker stopThread() timed out, killing thread!");
    }

    const std::lock_guard<std::recursive_mutex> guard (connectionsLock);
    // With the thread gone, nobody else would release the remaining requesters. libcurl also wants
    // the easy handles out of the multi handle before that is cleaned up.
    removeAll();
    if (multi != nullptr)
    {
        logger->log (curl_multi_cleanup (asMulti (multi)) != CURLM_OK ? "Error: curl curl_multi_cleanup() failed."
                                                                      : "Curl multi session closed OK.");
        multi = nullptr;
        if (--numInstances == 0)
            curl_global_cleanup();
    }
    else
    {
        --numInstances;
    }
}

int CurlWorkerThread::getNumActiveConnections() const
{
    // The worker keeps this lock while it waits for sockets and while libcurl runs, so the caller
    // may be held up for the rest of a step.
    const std::lock_guard<std::recursive_mutex> guard (connectionsLock);
    return activeConnections;
}

// Refuses a null connection, a worker without a multi handle and a blocked worker. Otherwise the
// connection ends up queued or owned; one that is already pendingAdd or owned is left as it is and
// still counts as success.
bool CurlWorkerThread::addHandleNonBlocking (CurlConnection* c)
{
    if (c == nullptr || multi == nullptr)
        return false;

    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (blocked)
        return false;
    // The handle is still in the multi handle, so withdrawing the queued removal is enough and the
    // worker needs no wake-up.
    if (c->getOwnedState() == CurlConnection::pendingRemove)
    {
        erase (pendingRemove, c);
        c->setOwnedState (CurlConnection::owned);
    }
    else if (c->getOwnedState() == CurlConnection::notOwned)
    {
        pendingAdd.push_back (c);
        c->setOwnedState (CurlConnection::pendingAdd);
        wake.signal();
    }
    return true;
}

void CurlWorkerThread::removeHandleNonBlocking (CurlConnection* c)
{
    if (c == nullptr || multi == nullptr)
        return;

    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    // A connection still waiting to be added never reached libcurl, so it can end right here on
    // the calling thread.
    if (cancelPendingAdd (c))
        return;
    // Only the owned state is queued, which keeps a repeated request from entering the list twice.
    if (c->getOwnedState() == CurlConnection::owned)
    {
        pendingRemove.push_back (c);
        c->setOwnedState (CurlConnection::pendingRemove);
        wake.signal();
    }
}

// Ends a queued connection as aborted (42) and reports whether it did. Takes pendingLock again
// although some callers hold it, which the recursive mutex allows.
bool CurlWorkerThread::cancelPendingAdd (CurlConnection* c)
{
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (c->getOwnedState() != CurlConnection::pendingAdd)
        return false;
    erase (pendingAdd, c);
    c->notifyDisconnected();
    return true;
}

bool CurlWorkerThread::cancelPendingRemove (CurlConnection* c)
{
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (c->getOwnedState() != CurlConnection::pendingRemove)
        return false;
    erase (pendingRemove, c);
    c->setOwnedState (CurlConnection::owned);
    return true;
}

void CurlWorkerThread::blockNewConnections (bool block)
{
    // Shares the lock with addHandleNonBlocking(): once this returns, no further connection can be
    // queued, so a following cancelAll() catches every one queued before.
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (block != blocked)
        logger->log (block ? "*** Blocking all new network connections ***"
                           : "*** Unblocking new network connections ***");
    blocked = block;
}

void CurlWorkerThread::cancelAll()
{
    // The active list is read under the pending lock only: the worker changes it while
    // holding both locks.
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    // Notified directly instead of through removeHandleNonBlocking(), which would erase from the
    // list being walked.
    for (auto* c : pendingAdd)
        c->notifyDisconnected();
    pendingAdd.clear();
    // Only queues the removals; the active list itself stays unchanged during the loop.
    for (auto* c : active)
        removeHandleNonBlocking (c);
}

void CurlWorkerThread::removeConnectionsForThread (juce::Thread::ThreadID threadId)
{
    if (! isThreadRunning())
        return;

    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    // Collected first, because removing a pending connection erases it from the list being
    // searched.
    std::vector<CurlConnection*> matching;
    for (auto* list : {&active, &pendingAdd})
        for (auto* c : *list)
            if (c->getCreatingThreadId() == threadId)
                matching.push_back (c);
    for (auto* c : matching)
        removeHandleNonBlocking (c);
}

// Repeats step() until the thread is told to exit. The 16 characters of "CurlWorkerThread" become
// "CurlWorkerThrea" for the system.
void CurlWorkerThread::run()
{
    // The system keeps 15 characters of a thread's name; the framework's longer one is lost.
    juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
    while (! threadShouldExit())
    {
        step();
        juce::Thread::yield();
    }
}

void CurlWorkerThread::waitForWake (int ms)
{
    // A wait of 0 returns at once: libcurl then has work due immediately.
    if (ms > 0)
        wake.wait (ms);
}

// How long the next wait may last, in milliseconds, at most 50. libcurl's -1 (no timer set) gives
// 50, 200 gives 50, 10 stays 10, and an error gives 0.
long CurlWorkerThread::getTimeout()
{
    long timeout = 0;
    if (const auto rc = curl_multi_timeout (asMulti (multi), &timeout); rc != CURLM_OK)
    {
        logger->log (juce::String ("Curl error:") + curl_multi_strerror (rc));
        timeout = 0;
    }
    return timeout < 0 ? 50 : std::min (timeout, 50L);
}

// One round of the worker. The connections' mutexes are taken only after the socket wait, so
// requesters can work with their buffers in the meantime, and the closing idle wait holds no lock
// at all.
void CurlWorkerThread::step()
{
    ++steps;
    {
        const std::lock_guard<std::recursive_mutex> connections (connectionsLock);
        // Comes first so that new connections are in the active list when the mutexes are taken
        // below; libcurl's callbacks must not run for a connection whose mutex is free.
        addNewHandles();
        const auto t = getTimeout();

        fd_set readSet, writeSet, errorSet;
        FD_ZERO (&readSet);
        FD_ZERO (&writeSet);
        FD_ZERO (&errorSet);
        int maxFd = -1;
        if (const auto rc = curl_multi_fdset (asMulti (multi), &readSet, &writeSet, &errorSet, &maxFd); rc != CURLM_OK)
        {
            lastMultiResult = rc;
            if (! errorLogged)
                logger->log (juce::String ("Curl error: ") + curl_multi_strerror (rc));
            errorLogged = true;
            // Without this pause a lasting error would make the loop spin.
            waitForWake (50);
        }
        else if (maxFd == -1)
        {
            errorLogged = false;
            // No socket to watch, for instance with no transfers or while libcurl waits on a
            // timer. select() would have nothing to report, so the wait is on the wake event,
            // which a new request cuts short.
            waitForWake ((int) t);
        }
        else
        {
            // Splits milliseconds into seconds and microseconds: 50 becomes 0 s and 50000 us.
            timeval tv{t / 1000, (t % 1000) * 1000};
            // An interrupting signal counts as a normal end of the wait. The filled sets are not
            // looked at afterwards, since curl_multi_perform() finds the ready sockets itself.
            if (select (maxFd + 1, &readSet, &writeSet, &errorSet, &tv) < 0 && errno != EINTR)
            {
                // Logged once per run of failures; the next good wait clears the flag.
                if (! errorLogged)
                    logger->log ("Error: curl worker select() failed with error " + juce::String (errno));
                errorLogged = true;
                waitForWake (50);
            }
            else
            {
                errorLogged = false;
            }
        }

        // Only libcurl's callbacks and the hand-over need the connections' mutexes: during the
        // wait above the readers take what is buffered, and may ask for a paused transfer to
        // go on (which wakes the wait; the paused socket is not in the select). Resuming may
        // run the write callback at once.
        const ScopedConnectionsLock connectionMutexes (active);
        resumeRequestedTransfers();
        // An exit may have been requested during the wait; the removals below are still worked
        // off.
        if (! threadShouldExit())
        {
            CURLMcode rc;
            do
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                rc = curl_multi_perform (asMulti (multi), &runningTransfers);
                const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                // All active transfers share this call and their mutexes are held, so one slow
                // callback stalls every one of them.
                if (seconds > 1.0)
                    logger->log ("Warning: Curl curl_multi_perform execution time took " + juce::String (seconds) +
                                 " seconds.");
            } while (rc == CURLM_CALL_MULTI_PERFORM && ! threadShouldExit());

            lastMultiResult = rc;
            if (rc != CURLM_OK)
                logger->log (juce::String ("Curl error: ") + curl_multi_strerror (rc));
        }

        updateHandles();
    }

    bool pendingWork;
    {
        // Additions and removals queued while libcurl ran must not sit through the idle wait
        // below.
        const std::lock_guard<std::recursive_mutex> guard (pendingLock);
        pendingWork = ! pendingAdd.empty() || ! pendingRemove.empty();
    }
    if (runningTransfers == 0 && ! pendingWork && ! threadShouldExit())
        waitForWake (100);
}

void CurlWorkerThread::resumeRequestedTransfers()
{
    // Taking the request clears it, so a failed resume is logged and not repeated until it is
    // asked for again.
    for (auto* c : active)
        if (c->takeResumeRequest())
            if (const auto rc = curl_easy_pause (static_cast<CURL*> (c->getHandle()), CURLPAUSE_CONT); rc != CURLE_OK)
                logger->log (juce::String ("Error: curl_easy_pause failed - ") + curl_easy_strerror (rc));
}

void CurlWorkerThread::addNewHandles()
{
    // Held until every connection is placed: otherwise a cancel could meet one that is marked
    // pendingAdd but is no longer in the list.
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    const auto toAdd = std::move (pendingAdd);
    pendingAdd.clear();
    for (auto* c : toAdd)
        addHandle (c);
}

// Moves one connection into the multi handle; true also when it was there already. Called with
// connectionsLock held, which guards activeConnections.
bool CurlWorkerThread::addHandle (CurlConnection* c)
{
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (cancelPendingRemove (c) || contains (active, c))
        return true;

    const auto rc = refuseNewHandles ? CURLM_BAD_EASY_HANDLE : curl_multi_add_handle (asMulti (multi), c->getHandle());
    if (rc != CURLM_OK)
    {
        logger->log (juce::String ("Error: failed to add CURL handle - ") + curl_multi_strerror (rc));
        // The requester waits for this connection: it ends as a transfer that could not connect.
        c->setOwnedState (CurlConnection::notOwned);
        // Gives the requester result 7 and ends its wait; the connection never enters the active
        // list.
        c->notifyDone (CurlConnection::resultCouldntConnect);
        return false;
    }
    active.push_back (c);
    c->setOwnedState (CurlConnection::owned);
    ++activeConnections;
    return true;
}

// Takes one connection out of libcurl and releases its requester. Does nothing for a connection
// that is not active, and ends a pending one without touching libcurl. In a running worker the
// caller holds connectionsLock and the connection's mutex.
void CurlWorkerThread::removeHandle (CurlConnection* c)
{
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    if (c->getOwnedState() == CurlConnection::notOwned || cancelPendingAdd (c) || ! contains (active, c))
        return;

    if (const auto rc = curl_multi_remove_handle (asMulti (multi), c->getHandle()); rc != CURLM_OK)
    {
        const auto text =
            "unexpected network error: contact support: a curl handle was not removed " + juce::String ((int) rc);
        reportToUser (text);
        logger->log (juce::String ("Error: failed to remove CURL handle - ") + curl_multi_strerror (rc));
        // libcurl may still use the handle, so the connection stays active and owned, and its
        // owner does not free it yet.
        c->setOwnedState (CurlConnection::owned);
        return;
    }
    erase (active, c);
    // Supplies the aborted result only if the transfer had not finished; otherwise it just returns
    // the state to notOwned.
    c->notifyDisconnected();
    --activeConnections;
}

void CurlWorkerThread::updateHandles()
{
    // Results are copied out before any handle is removed, because libcurl's messages do not
    // survive a removal.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int remaining = 0;
    while (auto* message = curl_multi_info_read (asMulti (multi), &remaining))
        if (message->msg == CURLMSG_DONE)
            finished.emplace_back (message->easy_handle, message->data.result);

    const auto snapshot = active;
    for (auto* c : snapshot)
    {
        const auto match =
            std::find_if (finished.begin(), finished.end(), [c] (const auto& f) { return f.first == c->getHandle(); });
        if (match != finished.end())
        {
            // The result is stored before the removal is queued, so the disconnect that follows in
            // this same step cannot replace it with 42.
            c->notifyDone (match->second);
            removeHandleNonBlocking (c);
        }
        else
        {
            // Wakes the requesters of unfinished transfers after each step, so they can look at
            // what has arrived.
            c->notifyContinue();
        }
    }

    // Removals asked for since the last step, worked off while the mutexes are still held.
    std::vector<CurlConnection*> toRemove;
    {
        const std::lock_guard<std::recursive_mutex> guard (pendingLock);
        toRemove = std::move (pendingRemove);
        pendingRemove.clear();
        // Their list entries are gone, so the state goes back to owned until removeHandle()
        // settles it.
        for (auto* c : toRemove)
            if (c->getOwnedState() == CurlConnection::pendingRemove)
                c->setOwnedState (CurlConnection::owned);
    }
    for (auto* c : toRemove)
        removeHandle (c);
}

// Empties all three lists at shutdown. The thread has stopped by then, so no callback can run and
// the connections' mutexes are not taken.
void CurlWorkerThread::removeAll()
{
    const std::lock_guard<std::recursive_mutex> connections (connectionsLock);
    const std::lock_guard<std::recursive_mutex> guard (pendingLock);
    for (auto* c : pendingAdd)
        c->notifyDisconnected();
    pendingAdd.clear();
    for (auto* c : pendingRemove)
        c->setOwnedState (CurlConnection::owned);
    pendingRemove.clear();
    // Walks a copy, since removeHandle() erases from the active list.
    for (auto* c : std::vector<CurlConnection*> (active))
        removeHandle (c);
}
