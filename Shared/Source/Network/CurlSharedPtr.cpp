/*
 * Counts the holders of the one HTTP worker under a lock, while get() and peek() read the pointer
 * without that lock.
 */
#include "CurlSharedPtr.h"

#include "CurlWorkerThread.h"

#include <atomic>
#include <mutex>

namespace
{
std::mutex& getLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<CurlWorkerThread*> worker{nullptr};
int holders = 0; // guarded by getLock()
} // namespace

CurlSharedPtr::CurlSharedPtr()
{
    const std::lock_guard<std::mutex> guard (getLock());
    if (worker.load() == nullptr)
        worker = new CurlWorkerThread();
    ++holders;
}

CurlSharedPtr::CurlSharedPtr (const CurlSharedPtr&) : CurlSharedPtr() {}

CurlSharedPtr::~CurlSharedPtr()
{
    const std::lock_guard<std::mutex> guard (getLock());
    // The pointer is cleared before the worker is destroyed, so get() gives null meanwhile. The
    // lock stays held throughout: a new holder waits for the old thread to stop before making
    // another worker.
    if (--holders == 0)
        delete worker.exchange (nullptr);
}

CurlWorkerThread* CurlSharedPtr::get() const noexcept
{
    return worker.load();
}

CurlWorkerThread* CurlSharedPtr::peek() noexcept
{
    return worker.load();
}
