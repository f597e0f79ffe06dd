/*
 * Gives the tests ready-made chord and drum loops, so that each names only what it varies. Both
 * helpers fill in a spec and pass it to the matching renderer; whatever they do not set, such as
 * the drum loop's length, keeps the spec's own default.
 */
#pragma once

#include "KeySignals.h"
#include "TestSignalGenerator.h"

namespace svtest
{
/** An eight-second stereo chord progression with bass at 120 bpm. */
inline juce::AudioBuffer<float> chordLoop (int root, int progression = 0, bool minor = false,
                                           SvAnalysisTest::KeyTimbre timbre = SvAnalysisTest::KeyTimbre::stackedSines)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.rootPitchClass = root;
    spec.progression = progression;
    spec.minor = minor;
    spec.timbre = timbre;
    spec.withBass = true;
    spec.bpm = 120.0;
    spec.seconds = 8.0;
    spec.numChannels = 2;
    return SvAnalysisTest::renderChordProgression (spec);
}

/** A drum loop of the style. */
inline juce::AudioBuffer<float> drumLoop (SvAnalysisTest::DrumStyle style, juce::int64 seed, double bpm = 120.0)
{
    SvAnalysisTest::LoopSpec spec;
    spec.bpm = bpm;
    spec.seed = seed;
    return SvAnalysisTest::renderDrumLoop (style, spec)->buffer;
}
} // namespace svtest
