#pragma once

#include <juce_core/juce_core.h>

namespace NotificationBus::Payload
{
/** Where the sync thread is: the payload of the bus topic "syncStatus" and the reply of
    the sync status route. A value type; any thread. */
struct SyncStatus
{
    bool completedFirstSync = false;
    double progress = 0.0;     ///< of the running phase, 0 to 1
    juce::int64 timestamp = 0; ///< the last server time stamp
    /** "Updating server", "Syncing library", "Syncing collections", "Grouping sounds", or
        empty when idle. */
    juce::String statusMessage;

    /** One line of XML: a "SyncStatus" element with the four fields as attributes, in
        order, and no children. */
    juce::String encode() const;
};
} // namespace NotificationBus::Payload
