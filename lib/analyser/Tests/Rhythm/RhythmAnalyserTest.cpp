#include "Rhythm/RhythmAnalyser.h"

#include "RhythmTestFixture.h"

#include <cmath>

using namespace SvAnalysis;
using SvAnalysisTest::gridOnsets;

class RhythmAnalyserTest : public RhythmFixture
{
};

TEST_F (RhythmAnalyserTest, durationDecidesWhetherTheSoundIsAnalysedAtAll)
{
    // Too short: a one-shot without an onset pass.
    ASSERT_TRUE (analyse (0.99, "Short").wasOk());
    EXPECT_TRUE (analyser.checkAnalysis());
    EXPECT_FALSE (analyser.result.isLoop);
    EXPECT_EQ (log.blocks, 0);
    EXPECT_TRUE (logged ("Sound duration below minimum loop length, assumed one-shot"));

    ASSERT_TRUE (analyse (600.0, "Long", 0, 1000.0).wasOk());
    EXPECT_TRUE (analyser.checkAnalysis());
    EXPECT_GT (log.blocks, 0);

    const auto tooLong = analyse (600.5, "Longer", 0, 1000.0);
    EXPECT_EQ (tooLong.getErrorMessage(), "Sound duration above maximum loop length, skipping tempo analysis");
    EXPECT_FALSE (analyser.checkAnalysis());
    EXPECT_EQ (warnings.back(), "No valid analysis results available!");
}

TEST_F (RhythmAnalyserTest, analysisWithoutAnOpenedFileFails)
{
    const auto failed = analyser.doTempoAnalysis (false, 0);
    EXPECT_EQ (failed.getErrorMessage(), "Trying to start tempo analysis without opening a file first!");
    ASSERT_FALSE (warnings.empty());
    EXPECT_EQ (warnings.front(), "Trying to start tempo analysis without opening a file first!");

    // A record without decoded audio or with a broken rate is refused at the door.
    DeepTaggerFileInfo info;
    info.path = "/samples/missing.wav";
    info.sampleRate = 44100.0;
    EXPECT_TRUE (analyser.openAudioFile (info).failed());
    juce::AudioBuffer<float> buffer (1, 100);
    info.buffer = &buffer;
    info.sampleRate = 0.0;
    EXPECT_TRUE (analyser.openAudioFile (info).failed());
    EXPECT_TRUE (analyser.doTempoAnalysis (false, 0).failed());
    EXPECT_EQ (analyser.getAudioFileProperties().numChannels, 0);
}

TEST_F (RhythmAnalyserTest, fileNameAndFolderTempi)
{
    struct Case
    {
        const char* path;
        bool folders;
        std::vector<std::pair<int, bool>> expected;
    };
    const Case cases[] = {
        {"/s/Beat_120bpm.wav", false, {{120, true}}},
        {"/s/Beat 120 BPM.wav", false, {{120, true}}},
        {"/s/Beat-120-bpm.wav", false, {{120, true}}},
        {"/s/Beat.120.BPM.wav", false, {{120, true}}},
        {"/s/Beat 120..bpm.wav", false, {{120, false}}},
        {"/s/Drums 1000.wav", false, {}},
        {"/s/Kick 35.wav", false, {}},
        {"/s/Take 90 at 174bpm.wav", false, {{90, false}, {174, true}}},
        {"/s/House 124/Loop.wav", true, {{124, false}}},
        {"/s/Pack 2023/Loop.wav", true, {}},
        {"/s/House 124/Loop 128bpm.wav", true, {{124, false}, {128, true}}},
    };
    for (const auto& c : cases)
    {
        RhythmAnalyser::TempoOptions options;
        options.folders = c.folders;
        analyser.setTempoOptions (options);
        juce::AudioBuffer<float> buffer (1, 10);
        DeepTaggerFileInfo info;
        info.buffer = &buffer;
        info.sampleRate = 8000.0;
        info.path = c.path;
        ASSERT_TRUE (analyser.openAudioFile (info).wasOk());
        EXPECT_EQ (analyser.getPossibleFileNameBpms(), ! c.expected.empty()) << c.path;
        EXPECT_EQ (analyser.fileNameBpms, c.expected) << c.path;
    }
}

