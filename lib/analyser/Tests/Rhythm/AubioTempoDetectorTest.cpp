/*
 * Checks tempo and onset detection on rendered click tracks and drum loops, first through the full
 * rhythm analyser and then on the detector alone. Used directly, the detector takes blocks of
 * channel pointers, has to be told that the input is finished, and then hands over onset positions
 * in samples; a reset prepares it for another sound.
 */
#include "Rhythm/Platform/AubioTempoDetector.h"

#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{
RhythmAnalyser::GrooveInfo analyseWithAubio (const RenderedSound& sound, RhythmAnalyser& analyser)
{
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // The analyser belongs to the caller, who can still read its onset times afterwards.
    EXPECT_TRUE (analyser.openAudioFile (sound.getInfo()).wasOk());
    EXPECT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
    return analyser.result;
}
} // namespace

TEST (AubioTempoDetectorTest, clickTrackTempoAndGroove)
{
    RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);
    LoopSpec spec;
    spec.bpm = 128.0;
    spec.bars = 8;
    spec.name = "Click";
    const auto result = analyseWithAubio (*renderClickTrack (spec), analyser);
    EXPECT_TRUE (result.isLoop);
    EXPECT_NEAR (result.bpm, 128.0f, 0.5f);
    const auto groove = RhythmAnalyser::getGrooveName (result.grooveType);
    EXPECT_TRUE (groove == "1/4" || groove == "1/8") << groove;
    // 8 bars of 4 clicks make 32 onsets, so up to two may be missed.
    ASSERT_GE (analyser.onsetTimes.size(), 30u);
    EXPECT_NEAR (analyser.onsetTimes.front(), 0.0f, 0.02f);
}

TEST (AubioTempoDetectorTest, sampleRateDoesNotChangeTheTempo)
{
    for (bool bars : {true, false})
    {
        RhythmAnalyser::TempoOptions options;
        options.bars = bars;
        float tempi[2]{};
        int i = 0;
        for (double rate : {44100.0, 48000.0})
        {
            // A new analyser for each rate keeps state from the first run out of the second.
            RhythmAnalyser analyser;
            analyser.setTempoOptions (options);
            LoopSpec spec;
            spec.bpm = 104.0;
            spec.sampleRate = rate;
            spec.name = "Groove";
            tempi[i++] = analyseWithAubio (*renderDrumLoop (DrumStyle::backbeat, spec), analyser).bpm;
        }
        EXPECT_NEAR (tempi[0], 104.0f, 0.5f) << bars;
        // Exact equality is intended: the tempo must not depend on the rate even in the last
        // digit.
        EXPECT_EQ (tempi[0], tempi[1]) << bars;
    }
}

TEST (AubioTempoDetectorTest, nonFiniteSamplesAreFedAsSilence)
{
    auto detector = AubioTempoDetector::create (44100, 1);
    ASSERT_NE (detector, nullptr);
    // Every sample is NaN except one infinity, so a single value let through could spoil the
    // onsets or the tempo estimate.
    std::vector<float> block (1024, std::nanf (""));
    block[10] = INFINITY;
    const float* channels[] = {block.data()};
    for (int i = 0; i < 50; ++i)
        detector->preAnalysis (channels, 1024);
    detector->finishPreAnalysis (true);
    std::vector<juce::int64> onsets;
    EXPECT_EQ (detector->getPreAnalysisResult (onsets), 0);
    EXPECT_TRUE (onsets.empty());
    EXPECT_TRUE (std::isfinite (detector->getInitialBpmEstimate()));

    // A zero sample rate or channel count yields a null pointer, so callers must check the result.
    EXPECT_EQ (AubioTempoDetector::create (0, 1), nullptr);
    EXPECT_EQ (AubioTempoDetector::create (44100, 0), nullptr);
}

TEST (AubioTempoDetectorTest, resetStartsTheNextSoundAtPositionZero)
{
    auto detector = AubioTempoDetector::create (44100, 2);
    ASSERT_NE (detector, nullptr);
    LoopSpec spec;
    spec.bars = 1;
    spec.timingJitterSeconds = 0.0;
    const auto sound = renderClickTrack (spec);
    std::vector<juce::int64> first, second;
    for (auto* onsets : {&first, &second})
    {
        // Without the reset, the second pass would count its positions on from the first and the
        // two lists would differ.
        detector->reset();
        // Feeds whole blocks of 1024; a shorter remainder at the end is left out.
        for (int start = 0; start + 1024 <= sound->buffer.getNumSamples(); start += 1024)
        {
            const float* channels[] = {sound->buffer.getReadPointer (0, start),
                                       sound->buffer.getReadPointer (1, start)};
            detector->preAnalysis (channels, 1024);
        }
        detector->finishPreAnalysis (true);
        ASSERT_EQ (detector->getPreAnalysisResult (*onsets), 0);
    }
    ASSERT_EQ (first.size(), 4u);
    EXPECT_EQ (first, second);
    // Beats are expected 22050 samples apart, half a second at 44100 Hz or 120 bpm, with about 9
    // ms of tolerance. Jitter was set to 0 so that the clicks sit on this grid.
    for (int beat = 0; beat < 4; ++beat)
        EXPECT_NEAR ((double) first[(size_t) beat], beat * 22050.0, 400.0) << beat;
}
