#pragma once

#include <juce_core/juce_core.h>

namespace tkf
{
/** The macOS product version. Linux has no system version property list, so the result is
    the empty text, as for a missing file on macOS. */
class OsVersionProvider
{
public:
    static juce::String getOSXVersion();
};
} // namespace tkf
