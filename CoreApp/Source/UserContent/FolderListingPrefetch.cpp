/*
 * Runs a background thread that reads folder listings and holds them until the scanning thread
 * collects them. A folder passes from queued through inProgress to ready, and all three are
 * guarded by one mutex. The disk is read with the mutex released, so listAhead and forget need not
 * wait for it. One condition variable serves both the thread's wait for work and take's wait for a
 * listing.
 */
#include "FolderListingPrefetch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

struct FolderListingPrefetch::Lister
{
    // A limit of 0 becomes 1; with 0 the thread's wait condition could never be met.
    explicit Lister (size_t limit) : aheadLimit (juce::jmax ((size_t) 1, limit)), listing ([this] { run(); }) {}

    ~Lister()
    {
        {
            // Set under the mutex, so the thread cannot miss it between testing its condition and
            // going to sleep.
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        // Waits for a listing under way to end; folders still queued are not listed any more.
        listing.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            // Only this thread adds to ready, one listing at a time, so the limit is never passed.
            // With a limit of 16 and 16 listings ready, it sleeps until take or forget removes
            // one.
            changed.wait (lock, [this] { return stopping || (! queued.empty() && ready.size() < aheadLimit); });
            if (stopping)
                return;
            const auto folder = queued.front();
            queued.pop_front();
            // Recorded before the mutex is released, so take and forget can tell that this folder
            // has left the queue but is not ready yet.
            inProgress = folder.getFullPathName();
            lock.unlock();
            auto entries = FolderEntry::list (folder);
            lock.lock();
            // While the folder was being listed, forget had nothing in ready to erase, so its
            // request is carried out here.
            if (! inProgressForgotten)
                ready[inProgress] = std::move (entries);
            // Cleared under the same lock that stored the entries, so a take waiting for this path
            // finds them when it wakes.
            inProgress.clear();
            inProgressForgotten = false;
            changed.notify_all();
        }
    }

    void removeQueued (const juce::String& path)
    {
        queued.erase (std::remove_if (queued.begin(), queued.end(),
                                      [&path] (const juce::File& f) { return f.getFullPathName() == path; }),
                      queued.end());
    }

    const size_t aheadLimit;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<juce::File> queued;
    std::map<juce::String, std::vector<FolderEntry>> ready;
    juce::String inProgress;
    bool inProgressForgotten = false; ///< forget came while it was being listed
    bool stopping = false;
    std::thread listing; // last: it starts once everything above is made
};

FolderListingPrefetch::FolderListingPrefetch (size_t aheadLimit) : lister (std::make_unique<Lister> (aheadLimit)) {}

FolderListingPrefetch::~FolderListingPrefetch() = default;

void FolderListingPrefetch::listAhead (const std::vector<juce::File>& folders)
{
    if (folders.empty())
        return;
    {
        const std::lock_guard<std::mutex> lock (lister->mutex);
        // With x, y queued, adding a, b gives a, b, x, y.
        lister->queued.insert (lister->queued.begin(), folders.begin(), folders.end());
    }
    lister->changed.notify_all();
}

std::vector<FolderEntry> FolderListingPrefetch::take (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    {
        std::unique_lock<std::mutex> lock (lister->mutex);
        // A listing under way is waited for; one still queued is not: it is made here instead.
        lister->changed.wait (lock, [&] { return lister->inProgress != path; });
        if (auto found = lister->ready.find (path); found != lister->ready.end())
        {
            auto entries = std::move (found->second);
            lister->ready.erase (found);
            lock.unlock();
            lister->changed.notify_all(); // room for the next listing
            return entries;
        }
        // Taken off the queue because it is listed below; the thread would otherwise list it again
        // and fill a place in ready that no one empties.
        lister->removeQueued (path);
    }
    return FolderEntry::list (folder);
}

void FolderListingPrefetch::forget (const std::vector<juce::File>& folders)
{
    if (folders.empty())
        return;
    {
        const std::lock_guard<std::mutex> lock (lister->mutex);
        for (const auto& folder : folders)
        {
            const auto path = folder.getFullPathName();
            lister->ready.erase (path);
            lister->removeQueued (path);
            if (path == lister->inProgress)
                lister->inProgressForgotten = true;
        }
    }
    // Erased listings make room, and the thread may be asleep at the limit.
    lister->changed.notify_all();
}
