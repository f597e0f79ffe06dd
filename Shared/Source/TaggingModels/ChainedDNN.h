#pragma once

#include "DNN.h"

#include <map>
#include <memory>

/** A tree of networks: the root network's labels select sub-networks, found in folders named
    after them, whose confidences are scaled by the root's. The base of a concrete chain,
    which names itself. Complete when constructed; one thread at a time. */
class ChainedDNN : public FeatureClassifier
{
public:
    /** Builds a network from every file matching the wildcard below the root folder (or the
        folder of the root file), keyed by the name of its folder, rootKey for the root folder
        itself; of two files for one key the first listed wins. Throws the error of the first
        network that fails to build. */
    ChainedDNN (juce::StringRef root, juce::StringRef pattern);
    ~ChainedDNN() override;

    int getNumInputs() const override;
    /** The sum over the sub-networks. */
    int getNumOutputs() const override;
    juce::StringArray getFeatureNames() const override;
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return {}; }
    /** The labels of the sub-networks that root labels select, sorted ignoring case. */
    juce::StringArray getLabels() const override;

    std::vector<LabelledConfidence> process (std::vector<float>& features, bool sort) override;

    /** With chain false, the root's results, sorted. Otherwise each root result (L, c) with a
        sub-network under L contributes that network's results (M, d) as (M, c * d), in its
        output order. Throws the C string "Feature size does not match input size" for a
        wrong number of values; without a root network the result is empty. */
    std::vector<LabelledConfidence> process (std::vector<float>& features, bool sort, bool chain);

    static constexpr const char* rootKey = "__root__";

private:
    DNN* getRoot() const;

    std::map<juce::String, std::unique_ptr<DNN>> models;

    JUCE_DECLARE_NON_COPYABLE (ChainedDNN)
};
