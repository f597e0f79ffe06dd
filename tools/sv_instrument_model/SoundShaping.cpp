/*
 * A set of signal steps which turn synthesised or recorded sound into a finished WAV block.
 * Biquad's four designs share the helper Angle and pass their raw coefficients through set, and
 * filter then runs a private copy of the design over each channel. The buffer functions work
 * either in place (filter, normalise, fade) or by returning a new buffer (resample, trimSilence).
 * Random and Biquad carry their state in the object, so the order of calls decides the numbers and
 * samples that come out.
 */
#include "SoundShaping.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <samplerate.h>

#include <cmath>
#include <vector>

namespace SoundShaping
{
Random Random::fromText (const juce::String& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // The cast comes first because char is signed on some platforms: a byte above 127 would be
        // sign-extended and give another seed there.
        hash ^= (std::uint8_t) *p;
        hash *= 1099511628211ull;
    }
    return Random (hash);
}

std::uint64_t Random::next()
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double Random::uniform()
{
    // The top 53 bits fill a double's mantissa exactly. The largest result is 1 - 2^-53, so 1 is
    // never reached.
    return (double) (next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::range (double low, double high)
{
    return low + (high - low) * uniform();
}

double Random::logRange (double low, double high)
{
    // Equal ratios are equally likely: between 20 and 2000 a uniform value of 0.5 gives 20 * sqrt
    // (100) = 200. A bound of 0 would break the logarithm.
    return low * std::exp (std::log (high / low) * uniform());
}

int Random::integer (int count)
{
    // A count of 1 or less returns 0 without drawing, so the sequence doesn't advance.
    return count <= 1 ? 0 : (int) (next() % (std::uint64_t) count);
}

bool Random::chance (double probability)
{
    return uniform() < probability;
}

void Biquad::set (double nb0, double nb1, double nb2, double a0, double na1, double na2)
{
    b0 = nb0 / a0;
    b1 = nb1 / a0;
    b2 = nb2 / a0;
    a1 = na1 / a0;
    a2 = na2 / a0;
}

namespace
{
struct Angle
{
    double cosine, alpha;
    Angle (double frequency, double q, double rate)
    {
        // The frequency is held between 1 Hz and 0.49 of the rate (21609 Hz at 44100), which keeps
        // w below pi and its sine positive. With a positive q, alpha is then positive too.
        const double w = 2.0 * juce::MathConstants<double>::pi * juce::jlimit (1.0, rate * 0.49, frequency) / rate;
        cosine = std::cos (w);
        alpha = std::sin (w) / (2.0 * q);
    }
};
} // namespace

void Biquad::lowPass (double frequency, double q, double rate)
{
    const Angle a (frequency, q, rate);
    set ((1.0 - a.cosine) / 2.0, 1.0 - a.cosine, (1.0 - a.cosine) / 2.0, 1.0 + a.alpha, -2.0 * a.cosine, 1.0 - a.alpha);
}

void Biquad::highPass (double frequency, double q, double rate)
{
    const Angle a (frequency, q, rate);
    set ((1.0 + a.cosine) / 2.0, -(1.0 + a.cosine), (1.0 + a.cosine) / 2.0, 1.0 + a.alpha, -2.0 * a.cosine,
         1.0 - a.alpha);
}

void Biquad::bandPass (double frequency, double q, double rate)
{
    const Angle a (frequency, q, rate);
    set (a.alpha, 0.0, -a.alpha, 1.0 + a.alpha, -2.0 * a.cosine, 1.0 - a.alpha);
}

void Biquad::peak (double frequency, double q, double gainDb, double rate)
{
    const Angle a (frequency, q, rate);
    // The divisor is 40, not 20, because g multiplies the numerator and divides the denominator,
    // so the centre gain is g squared: 12 dB gives g = 1.995 and a gain of 3.98.
    const double g = std::pow (10.0, gainDb / 40.0);
    set (1.0 + a.alpha * g, -2.0 * a.cosine, 1.0 - a.alpha * g, 1.0 + a.alpha / g, -2.0 * a.cosine, 1.0 - a.alpha / g);
}

float Biquad::process (float x)
{
    const double y = b0 * x + z1;
    // z1 has to take the old z2 before the next line replaces it; swapping the two lines changes
    // the filter.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return (float) y;
}

void filter (juce::AudioBuffer<float>& buffer, const Biquad& prototype)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // Copied and cleared per channel, so that one channel's tail, or earlier use of the
        // prototype, doesn't leak into the next.
        auto section = prototype;
        section.reset();
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = section.process (samples[i]);
    }
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& buffer, double ratio)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (! (ratio > 0.0) || channels == 0 || frames == 0)
        return {};
    // Rounded up with 16 spare frames, so the converter has room for its last output; the true
    // count is read back below.
    const auto outFrames = (long) std::ceil (frames * ratio) + 16;
    std::vector<float> in ((size_t) frames * (size_t) channels), out ((size_t) outFrames * (size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            in[(size_t) i * (size_t) channels + (size_t) c] = buffer.getSample (c, i);
    SRC_DATA data{};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = frames;
    data.output_frames = outFrames;
    data.src_ratio = ratio;
    if (src_simple (&data, SRC_SINC_FASTEST, channels) != 0 || data.output_frames_gen <= 0)
        return {};
    juce::AudioBuffer<float> result (channels, (int) data.output_frames_gen);
    for (int i = 0; i < result.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            result.setSample (c, i, out[(size_t) i * (size_t) channels + (size_t) c]);
    return result;
}

void normalise (juce::AudioBuffer<float>& buffer, float peak)
{
    const float magnitude = buffer.getMagnitude (0, buffer.getNumSamples());
    if (magnitude > 0.0f)
        buffer.applyGain (peak / magnitude);
}

void fade (juce::AudioBuffer<float>& buffer, int fadeInSamples, int fadeOutSamples)
{
    const int n = buffer.getNumSamples();
    // Clipped to the buffer's length; if the two fades overlap, their gains multiply.
    fadeInSamples = juce::jmin (fadeInSamples, n);
    fadeOutSamples = juce::jmin (fadeOutSamples, n);
    if (fadeInSamples > 0)
        buffer.applyGainRamp (0, fadeInSamples, 0.0f, 1.0f);
    if (fadeOutSamples > 0)
        buffer.applyGainRamp (n - fadeOutSamples, fadeOutSamples, 1.0f, 0.0f);
}

juce::AudioBuffer<float> trimSilence (const juce::AudioBuffer<float>& buffer, float threshold)
{
    const int n = buffer.getNumSamples();
    auto loud = [&] (int i)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (std::abs (buffer.getSample (c, i)) >= threshold)
                return true;
        return false;
    };
    // The start stops at the last sample, so 100 silent samples give start 99 and end 100, which
    // keeps one.
    int start = 0, end = n;
    while (start < n - 1 && ! loud (start))
        ++start;
    while (end > start + 1 && ! loud (end - 1))
        --end;
    juce::AudioBuffer<float> result (buffer.getNumChannels(), juce::jmax (1, end - start));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result.copyFrom (c, 0, buffer, c, start, result.getNumSamples());
    return result;
}

juce::MemoryBlock toWav (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream, sampleRate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    // A created writer owns the stream and deletes it; only when none was created does it have to
    // be deleted here.
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset(); // flushes the header's lengths into the block
    return bytes;
}
} // namespace SoundShaping
