/*
 * Pins the bounds, curves and clamping of the filter value ranges, which turn a position from 0 to
 * 1 into a value and back. The table-driven tests fetch a range through its getter and use the
 * range's own conversions, while the last two tests call the scale functions directly with
 * explicit bounds. The tests share no state.
 */
#include "Filters/FilterValueRanges.h"
#include "Filters/LengthScale.h"
#include "Filters/LogParameterScale.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Range = juce::NormalisableRange<float>;
using RangeGetter = const Range& (*) ();

// One conversion check: input goes through the range and must land within tolerance of expected.
// In positionsMapToValues the input is a position and expected a value; in valuesMapToPositions it
// is the other way round.
struct Case
{
    const char* label;
    RangeGetter range;
    float input;
    float expected;
    // Largest absolute difference allowed, in the unit of expected; 0.0f demands the exact float.
    float tolerance;
};
} // namespace

TEST (FilterValueRangesTest, rangesHaveTheirBounds)
{
    struct Bounds
    {
        const char* label;
        RangeGetter range;
        float start;
        float end;
    };
    const Bounds cases[] = {
        { "version", svsdk::versionRange, 0.0f, 4.0f },
        { "centroid", svsdk::centroidRange, 20.0f, 20000.0f },
        { "frequency", svsdk::frequencyRange, 20.0f, 20000.0f },
        { "sampleRate", svsdk::sampleRateRange, 8000.0f, 384000.0f },
        { "length", svsdk::lengthRange, 0.06f, 60.0f },
        { "numChannels", svsdk::numChannelsRange, 0.0f, 8.0f },
        { "time", svsdk::timeRange, 0.001f, 60.0f },
        { "attackDecay", svsdk::attackDecayTimeRange, 0.002f, 20.0f },
        { "level", svsdk::levelRange, 0.0f, 1.0f },
        { "percentage", svsdk::percentageRange, 0.0f, 1.0f },
        { "percentageLog", svsdk::percentageLogRange, 0.01f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto& range = c.range();
        EXPECT_EQ (range.start, c.start) << c.label;
        EXPECT_EQ (range.end, c.end) << c.label;
        EXPECT_EQ (range.interval, 0.0f) << c.label;
        // The skew is 1 even where the range is not linear: frequency 0.5 gives 632.456, not the
        // linear 10010, so the curve comes from conversion functions and not from this setting.
        EXPECT_EQ (range.skew, 1.0f) << c.label;
        EXPECT_FALSE (range.symmetricSkew) << c.label;
    }
}

// Log ranges give the geometric mean at 0.5: sqrt(20 * 20000) = 632.456 for frequency, sqrt(0.01 *
// 1) = 0.1 for percentageLog. Length is no plain log scale, which would give sqrt(0.06 * 60) =
// 1.897 at 0.5 and not 4.656.
TEST (FilterValueRangesTest, positionsMapToValues)
{
    const Case cases[] = {
        { "frequency 0.5", svsdk::frequencyRange, 0.5f, 632.456f, 0.01f },
        { "frequency 0", svsdk::frequencyRange, 0.0f, 20.0f, 0.001f },
        { "frequency 1", svsdk::frequencyRange, 1.0f, 20000.0f, 0.1f },
        { "length 0", svsdk::lengthRange, 0.0f, 0.06f, 1e-6f },
        { "length 0.25", svsdk::lengthRange, 0.25f, 0.9305f, 0.0005f },
        { "length 0.5", svsdk::lengthRange, 0.5f, 4.656f, 0.001f },
        { "length 0.75", svsdk::lengthRange, 0.75f, 17.97f, 0.01f },
        { "length 1", svsdk::lengthRange, 1.0f, 60.0f, 0.001f },
        { "version 0.5 (linear)", svsdk::versionRange, 0.5f, 2.0f, 1e-6f },
        { "channels 0.25 (linear)", svsdk::numChannelsRange, 0.25f, 2.0f, 1e-6f },
        { "tone 0.3", svsdk::centroidRange, 0.3f, 437.5f, 0.01f },
        { "tone 0.95", svsdk::centroidRange, 0.95f, 12000.0f, 0.1f },
        { "percentageLog 0.5", svsdk::percentageLogRange, 0.5f, 0.1f, 1e-5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.range().convertFrom0to1 (c.input), c.expected, c.tolerance) << c.label;
}

// 200 Hz is one of the three decades from 20 to 20000, hence 1/3, and 48 kHz gives ln(6) / ln(48)
// = 0.4628. The two extreme floats must give exactly 1 and 0, so no overflow or NaN may come out
// of the tone curve.
TEST (FilterValueRangesTest, valuesMapToPositions)
{
    const Case cases[] = {
        { "frequency 200 Hz", svsdk::frequencyRange, 200.0f, 0.33333f, 1e-4f },
        { "length 1 s", svsdk::lengthRange, 1.0f, 0.2599f, 1e-4f },
        { "length 10 s", svsdk::lengthRange, 10.0f, 0.6374f, 1e-4f },
        { "length 4.656 s", svsdk::lengthRange, 4.656f, 0.5f, 1e-4f },
        { "sample rate 48 kHz", svsdk::sampleRateRange, 48000.0f, 0.4628f, 1e-4f },
        { "level 0.25 (linear)", svsdk::levelRange, 0.25f, 0.25f, 1e-6f },
        { "tone 2575 Hz", svsdk::centroidRange, 2575.0f, 0.7325f, 1e-4f },
        { "tone largest float", svsdk::centroidRange, std::numeric_limits<float>::max(), 1.0f, 0.0f },
        { "tone lowest float", svsdk::centroidRange, -std::numeric_limits<float>::max(), 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.range().convertTo0to1 (c.input), c.expected, c.tolerance) << c.label;
}

// The functions are called without a range in between, so the clamping seen here is their own. A
// value of -3 has no logarithm, yet it must still give 0.
TEST (FilterValueRangesTest, scalesHoldInputsOutsideTheirRangeToTheEnds)
{
    EXPECT_EQ (tkf::logParameterAbsTo01 (20.0f, 20000.0f, 5.0f), 0.0f);
    EXPECT_EQ (tkf::logParameterAbsTo01 (20.0f, 20000.0f, 1.0e6f), 1.0f);
    EXPECT_EQ (tkf::logParameterAbsTo01 (20.0f, 20000.0f, -3.0f), 0.0f);
    EXPECT_FLOAT_EQ (tkf::logParameter01ToAbs (20.0f, 20000.0f, -0.5f), 20.0f);
    EXPECT_FLOAT_EQ (tkf::logParameter01ToAbs (20.0f, 20000.0f, 1.5f), 20000.0f);

    EXPECT_EQ (svsdk::lengthSecondsTo01 (0.06f, 60.0f, 0.0f), 0.0f);
    EXPECT_EQ (svsdk::lengthSecondsTo01 (0.06f, 60.0f, 600.0f), 1.0f);
    EXPECT_FLOAT_EQ (svsdk::length01ToSeconds (0.06f, 60.0f, -1.0f), 0.06f);
    EXPECT_FLOAT_EQ (svsdk::length01ToSeconds (0.06f, 60.0f, 2.0f), 60.0f);
}

TEST (FilterValueRangesTest, lengthScaleRoundTrips)
{
    for (auto position : { 0.0f, 0.1f, 0.33f, 0.5f, 0.9f, 1.0f })
    {
        const auto seconds = svsdk::length01ToSeconds (0.06f, 60.0f, position);
        EXPECT_NEAR (svsdk::lengthSecondsTo01 (0.06f, 60.0f, seconds), position, 1e-5f) << position;
    }
}
