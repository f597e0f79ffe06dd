#pragma once

#include "FeatureClassifier.h"
#include "StandardScaler.h"

#include <memory>

/** A trained network in TensorFlow's frozen-graph form, run by OpenCV's dnn module, with its
    description "<network name>.meta.json" (inputs, scaling, features, labels). Complete when
    the constructor returns and unchanged afterwards. The forward pass is not re-entrant:
    one thread at a time per object; any number of objects on their own threads. */
class DNN : public FeatureClassifier
{
public:
    /** Loads the network and its description; throws std::runtime_error ("model file not
        found", "meta file not found", "malformed meta file", ...) or OpenCV's own exception. */
    explicit DNN (const juce::File& networkFile);
    ~DNN() override;

    juce::String getName() const override { return name; }
    int getNumInputs() const override { return numInputs; }
    int getNumOutputs() const override { return numOutputs; }
    juce::StringArray getFeatureNames() const override { return featureNames; }
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return binnedFeatures; }
    juce::StringArray getLabels() const override { return labels; }

    std::vector<LabelledConfidence> process (std::vector<float>& features, bool sort) override;

    /** The description file of a network file: its extension replaced by ".meta.json". */
    static juce::File getMetaFileFor (const juce::File& networkFile);

private:
    void readFromTensorFlow (const juce::File& file);
    void readMetaFile (const juce::File& file);

    struct Network;
    std::unique_ptr<Network> net;
    int numInputs = 0;
    int numOutputs = 0;
    StandardScaler scaler;
    juce::StringArray featureNames;
    juce::Array<BinnedFeature> binnedFeatures;
    juce::StringArray labels;
    juce::String name;

    JUCE_DECLARE_NON_COPYABLE (DNN)
};
