#include "Rhythm/RhythmAnalyser.h"
#include "StyleLoopGenerator.h"
#include "TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
/** Onsets every spacing seconds (by default the grid of 240 BPM) from 0.1 s, strengths
    alternating first, second. */
void placeOnsets (SvAnalysis::RhythmAnalyser& analyser, int count, float first, float second, float spacing = 0.25f)
{
    analyser.onsetTimes.clear();
    analyser.onsetStrengths.clear();
    for (int i = 0; i < count; ++i)
    {
        analyser.onsetTimes.push_back (0.1f + spacing * (float) i);
        analyser.onsetStrengths.push_back (i % 2 == 0 ? first : second);
    }
}

/** Renders a loop of the style and analyses its tempo with the default settings. */
bool analyseStyleLoop (SvAnalysis::RhythmAnalyser& analyser, SvAnalysisTest::LoopStyle style, double bpm, int bars,
                       const juce::String& name, juce::int64 seed)
{
    const auto sound = SvAnalysisTest::renderStyleLoop ({style, bpm, bars, 44100.0, 0.0, name, seed});
    analyser.setSimpleConfig (0);
    return analyser.openAudioFile (sound->getInfo()).wasOk() && analyser.doTempoAnalysis (false, 0).wasOk();
}
} // namespace

TEST (RhythmMetreTest, alternatePositionStrengthIsTheWeakerHalfRelativeToTheStronger)
{
    SvAnalysis::RhythmAnalyser analyser;
    const struct
    {
        float first, second, expected;
    } cases[] = {{1.0f, 1.0f, 1.0f}, {1.0f, 0.25f, 0.25f}, {0.2f, 0.8f, 0.25f}, {1.0f, 0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        placeOnsets (analyser, 16, c.first, c.second);
        EXPECT_NEAR (analyser.alternatePositionStrength (120.0f), c.expected, 1e-4) << c.first << " " << c.second;
    }

    // Nothing between the onsets of 120 BPM: the positions of 240 BPM between them are empty.
    placeOnsets (analyser, 16, 1.0f, 1.0f, 0.5f);
    EXPECT_NEAR (analyser.alternatePositionStrength (120.0f), 0.0f, 1e-6);

    // Without the evidence: too few onsets, strengths missing, or all zero.
    placeOnsets (analyser, 7, 1.0f, 1.0f);
    EXPECT_EQ (analyser.alternatePositionStrength (120.0f), -1.0f);
    placeOnsets (analyser, 16, 1.0f, 1.0f);
    analyser.onsetStrengths.pop_back();
    EXPECT_EQ (analyser.alternatePositionStrength (120.0f), -1.0f);
    placeOnsets (analyser, 16, 0.0f, 0.0f);
    EXPECT_EQ (analyser.alternatePositionStrength (120.0f), -1.0f);
}

// A backbeat at 120 BPM: dark kicks and bright snares alternating on the beats (strong), bright
// hats between them (weak).
TEST (RhythmMetreTest, strongOnsetsOnBeatsKeepsTheSnaresOfASlowReadingOffItsBeats)
{
    SvAnalysis::RhythmAnalyser analyser;
    for (int k = 0; k < 32; ++k)
    {
        const bool beat = k % 2 == 0, snare = k % 4 == 2;
        analyser.onsetTimes.push_back (0.25f * (float) k);
        analyser.onsetStrengths.push_back (beat ? 1.0f : 0.2f);
        analyser.onsetBrightness.push_back (beat && ! snare ? 100.0f : 5000.0f);
    }
    const struct
    {
        float bpm;
        bool brightOnly;
        float expected;
    } cases[] = {{120.0f, false, 1.0f}, {120.0f, true, 1.0f}, {240.0f, false, 1.0f},
                 {60.0f, false, 0.5f},  {60.0f, true, 0.0f},  {80.0f, false, 0.375f}};
    for (const auto& c : cases)
        EXPECT_NEAR (analyser.strongOnsetsOnBeats (c.bpm, c.brightOnly), c.expected, 0.02f)
            << c.bpm << (c.brightOnly ? " bright" : "");

    // The backbeat feature: all snares on the beats at 120 and none on those of 60; at 240 they
    // are on the beats of its half as well.
    const SvAnalysis::RhythmAnalyser::GrooveInfo fit;
    EXPECT_NEAR (analyser.getMetreFeatures (120.0f, fit)[13], 1.0f, 0.02f);
    EXPECT_NEAR (analyser.getMetreFeatures (240.0f, fit)[13], 0.0f, 0.02f);

    // The hats between them: one to a beat at 120, the two of a groove at 60; a compound-metre
    // reading is given the density of the reading it moves from.
    EXPECT_NEAR (analyser.weakBrightOnsetsPerBeat (120.0f), 1.0f, 0.02f);
    EXPECT_NEAR (analyser.weakBrightOnsetsPerBeat (60.0f), 2.0f, 0.02f);
    EXPECT_NEAR (analyser.getMetreFeatures (120.0f, fit)[16], 1.0f, 0.02f);
    EXPECT_NEAR (analyser.getMetreFeatures (60.0f, fit)[16], 0.0f, 0.02f);
    EXPECT_NEAR (analyser.getMetreFeatures (90.0f, fit, 1.5f)[16], 0.0f, 0.02f);

    analyser.onsetBrightness.pop_back();
    EXPECT_EQ (analyser.strongOnsetsOnBeats (120.0f, false), -1.0f);
    EXPECT_EQ (analyser.weakBrightOnsetsPerBeat (120.0f), 0.0f);
}

// Loops whose beat the onsets fit at several levels equally well, which the length, a single
// weighting around 120 BPM and the alternate positions' strengths alone put at the wrong level.
// Neutral names, so that nothing but the audio decides.
TEST (RhythmMetreTest, renderedGroovesEndAtTheirLabelledTempo)
{
    using SvAnalysisTest::LoopStyle;
    const struct
    {
        LoopStyle style;
        double bpm;
        int bars;
    } cases[] = {
        {LoopStyle::trance, 138.0, 2},         {LoopStyle::drumAndBass, 172.0, 2},  {LoopStyle::halfTimeRock, 150.0, 2},
        {LoopStyle::sixEightBallad, 120.0, 2}, {LoopStyle::twelveEightShuffle, 126.0, 1}, {LoopStyle::boomBap, 86.0, 2},
    };
    SvAnalysis::RhythmAnalyser analyser;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (analyseStyleLoop (analyser, c.style, c.bpm, c.bars, "Groove", 7));
        const auto* name = SvAnalysisTest::getStyleInfo (c.style).name;
        EXPECT_TRUE (analyser.result.isLoop) << name;
        EXPECT_NEAR (analyser.result.bpm, c.bpm, 0.04 * c.bpm) << name;
    }
}

