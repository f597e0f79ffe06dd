#pragma once

#include "BinnedFeature.h"

class FeatureClassifier;

/** Builds a model's input list from a file's feature map: first a one-hot block for each
    binned feature, then the plain features, where a group name ("MFCCs", "Chroma stddev",
    ... in any letter case) stands for its run of feature ids. A name that is neither a group
    nor a feature contributes nothing, so the model then refuses the list for its length.
    Rebuilt by populate(); getModelFeatures() may be called from any thread. */
class FeatureTranslator
{
public:
    explicit FeatureTranslator (const FeatureClassifier* model = nullptr);

    /** Rebuilds the ids and blocks from the model; empty without a model. */
    void populate();

    /** Fills values (cleared first); throws std::runtime_error "missing feature <name>" when
        the map lacks an input's feature. */
    void getModelFeatures (const SvAnalysis::FeatureMap& features, std::vector<float>& values) const;

    void setModel (const FeatureClassifier* newModel) noexcept { model = newModel; }
    int getExpectedInputs() const noexcept { return expectedInputs; }
    const std::vector<SvAnalysis::FeatureType>& getFeatureIds() const noexcept { return featureIds; }

private:
    const FeatureClassifier* model = nullptr;
    std::vector<SvAnalysis::FeatureType> featureIds;
    juce::Array<BinnedFeature> binnedFeatures;
    int expectedInputs = 0;
};
