#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Seeded variations of a one-shot, so that the model meets each sound as other libraries
    deliver it: another level, a pitch a few semitones away, a filter, a short room, the attack
    or the tail trimmed, mono or stereo, 44.1 or 48 kHz. A pure function; any thread. */
namespace Augmentation
{
struct Sound
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
};

/** The variation that the seed text draws (the same text gives the same sound). A sound of
    another rate than 44.1 or 48 kHz is brought to one of them. */
Sound vary (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& seedText);
} // namespace Augmentation
