#include "Signal/SignalUtilities.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;

TEST (SignalUtilitiesTest, noteNames)
{
    for (const char* word : {"bb", "C#", "gb", "A", "e#", "Fb", "G"})
        EXPECT_TRUE (isNoteName (word)) << word;
    for (const char* word : {"H", "Cm", "", "A##", "Bbb", "c #", "minor"})
        EXPECT_FALSE (isNoteName (word)) << word;
}

TEST (SignalUtilitiesTest, silenceIsAtOrBelowTheThreshold)
{
    auto buffer = SvAnalysisTest::makeSilence (2, 100);
    buffer.setSample (1, 50, -0.25f);

    struct Case
    {
        int start, length;
        float threshold;
        bool silent;
    };
    const Case cases[] = {
        {0, 100, 0.25f, true},                          // equal to the threshold counts as silence
        {0, 100, 0.2f, false},                          // a louder sample in the second channel
        {0, 50, 0.2f, true},                            // the range ends before it
        {51, 49, 0.2f, true},  {50, 1000, 0.2f, false}, // a range past the end is cut to the buffer
        {100, 10, 0.0f, true},                          // entirely past the end
        {0, -1, 0.0f, true},   {-10, 70, 0.2f, false},  // a start before the buffer reads from its first sample
    };
    for (const auto& c : cases)
        EXPECT_EQ (checkForSilence (buffer, c.start, c.length, c.threshold), c.silent)
            << c.start << " " << c.length << " " << c.threshold;

    EXPECT_TRUE (checkForSilence (juce::AudioBuffer<float>(), 0, 10, 0.0f));
}

TEST (SignalUtilitiesTest, rmsOverAllChannels)
{
    auto square = SvAnalysisTest::makeSilence (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            square.setSample (c, i, (i / 25) % 2 == 0 ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ (getRms (square), 1.0f);

    const auto sine = SvAnalysisTest::makeTones ({1000.0}, 48000.0, 4800, 1, 1.0f);
    EXPECT_NEAR (getRms (sine), std::sqrt (0.5f), 1e-4);

    auto half = SvAnalysisTest::makeSilence (2, 10);
    juce::FloatVectorOperations::fill (half.getWritePointer (0), 2.0f, 10);
    EXPECT_FLOAT_EQ (getRms (half), std::sqrt (2.0f));

    EXPECT_EQ (getRms (juce::AudioBuffer<float>()), 0.0f);
    EXPECT_EQ (getRms (juce::AudioBuffer<float> (2, 0)), 0.0f);
}
