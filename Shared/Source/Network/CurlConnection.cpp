/*
 * Lets a requesting thread hand a libcurl transfer to the worker, sleep until there is news, and
 * take the transfer back before freeing it. The requester queues itself in waitForWorkerThread();
 * the worker answers through the notify methods, which set the atomic flags before waking the
 * condition.
 */
#include "CurlConnection.h"

#include "CurlLogger.h"
#include "CurlWorkerThread.h"

#include <curl/curl.h>

CurlConnection::CurlConnection()
    : creatingThread (juce::Thread::getCurrentThreadId()), handle (curl_easy_init()), logger (CurlLogger::getShared())
{
}

CurlConnection::~CurlConnection()
{
    cleanup();
}

void CurlConnection::disconnect()
{
    if (auto* w = worker.get(); w != nullptr && isOwned())
        w->removeHandleNonBlocking (this);
}

void CurlConnection::cleanup()
{
    disconnect();
    waitForDisconnect();
    // The worker reports notOwned while it still holds this mutex, so taking it here waits for the
    // worker's step to end before anything is freed.
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    releaseHandle();
}

void CurlConnection::releaseHandle()
{
    if (auto* easy = handle.exchange (nullptr))
        curl_easy_cleanup (easy);
    if (headerList != nullptr)
        curl_slist_free_all (static_cast<curl_slist*> (headerList));
    headerList = nullptr;
}

int CurlConnection::waitForDisconnect()
{
    while (isOwned() && worker.get() != nullptr)
        juce::Thread::sleep (10);
    return getOwnedState();
}

void CurlConnection::waitForWorkerThread (std::unique_lock<std::recursive_mutex>& lock)
{
    // Cleared before waiting, or the notice of an earlier step would end this wait at once.
    continueFlag = false;
    if (done)
        return;

    if (getOwnedState() == notOwned)
    {
        auto* w = worker.get();
        if (w == nullptr || ! w->addHandleNonBlocking (this))
        {
            result = resultCouldntConnect;
            done = true;
            setOwnedState (notOwned);
            return;
        }
    }

    // Notifications from other threads (cancels) come without the mutex, so the wait is
    // bounded and the condition checked again.
    while (getOwnedState() != notOwned && ! continueFlag)
        condition.wait_for (lock, std::chrono::milliseconds (50));
}

void CurlConnection::notifyDone (int code)
{
    result = code;
    done = true;
    continueFlag = true;
    condition.notify_all();
}

void CurlConnection::notifyContinue()
{
    continueFlag = true;
    condition.notify_all();
}

void CurlConnection::notifyDisconnected()
{
    continueFlag = true;
    // A finished transfer is also removed from the worker afterwards; its real result, say 0, must
    // not turn into 42.
    if (! done)
    {
        result = resultAborted;
        done = true;
    }
    setOwnedState (notOwned);
    condition.notify_all();
}

void CurlConnection::requestResume()
{
    // Set before the wake-up, so that the woken worker finds the request.
    resumeRequested = true;
    if (auto* w = worker.get())
        w->wakeUp();
}
