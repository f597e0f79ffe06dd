#pragma once

#include "Analysis/DeepTaggerFileInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Labelled sounds rendered in memory for the analysers' tests, benchmarks and evaluations:
// click tracks, synthetic drum patterns on known grids and one-shots. Deterministic for a seed.
namespace SvAnalysisTest
{

/** One rendered sound: the decoded buffer, its WAV bytes, and where it pretends to live. */
struct RenderedSound
{
    juce::AudioBuffer<float> buffer;
    juce::MemoryBlock wavBytes;
    juce::String path;
    double sampleRate = 44100.0;

    /** The record an analyser is given; it borrows this object's buffer and bytes. */
    SvAnalysis::DeepTaggerFileInfo getInfo() const;
};

enum class Instrument
{
    click,
    accentClick,
    kick,  // a decaying pitch sweep
    snare, // a noise burst with a tone
    hat    // short high-passed noise
};

/** One hit, at a time in beats from the start. */
struct Hit
{
    double beat;
    Instrument instrument;
    float velocity = 1.0f;
};

enum class DrumStyle
{
    fourOnTheFloor,    // kick every beat, off-beat hats, claps on 2 and 4
    backbeat,          // straight eighth hats, snare on 2 and 4
    breakbeat,         // syncopated kicks and ghost snares on sixteenths
    halfTime,          // snare on 3 only, eighth hats
    swungSixteenths,   // sixteenth hats with the given swing
    eighthTriplets,    // hats on eighth triplets
    sixteenthTriplets, // hats on sixteenth triplets
    drumAndBass,       // two-step kick and snare at a fast tempo
    eighthHats,        // slow quarter kick and snare with eighth hats (fits twice the tempo too)
    oneDrop,           // eighth hats, kick and snare together on the third beat only
    sixEight           // a 6/8 bar (three quarter notes): eighth hats, kick on one, snare on four
};

enum class OneShotKind
{
    kick,
    snare,
    hat,
    pad,   // a sustained chord with slow attack
    riser, // a rising noise sweep
    effect, // a short downward zap
    filterSweep, // a held sawtooth under a resonant low-pass that sweeps up and back down
    drone        // a root and its fifth on detuned sawtooths that beat slowly
};

struct LoopSpec
{
    double bpm = 120.0;
    int bars = 4;
    int beatsPerBar = 4;      // three for a 6/8 bar
    double sampleRate = 44100.0;
    int numChannels = 2;
    double tailSeconds = 0.0; // added (or, when negative, cut) after the last whole bar
    double swing = 0.0;       // 0 straight .. 1 full triplet swing of the off-beat sixteenths
    double timingJitterSeconds = 0.002;
    juce::String name = "Loop";
    juce::String folder = "/samples";
    juce::int64 seed = 1;
};

/** The hits of one bar of a style (beats 0..4). */
std::vector<Hit> makePattern (DrumStyle style, double swing);

/** Renders the bar pattern once for every bar the loop asks for. */
std::unique_ptr<RenderedSound> renderHits (const std::vector<Hit>& barPattern, const LoopSpec& spec);

/** A click on every beat, accented on the first of each bar. */
std::unique_ptr<RenderedSound> renderClickTrack (const LoopSpec& spec);

std::unique_ptr<RenderedSound> renderDrumLoop (DrumStyle style, const LoopSpec& spec);

std::unique_ptr<RenderedSound> renderOneShot (OneShotKind kind, double seconds, double sampleRate, int numChannels,
                                              const juce::String& name, juce::int64 seed = 1);

/** Wraps a given buffer as a rendered sound (WAV bytes included). */
std::unique_ptr<RenderedSound> wrapBuffer (juce::AudioBuffer<float> buffer, double sampleRate,
                                           const juce::String& path);

juce::String getStyleName (DrumStyle style);
juce::String getOneShotName (OneShotKind kind);

} // namespace SvAnalysisTest
