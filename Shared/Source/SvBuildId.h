#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Twelve lower-case hex digits of the commit the program was built from, or
    "000000000000" when it was built outside git. */
juce::String getBuildId();

/** The program's version text. */
inline const juce::String appVersion { "8.0.13" };
} // namespace Sv