TEST_F (RhythmAnalyserTest, allowedRangeAndFolding)
{
    EXPECT_EQ (analyser.foldIntoAllowedRange (15.0f), 60.0f);
    EXPECT_EQ (analyser.foldIntoAllowedRange (2.0f), 0.0f);
    EXPECT_EQ (analyser.foldIntoAllowedRange (300.0f), 150.0f);
    EXPECT_EQ (analyser.foldIntoAllowedRange (-5.0f), 0.0f);
    EXPECT_EQ (analyser.foldIntoAllowedRange (std::nanf ("")), 0.0f);

    struct Case
    {
        float min, max, slowest, fastest;
    };
    for (const auto& c : {Case{20, 300, 40, 240}, Case{100, 0, 100, 240}, Case{0, 180, 40, 180}, Case{0, -3, 40, 240}})
    {
        RhythmAnalyser::TempoOptions options;
        options.min = c.min;
        options.max = c.max;
        analyser.setTempoOptions (options);
        EXPECT_EQ (analyser.getSlowestAllowedTempo(), c.slowest) << c.min << " " << c.max;
        EXPECT_EQ (analyser.getFastestAllowedTempo(), c.fastest) << c.min << " " << c.max;
    }
}

TEST_F (RhythmAnalyserTest, grooveTemplatesAndDistanceWeights)
{
    EXPECT_EQ (RhythmAnalyser::getGrooveName (0), "None");
    EXPECT_EQ (RhythmAnalyser::getGrooveName (6), "None");
    EXPECT_EQ (RhythmAnalyser::getGrooveName (4), "1/8 triplet");
    const std::vector<float> fullSwing{0.0f, 0.5f, 0.25f + 0.25f / 3.0f, 0.75f + 0.25f / 3.0f};
    EXPECT_EQ (RhythmAnalyser::makeGroove (3, 1.0f), fullSwing);

    // At 120 BPM an onset at 0.25 s is half a beat from the only position.
    struct Case
    {
        float onset;
        float weight;
        int offGrid;
    };
    const Case cases[] = {{0.25f, std::exp (-8.0f), 1},
                          {0.0f, 1.0f, 0},
                          {0.5f / 16.0f, std::exp (-0.125f), 0},
                          {0.125f, std::exp (-2.0f), 1}};
    for (const auto& c : cases)
    {
        analyser.onsetTimes = {c.onset};
        const auto [correlation, offGrid] = analyser.testGroove (120.0f, {0.0f}, 100, 1);
        EXPECT_NEAR (correlation, c.weight, 1e-6f) << c.onset;
        EXPECT_EQ (offGrid, c.offGrid) << c.onset;
    }
    // The phase search finds a shifted grid.
    analyser.onsetTimes = {0.125f, 0.625f, 1.125f, 1.625f};
    EXPECT_FLOAT_EQ (analyser.testGroove (120.0f, {0.0f}, 100, 4).first, 1.0f);
}

TEST_F (RhythmAnalyserTest, equalScoresKeepTheFirstAndOutOfRangeCandidatesAreSkipped)
{
    RhythmAnalyser::TempoOptions options;
    options.bars = false;
    analyser.setTempoOptions (options);
    analyser.duration = 8.0f;
    for (auto t : gridOnsets (240.0, 8.0))
        analyser.onsetTimes.push_back ((float) t);

    // 60 and 240 weigh the same around a centre of 120 and both fit the onsets exactly.
    ASSERT_TRUE (analyser.evaluateBpms ({240.0f, 60.0f}));
    EXPECT_EQ (analyser.result.bpm, 240.0f);
    analyser.resetResults();
    ASSERT_TRUE (analyser.evaluateBpms ({60.0f, 240.0f}));
    EXPECT_EQ (analyser.result.bpm, 60.0f);

    analyser.resetResults();
    options.min = 100.0f;
    analyser.setTempoOptions (options);
    EXPECT_FALSE (analyser.evaluateBpms ({60.0f}));
    EXPECT_TRUE (analyser.testedGrooves.empty());

    // Too few onsets: nothing is accepted.
    analyser.onsetTimes.resize (3);
    EXPECT_FALSE (analyser.evaluateBpms ({120.0f}));
}

