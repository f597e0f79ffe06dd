#include "Pitch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double frequencyOfNote (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}
} // namespace

TEST (Pitch, NamesOfMidiNotes)
{
    const std::pair<int, const char*> cases[] = {
        {61, "C#3"},
        {71, "B3"},
        {12, "C-1"},
        {120, "C8"},
        {0, "C-2"},
        {60, "C3"},
        {69, "A3"},
        {127, "G8"},
        // Negative notes: the pitch class is |note mod 12|, the octave note / 12 - 2 truncating.
        {-1, "C#-2"},
        {-12, "C-3"},
        {-13, "C#-3"},
    };
    for (auto& [note, name] : cases)
        EXPECT_EQ (tkf::Pitch::getMidiNoteAsString (note), name) << note;
}

TEST (Pitch, ReadsNoteNames)
{
    struct Case
    {
        double startHz;
        const char* name;
        int expectedNote;
    };
    const Case cases[] = {
        {440.0, "eb4", 75},
        {440.0, "Db-1", 13},
        {440.0, "G#", 68},
        {440.0, "A3", 69},
        {100.0, "a3", 69},
        {100.0, "A 3", 69},
        {440.0, "Bb3", 70},
        {440.0, "A#3", 70},
        {440.0, "b3", 71},
        {440.0, "C-1", 12},
        {440.0, "F#", 66},
        {440.0, "C10", 60},
        {440.0, "A10", 69},
        // Octave -2 is outside the accepted range: the current octave (3) is used, so the name
        // of note 0 does not read back to it.
        {440.0, "C-2", 60},
    };
    for (auto& c : cases)
    {
        tkf::Pitch pitch (c.startHz);
        ASSERT_TRUE (pitch.setFrequencyFromNoteName (c.name)) << c.name;
        EXPECT_NEAR (pitch.getFrequency(), frequencyOfNote (c.expectedNote), 1e-9) << c.name;
        EXPECT_EQ (pitch.getNearestMidiNote(), c.expectedNote) << c.name;
    }
}

TEST (Pitch, RefusedNamesKeepTheFrequency)
{
    for (auto* name : {"Cb3", "E#4", "", "H3", "B#2", "FB1", "3", "-"})
    {
        tkf::Pitch pitch (123.0);
        EXPECT_FALSE (pitch.setFrequencyFromNoteName (name)) << name;
        EXPECT_EQ (pitch.getFrequency(), 123.0) << name;
    }
}

TEST (Pitch, NearestNoteCentsAndOctave)
{
    struct Case
    {
        double hz;
        int nearest, cents, octave;
    };
    const Case cases[] = {
        {440.0, 69, 0, 3},
        {440.0 * std::pow (2.0, 30.0 / 1200.0), 69, 30, 3},
        {440.0 * std::pow (2.0, 50.0 / 1200.0), 70, -50, 3}, // a quarter tone up: halves go away from zero
        {frequencyOfNote (60), 60, 0, 3},
        {frequencyOfNote (59), 59, 0, 2},
        {frequencyOfNote (5), 5, 0, -2},
    };
    for (auto& c : cases)
    {
        tkf::Pitch pitch (c.hz);
        EXPECT_EQ (pitch.getNearestMidiNote(), c.nearest) << c.hz;
        EXPECT_EQ (pitch.getErrorInCents(), c.cents) << c.hz;
        EXPECT_EQ (pitch.getOctaveNumber(), c.octave) << c.hz;
    }
    EXPECT_DOUBLE_EQ (tkf::Pitch (440.0).getMidiNote(), 69.0);
}

// No note exists at or below 0 Hz: no NaN may reach an integer conversion.
TEST (Pitch, FrequenciesWithoutANote)
{
    for (double hz : {0.0, -0.0, -440.0, std::nan ("")})
    {
        tkf::Pitch pitch (hz);
        EXPECT_TRUE (std::isinf (pitch.getMidiNote()) && pitch.getMidiNote() < 0.0) << hz;
        EXPECT_EQ (pitch.getNearestMidiNote(), 0) << hz;
        EXPECT_EQ (pitch.getErrorInCents(), 0) << hz;
        EXPECT_EQ (pitch.getOctaveNumber(), -2) << hz;
    }
    tkf::Pitch silent (0.0);
    ASSERT_TRUE (silent.setFrequencyFromNoteName ("A"));
    EXPECT_NEAR (silent.getFrequency(), frequencyOfNote (9), 1e-9); // octave -2 taken from "no note"
}
