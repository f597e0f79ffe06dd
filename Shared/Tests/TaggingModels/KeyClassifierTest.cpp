/*
 * Pins the contents of the key profiles and how twelve chroma values are scored against them. The
 * profile table is checked first, by order, sum and single weights, because the later tests expect
 * confidences that follow from those weights. Energy on one pitch class then gives known results,
 * and the last test covers too few values and silence.
 */
#include "KeyClassifier.h"

#include "TestModelFiles.h"

#include <numeric>

TEST (KeyClassifierTest, thirtyNineProfilesInOrderEachSummingToOne)
{
    KeyClassifier key;
    const auto labels = key.getLabels();
    ASSERT_EQ (labels.size(), 39);
    EXPECT_EQ (key.getNumOutputs(), 39);
    EXPECT_EQ (key.getNumInputs(), 12);
    EXPECT_EQ (key.getName(), "Key");
    EXPECT_EQ (labels.joinIntoString ("|"),
               "Chromatic|Wholetone|Wholetone|C|C#|D|D#|E|F|F#|G|G#|A|A#|B|"
               "C major|C# major|D major|D# major|E major|F major|F# major|G major|G# major|A major|A# major|B major|"
               "C minor|C# minor|D minor|D# minor|E minor|F minor|F# minor|G minor|G# minor|A minor|A# minor|B minor");
    EXPECT_EQ (key.getFeatureNames()[1], "Chroma Db");
    EXPECT_EQ (key.getFeatureNames().size(), 12);

    for (const auto& profile : key.getProfiles())
        EXPECT_NEAR (std::accumulate (profile.weights.begin(), profile.weights.end(), 0.0f), 1.0f, 1e-6) << profile.name;

    const auto& profiles = key.getProfiles();
    EXPECT_EQ (profiles[0].weights[5], 0.083333336f);
    EXPECT_FLOAT_EQ (profiles[1].weights[0], 1.0f / 6.0f);
    EXPECT_EQ (profiles[1].weights[1], 0.0f);
    EXPECT_FLOAT_EQ (profiles[2].weights[1], 1.0f / 6.0f);
    EXPECT_EQ (profiles[2].weights[0], 0.0f);
    // Profiles 0 to 2 are the chromatic and two wholetone ones and 3 to 14 the single notes, so
    // the majors start at 15 and D# major is 15 + 3 = 18.
    const auto& dSharpMajor = profiles[18];
    EXPECT_EQ (dSharpMajor.name, "D# major");
    for (size_t pitchClass : {3, 7, 10})
        EXPECT_NEAR (dSharpMajor.weights[pitchClass], 1.0f / 3.0f, 1e-6);
    EXPECT_EQ (dSharpMajor.weights[0], 0.0f);
}

TEST (KeyClassifierTest, energyOnOnePitchClass)
{
    KeyClassifier key;
    std::vector<float> values (12, 0.0f);
    // 2.5 rather than 1 shows that the level is divided out: C still scores 1.0 and a triad
    // holding C scores 1/3.
    values[0] = 2.5f;
    const auto unsorted = key.process (values, false);
    // Two profiles are both called Wholetone, so one overwrites the other here; that label is not
    // looked up below.
    std::map<juce::String, float> byName;
    for (const auto& result : unsorted)
        byName[result.label] = result.confidence;

    EXPECT_FLOAT_EQ (byName["C"], 1.0f);
    for (auto* triad : {"C major", "F major", "G# major", "C minor", "F minor", "A minor"})
        EXPECT_NEAR (byName[triad], 1.0f / 3.0f, 1e-6) << triad;
    EXPECT_NEAR (byName["Chromatic"], 1.0f / 12.0f, 1e-7);
    EXPECT_EQ (byName["D major"], 0.0f);
    for (auto* note : {"C#", "D", "B"})
        EXPECT_EQ (byName[note], 0.0f) << note;

    const auto sorted = key.process (values, true);
    EXPECT_EQ (sorted[0].label, "C");
}

TEST (KeyClassifierTest, tooFewOrSilentValues)
{
    KeyClassifier key;
    std::vector<float> eleven (11, 1.0f);
    EXPECT_FALSE (svtest::errorOf ([&] { key.process (eleven, true); }).empty());

    // With no energy there is no level to divide by, and a NaN would fail the equality check
    // below.
    std::vector<float> silent (12, 0.0f);
    const auto results = key.process (silent, true);
    ASSERT_EQ (results.size(), 39u);
    for (const auto& result : results)
        EXPECT_EQ (result.confidence, 0.0f) << result.label;
}
