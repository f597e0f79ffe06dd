#pragma once

#include "FeatureClassifier.h"
#include "PCA.h"
#include "StandardScaler.h"

/** Scores how close a file's standardised, optionally projected, feature values lie to a
    stored reference: confidence 1.2^-distance under the label "Similarity". Configured by its
    description, then by setReference(); until a reference is set it answers nothing. One
    thread at a time; setReference() must not run during process(). */
class Similarity : public FeatureClassifier
{
public:
    /** Reads the description (see readMetaFile) and takes the name. */
    Similarity (const juce::File& description, const juce::String& name);

    juce::String getName() const override { return name; }
    int getNumInputs() const override { return numInputs; }
    int getNumOutputs() const override { return 1; }
    juce::StringArray getFeatureNames() const override { return featureNames; }
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return binnedFeatures; }
    juce::StringArray getLabels() const override { return {"Similarity"}; }

    /** One result, or none without a reference. Throws std::runtime_error for a number of
        values other than getNumInputs(). */
    std::vector<LabelledConfidence> process (std::vector<float>& features, bool sort) override;

    /** "numInputs", "scaler", "pca" (at most 50 rows) and "features". Throws "meta file not
        found", or "malformed meta file" without features or for a scaler or projection made
        for another number of inputs. */
    void readMetaFile (const juce::File& file);

    /** Keeps the values, scaled and projected, as the reference; a list of another length
        than getNumInputs() is ignored. */
    void setReference (const std::vector<float>& values);

    static constexpr size_t maxProjectionRows = 50;

private:
    std::vector<float> toModelSpace (const std::vector<float>& values) const;

    int numInputs = 0;
    StandardScaler scaler;
    PCA pca;
    juce::StringArray featureNames;
    juce::Array<BinnedFeature> binnedFeatures;
    std::vector<float> reference;
    juce::String name;
};
