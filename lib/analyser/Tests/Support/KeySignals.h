#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Chord progressions in known keys and atonal sounds, rendered for the key analysis tests and its
// accuracy evaluation. Deterministic for a given seed.
namespace SvAnalysisTest
{
enum class KeyTimbre
{
    stackedSines,
    lowPassedSaw,
    pluckedDecay,
    softPad
};

enum class DrumLevel
{
    none,
    minus12dB,
    zeroDb
};

struct ChordProgressionSpec
{
    int rootPitchClass = 0; ///< 0 = C
    bool minor = false;
    int progression = 0; ///< 0..2, see getProgressionName
    KeyTimbre timbre = KeyTimbre::stackedSines;
    bool withBass = false;
    DrumLevel drums = DrumLevel::none;
    double tuningHz = 440.0;
    double seconds = 8.0;
    double sampleRate = 44100.0;
    int numChannels = 1;
    int seed = 1;
};

/** "I-IV-V-I", "ii-V-I", "I-vi-IV-V" in major; "i-iv-v-i", "i-VI-III-VII", "i-VII-VI-VII" in minor. */
const char* getProgressionName (bool minor, int progression);
const char* getTimbreName (KeyTimbre timbre);
const char* getDrumLevelName (DrumLevel level);

juce::AudioBuffer<float> renderChordProgression (const ChordProgressionSpec& spec);

enum class AtonalKind
{
    drumLoop,
    noiseBursts,
    singleDrumHit
};

const char* getAtonalName (AtonalKind kind);

juce::AudioBuffer<float> renderAtonal (AtonalKind kind, double seconds, double sampleRate, int numChannels, int seed);

/** One sustained note (a plain sine) and the twelve pitch classes at once: material with no clear key. */
juce::AudioBuffer<float> renderSingleNote (int midiNote, double seconds, double sampleRate);
juce::AudioBuffer<float> renderChromaticCluster (double seconds, double sampleRate);
} // namespace SvAnalysisTest