// A name and a length that agree on a tempo are no beat: three onsets at odd times stay a
// one-shot, although the name and the length match, while onsets that keep the tempo's beat, a
// few of them off it, are a loop at the name's tempo.
TEST_F (RhythmAnalyserTest, nameAndLengthMatchMakesALoopOnlyOfOnsetsThatKeepItsBeat)
{
    const struct
    {
        std::vector<double> onsets;
        bool loop;
    } cases[] = {{{0.1, 2.37, 5.9}, false}, {{0.0, 1.05, 2.0, 4.0, 4.7, 6.0}, true}};
    for (const auto& c : cases)
    {
        script.onsetSeconds = c.onsets;
        lines.clear();
        ASSERT_TRUE (analyse (8.0, "Loop 120bpm").wasOk());
        EXPECT_EQ (analyser.result.isLoop, c.loop) << c.onsets.size();
        EXPECT_EQ (analyser.result.bpm, c.loop ? 120.0f : 0.0f) << c.onsets.size();
        if (! c.loop)
        {
            EXPECT_TRUE (logged ("No onset match, assuming 120bpm based on filename+length match"));
            EXPECT_TRUE (logged ("The onsets show no beat at 120.00bpm: a single hit or a held sound"));
        }
    }
}

TEST_F (RhythmAnalyserTest, detectorEstimateWithoutTrustedLength)
{
    struct Case
    {
        const char* name;
        float estimate;
        double gridBpm;
        float expected;
    };
    const Case cases[] = {
        {"Loop 120bpm", 119.6f, 120.0, 120.0f}, // taken from the name
        {"Loop", 300.0f, 150.0, 150.0f},        // halved into range
        {"Loop", 0.0f, 120.0, 120.0f},          // no estimate: the onset scan decides
        {"Loop", 97.3f, 97.0, 97.0f},           // rounded to whole BPM
        {"Loop", 120.0f, 150.0, 150.0f},        // at 4/5 of the beat the onsets fit loosely: their own tempo
    };
    for (const auto& c : cases)
    {
        RhythmAnalyser::TempoOptions options;
        options.bars = false;
        analyser.setTempoOptions (options);
        script.estimate = c.estimate;
        script.onsetSeconds = gridOnsets (c.gridBpm, 8.0);
        ASSERT_TRUE (analyse (8.0, c.name).wasOk()) << c.name;
        EXPECT_TRUE (analyser.result.isLoop) << c.estimate;
        EXPECT_EQ (analyser.result.bpm, c.expected) << c.estimate;
    }
}

TEST_F (RhythmAnalyserTest, aliasesOfFileNameTempi)
{
    script.onsetSeconds = gridOnsets (120.0, 8.0);

    // A hint of half the named tempo is accepted, then replaced by the named tempo's fit.
    ASSERT_TRUE (analyse (8.0, "Loop 120bpm", 60).wasOk());
    EXPECT_EQ (analyser.result.bpm, 120.0f);
    EXPECT_EQ (analyser.result.correlation, 1.0f);
    EXPECT_EQ (analyser.result.grooveType, RhythmAnalyser::quarter);
    EXPECT_TRUE (logged ("Selected tempo was 60BPM, but alias of 120BPM found in file name."));

    // A result that is itself a name tempo stays, though an alias is named too.
    lines.clear();
    ASSERT_TRUE (analyse (8.0, "Loop 60bpm 120", 60).wasOk());
    EXPECT_EQ (analyser.result.bpm, 60.0f);
    EXPECT_FALSE (logged ("Selected tempo was 60BPM, but alias of 120BPM found in file name."));

    // The compound-metre aliases: a dotted beat (its eighths in thirds) read where the name
    // gives the quarter notes.
    lines.clear();
    script.onsetSeconds = gridOnsets (80.0, 8.0, 1.0 / 3.0);
    ASSERT_TRUE (analyse (8.0, "Waltz 120", 80).wasOk());
    EXPECT_EQ (analyser.result.bpm, 120.0f);
    EXPECT_TRUE (logged ("Selected tempo was 80BPM, but alias of 120BPM found in file name."));

    // A straight groove is no compound metre's: a number in the name at 2/3 of its tempo (a
    // take, a date) leaves it, and so does one at 4/3.
    for (int named : {80, 160})
    {
        lines.clear();
        script.onsetSeconds = gridOnsets (120.0, 8.0, 0.5);
        ASSERT_TRUE (analyse (8.0, "Take " + juce::String (named), 120).wasOk());
        EXPECT_EQ (analyser.result.bpm, 120.0f) << named;
        EXPECT_FALSE (logged ("Selected tempo was 120BPM, but alias of " + juce::String (named) + "BPM found in file name."));
    }
}

