/*
 * Checks the analyser that turns an audio buffer into preview slices of level, hue and saturation.
 * Small generators fill a buffer through makeBuffer, analyse runs it through an analyser built for
 * that one call, and the tests read the type and slices of the result. Noise comes from fixed
 * seeds, so a failure repeats exactly. Expected slice positions follow from the sample count
 * divided by 200 and rounded up.
 */
#include "Waveforms/PreviewAudioAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr float rate = 48000.0f;

// JUCE leaves the samples of a newly sized buffer uninitialised, so the loops have to write each
// one. Channel 0 is filled completely before channel 1, which matters to callbacks that carry
// state, such as the generator in noise. The callback is not kept after the return, so it may
// capture locals by reference.
juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& sampleAt)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (channel, i, sampleAt (channel, i));
    return buffer;
}

juce::AudioBuffer<float> sine (float frequency, int samples, float amplitude = 0.5f)
{
    return makeBuffer (
        1, samples,
        [=] (int, int i)
        { return amplitude * std::sin (2.0f * juce::MathConstants<float>::pi * frequency * (float) i / rate); });
}

// Fills two channels with values between about -0.8 and 0.8. Both draw from the same generator,
// one after the other, so they differ and do not cancel when mixed.
juce::AudioBuffer<float> noise (int samples, int seed)
{
    juce::Random random (seed);
    return makeBuffer (2, samples, [&random] (int, int) { return random.nextFloat() * 1.6f - 0.8f; });
}

WaveformPreviewData analyse (const juce::AudioBuffer<float>& buffer, float sampleRate = rate)
{
    return PreviewAudioAnalyser (200.0, 3500.0).getLevels (buffer, sampleRate);
}

bool isZero (const WaveformSlice& slice)
{
    return slice.level == 0 && slice.hue == 0 && slice.saturation == 0;
}

/** Distance on the 63-step colour circle. */
int hueDistance (int a, int b)
{
    // The circle closes after 63 steps: 61 and 2 differ by 59, but the shorter way round is 63 -
    // 59 = 4.
    const int d = std::abs (a - b) % 63;
    return std::min (d, 63 - d);
}
} // namespace

TEST (PreviewAudioAnalyserTest, silenceIsValidAndZeroAndBadSamplesAreNoAudio)
{
    const auto silence = analyse (makeBuffer (2, 48000, [] (int, int) { return 0.0f; }));
    EXPECT_EQ (silence.type, WaveformPreviewData::valid);
    for (const auto& slice : silence.getRawData())
        ASSERT_TRUE (isZero (slice));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // One non-finite sample must reject the whole buffer wherever it sits, so the cases cover both
    // channels, the very first sample, the very last and two in between.
    for (const auto& [channel, index, value] : {std::tuple{0, 0, nan}, std::tuple{1, 47999, nan},
                                                std::tuple{1, 20000, infinity}, std::tuple{0, 300, -infinity}})
    {
        SCOPED_TRACE (index);
        auto buffer = noise (48000, 3);
        buffer.setSample (channel, index, value);
        const auto result = analyse (buffer);
        EXPECT_EQ (result.type, WaveformPreviewData::noAudio);
        for (const auto& slice : result.getRawData())
            ASSERT_TRUE (isZero (slice));
    }

    EXPECT_EQ (analyse (juce::AudioBuffer<float> (1, 0)).type, WaveformPreviewData::noAudio) << "no samples";
    EXPECT_EQ (analyse (noise (1000, 4), 0.0f).type, WaveformPreviewData::noAudio) << "no sample rate";
}

TEST (PreviewAudioAnalyserTest, slicesAreTheRoundedUpTwoHundredthAndTrailingSlicesStayEmpty)
{
    // A lone full-scale click shows which slice holds a sample.
    const auto click = [] (int samples, int at)
    { return analyse (makeBuffer (1, samples, [at] (int, int i) { return i == at ? 1.0f : 0.0f; })); };
    struct Case
    {
        int samples, clickAt, slice;
    };
    // 1000 / 200 gives 5 samples a slice, so samples 4 and 5 lie on either side of the first
    // boundary. 1001 / 200 rounds up to 6, which moves that boundary to between 5 and 6 and puts
    // the last sample in slice 1000 / 6 = 166.
    for (const auto& c : {Case{1000, 4, 0}, Case{1000, 5, 1}, Case{1000, 999, 199}, Case{1001, 5, 0}, Case{1001, 6, 1},
                          Case{1001, 1000, 166}})
    {
        SCOPED_TRACE (juce::String (c.samples) + " samples, click at " + juce::String (c.clickAt));
        const auto result = click (c.samples, c.clickAt);
        // Other slices may hold a lower level, but none may reach 63. The loop would also pass if
        // no slice got there, which is why the expected slice is checked again after it.
        for (int n = 0; n < WaveformPreviewData::numSlices; ++n)
            if (result.getRawData()[(size_t) n].level == 63)
            {
                EXPECT_EQ (n, c.slice);
            }
        EXPECT_EQ (result.getRawData()[(size_t) c.slice].level, 63) << "a full-scale peak";
    }

    // At 6 samples a slice, 1001 samples reach slices 0 to 166, the last one partly filled.
    // Comparing the two booleans tests both directions: earlier slices must hold something and
    // later ones nothing.
    const auto loud = analyse (noise (1001, 5));
    for (int n = 0; n < WaveformPreviewData::numSlices; ++n)
        EXPECT_EQ (isZero (loud.getRawData()[(size_t) n]), n >= 167) << "slice " << n;
}

