#pragma once

#include "Waveforms/WaveformPreviewData.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Computes a waveform overview from decoded audio: per slice a level from the peak and a
    colour from the energy below the low crossover, between the crossovers and above the high
    one. The filters and the rounding are JUCE's and std::nearbyint's, so every producer of
    overviews gets the same bits. Owned by the waveform fetch queue; one thread at a time. */
class PreviewAudioAnalyser
{
public:
    PreviewAudioAnalyser (double lowCrossoverHz, double highCrossoverHz) noexcept
        : lowCrossover (lowCrossoverHz), highCrossover (highCrossoverHz)
    {
    }

    /** The overview of the buffer (at least one channel; taken by value, so the caller's
        samples stay as they are). A NaN or infinite sample, or no samples at all, gives a
        noAudio record, as does a sample rate that is not above 0. */
    WaveformPreviewData getLevels (juce::AudioBuffer<float> buffer, float sampleRate) const;

private:
    double lowCrossover;
    double highCrossover;
};
