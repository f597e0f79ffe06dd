/*
 * Starts an item with both times from one clock reading.
 */
#include "SessionItem.h"

SessionItem::SessionItem (juce::int64 lifetimeMs)
    : lastUsed (juce::Time::currentTimeMillis()), created (lastUsed), lifetime (lifetimeMs)
{
}
