#include "Waveforms/PreviewAudioAnalyser.h"

#include "Waveforms/RmsAndPeakDetector.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace
{
bool allSamplesFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }
    return true;
}

/** Channel 0 becomes the mean of all channels, summed in channel order. */
void mixToChannelZero (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int channels = buffer.getNumChannels();
    if (channels < 2)
        return;
    float* mono = buffer.getWritePointer (0);
    for (int i = 0; i < numSamples; ++i)
    {
        float sum = mono[i];
        for (int channel = 1; channel < channels; ++channel)
            sum += buffer.getReadPointer (channel)[i];
        mono[i] = sum / (float) channels;
    }
}

/** The low 8 bits of the rounded value; a value beyond the int range (a band that overflowed
    to infinity) is held at its edge first, so the conversion stays defined. */
uint8_t roundToByte (float value)
{
    const float held = std::min (std::max (value, -2147483520.0f), 2147483520.0f);
    return (uint8_t) ((int) std::nearbyint (held) & 0xff);
}

float clampToLevelRange (float value)
{
    return std::min (std::max (value, 0.0f), 63.0f);
}
} // namespace

WaveformPreviewData PreviewAudioAnalyser::getLevels (juce::AudioBuffer<float> buffer, float sampleRate) const
{
    const int numSamples = buffer.getNumSamples();
    // Without samples or a sample rate the slice and filter arithmetic has nothing to stand on.
    if (numSamples <= 0 || buffer.getNumChannels() < 1 || ! (sampleRate > 0.0f) ||
        ! allSamplesFinite (buffer, numSamples))
        return WaveformPreviewData (WaveformPreviewData::noAudio);

    mixToChannelZero (buffer, numSamples);
    const float* x = buffer.getReadPointer (0);

    const double rate = sampleRate;
    juce::IIRFilter lowPassLow, highPassLow, highPassHigh, lowPassHigh;
    lowPassLow.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, lowCrossover));
    highPassLow.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, lowCrossover));
    highPassHigh.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, highCrossover));
    lowPassHigh.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, highCrossover));

    // The level detector's arithmetic with a window of a two-hundredth of the file, so each
    // band's level follows a slice. Division by the positive gain keeps the order of values,
    // so the slice maximum of state / gain is the largest state divided once.
    const float windowMs = ((float) numSamples / sampleRate) * 1000.0f / (float) WaveformPreviewData::numSlices;
    const float a = RmsAndPeakDetector::coefficientFor (windowMs, sampleRate);
    const float gain = RmsAndPeakDetector::gainFor (a);
    float lowState = 0.0f, midState = 0.0f, highState = 0.0f;

    const int sliceLength = (numSamples + WaveformPreviewData::numSlices - 1) / WaveformPreviewData::numSlices;
    WaveformPreviewData::Slices slices{};
    for (int n = 0; n < WaveformPreviewData::numSlices; ++n)
    {
        const int start = n * sliceLength;
        const int end = std::min (numSamples, start + sliceLength);
        if (start >= end)
            continue; // an empty slice stays (0, 0, 0) and advances nothing

        float peak = 0.0f, lowMax = 0.0f, midMax = 0.0f, highMax = 0.0f;
        for (int i = start; i < end; ++i)
        {
            const float low = lowPassLow.processSingleSampleRaw (x[i]);
            const float h = highPassLow.processSingleSampleRaw (x[i]);
            const float mid = lowPassHigh.processSingleSampleRaw (h);
            const float high = highPassHigh.processSingleSampleRaw (h);
            lowState = (low * low + lowState) * a;
            midState = (mid * mid + midState) * a;
            highState = (high * high + highState) * a;
            lowMax = std::max (lowMax, lowState);
            midMax = std::max (midMax, midState);
            highMax = std::max (highMax, highState);
            peak = std::max (peak, std::abs (x[i]));
        }

        const auto bandDb = [gain] (float maxState) { return RmsAndPeakDetector::meanSquareToDb (maxState / gain); };
        const auto red = roundToByte (std::max (bandDb (lowMax) + 60.0f, 1.0f));
        const auto green = roundToByte (std::max (bandDb (midMax) + 65.0f, 1.0f));
        const auto blue = roundToByte (std::max (bandDb (highMax) + 65.0f, 1.0f));
        const juce::Colour colour (red, green, blue);

        const float peakDb = peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;
        const float fromPeak = clampToLevelRange (63.0f * peak);
        const float fromDb = clampToLevelRange (2.0f * peakDb + 63.0f);

        auto& slice = slices[(size_t) n];
        slice.level = roundToByte ((fromPeak + fromDb) * 0.5f);
        slice.hue = roundToByte (colour.getHue() * 63.0f);
        slice.saturation = roundToByte (colour.getSaturation() * 15.0f);
    }
    return WaveformPreviewData (slices);
}
