#pragma once

#include <juce_core/juce_core.h>

/** Base of the objects a plug-in session keeps between requests (a running search, a
    product being paged through). Shared: a handler that got one keeps it alive while it
    works. The session's times are written under the session's lock; an item is destroyed
    on the message thread once unused for its lifetime and no handler holds it.
    @see LocalApiSession */
class SessionItem
{
public:
    /** Both times are now; the lifetime is the concrete item's default. */
    explicit SessionItem (juce::int64 lifetimeMs);
    virtual ~SessionItem() = default;

    virtual juce::String toString() const { return "SessionItem"; }

    juce::int64 lastUsed = 0; ///< ms since 1970
    juce::int64 created = 0;  ///< ms since 1970
    juce::int64 lifetime = 0; ///< ms
};
