#pragma once

#include "OneShotCollection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>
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

/** The programs and drum notes the label table names, rendered with timidity from the General
    MIDI SoundFont banks of csound-soundfont and opl3-soundfont: each bank's programs form one
    group, its drum set another. */
juce::Result addSoundFontBanks (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                                int threads);

/** Every sample of the avldrums kits, labelled by its name as the table's patterns read it. */
juce::Result addDrumSoundFonts (OneShotCollection& collection, const InstrumentLabelTable& table,
                                const juce::File& cache);

/** Sung vowels and short words of espeak-ng's voices at several pitches, labelled Vocals. */
juce::Result addVoices (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                        int threads);

/** A General MIDI file (format 0, one millisecond a tick) that plays the notes on the channel
    with the program; a note that names a channel and program of its own plays on them (the
    program changed where it changes). */
struct Note
{
    int key = 60, velocity = 100;
    double start = 0.0, length = 1.0; // seconds
    int channel = -1, program = -1;
};
juce::MemoryBlock makeMidiFile (const std::vector<Note>& notes, int channel, int program);

/** How timidity renders: a name for messages, its configuration text, and the one folder or file
    it may load sounds from (a render that loads anything else fails). */
struct TimidityBank
{
    juce::String name, configuration, allowedPath;
    bool notesMayBeSilent = false; // a bank without some program or drum note renders it silent
};
/** freepats as its one-shots are rendered, and the source name of each program it has. */
juce::Result freepatsBank (TimidityBank& bank, std::map<int, juce::String>& sourceNames);
/** The two SoundFont banks as their one-shots are rendered; a bank's sources are its name and
    the program ("csound GM bank 040"), its group the name. */
juce::Array<TimidityBank> soundFontTimidityBanks();

/** A piece of a render: the file it becomes, where it starts and how long it is (seconds; 0: up
    to the next piece, its silence trimmed at both ends; a longer piece keeps its timing). */
struct Segment
{
    juce::String name;
    double start = 0.0, length = 0.0;
    bool mayBeSilent = false; // a silent piece is left out instead of failing the render
};
/** Renders the MIDI file with timidity into the folder and cuts it into the pieces' files. */
juce::Result renderWithTimidity (const juce::File& folder, const juce::MemoryBlock& midi,
                                 const std::vector<Segment>& segments, const TimidityBank& bank);

/** One unit of rendering (a patch, a kit, a voice set): its source, its cache folder, the text
    that says how it is made, and the work that makes its files. */
struct Unit
{
    juce::String source;
    juce::File folder;
    juce::String plan;
    /** Writes the unit's sounds into the folder and returns (file name, label) pairs, or fails. */
    std::function<juce::Result (const juce::File& folder, juce::StringPairArray& made)> render;
    /** How long its render runs, in any unit: the longest start first, so that a long unit does
        not run alone at the end. */
    double cost = 0.0;
};
/** Takes each unit's sounds from its cache folder when its plan file says they were made by the
    same plan, else renders it afresh (in a folder of its own, renamed into place whole); runs the
    units on the threads and adds their sounds in unit order. A unit that fails adds a report line. */
void runUnits (const std::vector<Unit>& units, OneShotCollection& collection, const InstrumentLabelTable& table,
               int threads);

/** Reads a WAV file; writes a buffer as a 16-bit WAV file. */
juce::Result readAudio (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate);
juce::Result writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate);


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
