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
    /** A church mode or harmonic minor instead of the plain progressions; minor should then say
        whether its tonic chord is minor (dorian, phrygian, harmonic minor). */
    int mode = 0; ///< 0 none, see getModeName
    bool melody = false; ///< a line of scale notes over the chords
    KeyTimbre timbre = KeyTimbre::stackedSines;
    bool withBass = false;
    DrumLevel drums = DrumLevel::none;
    double tuningHz = 440.0;
    double seconds = 8.0;
    /** Above 0, the tempo-aligned form: one chord a bar of four beats at this tempo, from the start. */
    double bpm = 0.0;
    double sampleRate = 44100.0;
    int numChannels = 1;
    int seed = 1;
};

/** "I-IV-V-I", "ii-V-I", "I-vi-IV-V" in major; "i-iv-v-i", "i-VI-III-VII", "i-VII-VI-VII" in minor. */
const char* getProgressionName (bool minor, int progression);
const char* getTimbreName (KeyTimbre timbre);
const char* getDrumLevelName (DrumLevel level);
/** "none", "dorian", "phrygian", "mixolydian", "lydian", "harmonic minor". */
const char* getModeName (int mode);
constexpr int numModes = 6;
/** Whether the tonic chord of a mode is minor. */
bool isMinorMode (int mode);

juce::AudioBuffer<float> renderChordProgression (const ChordProgressionSpec& spec);

enum class AtonalKind
{
    drumLoop,
    noiseBursts,
    singleDrumHit,
    riser,            // noise through a band-pass sweeping up, with a gliding tone
    downlifter,       // the same falling
    filteredNoise,    // noise through a slowly moving low-pass
    pitchedNoise,     // noise through a resonance at a fixed pitch
    percussionHits    // sequences of toms, congas, cowbell and claps
};
constexpr int numAtonalKinds = 8;

const char* getAtonalName (AtonalKind kind);

juce::AudioBuffer<float> renderAtonal (AtonalKind kind, double seconds, double sampleRate, int numChannels, int seed);

/** One sustained note (a plain sine) and the twelve pitch classes at once: material with no clear key. */
juce::AudioBuffer<float> renderSingleNote (int midiNote, double seconds, double sampleRate);
juce::AudioBuffer<float> renderChromaticCluster (double seconds, double sampleRate);
} // namespace SvAnalysisTest
