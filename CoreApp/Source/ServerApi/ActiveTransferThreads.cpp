/*
 * Keeps a locked list of thread ids that scopes add to and remove from, and cancels the
 * connections of the threads on it.
 */
#include "ActiveTransferThreads.h"

#include "Network/CurlManager.h"

#include <algorithm>

ActiveTransferThreads::Scope::Scope (ActiveTransferThreads& transfers)
    : owner (transfers), thread (juce::Thread::getCurrentThreadId())
{
    const std::lock_guard<std::mutex> guard (owner.lock);
    owner.threads.push_back (thread);
}

ActiveTransferThreads::Scope::~Scope()
{
    const std::lock_guard<std::mutex> guard (owner.lock);
    const auto found = std::find (owner.threads.begin(), owner.threads.end(), thread);
    // Erases one entry, so an outer scope on the same thread keeps it listed.
    if (found != owner.threads.end())
        owner.threads.erase (found);
}

void ActiveTransferThreads::cancelAll (CurlManager& manager) const
{
    std::vector<juce::Thread::ThreadID> listed;
    {
        // Copies under the lock, so scopes can open and close while the manager works.
        const std::lock_guard<std::mutex> guard (lock);
        listed = threads;
    }
    for (const auto thread : listed)
        manager.removeConnectionsForThread (thread);
}

int ActiveTransferThreads::getNumThreads() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) threads.size();
}
