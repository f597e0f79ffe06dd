#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Local time as ISO-8601 with separators and milliseconds, then the offset from UTC as
    "+hh:mm"/"-hh:mm", or "Z" at offset zero: "2024-03-05T14:07:09.042+01:00".
    Any thread. */
juce::String formatLogTime (juce::int64 millisecondsSinceEpoch);

inline juce::String formatLogTimeNow()
{
    return formatLogTime (juce::Time::currentTimeMillis());
}
} // namespace Sv
