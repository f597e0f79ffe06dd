/*
 * Turns named account properties into typed values and passes change notices on through the
 * message queue, so tellListenersAsync() returns before any listener runs.
 */
#include "CoreAccountInfo.h"

CoreAccountInfo::CoreAccountInfo() : alive (std::make_shared<std::atomic<bool>> (true)) {}

CoreAccountInfo::~CoreAccountInfo()
{
    alive->store (false);
}

juce::String CoreAccountInfo::getUserName() const
{
    return getProperty ("user_name").toString();
}

int CoreAccountInfo::getPoints() const
{
    return static_cast<int> (getProperty ("points_balance"));
}

juce::int64 CoreAccountInfo::getStorageLimit() const
{
    return static_cast<juce::int64> (getProperty ("storage_limit"));
}

juce::int64 CoreAccountInfo::getStorageUsed() const
{
    return static_cast<juce::int64> (getProperty ("storage_used"));
}

void CoreAccountInfo::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void CoreAccountInfo::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void CoreAccountInfo::tellListenersAsync()
{
    // The call keeps its own share of the flag, so one still queued when this object is destroyed
    // reads false and leaves the listeners alone.
    juce::MessageManager::callAsync (
        [this, token = alive]
        {
            if (token->load())
                listeners.call ([] (Listener& l) { l.accountInfoChanged(); });
        });
}
