#pragma once

#include <juce_core/juce_core.h>

namespace tkf
{
/** A byte count as text with the given significant figures and a binary unit:
    1536 with 3 figures is "1.50Kb", 1000 with 3 is "1000", -2048 with 2 is "-2.0Kb". */
juce::String bytesToFormattedString (juce::int64 bytes, int significantFigures);
} // namespace tkf
