#pragma once

#include "TestSignalGenerator.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Loops as producers make them, rendered for the tempo evaluation: genre grooves at their usual
// tempi with kits of several timbres, half-time and swung grooves, loops in 6/8 and 12/8, and
// loops without drums (arpeggios, basslines, sustained or gated chords), any of them with a
// decaying tail after the last bar. Every loop is labelled with the quarter-note tempo a music
// program plays it at. Deterministic for a seed.
namespace SvAnalysisTest
{

enum class LoopStyle
{
    house,
    techno,
    trance,
    rock,
    boomBap,
    lofiHipHop,
    trap,
    drumAndBass,
    jungle,
    dembow,
    funkSwing,
    halfTimeRock,
    sixEightBallad,
    sixEightAfro,
    twelveEightShuffle,
    arpeggio,
    bassline,
    sustainedChords,
    gatedChords,
    offbeatChords,
    numStyles
};

struct StyleLoopSpec
{
    LoopStyle style = LoopStyle::house;
    double bpm = 120.0; // quarter notes per minute
    int bars = 2;
    double sampleRate = 44100.0;
    double tailSeconds = 0.0; // a reverberant tail after the last bar
    juce::String name = "Loop";
    juce::int64 seed = 1;
};

struct StyleInfo
{
    const char* name;
    double lowBpm, highBpm;
    int beatsPerBar; // quarter notes per bar: 4, or 3 for 6/8, 6 for 12/8
    const char* metre;
    bool drums;
};

const StyleInfo& getStyleInfo (LoopStyle style);

std::unique_ptr<RenderedSound> renderStyleLoop (const StyleLoopSpec& spec);

/** One-shots that end in a long decay or move in pitch: the loop/one-shot decision's traps. */
enum class LongShotKind
{
    downlifter,
    impact,
    chordStab,
    pluckNote
};

std::unique_ptr<RenderedSound> renderLongShot (LongShotKind kind, double seconds, double sampleRate,
                                               const juce::String& name, juce::int64 seed);
const char* getLongShotName (LongShotKind kind);

} // namespace SvAnalysisTest
