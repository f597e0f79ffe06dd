#pragma once

#include "FeatureClassifier.h"
#include "FeatureTranslator.h"
#include "OneShotCollection.h"

#include <vector>

/** The instrument model's inputs as its description template names them ("features" and
    "binnedFeatures"), held in the order a loaded DNN holds them, so that the feature
    translator built over it gives training exactly the input order classification uses.
    Classifies nothing. Read-only after load(); any thread. */
class InstrumentModelInputs : public FeatureClassifier
{
public:
    /** Reads the template; fails for a file that is not a JSON object, a binned-feature
        definition that does not build, or a name that is neither a feature nor a group. */
    juce::Result load (const juce::File& file);

    juce::String getName() const override { return "instrument model inputs"; }
    int getNumInputs() const override { return translator.getExpectedInputs(); }
    int getNumOutputs() const override { return 0; }
    juce::StringArray getFeatureNames() const override { return featureNames; }
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return binnedFeatures; }
    juce::StringArray getLabels() const override { return {}; }
    std::vector<LabelledConfidence> process (std::vector<float>&, bool) override;

    const FeatureTranslator& getTranslator() const noexcept { return translator; }
    /** The template's "features" and "binnedFeatures" as written into the model description. */
    const juce::var& getDescription() const noexcept { return description; }

private:
    juce::var description;
    juce::StringArray featureNames;
    juce::Array<BinnedFeature> binnedFeatures;
    FeatureTranslator translator{this};
};

/** One extracted one-shot: its model inputs, or why it was skipped. */
struct ExtractedOneShot
{
    std::vector<float> values;
    juce::String error;
};

/** Decodes every one-shot as the analysis pool does and computes its model inputs with the
    feature extractor and the translator, on the given number of threads (each with its own
    decoder and extractor). Results are in the order of the shots. */
std::vector<ExtractedOneShot> extractInputs (const std::vector<OneShot>& shots, const InstrumentModelInputs& inputs,
                                             int threads);

/** The model inputs of one decoded file's feature map; fails with the translator's message. */
juce::Result translateFeatures (const InstrumentModelInputs& inputs, const SvAnalysis::FeatureMap& features,
                                std::vector<float>& values);