// With aubio: click tracks whose onsets fit a tempo and its double equally well end at the
// level their clicks articulate, including outside the range the tempo weighting prefers.
TEST (RhythmMetreTest, clickTracksEndAtTheArticulatedLevel)
{
    SvAnalysis::RhythmAnalyser analyser;
    for (double bpm : {61.0, 100.0, 186.0})
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = bpm;
        spec.bars = 4;
        spec.name = "Click";
        const auto sound = SvAnalysisTest::renderClickTrack (spec);
        analyser.setSimpleConfig (0);
        ASSERT_TRUE (analyser.openAudioFile (sound->getInfo()).wasOk());
        ASSERT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
        EXPECT_TRUE (analyser.result.isLoop) << bpm;
        EXPECT_NEAR (analyser.result.bpm, bpm, bpm * 0.01) << bpm;
        ASSERT_EQ (analyser.onsetStrengths.size(), analyser.onsetTimes.size());
        // The click at the very start has no level before it to rise from, not its own.
        const float strongest = *std::max_element (analyser.onsetStrengths.begin(), analyser.onsetStrengths.end());
        EXPECT_GT (analyser.onsetStrengths.front(), 0.5f * strongest) << bpm;
    }
}

// Without the length to go by, the beat tracker's tempo is the start: triplet grooves in 4/4 and
// half-time grooves whose sixteenths also fit 3/2 or 3/4 of their tempo used to be moved there
// as if their beat were a compound metre's. Their beat's subdivision in six and the prior
// against compound moves keep them. Slow breakbeats, whose double reads as a half-time groove,
// used to be doubled.
TEST (RhythmMetreTest, simpleMetreGroovesWithoutTheLengthStayOutOfCompoundMetre)
{
    using SvAnalysisTest::DrumStyle;
    const struct
    {
        DrumStyle style;
        double bpm;
    } cases[] = {{DrumStyle::sixteenthTriplets, 79.0}, {DrumStyle::sixteenthTriplets, 92.0},
                 {DrumStyle::sixteenthTriplets, 136.0}, {DrumStyle::halfTime, 140.0},
                 {DrumStyle::breakbeat, 65.0},          {DrumStyle::breakbeat, 77.0}};
    SvAnalysis::RhythmAnalyser analyser;
    SvAnalysis::RhythmAnalyser::TempoOptions options;
    options.bars = false;
    for (const auto& c : cases)
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = c.bpm;
        spec.bars = 4;
        spec.name = "Loop";
        spec.seed = 11;
        const auto sound = SvAnalysisTest::renderDrumLoop (c.style, spec);
        analyser.setTempoOptions (options);
        ASSERT_TRUE (analyser.openAudioFile (sound->getInfo()).wasOk());
        ASSERT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
        const auto name = SvAnalysisTest::getStyleName (c.style) + " " + juce::String (c.bpm);
        EXPECT_TRUE (analyser.result.isLoop) << name;
        EXPECT_NEAR (analyser.result.bpm, c.bpm, 0.04 * c.bpm) << name;
    }
}

