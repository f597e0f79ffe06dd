#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <vector>

namespace tkf
{
/** A queue of functions to run on the message thread. Any thread may queue; the message thread
    runs them in the order they were queued, outside the lock, so a function may queue another.
    Functions still queued when the updater is destroyed are dropped. The owner destroys it on
    the message thread.
*/
class MultiAsyncUpdater : private juce::AsyncUpdater
{
public:
    MultiAsyncUpdater() = default;
    ~MultiAsyncUpdater() override;

    /** Queues the function; callable from any thread. */
    void callOnMessageThread (std::function<void()>);

private:
    void handleAsyncUpdate() override;

    std::mutex lock;
    std::vector<std::function<void()>> queued; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (MultiAsyncUpdater)
};
} // namespace tkf
