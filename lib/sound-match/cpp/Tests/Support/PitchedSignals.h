#pragma once

#include "KeySignals.h"

#include <vector>

// Notes rendered in memory for the sound-match tests and benchmarks: each note a sum of
// decaying partials, slightly sharp as on a stiff string, with the partial strengths of the
// analysis library's four key-test timbres. Deterministic for a seed.
namespace SoundMatchTest
{

struct Note
{
    int midi;
    double start; ///< seconds
    double end;   ///< seconds
    float gain = 0.2f;
};

/** A mono rendering of the notes, seconds long. */
std::vector<float> renderNotes (const std::vector<Note>& notes, SvAnalysisTest::KeyTimbre timbre, double seconds,
                                double sampleRate, int seed = 1);

/** The same notes as one held chord from start to end. */
std::vector<Note> chord (const std::vector<int>& midiNotes, double start, double end, float gain = 0.2f);

constexpr SvAnalysisTest::KeyTimbre allTimbres[] = {
    SvAnalysisTest::KeyTimbre::stackedSines, SvAnalysisTest::KeyTimbre::lowPassedSaw,
    SvAnalysisTest::KeyTimbre::pluckedDecay, SvAnalysisTest::KeyTimbre::softPad};

} // namespace SoundMatchTest