// A reverberant tail sets off dark onsets that hardly rise out of it; a run of them after the
// loop is dropped and the loop ends one step after its last onset. A short run, onsets of some
// strength or quiet bright ones (hats) are the loop's own.
TEST (RhythmMetreTest, aRunOfWeakOnsetsAfterTheLoopIsTheTails)
{
    const struct
    {
        int weakOnsets;
        float weakStrength, weakBrightness;
        size_t expectedOnsets;
        float expectedLength;
    } cases[] = {{4, 0.01f, 300.0f, 16, 4.0f}, {2, 0.01f, 300.0f, 18, 4.7f}, {4, 0.2f, 300.0f, 20, 5.4f},
                 {4, 0.01f, 5000.0f, 20, 5.4f}};
    SvAnalysis::RhythmAnalyser analyser;
    for (const auto& c : cases)
    {
        analyser.onsetTimes.clear();
        analyser.onsetStrengths.clear();
        analyser.onsetBrightness.clear();
        for (int i = 0; i < 16; ++i)
            analyser.onsetTimes.push_back (0.25f * (float) i), analyser.onsetStrengths.push_back (1.0f);
        analyser.onsetBrightness.assign (16, 3000.0f);
        for (int i = 0; i < c.weakOnsets; ++i)
        {
            analyser.onsetTimes.push_back (4.1f + 0.35f * (float) i);
            analyser.onsetStrengths.push_back (c.weakStrength);
            analyser.onsetBrightness.push_back (c.weakBrightness);
        }
        analyser.duration = 6.0f;
        analyser.measureTailTrimmedLength();
        EXPECT_EQ (analyser.onsetTimes.size(), c.expectedOnsets) << c.weakOnsets << " at " << c.weakStrength;
        EXPECT_EQ (analyser.onsetStrengths.size(), analyser.onsetTimes.size());
        EXPECT_NEAR (analyser.tailTrimmedLength, c.expectedLength, 1e-4) << c.weakOnsets << " at " << c.weakStrength;
    }
}

// Chords that swell in (a pad's slow attack, no bright transient) give the onset detector
// little to find: the rises in level it missed are added, so that four bars of them are a loop
// with an onset on every bar, while a pad one-shot swelling in stays a one-shot.
TEST (RhythmMetreTest, softChordAttacksAreOnsetsAndASwellingPadStaysAOneShot)
{
    SvAnalysis::RhythmAnalyser analyser;
    for (juce::int64 seed : {1, 2, 3})
    {
        SvAnalysisTest::StyleLoopSpec spec;
        spec.style = SvAnalysisTest::LoopStyle::sustainedChords;
        spec.bpm = 100.0;
        spec.bars = 4;
        spec.name = "Chords";
        spec.seed = seed;
        const auto sound = SvAnalysisTest::renderStyleLoop (spec);
        analyser.setSimpleConfig (0);
        ASSERT_TRUE (analyser.openAudioFile (sound->getInfo()).wasOk());
        ASSERT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
        for (int bar = 0; bar < 4; ++bar)
            EXPECT_TRUE (std::any_of (analyser.onsetTimes.begin(), analyser.onsetTimes.end(),
                                      [bar] (float t) { return std::abs (t - 2.4f * (float) bar) < 0.1f; }))
                << "seed " << seed << ", bar " << bar;
        EXPECT_TRUE (analyser.result.isLoop) << seed;
    }

    const auto pad = SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::pad, 4.0, 44100.0, 2, "Pad", 5);
    analyser.setSimpleConfig (0);
    ASSERT_TRUE (analyser.openAudioFile (pad->getInfo()).wasOk());
    ASSERT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
    EXPECT_LE (analyser.onsetTimes.size(), 1u);
    EXPECT_FALSE (analyser.result.isLoop);
}

