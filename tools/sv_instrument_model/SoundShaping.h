#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The small signal kit the instrument model's synthesiser and augmentation share: a seeded
    random generator that gives the same numbers on every platform, biquad filters, envelopes
    and resampling. Everything here is a value or a pure function; any thread. */
namespace SoundShaping
{
/** SplitMix64: seeded from a number or a text, the same sequence on every platform. */
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed) {}
    /** Seeded by the FNV-1a hash of the text's UTF-8 bytes. */
    static Random fromText (const juce::String& text);

    std::uint64_t next();
    double uniform();                               // [0, 1)
    double range (double low, double high);         // uniform in [low, high)
    double logRange (double low, double high);      // uniform on a log axis, both above 0
    int integer (int count);                        // [0, count)
    bool chance (double probability);
    float noise() { return (float) range (-1.0, 1.0); }

private:
    std::uint64_t state;
};

/** A second-order section after the audio-EQ cookbook; processes one sample at a time. */
struct Biquad
{
    void lowPass (double frequency, double q, double rate);
    void highPass (double frequency, double q, double rate);
    void bandPass (double frequency, double q, double rate); // peak gain 1
    void peak (double frequency, double q, double gainDb, double rate);
    float process (float x);
    void reset() { z1 = z2 = 0.0; }

private:
    void set (double b0, double b1, double b2, double a0, double a1, double a2);
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
};

/** Filters every channel of the buffer in place with a copy of the filter per channel. */
void filter (juce::AudioBuffer<float>& buffer, const Biquad& prototype);

/** The buffer resampled by ratio (output samples per input sample) with libsamplerate's fastest
    sinc converter; an empty buffer for a ratio that is not positive. */
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& buffer, double ratio);

/** Scales the buffer so that its peak is the given level; a silent buffer stays silent. */
void normalise (juce::AudioBuffer<float>& buffer, float peak);

/** Linear fades of the given lengths at the start and at the end. */
void fade (juce::AudioBuffer<float>& buffer, int fadeInSamples, int fadeOutSamples);

/** The buffer without leading and trailing samples below the threshold on every channel
    (at least one sample is kept). */
juce::AudioBuffer<float> trimSilence (const juce::AudioBuffer<float>& buffer, float threshold);

/** The buffer in 16-bit WAV form, as a decoded file reaches the analysis. */
juce::MemoryBlock toWav (const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace SoundShaping
