#pragma once

#include "OneShotCollection.h"

#include "SoundShaping.h"

#include <vector>

/** Loops for the instrument model, labelled by their parts: drum loops teach Drums, bass lines
    Bass, chords and arpeggios their instrument's family, drum loops with a bass line both (the
    label "Drums+Bass"). Written as notes by seeded generators (drum patterns of several styles,
    bass lines, chord progressions, arpeggios) and played by timidity with freepats and the two
    SoundFont banks, and by the drum kits of the collection (their one-shots sequenced, with a
    rendered bass line for the mixed loops). A loop's group is its drum source's when it has
    drums, else its tonal source's, so that a loop of an evaluation kit or patch is never trained
    on; the mixed loops of an evaluation kit take their bass lines from evaluation patches only. */
namespace LoopMaterial
{
/** One drum hit of a pattern: when (in sixteenth notes from the start), what and how hard. */
struct Hit
{
    int step = 0;
    juce::String role; // "kick", "snare", "clap", "hat", "open hat", "crash", "ride", "tom", "percussion"
    float velocity = 1.0f;
};

/** Two bars of 4/4 in one of the styles (rock, house, hip-hop, breakbeat, trap, funk, latin),
    drawn with the generator. */
std::vector<Hit> drumPattern (SoundShaping::Random& random, int style);
constexpr int drumStyles = 7;

/** Adds the loops; needs the collection's drum kits (hydrogen, avldrums) collected first. */
juce::Result add (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                  int threads);
} // namespace LoopMaterial