// One hit far above the rest (everything starting at once, a crash on the one) must not leave
// every other hit weak: strong onsets are measured against the second strongest.
TEST (RhythmMetreTest, oneOutstandingHitDoesNotMakeTheOthersWeak)
{
    SvAnalysis::RhythmAnalyser analyser;
    for (int k = 0; k < 32; ++k)
    {
        analyser.onsetTimes.push_back (0.25f * (float) k);
        analyser.onsetStrengths.push_back (k % 2 == 0 ? 1.0f : 0.2f);
        analyser.onsetBrightness.push_back (100.0f);
    }
    analyser.duration = 8.0f;
    const SvAnalysis::RhythmAnalyser::GrooveInfo fit;
    // Sixteen beats at 120 with one strong onset each: the strong onsets per beat feature is 0.
    const auto plain = analyser.getMetreFeatures (120.0f, fit);
    analyser.onsetStrengths.front() = 6.0f;
    const auto withCrash = analyser.getMetreFeatures (120.0f, fit);
    EXPECT_NEAR (plain[12], 0.0f, 1.0e-4f);
    EXPECT_NEAR (withCrash[12], plain[12], 1.0e-4f);
    EXPECT_NEAR (withCrash[8], plain[8], 1.0e-4f);
}

// Sparse chords fit many tempi on a fine enough grid (sixteenth triplets): a "bpm" in the name at
// no simple ratio to the chords' own tempo must fit them on a grid no finer than that tempo does.
TEST (RhythmMetreTest, aNamedTempoSparseChordsFitOnlyOnAFinerGridIsLeftOut)
{
    using SvAnalysisTest::LoopStyle;
    const struct
    {
        LoopStyle style;
        double bpm;
        int bars;
        const char* name;
    } cases[] = {{LoopStyle::offbeatChords, 128.0, 1, "Loop_108bpm"}, {LoopStyle::offbeatChords, 128.0, 1, "Loop_151bpm"},
                 {LoopStyle::sustainedChords, 114.0, 4, "Loop_90bpm"}, {LoopStyle::sustainedChords, 96.0, 4, "Loop_113bpm"}};
    SvAnalysis::RhythmAnalyser analyser;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (analyseStyleLoop (analyser, c.style, c.bpm, c.bars, c.name, 3));
        EXPECT_TRUE (analyser.result.isLoop) << c.name;
        EXPECT_NEAR (analyser.result.bpm, c.bpm, 0.5) << c.name;
    }
}

// Chords over quiet drums: the chord changes, one in eight beats, are the only strong onsets. So
// sparse they are the bar's accents, not its beats: the strong-onset density counts no lower than
// one in four beats, whichever octave is read, and pulls no reading to its half tempo.
TEST (RhythmMetreTest, strongOnsetsSparserThanOneInFourBeatsTellNoOctave)
{
    SvAnalysis::RhythmAnalyser analyser;
    const float beat = 60.0f / 126.0f;
    for (int k = 0; k < 32; ++k) // eighths of four bars at 126 BPM, a chord every two bars
    {
        analyser.onsetTimes.push_back (0.5f * beat * (float) k);
        analyser.onsetStrengths.push_back (k % 16 == 0 ? 1.0f : 0.1f);
        analyser.onsetBrightness.push_back (k % 16 == 0 ? 300.0f : 4000.0f);
    }
    analyser.duration = 16.0f * beat;
    const SvAnalysis::RhythmAnalyser::GrooveInfo fit;
    const struct
    {
        float bpm, expected;
    } cases[] = {{126.0f, 4.0f}, {63.0f, 4.0f}, {31.5f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR (analyser.getMetreFeatures (c.bpm, fit)[12], c.expected, 1.0e-3f) << c.bpm;
}

// A number in the name is a hint the onsets must confirm: a take, a kit or a tempo at no simple
// ratio to what they fit leaves the tempo alone; one at a simple ratio settles the octave.
TEST (RhythmMetreTest, nameTempiTheOnsetsDoNotSupportAreLeftOut)
{
    const struct
    {
        const char* name;
        double expected;
    } cases[] = {{"Beat take 137", 120.0}, {"Kit 101 Beat", 120.0}, {"Beat_93bpm", 120.0},
                 {"Beat_152bpm", 120.0},   {"Beat_120bpm", 120.0},  {"Beat_60bpm", 60.0}};
    SvAnalysis::RhythmAnalyser analyser;
    for (const auto& c : cases)
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = 120.0;
        spec.bars = 4;
        spec.name = c.name;
        spec.seed = 5;
        const auto sound = SvAnalysisTest::renderDrumLoop (SvAnalysisTest::DrumStyle::backbeat, spec);
        analyser.setSimpleConfig (0);
        ASSERT_TRUE (analyser.openAudioFile (sound->getInfo()).wasOk());
        ASSERT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
        EXPECT_TRUE (analyser.result.isLoop) << c.name;
        EXPECT_NEAR (analyser.result.bpm, c.expected, 0.5) << c.name;
    }
}
