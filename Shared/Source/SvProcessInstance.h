#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** The uuid a core gives itself and its analysis child; null until start-up sets it,
    once, before other threads read it. */
inline juce::Uuid processInstanceUuid = juce::Uuid::null();
} // namespace Sv
