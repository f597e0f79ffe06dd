#pragma once

#include <juce_core/juce_core.h>

namespace NotificationBus::Payload
{
/** A command of the user-interface application for the recorder plug-in instances, relayed
    by the core on the bus topic "listenControl" with an empty extra; the instances
    interpret it. A value type; any thread. */
struct ListenControl
{
    juce::String targetSessionId; ///< empty: the active recorder
    juce::String command;
    int bars = 0;
    juce::String syncMode;
    juce::String origin;

    /** One line of XML: a "ListenControl" element with the five fields as attributes, in
        order, and no children. */
    juce::String encode() const;
};
} // namespace NotificationBus::Payload
