#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** A named weighting of the twelve pitch classes, from C upwards. A value type. */
struct KeyProfile
{
    juce::String name;
    std::array<float, 12> weights{};

    /** The same name; class i's weight moved to class (i + k) mod 12, then scaled to sum 1. */
    KeyProfile transposed (int k) const;
};
