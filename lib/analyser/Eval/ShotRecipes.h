#pragma once

// The evaluation's own one-shots: sound designs the loop/one-shot verdict and the key pre-check
// get wrong most easily (held and swelling pads whose filter or level moves, notes and chords with
// vibrato or tremolo, strings that ring for seconds, kicks, toms and cymbals with long tonal
// rings), each with seeded parameters.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace SvAnalysisEval
{
struct ShotRecipe
{
    const char* name; // also the group the seed's halves split
    const char* kind; // the kind its sounds are counted under
    bool drum;        // a drum hit (else a note or chord)
};

const std::vector<ShotRecipe>& getShotRecipes();

/** One mono sound of the recipe, peak-normalised to -1 dBFS. */
juce::AudioBuffer<float> renderShotRecipe (const ShotRecipe& recipe, juce::Random& random, double sampleRate);
} // namespace SvAnalysisEval
