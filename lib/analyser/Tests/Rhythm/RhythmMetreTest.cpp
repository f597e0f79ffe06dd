#include "Rhythm/RhythmAnalyser.h"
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

TEST (RhythmMetreTest, fasterLevelPreferenceWeighsTheStrengthsAgainstTheTempoPrior)
{
    SvAnalysis::RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);

    // Equally strong positions favour the faster level, empty alternate ones the slower.
    placeOnsets (analyser, 16, 1.0f, 1.0f);
    EXPECT_GT (analyser.fasterLevelPreference (120.0f), 0.0f);
    placeOnsets (analyser, 16, 1.0f, 0.0f);
    EXPECT_LT (analyser.fasterLevelPreference (120.0f), 0.0f);

    // Evidence at its neutral point leaves the prior: for a tempo and its double equally far (in
    // octaves) from the centre the preference is zero; around the centre the faster level
    // moving away from it loses.
    const float balanced = 120.0f / std::sqrt (2.0f);
    placeOnsets (analyser, 16, 1.0f, 0.3f, 30.0f / balanced);
    EXPECT_NEAR (analyser.fasterLevelPreference (balanced), 0.0f, 1e-3);
    placeOnsets (analyser, 16, 1.0f, 0.3f);
    EXPECT_LT (analyser.fasterLevelPreference (120.0f), 0.0f);

    // No evidence, no preference.
    placeOnsets (analyser, 4, 1.0f, 1.0f);
    EXPECT_EQ (analyser.fasterLevelPreference (120.0f), 0.0f);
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
