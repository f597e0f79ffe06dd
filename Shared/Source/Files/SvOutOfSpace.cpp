/*
 * Keeps one table for the process of the names whose writes failed for lack of space, and calls
 * the listeners when it turns from empty to non-empty or back. Changes go through changeAndTell,
 * which edits the table under the state lock and calls the listeners after releasing it. The
 * atomic anyFailing mirrors whether the table has entries, so checks made while nothing fails need
 * no lock.
 */
#include "SvOutOfSpace.h"

#include "FreeSpaceProvider.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace Sv::OutOfSpace
{
namespace
{
// Code that holds both locks takes callLock before lock, as changeAndTell and the destructor of
// Listener do; the opposite order could deadlock with them.
struct State
{
    std::mutex lock;
    // Recursive, so that a listener which itself causes another flip does not block on its own
    // thread.
    std::recursive_mutex callLock;  // held while listeners are called, and while one is removed
    std::map<juce::String, juce::uint32> failing; // name -> time of its last failure; guarded by lock
    std::map<int, std::shared_ptr<std::function<void()>>> listeners; // guarded by lock
    int nextListenerId = 1;                                          // guarded by lock
    std::shared_ptr<const FreeSpaceProvider> freeSpace;              // guarded by lock
    std::atomic<bool> anyFailing{false};
    std::atomic<juce::uint32> failures{0};
};

State& state()
{
    static State instance;
    return instance;
}

std::shared_ptr<const FreeSpaceProvider> freeSpaceProvider()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    // Null stands for the platform's provider, made at first use or after setFreeSpaceProvider was
    // given null. The caller shares ownership, so a provider swapped out meanwhile lives until its
    // use ends.
    if (s.freeSpace == nullptr)
        s.freeSpace = FreeSpaceProvider::createPlatformProvider();
    return s.freeSpace;
}

bool hasRoom (const FreeSpaceProvider& provider, const juce::String& path)
{
    return provider.getBytesFree (juce::File (path)) >= minimumRoomBytes;
}

/** Applies the change under the lock; when that flips anyFailing, calls the listeners after it. */
void changeAndTell (const std::function<void (std::map<juce::String, juce::uint32>&)>& change)
{
    auto& s = state();
    bool flipped;
    {
        const std::lock_guard<std::mutex> guard (s.lock);
        change (s.failing);
        const bool any = ! s.failing.empty();
        // Exchanged under the lock, so flag and table stay in step. Only the first name to fail
        // and the last to recover flip it; a second failing name calls nobody.
        flipped = s.anyFailing.exchange (any) != any;
    }
    if (! flipped)
        return;

    // Under the call lock a listener that is being removed is either called in full or not
    // at all.
    const std::lock_guard<std::recursive_mutex> calling (s.callLock);
    // The list is copied and the state lock released before the calls, because a listener may call
    // functions of this module that take that lock, which is not recursive.
    std::vector<std::shared_ptr<std::function<void()>>> toCall;
    {
        const std::lock_guard<std::mutex> guard (s.lock);
        for (const auto& entry : s.listeners)
            toCall.push_back (entry.second);
    }
    for (const auto& listener : toCall)
        (*listener)();
}
} // namespace

bool isOutOfSpaceErrno (int errorNumber) noexcept
{
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

bool noteWriteFailed (const juce::String& path)
{
    // Counted for a name that is already failing too, so the count rises even when the result is
    // false.
    ++state().failures;
    bool added = false;
    const auto now = juce::Time::getMillisecondCounter();
    changeAndTell (
        [&] (std::map<juce::String, juce::uint32>& failing)
        {
            // Looked up before the assignment, which creates the entry.
            added = failing.count (path) == 0;
            failing[path] = now;
        });
    return added;
}

bool noteWriteSucceeded (const juce::String& path)
{
    // The common case, nothing failing, takes no lock; the free space is asked only for a
    // name that is failing.
    if (! isFailing (path) || ! hasRoom (*freeSpaceProvider(), path))
        return false;
    bool removed = false;
    changeAndTell ([&] (std::map<juce::String, juce::uint32>& failing) { removed = failing.erase (path) > 0; });
    // Another thread may have ended the failing since the check above; the count from erase lets
    // only one caller get true.
    return removed;
}

int forgetWhereRoomIsBack (juce::uint32 quietMs)
{
    if (! isAnyWriteFailing())
        return 0;
    std::vector<juce::String> quiet;
    {
        auto& s = state();
        const auto now = juce::Time::getMillisecondCounter();
        const std::lock_guard<std::mutex> guard (s.lock);
        for (const auto& [path, lastFailure] : s.failing)
            if (now - lastFailure >= quietMs)
                quiet.push_back (path);
    }
    // The volumes are asked with the state lock released, so a slow one does not hold up threads
    // that report writes.
    const auto provider = freeSpaceProvider();
    std::vector<juce::String> roomy;
    for (const auto& path : quiet)
        if (hasRoom (*provider, path))
            roomy.push_back (path);
    int removed = 0;
    if (! roomy.empty())
        changeAndTell (
            [&] (std::map<juce::String, juce::uint32>& failing)
            {
                for (const auto& path : roomy)
                    removed += (int) failing.erase (path);
            });
    return removed;
}

bool isAnyWriteFailing() noexcept
{
    return state().anyFailing.load();
}

bool isFailing (const juce::String& path)
{
    auto& s = state();
    if (! s.anyFailing.load())
        return false;
    const std::lock_guard<std::mutex> guard (s.lock);
    return s.failing.count (path) > 0;
}

juce::StringArray getFailingFiles()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    juce::StringArray files;
    for (const auto& entry : s.failing)
        files.add (entry.first);
    return files;
}

juce::uint32 getFailureCount() noexcept
{
    return state().failures.load();
}

void setFreeSpaceProvider (std::shared_ptr<const FreeSpaceProvider> provider)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.freeSpace = std::move (provider);
}

Listener::Listener (std::function<void()> onChange)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    id = s.nextListenerId++;
    s.listeners[id] = std::make_shared<std::function<void()>> (std::move (onChange));
}

Listener::~Listener()
{
    auto& s = state();
    // Waits for a round of calls on another thread to finish; once the entry is erased, later
    // rounds no longer copy it.
    const std::lock_guard<std::recursive_mutex> calling (s.callLock);
    const std::lock_guard<std::mutex> guard (s.lock);
    s.listeners.erase (id);
}
} // namespace Sv::OutOfSpace