TEST_F (RhythmAnalyserTest, tempoOptionsFromText)
{
    using Options = RhythmAnalyser::TempoOptions;
    struct Case
    {
        const char* text;
        Options expected;
    };
    const Case cases[] = {
        {"", {0, 0, true, true, true, false}},
        {"not json", {0, 0, true, true, true, false}},
        {"[1, 2]", {0, 0, true, true, true, false}},
        {"{}", {0, 0, true, true, true, false}},
        {R"({"min": 70.5, "max": 140, "whole": false, "bars": false, "names": false, "folders": true})",
         {70.5f, 140.0f, false, false, false, true}},
        {R"({"max": 180, "folders": 1})", {0, 180, true, true, true, true}},
    };
    for (const auto& c : cases)
    {
        const auto o = Options::fromAttributeString (c.text);
        EXPECT_EQ (o.min, c.expected.min) << c.text;
        EXPECT_EQ (o.max, c.expected.max) << c.text;
        EXPECT_EQ (o.whole, c.expected.whole) << c.text;
        EXPECT_EQ (o.bars, c.expected.bars) << c.text;
        EXPECT_EQ (o.names, c.expected.names) << c.text;
        EXPECT_EQ (o.folders, c.expected.folders) << c.text;
    }
}

TEST_F (RhythmAnalyserTest, simpleConfigSetsWeightingAndThreshold)
{
    analyser.setSimpleConfig (3);
    EXPECT_EQ (analyser.bpmCentre, 160.0f);
    EXPECT_FLOAT_EQ (analyser.acceptanceThreshold, 0.69f);
    EXPECT_NEAR (analyser.bpmWeight (160.0f), 1.0f, 1e-6f);
    EXPECT_LT (analyser.bpmWeight (80.0f), analyser.bpmWeight (120.0f));
    analyser.setSimpleConfig (0);
    EXPECT_EQ (analyser.bpmCentre, 120.0f);
    EXPECT_FLOAT_EQ (analyser.acceptanceThreshold, 0.828f);
    EXPECT_NEAR (analyser.bpmWeight (40.0f), 0.5f, 1e-5f); // a third of the centre
    EXPECT_EQ (analyser.bpmWeight (241.0f), 0.0f);
}

TEST_F (RhythmAnalyserTest, lengthAndNameWeightings)
{
    analyser.duration = analyser.nonSilentLength = 8.0f;
    analyser.fileNameBpms = {{120, true}, {96, false}};
    struct Case
    {
        float bpm, length, name;
    };
    const Case cases[] = {
        {120.0f, 1.15f, 1.15f},  // 4 bars exactly
        {96.0f, 1.0f, 1.1f},     // 3.2 bars: 3 is not an allowed count
        {60.0f, 1.15f, 1.0f},    // 2 bars
        {119.6f, 1.125f, 1.15f}, // rounds to the named tempo; the length misses by 27 ms
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (analyser.lengthWeighting (c.bpm), c.length, 0.002f) << c.bpm;
        EXPECT_FLOAT_EQ (analyser.filenameWeighting (c.bpm), c.name) << c.bpm;
    }
    // An absurd tempo (its bar count beyond any integer) stays within the weighting's bounds.
    EXPECT_GE (analyser.lengthWeighting (1.0e9f), 1.0f);
    EXPECT_LE (analyser.lengthWeighting (1.0e9f), 1.15f);

    RhythmAnalyser::TempoOptions options;
    options.bars = false;
    analyser.setTempoOptions (options);
    EXPECT_EQ (analyser.lengthWeighting (120.0f), 1.0f);
}
