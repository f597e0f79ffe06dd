/*
 * Pins note and mode handling. MIDI numbers and names become a pitch class from 0 to 11, or -1 for
 * no note, and mode names become 0 for major, 1 for minor and 2 for anything else. Further tests
 * use those values to find the shortest transposition, the relative key and a transposition target
 * that suits the mode of the source.
 */
#include "Music/MusicalMode.h"
#include "Music/MusicalNote.h"
#include "Music/MusicalNoteHelper.h"

#include <gtest/gtest.h>

using svsdk::MusicalMode;
using svsdk::MusicalNote;

// Inside 0 to 127 the note is reduced modulo 12, so 127 gives 7. Outside it becomes -1 with no
// wrapping: -13 does not turn into 11.
TEST (MusicalNoteTest, setKeepsPitchClassOfMidiNotesOnly)
{
    const std::pair<int, int> cases[] = { { 60, 0 }, { 127, 7 }, { 0, 0 }, { 13, 1 }, { 128, -1 }, { -1, -1 }, { -13, -1 } };

    for (const auto& [midi, expected] : cases)
        EXPECT_EQ (MusicalNote (midi).get(), expected) << midi;
}

TEST (MusicalNoteTest, fromStringAcceptsSharpFlatAndAliasNamesIgnoringCase)
{
    const std::pair<const char*, int> cases[] = { { "c#", 1 }, { "DB", 1 }, { "Cb", 11 }, { "B#", 0 }, { "e#", 5 },
                                                  { "Fb", 4 }, { "A", 9 },   { "H", -1 },  { "C# ", -1 }, { "Minor", -1 },
                                                  { "", -1 } };

    for (const auto& [text, expected] : cases)
    {
        // Starting from 3 shows that a rejected name clears the note to -1 and does not leave the
        // old value behind.
        MusicalNote note (3);
        note.fromString (text);
        EXPECT_EQ (note.get(), expected) << '"' << text << '"';
    }
}

// From 0 to 7 the way is up 7 or down 5, so the result is -5. Half an octave is equally long both
// ways and goes down, giving -6. If either side is no note, the result is 0.
TEST (MusicalNoteTest, transposeToReachTakesTheShortestWay)
{
    const struct
    {
        int from, to, semitones;
    } cases[] = { { 0, 7, -5 }, { 0, 6, -6 }, { 7, 0, 5 }, { 9, 9, 0 }, { 11, 0, 1 }, { 0, 11, -1 } };

    for (const auto& c : cases)
        EXPECT_EQ (MusicalNote (c.from).getTransposeToReach (MusicalNote (c.to)), c.semitones) << c.from << "->" << c.to;

    EXPECT_EQ (MusicalNote().getTransposeToReach (MusicalNote (7)), 0);
    EXPECT_EQ (MusicalNote (7).getTransposeToReach (MusicalNote()), 0);
}

TEST (MusicalNoteTest, namesComeFromTheTablesModuloTwelve)
{
    EXPECT_EQ (MusicalNote::getBothNames (0), "C");
    EXPECT_EQ (MusicalNote::getBothNames (1), "C# | Db");
    EXPECT_EQ (MusicalNote::getBothNames (3), "Eb | D#");
    EXPECT_EQ (MusicalNote::getBothNames (8), "Ab | G#");
    EXPECT_EQ (MusicalNote::getBothNames (-1), "");

    EXPECT_EQ (MusicalNote::getName (13, true), "Db");
    EXPECT_EQ (MusicalNote::getName (13, false), "C#");
    EXPECT_EQ (MusicalNote::getDisplayName (13), "C#");
    EXPECT_EQ (MusicalNote::getDisplayName (11), "B");
    EXPECT_EQ (MusicalNote::getDisplayName (-1), "");
    EXPECT_EQ (MusicalNote (70).getName (true), "Bb");
    EXPECT_EQ (MusicalNote().getName (false), "");
}

TEST (MusicalNoteTest, midiNoteAndRelativeKeys)
{
    EXPECT_EQ (MusicalNote (0).toMidiNote (-1), 0);
    EXPECT_EQ (MusicalNote (0).toMidiNote (4), 60);
    EXPECT_EQ (MusicalNote (11).toMidiNote (4), 71);
    // Without a note the octave is ignored and the result is 60. With one it is 12 * (octave + 1)
    // + note, so 11 in octave 4 gives 71.
    EXPECT_EQ (MusicalNote().toMidiNote (2), 60);

    // The relative minor is 9 semitones up and the relative major 3 up, modulo 12: 11 + 3 = 14
    // gives 2.
    EXPECT_EQ (MusicalNote (0).getRelativeMinor().get(), 9);
    EXPECT_EQ (MusicalNote (9).getRelativeMajor().get(), 0);
    EXPECT_EQ (MusicalNote (11).getRelativeMajor().get(), 2);
    EXPECT_FALSE (MusicalNote().getRelativeMinor().isNote());
}

TEST (MusicalNoteTest, modeNamesAreExactAndCaseSensitive)
{
    const std::pair<const char*, int> cases[] = { { "Minor", 1 }, { "Major", 0 }, { "minor", 2 }, { "MAJOR", 2 }, { "", 2 } };

    for (const auto& [text, expected] : cases)
    {
        MusicalMode mode (MusicalMode::major);
        mode.fromString (text);
        EXPECT_EQ (mode.get(), expected) << text;
    }

    EXPECT_EQ (MusicalMode (MusicalMode::major).getName(), "Major");
    EXPECT_EQ (MusicalMode (MusicalMode::minor).getName(), "Minor");
    EXPECT_EQ (MusicalMode().getName(), "-");
}

TEST (MusicalNoteTest, transposeTargetAcrossModesIsTheRelativeKey)
{
    const struct
    {
        MusicalMode::Value sourceMode;
        int target;
        MusicalMode::Value targetMode;
        int expected;
    } cases[] = {
        { MusicalMode::major, 9, MusicalMode::minor, 0 }, // A minor → C
        { MusicalMode::minor, 0, MusicalMode::major, 9 }, // C major → A
        { MusicalMode::major, 4, MusicalMode::major, 4 },
        { MusicalMode::none, 4, MusicalMode::minor, 4 },
        { MusicalMode::major, -1, MusicalMode::minor, -1 },
    };

    // When major meets minor, the target becomes its relative key in the mode of the source: 9
    // minor for a major source is 9 + 3 = 12, which wraps to 0. A source mode of none or a target
    // without a note leaves the target as it is.
    for (const auto& c : cases)
    {
        const auto target = c.target < 0 ? MusicalNote() : MusicalNote (c.target);
        const auto result = svsdk::MusicalNoteHelper::getNoteToTransposeTo (MusicalNote (5), c.sourceMode, target,
                                                                          c.targetMode);
        EXPECT_EQ (result.get(), c.expected) << c.target;
    }
}
