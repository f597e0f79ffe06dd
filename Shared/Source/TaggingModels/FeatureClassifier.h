#pragma once

#include "BinnedFeature.h"
#include "LabelledConfidence.h"

#include <vector>

/** A tagging model: turns one file's feature values into labels with confidences. Every
    getter returns a copy. A model is used by one thread at a time; the analysis pool gives
    each analyser models of its own. */
class FeatureClassifier
{
public:
    virtual ~FeatureClassifier() = default;

    virtual juce::String getName() const = 0;
    /** The number of values process() expects. */
    virtual int getNumInputs() const = 0;
    virtual int getNumOutputs() const = 0;
    /** The plain input features, in input order. */
    virtual juce::StringArray getFeatureNames() const = 0;
    /** The binned input features, in input order. */
    virtual juce::Array<BinnedFeature> getBinnedFeatures() const = 0;
    virtual juce::StringArray getLabels() const = 0;

    /** Classifies the values, which it leaves unchanged; with sort the results run from the
        highest confidence down, otherwise in the model's output order. Throws on failure. */
    virtual std::vector<LabelledConfidence> process (std::vector<float>& features, bool sort) = 0;

protected:
    /** Throws std::runtime_error "Feature size (n) does not match input size (m)" unless the
        counts agree. */
    static void checkNumValues (size_t numValues, int numInputs);
};