TEST (PreviewAudioAnalyserTest, oppositeChannelsMixToSilence)
{
    juce::Random random (9);
    std::vector<float> x (9600);
    for (auto& value : x)
        value = random.nextFloat() - 0.5f;
    // Each sample and its negation sum to exactly zero, so the mix is true silence. The input is
    // finite, hence valid rather than noAudio.
    const auto result = analyse (
        makeBuffer (2, 9600, [&x] (int channel, int i) { return channel == 0 ? x[(size_t) i] : -x[(size_t) i]; }));
    EXPECT_EQ (result.type, WaveformPreviewData::valid);
    for (const auto& slice : result.getRawData())
        ASSERT_TRUE (isZero (slice));
}

TEST (PreviewAudioAnalyserTest, colourFollowsTheBandThatHoldsTheEnergy)
{
    struct Case
    {
        float frequency;
        int hue; // 0 red (low band), about 21 green (middle), about 42 blue (high)
    };
    for (const auto& c : {Case{60.0f, 0}, Case{1000.0f, 21}, Case{12000.0f, 42}})
    {
        SCOPED_TRACE (c.frequency);
        // 96000 samples make 480 a slice, so slice 100 starts one full second in, well away from
        // the onset of the tone.
        const auto result = analyse (sine (c.frequency, 96000));
        const auto& middle = result.getRawData()[100];
        // The expected hues lie 21 steps apart, so a tolerance of 8 keeps the accepted ranges from
        // overlapping. Red may wrap: hue 55 is still 8 steps from 0.
        EXPECT_LE (hueDistance (middle.hue, c.hue), 8) << (int) middle.hue;
        EXPECT_GE (middle.saturation, 8) << "one band dominates";
        // On a linear scale an amplitude of 0.5 would give about 31 of 63, so this expects a scale
        // that lifts quieter peaks.
        EXPECT_GT (middle.level, 40);
    }
}

TEST (PreviewAudioAnalyserTest, everyFieldStaysInRangeAndSurvivesPackingAndBase64)
{
    const juce::AudioBuffer<float> signals[] = {
        noise (48000, 1), sine (440.0f, 30000, 1.0f), sine (50.0f, 257, 0.01f),
        makeBuffer (1, 5000, [] (int, int i) { return i % 2 ? 8.0f : -8.0f; }),
        // finite, but its band energy overflows to infinity
        makeBuffer (1, 3000, [] (int, int i) { return i % 3 ? 1e30f : -1e30f; })};
    for (const auto& signal : signals)
    {
        const auto result = analyse (signal);
        ASSERT_EQ (result.type, WaveformPreviewData::valid);
        for (const auto& slice : result.getRawData())
        {
            // The limits are those of 6, 6 and 4 bits. They are checked before the round trip, so
            // a value out of range is reported here and not as a decoding mismatch.
            ASSERT_LT (slice.level, 64);
            ASSERT_LT (slice.hue, 64);
            ASSERT_LT (slice.saturation, 16);
        }
        const WaveformPreviewData decoded (result.outputAsBase64());
        EXPECT_EQ (decoded.type, WaveformPreviewData::valid);
        for (size_t i = 0; i < result.slices.size(); ++i)
            ASSERT_TRUE (decoded.slices[i].level == result.slices[i].level &&
                         decoded.slices[i].hue == result.slices[i].hue &&
                         decoded.slices[i].saturation == result.slices[i].saturation);
    }
}

TEST (PreviewAudioAnalyserTest, theCallersBufferIsLeftAlone)
{
    const auto buffer =
        makeBuffer (2, 2000, [] (int channel, int i) { return channel == 0 ? 0.25f : (float) i / 4000.0f; });
    // The buffer owns its memory, so JUCE copies the samples and later changes to the original
    // would show up against this copy.
    const auto copy = buffer;
    [[maybe_unused]] const auto result = analyse (buffer);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), copy.getSample (channel, i));
}
