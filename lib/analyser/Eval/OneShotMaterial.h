#pragma once

// One-shots for the loop/one-shot verdict and the key pre-check: single drum hits, notes and
// chords, from the installed Debian packages (the Hydrogen kits, the avldrums SoundFonts,
// sonic-pi-samples, freepats played by timidity) and the evaluation's own synthesiser. The seed
// picks one half of the sources (kits, patches, sample files, synthesiser recipes) and how each
// sound is cut and named, so that two seeds of different parity share no source.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace SvAnalysisEval
{
enum class ShotFamily
{
    drum,  // kicks, snares, claps, hats, cymbals, toms, percussion: no beat and no key
    tonal, // single notes and chords: no beat, a key
    other  // effects, rolls, tuned idiophones: no beat; a key or none
};

struct OneShotSound
{
    std::string source; // "hydrogen", "avldrums", "sonic-pi", "freepats", "synthesiser"
    std::string group;  // the kit, patch, sample or recipe the seed's halves split
    std::string kind;   // "kick", "cymbal", "sustained note", "chord", ...
    std::string cut;    // how it was cut and named: "as is", "4 beats at 120", ...
    ShotFamily family = ShotFamily::other;
    juce::String name; // the file name the analysers see, without folder
    double rate = 44100.0;
    juce::AudioBuffer<float> audio;
};

const char* getFamilyName (ShotFamily family);

/** Whether the seed's half holds the group (the other parity holds the rest). */
bool isInSeedHalf (const std::string& group, juce::int64 seed);

/** Every one-shot of the seed's half, in a fixed order; a source whose package is missing is
    named in missing and left out. Timidity's renderings go to the render cache (WideMaterial). */
std::vector<OneShotSound> gatherOneShots (juce::int64 seed, std::vector<std::string>& missing);

/** The kind of a drum kit's instrument from its name ("kick", "snare", "clap", "hi-hat",
    "cymbal", "tom", "percussion"); "roll" for rolls, "" when the name tells none. */
std::string classifyDrumName (const juce::String& name);
} // namespace SvAnalysisEval
