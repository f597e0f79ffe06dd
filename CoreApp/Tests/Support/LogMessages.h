#pragma once

#include <juce_core/juce_core.h>

namespace svtest
{
/** The "message" field of each structured log line, in order. */
inline juce::StringArray messagesOf (const juce::StringArray& logLines)
{
    juce::StringArray messages;
    for (const auto& line : logLines)
        messages.add (
            line.fromFirstOccurrenceOf ("message=", false, false).upToFirstOccurrenceOf (";; ", false, false));
    return messages;
}
} // namespace svtest
