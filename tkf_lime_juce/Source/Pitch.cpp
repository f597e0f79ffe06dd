/*
 * Converts between a frequency and note names by way of a fractional MIDI note number. getMidiNote
 * is the base for the nearest note, the cents error and the octave, so its minus infinity for a
 * missing pitch must be caught before any rounding to int. setFrequencyFromNoteName goes the other
 * way and changes the frequency only once the name is accepted.
 */
#include "Pitch.h"

#include <cmath>
#include <limits>

namespace tkf
{
namespace
{
constexpr double referenceFrequency = 440.0;
constexpr int referenceNote = 69;
constexpr int notesPerOctave = 12;

const char* const noteNames[notesPerOctave] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

int roundHalfAwayFromZero (double x) noexcept
{
    return (int) std::round (x);
}

/** The pitch class of an upper-cased note text, or -1 when it is not an accepted name. */
int pitchClassOf (const juce::String& note)
{
    // Spellings such as "CB" or "E#" are not in the table and give -1.
    static const char* const accepted[notesPerOctave][2] = {
        {"C", nullptr}, {"C#", "DB"},   {"D", nullptr}, {"D#", "EB"},   {"E", nullptr}, {"F", nullptr},
        {"F#", "GB"},   {"G", nullptr}, {"G#", "AB"},   {"A", nullptr}, {"A#", "BB"},   {"B", nullptr},
    };
    for (int pc = 0; pc < notesPerOctave; ++pc)
        for (auto* text : accepted[pc])
            if (text != nullptr && note == text)
                return pc;
    return -1;
}
} // namespace

double Pitch::getMidiNote() const noexcept
{
    // Written as a negated comparison so that NaN is caught too.
    if (! (frequency > 0.0))
        return -std::numeric_limits<double>::infinity();
    return notesPerOctave * std::log2 (frequency / referenceFrequency) + referenceNote;
}

int Pitch::getNearestMidiNote() const noexcept
{
    const auto m = getMidiNote();
    return std::isfinite (m) ? roundHalfAwayFromZero (m) : 0;
}

int Pitch::getErrorInCents() const noexcept
{
    const auto m = getMidiNote();
    if (! std::isfinite (m))
        return 0;
    // For example 450 Hz is note 69.389, whose nearest note is 69, which gives 39 cents.
    return roundHalfAwayFromZero (100.0 * (m - roundHalfAwayFromZero (m)));
}

int Pitch::getOctaveNumber() const noexcept
{
    return getNearestMidiNote() / notesPerOctave - 2;
}

juce::String Pitch::getMidiNoteAsString (int note)
{
    // Negative notes: the truncating remainder is negative, so its magnitude picks the name.
    return juce::String (noteNames[std::abs (note % notesPerOctave)]) + juce::String (note / notesPerOctave - 2);
}

bool Pitch::setFrequencyFromNoteName (const juce::String& name)
{
    const auto kept = name.toUpperCase().retainCharacters ("ABCDEFG#b-0123456789");
    const auto signAndDigits = kept.retainCharacters ("-0123456789");

    int octave = signAndDigits.getIntValue();
    // Text without digits reads as 0, which is a valid octave, so the digit test is needed to tell
    // "F#" from "F#0".
    if (octave < -1 || octave > 9 || ! signAndDigits.containsAnyOf ("0123456789"))
        octave = getOctaveNumber();

    const int pc = pitchClassOf (kept.dropLastCharacters (signAndDigits.length()));
    if (pc < 0)
        return false;

    // Inverse of the octave rule: "Db-1" has pitch class 1 and octave -1, giving 1 + 12 * 1 = 13,
    // about 17.32 Hz.
    const int note = pc + notesPerOctave * (octave + 2);
    frequency = referenceFrequency * std::pow (2.0, (note - referenceNote) / (double) notesPerOctave);
    return true;
}
} // namespace tkf
