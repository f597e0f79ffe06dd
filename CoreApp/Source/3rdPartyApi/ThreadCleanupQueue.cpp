/*
 * Holds searches until their threads end. Adding one starts the timer; each tick takes out the
 * ended searches, and the timer stops once none are left.
 */
#include "3rdPartyApi/ThreadCleanupQueue.h"

ThreadCleanupQueue::ThreadCleanupQueue (int checkIntervalMs) : intervalMs (checkIntervalMs) {}

ThreadCleanupQueue::~ThreadCleanupQueue()
{
    stopTimer();
    const juce::ScopedLock sl (lock);
    searches.clear();
}

void ThreadCleanupQueue::add (std::unique_ptr<BackgroundSearch> search)
{
    if (search == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    searches.push_back (std::move (search));
    // Started under the lock so that a tick which found the list empty cannot stop the timer after
    // this start and leave the new search unchecked.
    startTimer (intervalMs);
}

int ThreadCleanupQueue::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) searches.size();
}

void ThreadCleanupQueue::timerCallback()
{
    std::vector<std::unique_ptr<BackgroundSearch>> ended;
    {
        const juce::ScopedLock sl (lock);
        for (auto it = searches.begin(); it != searches.end();)
        {
            if ((*it)->isWorkerThreadRunning())
            {
                ++it;
                continue;
            }
            ended.push_back (std::move (*it));
            it = searches.erase (it);
        }
        if (searches.empty())
            stopTimer();
    }
    // Deleted outside the lock: a destructor may take a while to release its statement.
    ended.clear();
}
