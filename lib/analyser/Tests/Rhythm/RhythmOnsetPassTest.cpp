/*
 * Runs the onset pass over a scripted detector and checks both what the detector is fed and what
 * the analyser keeps afterwards. Tests that need onsets fill `script` first; then a sound is
 * opened and passed to calculateOnsets(), or the fixture's analyse() does the whole run up to the
 * tempo. Results are read from the analyser's fields and from `log`, whose counts build up through
 * a test unless it resets them. The sound must be open before the pass starts.
 */
#include "Rhythm/RhythmAnalyser.h"

#include "RhythmTestFixture.h"

using namespace SvAnalysis;

class RhythmOnsetPassTest : public RhythmFixture
{
};

TEST_F (RhythmOnsetPassTest, onsetTimesDropTheSilentLeadIn)
{
    // The four lead-in blocks of 1024 samples last 4 * 1024 / 8000 = 0.512 s. The times checked
    // below equal the scripted ones, so that offset must not remain in them.
    script.onsetSeconds = {0.0, 0.5, 1.25};
    ASSERT_TRUE (open (makeSound (2.0, 8000.0), 8000.0, "Loop").wasOk());
    ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
    ASSERT_EQ (analyser.onsetTimes.size(), 3u);
    EXPECT_NEAR (analyser.onsetTimes[0], 0.0f, 1e-6f);
    EXPECT_NEAR (analyser.onsetTimes[2], 1.25f, 1e-6f);
    EXPECT_EQ (log.finishes, 1);
}

TEST_F (RhythmOnsetPassTest, blocksAreWholeAndTheLastIsPadded)
{
    // With blocks of 1024, 8192 samples fill 8 blocks and a ninth holds zeros alone, 13 with the
    // lead-in. 8000 samples are 7 blocks and 832 samples, so the eighth ends in 192 zeros and the
    // total is 12.
    struct Case
    {
        int numSamples, blocksFed;
        bool lastBlockSilent;
    };
    // Four silent lead-in blocks, the file's blocks, and a padded last one (fully silent when
    // the length is a multiple of the block).
    for (const auto& c : {Case{8192, 4 + 8 + 1, true}, Case{8000, 4 + 8, false}, Case{1, 4 + 1, false}})
    {
        // The log outlives the cases of this loop, so the count has to start again for each.
        log.blocks = 0;
        juce::AudioBuffer<float> buffer (2, c.numSamples);
        buffer.clear();
        for (int i = 0; i < c.numSamples; ++i)
        {
            buffer.setSample (0, i, 0.5f);
            buffer.setSample (1, i, 0.5f);
        }
        ASSERT_TRUE (open (std::move (buffer), 8000.0, "Loop").wasOk());
        ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
        EXPECT_EQ (log.blocks, c.blocksFed) << c.numSamples;
        ASSERT_EQ (log.lastBlock.size(), 1024u);
        // The file's samples are all 0.5, so a maximum of zero means that the block holds none of
        // them.
        EXPECT_EQ (*std::max_element (log.lastBlock.begin(), log.lastBlock.end()) == 0.0f, c.lastBlockSilent)
            << c.numSamples;
        EXPECT_NEAR (analyser.nonSilentLength, c.numSamples / 8000.0f, 1e-6f) << c.numSamples;
    }
}

TEST_F (RhythmOnsetPassTest, nonSilentLengthSpansTheLoudPart)
{
    // One second of silence stands on either side of samples 8000 to 23999: 16000 / 8000 = 2 s.
    // The tolerance of 0.0001 s is less than one sample (0.000125 s), so being off by one at
    // either end fails.
    auto buffer = makeSound (4.0, 8000.0, 0.0f);
    for (int i = 8000; i < 24000; ++i)
        buffer.setSample (0, i, i % 2 == 0 ? 0.3f : -0.3f);
    ASSERT_TRUE (open (std::move (buffer), 8000.0, "Loop").wasOk());
    ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
    EXPECT_NEAR (analyser.nonSilentLength, 2.0f, 1e-4f);
}

TEST_F (RhythmOnsetPassTest, digitalSilenceGivesNoOnsetCandidates)
{
    // The detector still has onsets to report, so the empty candidate list must come from the
    // silence of the sound.
    script.onsetSeconds = SvAnalysisTest::gridOnsets (120.0, 8.0);
    ASSERT_TRUE (open (makeSound (8.0, 8000.0, 0.0f), 8000.0, "Silence").wasOk());
    ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
    EXPECT_EQ (analyser.nonSilentLength, 0.0f);
    EXPECT_TRUE (analyser.getPossibleBpmsForOnsets().empty());
}

