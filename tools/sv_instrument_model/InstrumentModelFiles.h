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
};

/** Writes "model.pb", "model.meta.json" and "tags.xml" into the folder: the network through
    the GraphDef writer, its description (inputs of the template, scaler, normalised labels)
    and each label's instrument tag from the tag table. Fails when a label has no tag or a
    file cannot be written. */
juce::Result writeModelFiles (const juce::File& folder, const TrainedNetwork& trained, const InstrumentModelInputs& inputs,
                              const juce::StringPairArray& instrumentTags);
