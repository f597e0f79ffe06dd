/*
 * Counts the NaN and infinite values of a vector and, when there is at least one, swaps the vector
 * for an error text.
 */
#include "VectorResult.h"

#include <cmath>

void VectorResult::failIfNotFinite()
{
    if (vector.empty())
        return;

    size_t notFinite = 0;
    for (const float value : vector)
        if (! std::isfinite (value))
            ++notFinite;
    if (notFinite == 0)
        return;

    // The text must be built before the clear below, which would turn the total into 0.
    error = toString (feature) + " vector refused: " + juce::String ((juce::int64) notFinite) + " of " +
            juce::String ((juce::int64) vector.size()) + " values are not finite numbers";
    vector.clear();
}
