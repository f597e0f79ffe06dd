/*
 * Builds the slider ranges from two helpers, linear and logarithmic, and from two special scales
 * for tone and length. Each function returns a reference to its own local static, which C++
 * initialises once even when several threads make the first call.
 */
#include "Filters/FilterValueRanges.h"

#include "Filters/BreakpointNormalizer.h"
#include "Filters/LengthScale.h"
#include "Filters/LogParameterScale.h"

namespace svsdk
{
namespace
{
using Range = juce::NormalisableRange<float>;

Range linear (float start, float end)
{
    return { start, end };
}

Range logarithmic (float start, float end)
{
    // Start must be above 0, as the scale works on the ratio end / start. For 20 to 20000,
    // position 0.5 gives about 632.
    return { start, end, tkf::logParameter01ToAbs<float>, tkf::logParameterAbsTo01<float> };
}
} // namespace

const Range& versionRange()
{
    static const auto range = linear (0.0f, 4.0f);
    return range;
}

const Range& centroidRange()
{
    // The mapping functions ignore these two ends, so they must match the outer ends of the pieces
    // in BreakpointNormalizer.
    static const Range range { 20.0f, 20000.0f, centroidFrom0To1, centroidTo0To1 };
    return range;
}

const Range& frequencyRange()
{
    static const auto range = logarithmic (20.0f, 20000.0f);
    return range;
}

const Range& sampleRateRange()
{
    static const auto range = logarithmic (8000.0f, 384000.0f);
    return range;
}

const Range& lengthRange()
{
    static const Range range { 0.06f, 60.0f, length01ToSeconds, lengthSecondsTo01 };
    return range;
}

const Range& numChannelsRange()
{
    static const auto range = linear (0.0f, 8.0f);
    return range;
}

const Range& timeRange()
{
    static const auto range = logarithmic (0.001f, 60.0f);
    return range;
}

const Range& attackDecayTimeRange()
{
    static const auto range = logarithmic (0.002f, 20.0f);
    return range;
}

const Range& levelRange()
{
    static const auto range = linear (0.0f, 1.0f);
    return range;
}

const Range& percentageRange()
{
    static const auto range = linear (0.0f, 1.0f);
    return range;
}

const Range& percentageLogRange()
{
    static const auto range = logarithmic (0.01f, 1.0f);
    return range;
}
} // namespace svsdk
