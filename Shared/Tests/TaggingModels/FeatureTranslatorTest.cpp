/*
 * Checks how FeatureTranslator turns a model's feature names into a list of feature ids, and a map
 * of feature values into the model's input vector. A stand-alone model that only reports names and
 * bins supplies the description, and populate() works out the layout before anything is read from
 * the translator. Binned features come first as one-hot blocks, followed by the plain ones.
 */
#include "FeatureTranslator.h"

#include "FeatureClassifier.h"
#include "TestModelFiles.h"

using SvAnalysis::FeatureType;
using SvAnalysis::featureId;

namespace
{
/** A model that only describes its inputs. */
struct DescribedModel final : FeatureClassifier
{
    juce::StringArray features;
    juce::Array<BinnedFeature> binned;

    juce::String getName() const override { return "described"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 0; }
    juce::StringArray getFeatureNames() const override { return features; }
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return binned; }
    juce::StringArray getLabels() const override { return {}; }
    std::vector<LabelledConfidence> process (std::vector<float>&, bool) override { return {}; }
};

// splits is JSON text with its brackets, so the result parses as a pair such as ["Attack time",
// [5, 1, 20]].
BinnedFeature binnedOn (const char* name, const char* splits)
{
    return BinnedFeature (juce::JSON::parse ("[\"" + juce::String (name) + "\", " + splits + "]"));
}

SvAnalysis::FeatureMap everyFeature()
{
    SvAnalysis::FeatureMap features;
    // Each value equals its id, so an output value tells which feature it was read from.
    for (int id = 0; id < 225; ++id)
        features[featureId (id)] = (double) id;
    return features;
}
} // namespace

TEST (FeatureTranslatorTest, groupNamesInAnyCaseExpandToTheirRuns)
{
    // First and last id are both included: MFCCs run from 107 to 119, which makes 119 - 107 + 1 =
    // 13 inputs.
    const std::tuple<const char*, int, int> groups[] = {
        {"Energy bands", 89, 94},        {"energy BANDS stddev", 95, 100}, {"Energy bands periodicity", 101, 106},
        {"mfccs", 107, 119},             {"MFCCs stddev", 120, 132},       {"MFCCs periodicity", 133, 145},
        {"MFCCs RMS delta", 146, 158},   {"CHROMA", 159, 170},             {"Chroma stddev", 171, 182},
        {"chroma periodicity", 183, 194},
    };
    for (const auto& [name, first, last] : groups)
    {
        DescribedModel model;
        model.features = {name};
        FeatureTranslator translator (&model);
        translator.populate();
        ASSERT_EQ (translator.getExpectedInputs(), last - first + 1) << name;
        EXPECT_EQ (translator.getFeatureIds().front(), featureId (first)) << name;
        EXPECT_EQ (translator.getFeatureIds().back(), featureId (last)) << name;
    }
}

TEST (FeatureTranslatorTest, binnedBlocksComeFirstWithOneHotOnUnsortedSplits)
{
    DescribedModel model;
    model.features = {"Duration", "Not a feature", "Peak level"};
    model.binned = {binnedOn ("Attack time", "[5, 1, 20]"), binnedOn ("Decay time", "[3]")};
    FeatureTranslator translator (&model);
    translator.populate();
    // A block has one entry more than its splits: 4 for attack, 2 for decay. Duration and Peak
    // level add 2, and the unknown name adds none, which gives 8.
    EXPECT_EQ (translator.getExpectedInputs(), 4 + 2 + 2);

    struct Row
    {
        double attack, decay;
        std::vector<float> blocks;
    };
    // The first four entries are the attack block and the last two the decay block. The 1 stands
    // at the first split that the value is below, in the order given.
    const Row rows[] = {
        {0.5, 2.0, {1, 0, 0, 0, 1, 0}},   // below the first split
        {5.0, 3.0, {0, 0, 1, 0, 0, 1}},   // equal to a split is not below it; 5 < 20 is the first
        {3.0, 3.5, {1, 0, 0, 0, 0, 1}},   // unsorted: 3 < 5 is found before 1
        {25.0, 99.0, {0, 0, 0, 1, 0, 1}}, // above every split: the last entry
    };
    for (const auto& row : rows)
    {
        auto features = everyFeature();
        features[FeatureType::attackTime] = row.attack;
        features[FeatureType::decayTime] = row.decay;
        // The old content must be replaced; if values were appended, 42 would remain in front.
        std::vector<float> values{42.0f};
        translator.getModelFeatures (features, values);
        auto expected = row.blocks;
        expected.push_back (6.0f);  // Duration
        expected.push_back (21.0f); // Peak level; the unknown name contributed nothing
        EXPECT_EQ (values, expected) << row.attack << " " << row.decay;
    }
}

TEST (FeatureTranslatorTest, aMissingFeatureIsNamed)
{
    DescribedModel model;
    model.features = {"Duration", "Peak level"};
    FeatureTranslator translator (&model);
    translator.populate();
    auto features = everyFeature();
    // The id is still in the translator's list, so the gap is noticed only when the values are
    // fetched.
    features.erase (FeatureType::peakLevel);
    std::vector<float> values;
    EXPECT_EQ (svtest::errorOf ([&] { translator.getModelFeatures (features, values); }), "missing feature Peak level");

    // Without a model, populate() leaves an empty layout and does not fail.
    FeatureTranslator empty;
    empty.populate();
    EXPECT_EQ (empty.getExpectedInputs(), 0);
}
