#pragma once

#include <juce_core/juce_core.h>

namespace NotificationBus::Payload
{
/** A recorder plug-in instance's state report, relayed by the core on the bus topic
    "listenState" with the session id as the message's extra. A value type; any thread. */
struct ListenState
{
    juce::String sessionId;
    int state = 0; ///< as the plug-in reported it: 0 idle, 1 armed, 2 recording, 3 complete, 4 cancelled, 5 failed
    juce::String savedFolder;
    int barCount = 0;

    /** One line of XML: a "ListenState" element with the four fields as attributes, in
        order, and no children. */
    juce::String encode() const;
};
} // namespace NotificationBus::Payload
