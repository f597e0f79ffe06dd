/*
 * Turns one sound into a varied copy of itself, steered by one generator seeded from the text. The
 * helpers share that generator by reference, so the order and the number of draws belong to the
 * result: a draw added, removed or moved changes what the later steps do for the same seed. The
 * steps work at the source's own rate; the pitch shift and the delivery rate follow in one
 * resampling near the end. The level comes last, because the steps before it change the peak.
 */
#include "Augmentation.h"

#include "SoundShaping.h"

#include <cmath>

namespace Augmentation
{
namespace
{
// Counted at the source rate, before the pitch shift: 8 s shifted down by 3 semitones come out
// about 9.5 s long.
constexpr double maximumSeconds = 8.0;

// Rounds to the nearest sample and gives at least 1: 0.001 s at 44100 Hz is 44 samples.
int samplesOf (double seconds, double rate)
{
    return juce::jmax (1, (int) std::lround (seconds * rate));
}

// The new buffer starts uninitialised, so it is cleared before the copy; the extra samples at the
// end stay silent.
juce::AudioBuffer<float> withTail (const juce::AudioBuffer<float>& buffer, int extra)
{
    juce::AudioBuffer<float> longer (buffer.getNumChannels(), buffer.getNumSamples() + extra);
    longer.clear();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        longer.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
    return longer;
}

// The reverb works in place, so the sound comes back 0.2 to 0.6 s longer. The wet and dry
// parameters add up to 1: a wet level of 0.3 leaves 0.7 dry.
void addRoom (juce::AudioBuffer<float>& buffer, SoundShaping::Random& random, double rate)
{
    juce::Reverb room;
    juce::Reverb::Parameters parameters;
    parameters.roomSize = (float) random.range (0.1, 0.55);
    parameters.damping = (float) random.range (0.2, 0.8);
    parameters.wetLevel = (float) random.range (0.06, 0.3);
    parameters.dryLevel = 1.0f - parameters.wetLevel;
    parameters.width = 1.0f;
    room.setParameters (parameters);
    // Sizes the reverb's delay lines; without it they keep the lengths for 44.1 kHz, and the room
    // changes its size at other rates.
    room.setSampleRate (rate);
    // The silence has to be there before the processing, or the room's ringing would stop with the
    // last source sample.
    buffer = withTail (buffer, samplesOf (random.range (0.2, 0.6), rate));
    if (buffer.getNumChannels() >= 2)
        room.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    else
        room.processMono (buffer.getWritePointer (0), buffer.getNumSamples());
}

// Averages the channels, so equal channels keep their level (0.6 and 0.6 give 0.6) and opposite
// ones cancel.
juce::AudioBuffer<float> toMono (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> mono (1, buffer.getNumSamples());
    mono.clear();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        mono.addFrom (0, 0, buffer, c, 0, buffer.getNumSamples(), 1.0f / (float) buffer.getNumChannels());
    return mono;
}

// Reads channel 0 alone. The two gains add up to 1: a pan of 0.6 gives 0.2 left and 0.8 right.
// Half of the draws also delay the right side, by 4 to 88 samples at 44.1 kHz.
juce::AudioBuffer<float> toStereo (const juce::AudioBuffer<float>& mono, SoundShaping::Random& random, double rate)
{
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    const auto pan = (float) random.range (-0.6, 0.6);
    const int delay = random.chance (0.5) ? samplesOf (random.range (0.0001, 0.002), rate) : 0;
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        stereo.setSample (0, i, (1.0f - pan) * 0.5f * mono.getSample (0, i));
        // The length stays the same, so a delayed right side starts with silence and loses its
        // last samples.
        stereo.setSample (1, i, (1.0f + pan) * 0.5f * (i >= delay ? mono.getSample (0, i - delay) : 0.0f));
    }
    return stereo;
}
} // namespace

