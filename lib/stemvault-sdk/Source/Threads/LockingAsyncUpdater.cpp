#include "Threads/LockingAsyncUpdater.h"

#include <juce_events/juce_events.h>

namespace svsdk
{
/** Shared with the posted messages, which may outlive the updater. */
struct LockingAsyncUpdater::State
{
    // Re-entrant: the callback may trigger or cancel its own updater.
    juce::CriticalSection lock;
    std::function<void()> callback;
    bool pending = false;
    bool alive = true;

    void deliver()
    {
        const juce::ScopedLock sl (lock);
        if (! pending || ! alive)
            return;

        pending = false;
        callback();
    }
};

LockingAsyncUpdater::LockingAsyncUpdater (std::function<void()> callback) : state (std::make_shared<State>())
{
    state->callback = std::move (callback);
}

LockingAsyncUpdater::~LockingAsyncUpdater()
{
    const juce::ScopedLock sl (state->lock);
    state->alive = false;
    state->pending = false;
}

void LockingAsyncUpdater::triggerAsyncUpdate()
{
    {
        const juce::ScopedLock sl (state->lock);
        if (state->pending || ! state->alive)
            return;
        state->pending = true;
    }

    const auto posted = juce::MessageManager::callAsync (
        [weakState = std::weak_ptr<State> (state)]
        {
            if (const auto s = weakState.lock())
                s->deliver();
        });

    // Without a message loop nothing was queued; a later trigger must be able to try again.
    if (! posted)
        cancelPendingUpdate();
}

void LockingAsyncUpdater::cancelPendingUpdate()
{
    const juce::ScopedLock sl (state->lock);
    state->pending = false;
}

void LockingAsyncUpdater::handleUpdateNowIfNeeded()
{
    state->deliver();
}

bool LockingAsyncUpdater::isUpdatePending() const
{
    const juce::ScopedLock sl (state->lock);
    return state->pending;
}
} // namespace svsdk
