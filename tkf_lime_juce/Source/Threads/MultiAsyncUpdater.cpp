/*
 * Collects functions under a lock and runs them in batches, as several triggers may merge into one
 * update.
 */
#include "MultiAsyncUpdater.h"

namespace tkf
{
MultiAsyncUpdater::~MultiAsyncUpdater()
{
    cancelPendingUpdate();
    const std::lock_guard<std::mutex> guard (lock);
    queued.clear();
}

void MultiAsyncUpdater::callOnMessageThread (std::function<void()> function)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.push_back (std::move (function));
    }
    triggerAsyncUpdate();
}

void MultiAsyncUpdater::handleAsyncUpdate()
{
    std::vector<std::function<void()>> toRun;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Leaves the queue empty, so a function queued during the run waits for the next update.
        toRun.swap (queued);
    }
    for (auto& function : toRun)
        if (function)
            function();
}
} // namespace tkf
