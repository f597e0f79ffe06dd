#pragma once

#include <juce_core/juce_core.h>

namespace tkf
{
/** A frequency and its equal-tempered note (A = 440 Hz at MIDI note 69), in the naming where
    MIDI note 60 is C3: octave = note / 12 - 2. Names are written with sharps only; read names
    may use sharps or flats (written with a letter B: "EB4").

    A plain value; any thread. A frequency of 0 or below has no note: getMidiNote() gives
    minus infinity and the nearest note, cents error and octave give 0, 0 and -2.
*/
class Pitch
{
public:
    explicit Pitch (double frequencyHz) noexcept : frequency (frequencyHz) {}

    double getFrequency() const noexcept { return frequency; }

    /** 12 * log2 (frequency / 440) + 69, unrounded. */
    double getMidiNote() const noexcept;
    /** getMidiNote() rounded to the nearest integer, halves away from zero. */
    int getNearestMidiNote() const noexcept;
    /** The distance from the nearest note in cents, -50 to 50. */
    int getErrorInCents() const noexcept;
    /** getNearestMidiNote() / 12 - 2, the division truncating. */
    int getOctaveNumber() const noexcept;

    /** The note's name and octave, e.g. 60 -> "C3", 69 -> "A3", -1 -> "C#-2". */
    static juce::String getMidiNoteAsString (int note);

    /** Reads a note name such as "A3", "eb4", "Db-1" or "F#" (no octave, or one outside -1..9:
        the current octave is kept). Returns false and keeps the frequency when the note is not
        one of the accepted names. */
    bool setFrequencyFromNoteName (const juce::String& name);

private:
    double frequency;
};
} // namespace tkf
