#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace svsdk
{
/** A pitch class, 0 (C) to 11 (B), or -1 for no note. The library stores keys as tags, the
    analysis reports MIDI pitches, and this is the common currency between them. Every way
    of making a note from an arbitrary integer goes through set(). */
class MusicalNote
{
public:
    static constexpr int noNote = -1;

    /** No note. */
    MusicalNote() = default;
    /** A MIDI note number, by the rule of set(). */
    explicit MusicalNote (int midiNote) { set (midiNote); }

    int get() const noexcept { return note; }
    bool isNote() const noexcept { return note != noNote; }

    /** 0 to 127 stores the pitch class; anything else, negative values included, no note. */
    void set (int midiNote) noexcept;

    /** C of octave 4 is 60; no note gives 60 whatever the octave. */
    int toMidiNote (int octave) const noexcept;

    /** The first pitch class whose sharp, flat or alias name equals the text ignoring case;
        no note when none does. */
    void fromString (const juce::String& text);

    /** The shortest transposition to the target, -6 to +5 semitones; 0 when either is no note. */
    int getTransposeToReach (MusicalNote target) const noexcept;

    MusicalNote getRelativeMinor() const noexcept;
    MusicalNote getRelativeMajor() const noexcept;

    juce::String getName (bool flats) const { return getName (note, flats); }

    /** The flat or sharp name of note modulo 12; empty for a negative note. */
    static juce::String getName (int note, bool flats);
    static juce::String getDisplayName (int note);
    /** The display name, then " | " and the other spelling when there is one ("Eb | D#"). */
    static juce::String getBothNames (int note);

    bool operator== (const MusicalNote& other) const noexcept { return note == other.note; }
    bool operator!= (const MusicalNote& other) const noexcept { return note != other.note; }

    using NameTable = std::array<const char*, 12>;
    static constexpr NameTable noteNamesDisplay { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    static constexpr NameTable noteNamesSharps { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static constexpr NameTable noteNamesFlats { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    static constexpr NameTable noteNamesAlias { "B#", "", "", "", "Fb", "E#", "", "", "", "", "", "Cb" };

private:
    /** The note moved up by the given semitones; no note stays no note. */
    MusicalNote shiftedBy (int semitones) const noexcept;

    int note = noNote;
};
} // namespace svsdk
