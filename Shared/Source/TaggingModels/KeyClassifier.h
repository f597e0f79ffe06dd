#pragma once

#include "FeatureClassifier.h"
#include "KeyProfile.h"

/** Scores twelve pitch-class energies against 39 fixed profiles: chromatic, two whole-tone
    scales, the twelve single notes, the twelve major and the twelve minor triads. Complete
    when constructed; any number of threads may call process() at once. */
class KeyClassifier : public FeatureClassifier
{
public:
    KeyClassifier();

    juce::String getName() const override { return "Key"; }
    int getNumInputs() const override { return 12; }
    int getNumOutputs() const override { return (int) profiles.size(); }
    /** "Chroma C" to "Chroma B", in the profiles' pitch-class order. */
    juce::StringArray getFeatureNames() const override;
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return {}; }
    juce::StringArray getLabels() const override;

    /** Each profile's weights times the first twelve values divided by their sum; every
        confidence is 0 when they sum to 0. Throws std::runtime_error for fewer than twelve
        values. */
    std::vector<LabelledConfidence> process (std::vector<float>& values, bool sort) override;

    const std::vector<KeyProfile>& getProfiles() const noexcept { return profiles; }

private:
    std::vector<KeyProfile> profiles;
};
