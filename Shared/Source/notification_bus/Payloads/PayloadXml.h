#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace NotificationBus::Payload
{
/** The tree as one line of XML without a declaration, as every XML payload of the bus is
    written; empty text when the tree cannot be converted. */
juce::String toSingleLineXml (const juce::ValueTree& tree);
} // namespace NotificationBus::Payload
