#pragma once

#include "GraphDefWriter.h"
#include "InstrumentModelInputs.h"

/** A trained instrument network as the training script hands it back: labels (normalised),
    the input scaler and the dense layers. */
struct TrainedNetwork
{
    juce::StringArray labels;
    std::vector<float> mean, scale;
    ModelWriter::DenseNetwork network;

    /** Reads the script's plain weights file; fails naming the first thing out of place. */
    juce::Result read (const juce::File& file);

    /** Leaves the label's output out of the network: a last linear layer passes every other
        output through. The softmax before it still gives the label its share, so the other
        outputs sum to one less that share. Nothing changes when there is no such label. */
    void dropOutput (const juce::String& label);
};

/** Writes "model.pb", "model.meta.json" and "tags.xml" into the folder: the network through
    the GraphDef writer, its description (inputs of the template, scaler, normalised labels)
    and each label's instrument tag from the tag table. Fails when a label has no tag or a
    file cannot be written. */
juce::Result writeModelFiles (const juce::File& folder, const TrainedNetwork& trained, const InstrumentModelInputs& inputs,
                              const juce::StringPairArray& instrumentTags);
