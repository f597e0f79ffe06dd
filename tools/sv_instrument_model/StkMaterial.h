#pragma once

#include "OneShotCollection.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** One-shots of the Synthesis ToolKit's physical and FM models (libstk, with the sample tables of
    the stk package): each instrument of the label table's "stk" lines played note by note and
    velocity by velocity, each class a group of its own. Rendered once into the cache like the
    other banks; the models draw their noise from the C library's generator, so the notes are
    rendered one after the other on one thread, each with its own seed. */
namespace StkMaterial
{
juce::Result add (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache);

/** One note of an instrument at 44.1 kHz: held for `seconds`, then released for at most
    `release` seconds (cut once it has been silent for a while). Empty for an unknown class;
    the toolkit's own errors are thrown as std::runtime_error. */
juce::AudioBuffer<float> renderNote (const InstrumentLabelTable::StkInstrument& instrument, int key, double velocity,
                                     double seconds, double release, unsigned int seed);
} // namespace StkMaterial
