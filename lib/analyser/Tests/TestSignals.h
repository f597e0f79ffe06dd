/*
 * Builds test signals in memory: silence, sums of sines, seeded noise, and the pitch formula that
 * turns a note number into a frequency. The tone and noise makers start from a cleared buffer and
 * then write each sample, and no state is kept between calls.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <initializer_list>

// Signals the analyser tests generate for themselves: no audio file is shipped.
namespace SvAnalysisTest
{

inline juce::AudioBuffer<float> makeSilence (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    return buffer;
}

/** A sum of sines, the same on every channel. */
inline juce::AudioBuffer<float> makeTones (std::initializer_list<double> frequencies, double sampleRate, int numSamples,
                                           int numChannels = 1, float amplitude = 0.25f)
{
    auto buffer = makeSilence (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        double value = 0.0;
        for (double f : frequencies)
            value += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / sampleRate);
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, i, amplitude * (float) value);
    }
    return buffer;
}

inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    // One generator runs on through the channels, so they differ from each other, while the same
    // seed repeats the whole buffer.
    juce::Random random (seed);
    auto buffer = makeSilence (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

inline double midiToFrequency (double note)
{
    // Note 69 gives 440 Hz and twelve notes more double it, so 81 gives 880 Hz.
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

} // namespace SvAnalysisTest
