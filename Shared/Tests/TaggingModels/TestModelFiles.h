#pragma once

#include "GraphDefWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace svtest
{
/** A network of one dense layer whose outputs are the biases whatever the input. */
inline ModelWriter::DenseNetwork fixedOutputNetwork (int inputs, std::vector<float> outputs)
{
    ModelWriter::DenseLayer layer;
    layer.inputs = inputs;
    layer.outputs = (int) outputs.size();
    layer.weights.assign ((size_t) (inputs * layer.outputs), 0.0f);
    layer.biases = std::move (outputs);
    return {inputs, {layer}};
}

/** A two-layer network (ReLU hidden layer, then the output activation) with weights that
    differ per connection, so that a wrong order or a missing scale shows in the outputs. */
inline ModelWriter::DenseNetwork denseNetwork (int inputs, int hidden, int outputs,
                                               ModelWriter::Activation last = ModelWriter::Activation::softmax)
{
    auto layer = [] (int in, int out, ModelWriter::Activation activation, float seed)
    {
        ModelWriter::DenseLayer dense;
        dense.inputs = in;
        dense.outputs = out;
        for (int i = 0; i < in * out; ++i)
            dense.weights.push_back (0.5f * std::sin (seed + 0.7f * (float) i));
        for (int o = 0; o < out; ++o)
            dense.biases.push_back (0.1f * std::cos (seed + (float) o));
        dense.activation = activation;
        return dense;
    };
    return {inputs, {layer (inputs, hidden, ModelWriter::Activation::relu, 1.0f), layer (hidden, outputs, last, 2.0f)}};
}

/** Writes the network as <folder>/<name> and its description beside it; returns the network file. */
inline juce::File writeModel (const juce::File& folder, const juce::String& name,
                              const ModelWriter::DenseNetwork& network, const juce::String& description)
{
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    EXPECT_TRUE (network.toGraph().writeToFile (file.getFullPathName().toStdString()));
    EXPECT_TRUE (file.withFileExtension ("meta.json").replaceWithText (description));
    return file;
}

/** The texts as a JSON array. */
inline juce::String jsonTexts (const juce::StringArray& texts)
{
    juce::Array<juce::var> values;
    for (const auto& text : texts)
        values.add (text);
    return juce::JSON::toString (values, true);
}

/** A description of plain features and labels. */
inline juce::String describe (int numInputs, int numOutputs, const juce::StringArray& features,
                              const juce::StringArray& labels, const juce::String& extra = {})
{
    return "{\"numInputs\": " + juce::String (numInputs) + ", \"numOutputs\": " + juce::String (numOutputs) +
           ", \"features\": " + jsonTexts (features) + ", \"labels\": " + jsonTexts (labels) + extra + "}";
}

/** The message of what the function throws; empty when it returns. */
template <typename Function>
std::string errorOf (Function&& function)
{
    try
    {
        function();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace svtest