TEST_F (RhythmOnsetPassTest, detectorIsReusedForTheSameRateAndChannels)
{
    struct Step
    {
        double rate;
        int channels, creations, resets;
    };
    // Counts are running totals: a step adds either one creation or one reset. 8000.5 Hz becomes
    // 8000 as an int and keeps the detector, while a new whole rate or channel count needs
    // another.
    const Step steps[] = {{8000, 1, 1, 0}, {8000, 1, 1, 1}, {8000.5, 1, 1, 2}, {11025, 1, 2, 2}, {11025, 2, 3, 2}};
    for (const auto& s : steps)
    {
        ASSERT_TRUE (open (makeSound (1.5, s.rate, 0.1f, s.channels), s.rate, "Loop").wasOk());
        ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
        EXPECT_EQ (log.creations, s.creations) << s.rate << " " << s.channels;
        EXPECT_EQ (log.resets, s.resets) << s.rate << " " << s.channels;
        EXPECT_EQ (log.lastSampleRate, (int) s.rate);
        EXPECT_EQ (log.lastChannels, s.channels);
    }
}

TEST_F (RhythmOnsetPassTest, detectorFaultsEndInAOneShot)
{
    // Creation fails: a warning, no onsets, a one-shot; the next file tries again.
    script.failCreation = true;
    script.onsetSeconds = SvAnalysisTest::gridOnsets (120.0, 8.0);
    ASSERT_TRUE (analyse (8.0, "Loop").wasOk());
    EXPECT_EQ (warnings, std::vector<juce::String>{"Could not create instance of aufTAKT!"});
    EXPECT_TRUE (logged ("No onsets found"));
    // A detector that cannot be created does not fail the analysis: the call returns ok and the
    // one-shot result still passes this check.
    EXPECT_TRUE (analyser.checkAnalysis());
    EXPECT_FALSE (analyser.result.isLoop);

    // The result cannot be read: no onsets, but the pass counts as done.
    script.failCreation = false;
    script.resultCode = 3;
    ASSERT_TRUE (analyse (8.0, "Loop").wasOk());
    // The second creation shows that nothing is kept from the failed attempt, although rate and
    // channels are the same.
    EXPECT_EQ (log.creations, 2);
    EXPECT_TRUE (logged ("0 onsets found"));
    EXPECT_TRUE (analyser.onsetTimes.empty());
    EXPECT_FALSE (analyser.result.isLoop);
}

// A file too short or too long for a loop gets no onset pass; it must not show the onsets of
// the file the analyser heard before it.
TEST_F (RhythmOnsetPassTest, aFileWithoutAnOnsetPassKeepsNoneOfTheLastFilesOnsets)
{
    for (const double seconds : {0.5, 601.0})
    {
        script.onsetSeconds = SvAnalysisTest::gridOnsets (120.0, 8.0);
        ASSERT_TRUE (analyse (8.0, "Loop").wasOk());
        ASSERT_FALSE (analyser.onsetTimes.empty());
        // With the script emptied, any onset found below can only be left over from the first
        // sound.
        script.onsetSeconds.clear();
        ASSERT_TRUE (open (makeSound (seconds, 1000.0), 1000.0, "Hit").wasOk());
        analyser.doTempoAnalysis (false, 0);
        EXPECT_FALSE (analyser.result.isLoop) << seconds;
        EXPECT_TRUE (analyser.onsetTimes.empty()) << seconds;
        EXPECT_TRUE (analyser.onsetStrengths.empty()) << seconds;
        EXPECT_TRUE (analyser.getBeatOnsets().empty()) << seconds;
    }
}

TEST_F (RhythmOnsetPassTest, clearedBufferIsFedAsZeros)
{
    auto buffer = makeSound (2.0, 8000.0, 0.0f);
    buffer.clear();
    // Stale memory behind the clear flag must not reach the detector.
    auto* stale = const_cast<float*> (buffer.getReadPointer (0));
    // Writing through the read pointer keeps JUCE's clear flag set; getWritePointer() would reset
    // it, and the buffer would then simply be a loud one.
    std::fill (stale, stale + buffer.getNumSamples(), 0.7f);
    ASSERT_TRUE (buffer.hasBeenCleared());
    ASSERT_TRUE (open (std::move (buffer), 8000.0, "Loop").wasOk());
    ASSERT_TRUE (analyser.calculateOnsets (1024, true, 4));
    EXPECT_EQ (log.loudestFed, 0.0f);
    EXPECT_EQ (analyser.nonSilentLength, 0.0f);
}
