/*
 * Checks the spectrogram with a logarithmic frequency axis: its conversions between bins, notes
 * and frequencies, its reads between and past bins, and its construction from a linear FFT frame.
 * Axes are given as a half-open range of notes and a number of bins per semitone. The first tests
 * work on the axis or on bins set by hand, the later ones build the spectrum from a frame.
 */
#include "Tonal/LogSpectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace SvAnalysis;

TEST (LogSpectrogramTest, axisConversions)
{
    // The upper note is excluded, so 21 to 96 gives 75 bins, and note 69 sits at 69 - 21 = 48.
    const LogSpectrogram notes (juce::Range<int> (21, 96), 1);
    EXPECT_EQ (notes.size(), 75);
    EXPECT_FLOAT_EQ (notes.frequencyToBin (440.0f), 48.0f);
    EXPECT_FLOAT_EQ (notes.binToFrequency (0.0f), 27.5f);
    EXPECT_FLOAT_EQ (notes.binToMidiNote (0.0f), 21.0f);
    EXPECT_FLOAT_EQ (notes.midiNoteToBin (69.0f), 48.0f);

    // With three bins per semitone note 69 is at bin 207, and bin 208 is a third of a semitone
    // higher.
    const LogSpectrogram thirds (juce::Range<int> (0, 100), 3);
    EXPECT_EQ (thirds.size(), 300);
    EXPECT_NEAR (thirds.binToFrequency (207.0f), 440.0f, 1e-3);
    EXPECT_NEAR (thirds.frequencyToBin (440.0f), 207.0f, 1e-4);
    EXPECT_FLOAT_EQ (thirds.binToMidiNote (208.0f), 69.0f + 1.0f / 3.0f);
    for (float a : {30.0f, 261.6f, 3000.0f})
        EXPECT_NEAR (thirds.binToFrequency (thirds.frequencyToBin (a)), a, a * 1e-5f);
}

TEST (LogSpectrogramTest, readsBetweenAndBeyondBins)
{
    LogSpectrogram s (juce::Range<int> (0, 2), 2);
    s[0] = 2.0f;
    s[1] = 4.0f;
    s[3] = 8.0f;

    // Reads are linear between neighbours, and a neighbour off either end counts as zero: -0.5 is
    // halfway between 0 and 2, and 3.5 halfway between 8 and 0.
    EXPECT_FLOAT_EQ (s.getMagnitudeAtBin (-0.5f), 1.0f);
    EXPECT_FLOAT_EQ (s.getMagnitudeAtBin (0.5f), 3.0f);
    EXPECT_FLOAT_EQ (s.getMagnitudeAtBin ((float) s.size() - 0.5f), 4.0f);
    EXPECT_FLOAT_EQ (s.getMagnitudeAtBin (-3.0f), 0.0f);
    EXPECT_FLOAT_EQ (s.getMagnitudeSafe (4), 0.0f);
    EXPECT_FLOAT_EQ (s.sum(), 14.0f);
    EXPECT_FLOAT_EQ (s.getMax(), 8.0f);

    // The maximum skips NaN, leaving 4 as the largest. An empty axis returns the smallest positive
    // normal float, not zero.
    s[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ (s.getMax(), 4.0f);
    EXPECT_EQ (LogSpectrogram (juce::Range<int> (5, 5), 3).getMax(), std::numeric_limits<float>::min());
}

TEST (LogSpectrogramTest, aLinearPeakLandsOnItsNote)
{
    // The chroma's frames: 2048 points at 5512.5 Hz without DC.
    const double sampleRate = 5512.5;
    for (double note : {45.0, 57.0, 69.0, 81.0})
    {
        const double frequency = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        std::vector<float> bins (1024, 0.0f);
        // Without DC, index 0 holds FFT bin 1, hence the minus one. For 440 Hz the position is
        // about 162.47, so bin 162 gets 0.53 and bin 163 gets 0.47.
        const double position = frequency * 2048.0 / sampleRate - 1.0;
        const int lower = (int) position;
        bins[(size_t) lower] = (float) (1.0 - (position - lower));
        bins[(size_t) lower + 1] = (float) (position - lower);

        const LogSpectrogram s (RealFrame{bins.data(), 2048, 1024, FrameFormat::withoutDc, sampleRate},
                                juce::Range<int> (0, 100), 3);
        const auto& m = s.getMagnitudes();
        const auto peak = std::max_element (m.begin(), m.end()) - m.begin();
        EXPECT_NEAR ((double) peak, note * 3.0, 1.0) << note;
    }
}

TEST (LogSpectrogramTest, binsOutsideTheFrameReadAsZero)
{
    // NaN guards on both sides of a short frame: reading past it would show up as NaN.
    std::vector<float> padded (4 + 32 + 4, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 32; ++i)
        padded[(size_t) (4 + i)] = 1.0f + (float) i;

    // The axis runs past the frame at both ends: note 0 is about 8 Hz, below the first bin at 689
    // Hz, and note 140 is above 22,050 Hz.
    const LogSpectrogram s (RealFrame{padded.data() + 4, 64, 32, FrameFormat::withoutDc, 44100.0},
                            juce::Range<int> (0, 140), 1);
    for (int b = 0; b < s.size(); ++b)
        ASSERT_FALSE (std::isnan (s[b])) << b;
    EXPECT_GT (s.sum(), 0.0f);
}
