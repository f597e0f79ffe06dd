/*
 * Each posted call carries a weak reference to the poster's token and tests it on the message
 * thread, so work left over from a destroyed poster is dropped.
 */
#include "CoreLocalApiMessageThreadPoster.h"

#include <juce_events/juce_events.h>

CoreLocalApiMessageThreadPoster::CoreLocalApiMessageThreadPoster() : alive (std::make_shared<int> (0)) {}

CoreLocalApiMessageThreadPoster::~CoreLocalApiMessageThreadPoster() = default;

void CoreLocalApiMessageThreadPoster::post (std::function<void()> work) const
{
    juce::MessageManager::callAsync (
        [owner = std::weak_ptr<int> (alive), work = std::move (work)]
        {
            if (! owner.expired())
                work();
        });
}
