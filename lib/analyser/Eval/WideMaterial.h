#pragma once

// Music written as notes (General MIDI programs and drum keys) and played by one of two sources:
// the evaluation's own additive voices, or timidity with Debian's freepats patches. The same
// arrangement from both sources checks that the analysers' settings hold beyond the sounds they
// were chosen on. Timidity's renderings are cached by the MIDI bytes they came from.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace SvAnalysisEval
{
struct NoteEvent
{
    double beat = 0.0;  // start, in quarter notes from the loop's start
    double beats = 1.0; // length in quarter notes
    int key = 60;       // MIDI note; a drum key on a drum track
    int velocity = 100;
};

/** A controller change: modulation (1) for vibrato, expression (11) for tremolo. */
struct ControlEvent
{
    double beat = 0.0;
    int controller = 1;
    int value = 0;
};

struct Track
{
    bool drums = false;
    int program = 0; // General MIDI program, 0-based; ignored for drums
    std::vector<NoteEvent> notes;
    std::vector<ControlEvent> controls;
};

struct Arrangement
{
    double bpm = 120.0;        // quarter notes per minute
    double loopBeats = 16.0;   // the loop's length in quarter notes
    double tailSeconds = 0.0;  // kept after the loop's end: the release of what still sounds
    double drumDb = 0.0;       // the drum tracks' level against the other tracks, when there are both
    double seconds() const { return loopBeats * 60.0 / bpm + tailSeconds; }
    std::vector<Track> tracks;
};

enum class Source
{
    builtIn,
    timidity
};

const char* getSourceName (Source source);
bool parseSource (const std::string& text, Source& source);

/** Where timidity's renderings are kept between runs; made when missing. */
void setRenderCache (const juce::File& folder);

/** Whether timidity and the freepats patches are installed. */
bool isTimidityAvailable();

/** The arrangement as stereo audio at the rate, peak-normalised to -1 dBFS, exactly as long as
    the loop and its tail. An empty buffer when timidity fails. */
juce::AudioBuffer<float> renderArrangement (const Arrangement& arrangement, Source source, double sampleRate);

/** Renders many arrangements, timidity's in parallel; the results in the same order. */
std::vector<juce::AudioBuffer<float>> renderAll (const std::vector<Arrangement>& arrangements, Source source,
                                                 double sampleRate);

/** The Standard MIDI File bytes of the drum tracks, the other tracks, or both (type 1, 480 ticks
    a quarter note, at the arrangement's tempo). */
juce::MemoryBlock toMidiFile (const Arrangement& arrangement, bool drums, bool others);

/** Runs the work on as many threads as there are cores (at most 16), this one among them, and
    returns when every one has finished; the work takes its items from a shared counter. */
void runOnAllCores (const std::function<void()>& work);

// Building blocks of arrangements.
/** Pitched programs freepats has, by family. */
int pickProgram (juce::Random& random, const char* family); // "keys", "pad", "bass", "lead", "guitar", "any"
/** A triad or seventh on a scale degree's root (MIDI note), voiced near the centre. */
std::vector<int> chordNotes (int root, bool minor, bool seventh, int centre);
} // namespace SvAnalysisEval
