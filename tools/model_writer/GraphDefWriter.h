#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ModelWriter
{

/** Builds a TensorFlow frozen graph (a GraphDef in protobuf wire format) for the few nodes a
    small dense network needs: Placeholder, float Const tensors, MatMul, Add, BiasAdd, Relu,
    Softmax and Sigmoid. The protobuf encoding is written by hand, so no protobuf compiler or
    TensorFlow is needed to make test networks and the project's own models. Nodes are kept
    in the order they are added; each add returns the node's name for use as an input.
    A value type; one thread at a time. */
class GraphDefWriter
{
public:
    /** A float input of the given width and any batch size. */
    std::string addPlaceholder (const std::string& name, int width);

    /** A float tensor; values are stored row-major and must match the shape's product. */
    std::string addConstant (const std::string& name, const std::vector<std::int64_t>& shape,
                             const std::vector<float>& values);

    /** Any of MatMul, Add, BiasAdd, Relu, Softmax, Sigmoid over float inputs. */
    std::string addOperation (const std::string& name, const std::string& op, const std::vector<std::string>& inputs);

    /** The GraphDef's bytes. */
    std::string serialise() const;

    /** Writes serialise() to the file; false when it cannot be written completely. */
    bool writeToFile (const std::string& path) const;

private:
    std::vector<std::string> nodes; // each an encoded NodeDef
};

enum class Activation
{
    none,
    relu,
    sigmoid,
    softmax
};

/** One fully connected layer: weights[i * outputs + o] joins input i to output o. */
struct DenseLayer
{
    int inputs = 0;
    int outputs = 0;
    std::vector<float> weights;
    std::vector<float> biases;
    Activation activation = Activation::none;
    /** BiasAdd when true, Add when false: both forms occur in exported networks. */
    bool useBiasAdd = true;
};

/** A stack of dense layers over one input row. */
struct DenseNetwork
{
    int inputs = 0;
    std::vector<DenseLayer> layers;

    /** The graph of the network: input "input", the last layer's node is the output. */
    GraphDefWriter toGraph() const;

    /** The network's output for one input row, in 32-bit floats, computed directly. */
    std::vector<float> evaluate (const std::vector<float>& input) const;
};

} // namespace ModelWriter
