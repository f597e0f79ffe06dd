#pragma once

// The evaluation's own one-shots: sound designs the loop/one-shot verdict and the key pre-check
// get wrong most easily (held and swelling pads whose filter or level moves, notes and chords with
// vibrato or tremolo, strings that ring for seconds, kicks, toms and cymbals with long tonal
// rings), and sounds whose only movement is slow (a held tone under a filter sweep, a drone, a
// riser) or that crackle or speed up without a beat, each with seeded parameters.
#include "OneShotMaterial.h"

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
    ShotFamily family; // a drum hit, a note or chord, or an effect
};

const std::vector<ShotRecipe>& getShotRecipes();

/** One mono sound of the recipe, peak-normalised to -1 dBFS. */
juce::AudioBuffer<float> renderShotRecipe (const ShotRecipe& recipe, juce::Random& random, double sampleRate);
} // namespace SvAnalysisEval
