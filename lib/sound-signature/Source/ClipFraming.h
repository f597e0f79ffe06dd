#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace SvSignature
{

/** The clip a signature describes: the channels' mean with samples that are not finite taken
    as 0, its mean removed and scaled to a peak of 1, so that the level never matters (a
    quarter of the level gives the same bytes). silent when nothing is left. */
struct MonoClip
{
    juce::AudioBuffer<float> samples; // one channel
    double sampleRate = 0.0;
    double seconds = 0.0;
    bool silent = true;
};

MonoClip makeMonoClip (const float* const* channels, uint32_t numChannels, uint64_t numSamples, double sampleRate);

/** The length of a bar: 240 / bpm for a usable tempo; a tempo of 0 or less (or none usable,
    which would cut the clip into absurdly many or few bars) frames the clip as four bars. */
double getBarSeconds (double bpm, double clipSeconds);

/** Grid units of a clip (bars, sixteenths) laid onto a fixed number of slots: a slot is the
    mean of the units falling on it modulo the slot count, so longer clips fold onto the
    slots; a clip with fewer units than slots repeats them. One list of unit values per row. */
std::vector<double> foldUnitsToSlots (const std::vector<double>& units, int slots);

/** The number of grid units of a given length in the clip, at least 1. */
int countUnits (double clipSeconds, double unitSeconds);

/** Scales values to unit Euclidean length; all zeros stay zeros. */
void normaliseInPlace (std::vector<float>& values);

} // namespace SvSignature
