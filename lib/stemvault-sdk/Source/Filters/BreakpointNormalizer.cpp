/*
 * Converts between frequencies and slider positions through three joined pieces. Both directions
 * walk the pieces in ascending order and carry the end of the previous one along as the start of
 * the current one, so the list must stay sorted and without gaps.
 */
#include "Filters/BreakpointNormalizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace svsdk
{
BreakpointNormalizer::BreakpointNormalizer()
{
    subRanges.push_back ({ 0.1f, { 20.0f, 200.0f, 0.0f, 1.0f } });
    // The skew of 0.5 is the exponent from value to position; the way back uses its inverse, 2.
    subRanges.push_back ({ 0.9f, { 200.0f, 4000.0f, 0.0f, 0.5f } });
    subRanges.push_back ({ 1.0f, { 4000.0f, 20000.0f, 0.0f, 1.0f } });
}

float BreakpointNormalizer::convertTo0To1 (float value) const
{
    constexpr auto largest = std::numeric_limits<float>::max();
    if (value == largest)
        return 1.0f;
    if (value == -largest)
        return 0.0f;

    float previousEnd = 0.0f;
    for (const auto& sub : subRanges)
    {
        const auto low = sub.range.start;
        const auto high = std::max (sub.range.start, sub.range.end);
        // The upper end counts as inside; without that, 20000 would match no piece and fall
        // through to 0.
        if ((low <= value && value < high) || value == high)
        {
            auto p = std::clamp ((value - low) / (sub.range.end - low), 0.0f, 1.0f);
            if (sub.range.skew != 1.0f)
                p = std::pow (p, sub.range.skew);
            // For 1000 Hz, p is 800 / 3800, about 0.21; its root is about 0.46, giving 0.1 + 0.46
            // * 0.8, about 0.47.
            return previousEnd + p * (sub.normalisedEnd - previousEnd);
        }
        previousEnd = sub.normalisedEnd;
    }

    // Outside every piece: the nearer end of the slider (a NaN goes to the bottom).
    return value > subRanges.back().range.end ? 1.0f : 0.0f;
}

float BreakpointNormalizer::convertFrom0To1 (float position) const
{
    // clamp would let a NaN through, and it would then match no piece and end at 20000.
    const auto x = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);

    float previousEnd = 0.0f;
    for (const auto& sub : subRanges)
    {
        if (sub.normalisedEnd >= x)
        {
            auto local = std::clamp ((x - previousEnd) / (sub.normalisedEnd - previousEnd), 0.0f, 1.0f);
            if (sub.range.skew != 1.0f && local > 0.0f)
                local = std::pow (local, 1.0f / sub.range.skew);
            // Position 0.5 is halfway through the middle piece; squared, that is 0.25, giving 200
            // + 3800 * 0.25 = 1150 Hz.
            return sub.range.start + (sub.range.end - sub.range.start) * local;
        }
        previousEnd = sub.normalisedEnd;
    }
    return subRanges.back().range.end;
}

float centroidFrom0To1 (float, float, float position)
{
    static const BreakpointNormalizer normalizer;
    return normalizer.convertFrom0To1 (position);
}

float centroidTo0To1 (float, float, float value)
{
    static const BreakpointNormalizer normalizer;
    return normalizer.convertTo0To1 (value);
}
} // namespace svsdk
