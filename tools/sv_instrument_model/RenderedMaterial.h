#pragma once

#include "OneShotCollection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Material made from the sound banks and voices of Debian packages: the freepats General MIDI
    set played note by note with timidity, the samples of the avldrums SoundFont kits, and sung
    vowels and words of espeak-ng. Everything is rendered once into a cache folder of the work
    folder and found there again by later runs (each bank, kit and voice set with a plan file
    that says how it was made). A patch, kit or voice that fails to render adds one report line
    and is left out; a missing package or program fails the call naming it. */
namespace RenderedMaterial
{
/** The freepats programs and drum notes the label table names, rendered with timidity. */
juce::Result addFreepats (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                          int threads);

/** Every sample of the avldrums kits, labelled by its name as the table's patterns read it. */
juce::Result addDrumSoundFonts (OneShotCollection& collection, const InstrumentLabelTable& table,
                                const juce::File& cache);

/** Sung vowels and short words of espeak-ng's voices at several pitches, labelled Vocals. */
juce::Result addVoices (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                        int threads);

/** A General MIDI file (format 0, one millisecond a tick) that plays the notes one after the
    other on the channel with the program. */
struct Note
{
    int key = 60, velocity = 100;
    double start = 0.0, length = 1.0; // seconds
};
juce::MemoryBlock makeMidiFile (const std::vector<Note>& notes, int channel, int program);

/** The sound banks a timidity configuration loads with "soundfont" lines, following its
    "source" lines: the names as the configuration writes them. */
juce::StringArray soundFontsLoadedBy (const juce::File& configuration);

/** One sample of a SoundFont file: its name, rate and 16-bit samples as floats. */
struct SoundFontSample
{
    juce::String name;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> buffer;
};
/** The mono and left-channel samples of a SoundFont 2 file (a right channel joins its left one
    as a stereo sample); fails for a file that is not a SoundFont. */
juce::Result readSoundFontSamples (const juce::File& file, std::vector<SoundFontSample>& samples);

/** A SoundFont sample name as the label patterns read it: the key number and layer dropped,
    words split at capitals ("38-PearlSnareEdge-2" reads "pearl snare edge"); empty for a name
    that is only numbers. */
juce::String readableSampleName (const juce::String& name);
} // namespace RenderedMaterial
