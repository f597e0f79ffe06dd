/*
 * Runs the resampler on noise, tones and a short ramp and compares the output with filters built
 * here or with values worked out by hand. A resampler needs both its rates before it processes
 * anything; it then low-passes the input in place and picks or interpolates output samples from
 * the result. Since the input is overwritten, tests that need the original copy it first. Output
 * buffers start filled with a marker value, which shows where nothing was written.
 */
#include "Resampling/DirtyResampler.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;

namespace
{
// A sample that still holds this value after a call was not written.
constexpr float untouched = -9.0f;

juce::AudioBuffer<float> sentinelBuffer (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), untouched, samples);
    return buffer;
}

float peakOf (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    return buffer.getMagnitude (0, start, count);
}

// The key analysis's set-up: one channel, two sections.
std::unique_ptr<DirtyResampler> makeResampler (double sourceRate, double outputRate)
{
    auto resampler = std::make_unique<DirtyResampler> (1, 2);
    // Both rates must be set before processBlock, which otherwise writes nothing.
    resampler->setSourceRate (sourceRate);
    resampler->prepareToPlay (outputRate, 1024);
    return resampler;
}
} // namespace

TEST (DirtyResamplerTest, equalRatesCopyThroughTheFilters)
{
    auto resampler = makeResampler (44100.0, 44100.0);
    EXPECT_EQ (resampler->getRatio(), 1.0);
    EXPECT_FALSE (resampler->isDownsampling());

    auto input = SvAnalysisTest::makeNoise (1, 1024, 4);
    // Copied before processBlock, which filters its input in place.
    auto expected = input;
    juce::IIRFilter first, second;
    // The cutoff lies 4000 Hz below half the rate: 22050 - 4000 = 18050 Hz. Two filters in series
    // stand for the two sections, so even at equal rates the output is filtered, not a plain copy.
    const auto coefficients = juce::IIRCoefficients::makeLowPass (44100.0, 44100.0 * 0.5 - 4000.0);
    first.setCoefficients (coefficients);
    second.setCoefficients (coefficients);
    first.processSamples (expected.getWritePointer (0), 1024);
    second.processSamples (expected.getWritePointer (0), 1024);

    auto output = sentinelBuffer (1, 1024);
    resampler->processBlock (input, output, 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_FLOAT_EQ (output.getSample (0, i), expected.getSample (0, i)) << i;
}

TEST (DirtyResamplerTest, downsamplingFiltersOnlyTheInputItNeedsAndStopsAtTheLastSample)
{
    auto resampler = makeResampler (44100.0, 14700.0);
    ASSERT_DOUBLE_EQ (resampler->getRatio(), 3.0);
    EXPECT_TRUE (resampler->isDownsampling());

    auto input = SvAnalysisTest::makeNoise (1, 4000, 8);
    const auto original = input;
    auto output = sentinelBuffer (1, 1024);
    resampler->processBlock (input, output, 1024);
    // 1024 outputs at ratio 3 use 3 * 1024 = 3072 inputs, so index 3071 is the last one filtered
    // and 3072 onwards must stay as it was.
    EXPECT_NE (input.getSample (0, 3071), original.getSample (0, 3071));
    for (int i = 3072; i < 4000; ++i)
        ASSERT_EQ (input.getSample (0, i), original.getSample (0, i)) << i;
    // At a whole-number ratio every read falls exactly on an input sample, so no interpolation
    // blurs the comparison with the filtered input.
    for (int j = 0; j < 1024; ++j)
        ASSERT_EQ (output.getSample (0, j), input.getSample (0, 3 * j)) << j;

    // 2000 inputs: output 666 reads input 1998, output 667 would start past input 1999 and
    // holds the last sample; the rest of the block is left alone.
    auto shortInput = makeResampler (44100.0, 14700.0);
    auto few = SvAnalysisTest::makeNoise (1, 2000, 2);
    auto out = sentinelBuffer (1, 1024);
    shortInput->processBlock (few, out, 1024);
    EXPECT_EQ (out.getSample (0, 666), few.getSample (0, 1998));
    EXPECT_EQ (out.getSample (0, 667), few.getSample (0, 1999));
    EXPECT_EQ (out.getSample (0, 668), untouched);
    EXPECT_EQ (out.getSample (0, 1023), untouched);
}

TEST (DirtyResamplerTest, lowTonesPassAndHighTonesAreDamped)
{
    auto resample = [] (double frequency)
    {
        auto resampler = makeResampler (44100.0, 14700.0);
        auto tone = SvAnalysisTest::makeTones ({frequency}, 44100.0, 3072, 1, 1.0f);
        auto out = sentinelBuffer (1, 1024);
        resampler->processBlock (tone, out, 1024);
        // Measures the second half only, leaving the filters 512 output samples to settle.
        return peakOf (out, 512, 512);
    };

    EXPECT_NEAR (resample (300.0), 1.0f, 0.05f);
    // 9000 Hz is above half the output rate, 7350 Hz, and would fold down to 14700 - 9000 = 5700
    // Hz if the filters did not damp it first.
    EXPECT_LT (resample (9000.0), 0.1f);
}

TEST (DirtyResamplerTest, interpolationAndEmptyOrUnpreparedInput)
{
    juce::AudioBuffer<float> ramp (1, 4);
    for (int i = 0; i < 4; ++i)
        ramp.setSample (0, i, (float) i * 10.0f);

    auto out = sentinelBuffer (1, 8);
    DirtyResampler::interpolatedCopy (ramp, out, 1, 8, 0.5);
    // Output j reads input position j * 0.5, so output 1 is halfway between 0 and 10. Output 6
    // reaches the last input sample, after which the copy stops and output 7 keeps the marker.
    const float expected[] = {0, 5, 10, 15, 20, 25, 30, untouched};
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (out.getSample (0, j), expected[j]) << j;

    // A step past the last sample holds that sample, never reading beyond the input.
    auto stepped = sentinelBuffer (1, 4);
    DirtyResampler::interpolatedCopy (ramp, stepped, 1, 4, 2.5);
    // Position 2.5 lies between 20 and 30 and gives 25. The next position, 5, is past index 3, so
    // the last sample is written once and the copy ends.
    EXPECT_EQ (stepped.getSample (0, 1), 25.0f);
    EXPECT_EQ (stepped.getSample (0, 2), 30.0f);
    EXPECT_EQ (stepped.getSample (0, 3), untouched);

    // An empty input writes nothing.
    juce::AudioBuffer<float> empty (1, 0);
    auto untouchedOut = sentinelBuffer (1, 8);
    DirtyResampler::interpolatedCopy (empty, untouchedOut, 1, 8, 1.0);
    makeResampler (44100.0, 22050.0)->processBlock (empty, untouchedOut, 8);

    // Nor does a resampler that lacks a rate.
    DirtyResampler unprepared (1, 2);
    // prepareToPlay is left out on purpose, so there is no output rate.
    unprepared.setSourceRate (44100.0);
    auto input = SvAnalysisTest::makeNoise (1, 64, 1);
    unprepared.processBlock (input, untouchedOut, 8);

    // All three calls shared this buffer, so one pass checks them together.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (untouchedOut.getSample (0, j), untouched) << j;
}