Sound vary (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& seedText)
{
    auto random = SoundShaping::Random::fromText (seedText);
    Sound sound{source, sourceRate};
    // The room and the mono or stereo choice below deal with one or two channels, so more are
    // mixed down first.
    if (sound.buffer.getNumChannels() > 2)
        sound.buffer = toMono (sound.buffer);
    const double rate = sound.sampleRate;

    // Drawn first, applied last in one resampling: a pitch shift the way a sampler plays a sample
    // off its root key (by its speed) and the delivery rate.
    const double semitones = random.chance (0.5) ? random.range (-3.0, 3.0) : 0.0;
    const double target = random.chance (0.35) ? 48000.0 : 44100.0;

    // The recording chain: one or two filters, sometimes a saturating stage, a noise floor.
    for (int stage = random.chance (0.3) ? 2 : 1; stage > 0; --stage)
    {
        // One draw picks the filter: below 0.2 a low-pass, below 0.35 a high-pass, below 0.65 a
        // peak. From 0.65 up the stage leaves the sound as it is.
        const double kind = random.uniform();
        SoundShaping::Biquad section;
        if (kind < 0.2)
            section.lowPass (random.logRange (2500.0, 16000.0), 0.7, rate);
        else if (kind < 0.35)
            section.highPass (random.logRange (40.0, 400.0), 0.7, rate);
        else if (kind < 0.65)
            section.peak (random.logRange (150.0, 8000.0), random.range (0.5, 2.5), random.range (-9.0, 9.0), rate);
        if (kind < 0.65)
            SoundShaping::filter (sound.buffer, section);
    }
    if (random.chance (0.15))
    {
        const auto drive = (float) random.range (1.5, 4.0);
        // Maps an input of 1 to an output of 1. With a drive of 2, 0.9 becomes about 0.98 and 0.1
        // about 0.2: quiet parts rise more than loud ones.
        const float scale = 1.0f / std::tanh (drive);
        // The curve depends on the level, so the sound is brought to a fixed one first; otherwise
        // a quiet source would hardly saturate.
        SoundShaping::normalise (sound.buffer, 0.9f);
        for (int c = 0; c < sound.buffer.getNumChannels(); ++c)
        {
            auto* samples = sound.buffer.getWritePointer (c);
            for (int i = 0; i < sound.buffer.getNumSamples(); ++i)
                samples[i] = scale * std::tanh (drive * samples[i]);
        }
    }

    if (random.chance (0.35))
        addRoom (sound.buffer, random, rate);

    // Taken after the room, so it includes the added tail.
    const int length = sound.buffer.getNumSamples();
    if (random.chance (0.2))
    {
        // The attack trimmed, as a sample cut a little late.
        const int cut = juce::jmin (length / 4, samplesOf (random.range (0.002, 0.03), rate));
        juce::AudioBuffer<float> trimmed (sound.buffer.getNumChannels(), length - cut);
        for (int c = 0; c < trimmed.getNumChannels(); ++c)
            trimmed.copyFrom (c, 0, sound.buffer, c, cut, trimmed.getNumSamples());
        // The new start can lie in the middle of a wave; a fade of 1 ms keeps the step from
        // clicking.
        SoundShaping::fade (trimmed, samplesOf (0.001, rate), 0);
        sound.buffer = std::move (trimmed);
    }
    if (random.chance (0.3))
    {
        // The tail cut off with a short fade.
        const int keep = juce::jmax (samplesOf (0.08, rate), (int) (sound.buffer.getNumSamples() * random.range (0.3, 0.9)));
        if (keep < sound.buffer.getNumSamples())
        {
            // The last argument keeps the samples; without it their contents would be undefined.
            sound.buffer.setSize (sound.buffer.getNumChannels(), keep, true);
            SoundShaping::fade (sound.buffer, 0, samplesOf (random.range (0.01, 0.06), rate));
        }
    }
    // Very long variations are cut, with a fade: the features of their first seconds are the ones that matter.
    if (sound.buffer.getNumSamples() > samplesOf (maximumSeconds, rate))
    {
        sound.buffer.setSize (sound.buffer.getNumChannels(), samplesOf (maximumSeconds, rate), true);
        SoundShaping::fade (sound.buffer, 0, samplesOf (0.2, rate));
    }

    // A sound just mixed to mono is not widened again, as the second test is an else. Each chance
    // is drawn for its own channel count alone.
    if (sound.buffer.getNumChannels() == 2 && random.chance (0.4))
        sound.buffer = toMono (sound.buffer);
    else if (sound.buffer.getNumChannels() == 1 && random.chance (0.3))
        sound.buffer = toStereo (sound.buffer, random, rate);

    if (random.chance (0.1))
    {
        // A recording's noise floor, far below the sound.
        const float floor = sound.buffer.getMagnitude (0, sound.buffer.getNumSamples()) * (float) random.logRange (0.001, 0.01);
        for (int c = 0; c < sound.buffer.getNumChannels(); ++c)
        {
            auto* samples = sound.buffer.getWritePointer (c);
            for (int i = 0; i < sound.buffer.getNumSamples(); ++i)
                samples[i] += floor * random.noise();
        }
    }

    // Output samples per input sample: up 3 semitones from 22050 to 44100 Hz is 0.841 * 2 = 1.68.
    // A higher pitch makes the sound shorter.
    const double ratio = std::pow (2.0, -semitones / 12.0) * target / rate;
    if (std::abs (ratio - 1.0) > 1.0e-6)
    {
        auto converted = SoundShaping::resample (sound.buffer, ratio);
        if (converted.getNumSamples() > 0)
            sound.buffer = std::move (converted);
    }
    sound.sampleRate = target;

    // A level anywhere from quiet to full scale.
    SoundShaping::normalise (sound.buffer, (float) random.logRange (0.08, 0.98));
    return sound;
}
} // namespace Augmentation
