/*
 * Converts pitch classes to and from MIDI notes and names, and moves them between relative keys.
 * The name tables are indexed by pitch class, and notes wrap modulo 12. No note is passed through
 * or answered with a neutral value.
 */
#include "MusicalNote.h"

namespace svsdk
{
namespace
{
juce::String nameFrom (const MusicalNote::NameTable& table, int note)
{
    // The sign is tested first because a negative remainder would index outside the table.
    return note < 0 ? juce::String() : juce::String (table[(size_t) (note % 12)]);
}
} // namespace

void MusicalNote::set (int midiNote) noexcept
{
    note = (midiNote >= 0 && midiNote <= 127) ? midiNote % 12 : noNote;
}

int MusicalNote::toMidiNote (int octave) const noexcept
{
    if (! isNote())
        return 60;

    // A (9) in octave 4 gives 9 + 48 + 12 = 69.
    return note + 12 * octave + 12;
}

void MusicalNote::fromString (const juce::String& text)
{
    note = noNote;

    for (size_t i = 0; i < 12; ++i)
    {
        const juce::String alias (noteNamesAlias[i]);

        // The alias needs its own empty check, or empty text would match the first blank alias.
        if (text.equalsIgnoreCase (noteNamesSharps[i]) || text.equalsIgnoreCase (noteNamesFlats[i])
            || (alias.isNotEmpty() && text.equalsIgnoreCase (alias)))
        {
            note = (int) i;
            return;
        }
    }
}

int MusicalNote::getTransposeToReach (MusicalNote target) const noexcept
{
    if (! isNote() || ! target.isNote())
        return 0;

    // Adding 18 keeps the sum positive: C to B gives 29 % 12 - 6 = -1, C to F# gives -6.
    return ((target.note - note + 18) % 12) - 6;
}

MusicalNote MusicalNote::shiftedBy (int semitones) const noexcept
{
    MusicalNote result;
    if (isNote())
        result.note = (note + semitones) % 12;
    return result;
}

MusicalNote MusicalNote::getRelativeMinor() const noexcept
{
    // Nine up is three down within the octave: C gives A.
    return shiftedBy (9);
}

MusicalNote MusicalNote::getRelativeMajor() const noexcept
{
    return shiftedBy (3);
}

juce::String MusicalNote::getName (int note, bool flats)
{
    return nameFrom (flats ? noteNamesFlats : noteNamesSharps, note);
}

juce::String MusicalNote::getDisplayName (int note)
{
    return nameFrom (noteNamesDisplay, note);
}

juce::String MusicalNote::getBothNames (int note)
{
    if (note < 0)
        return {};

    const auto display = getDisplayName (note);

    for (const auto& other : { getName (note, false), getName (note, true) })
        if (other != display)
            return display + " | " + other;

    return display;
}
} // namespace svsdk
