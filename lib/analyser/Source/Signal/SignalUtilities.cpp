/*
 * Measures audio buffers without changing them, for silence over a range and for strength over the
 * whole signal, and separately tests whether a word names a note. The functions work independently
 * of each other.
 */
#include "SignalUtilities.h"

#include <cmath>

namespace SvAnalysis
{

bool checkForSilence (const juce::AudioBuffer<float>& buffer, int start, int length, float threshold)
{
    // The part before the buffer is cut off: start -3 with length 10 becomes start 0 with length
    // 7.
    if (start < 0)
        return checkForSilence (buffer, 0, length + start, threshold);

    const int count = std::min (length, buffer.getNumSamples() - start);

    if (buffer.getNumChannels() <= 0 || length < 0 || count <= 0)
        return true;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
            if (std::abs (samples[i]) > threshold)
                return false;
    }

    return true;
}

float getRms (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    if (channels <= 0 || samples <= 0)
        return 0.0f;

    // Summed in double, since adding many small squares to a large float total would lose them in
    // a long buffer.
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
            sum += (double) data[i] * (double) data[i];
    }

    return (float) std::sqrt (sum / ((double) channels * (double) samples));
}

bool isNoteName (const juce::String& word)
{
    static const juce::StringArray names{"A",  "A#", "Ab", "B",  "B#", "Bb", "C",  "C#", "Cb", "D", "D#",
                                         "Db", "E",  "E#", "Eb", "F",  "F#", "Fb", "G",  "G#", "Gb"};
    return names.contains (word, true);
}

} // namespace SvAnalysis
