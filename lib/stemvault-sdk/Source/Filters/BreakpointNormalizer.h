#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace svsdk
{
/** The scale of the tone slider: three pieces (20-200 Hz over the first tenth, 200-4000 Hz on a
    square-root curve over the middle, 4000-20000 Hz over the last tenth) so that the middle
    frequencies, where most sounds sit, get most of the slider. Immutable after construction and
    safe to read from any thread. */
class BreakpointNormalizer
{
public:
    struct SubRange
    {
        /** The position at which this piece ends; the first starts at 0, each later one where the
            previous one ended. */
        float normalisedEnd;
        juce::NormalisableRange<float> range;
    };

    BreakpointNormalizer();

    /** Value to position. Values below the first piece give 0 and above the last give 1, so the
        result is always within 0..1; the largest finite float gives 1 and its negative 0. */
    float convertTo0To1 (float value) const;

    /** Position to value; positions are held to 0..1 and a NaN counts as 0. */
    float convertFrom0To1 (float position) const;

    const std::vector<SubRange>& getSubRanges() const noexcept { return subRanges; }

private:
    std::vector<SubRange> subRanges;
};

/** The tone range's mapping functions; both ignore start and end and use the pieces above. */
float centroidFrom0To1 (float start, float end, float position);
float centroidTo0To1 (float start, float end, float value);
} // namespace svsdk
