/*
 * Builds a TensorFlow graph file by writing the protobuf encoding directly, and can compute the
 * same dense network without TensorFlow. Message appends encoded fields to a string, Node uses it
 * for one graph node, and GraphDefWriter stores each node as finished bytes until serialise joins
 * them. The add methods return the node's name, which the caller passes on as an input of later
 * nodes; this is how DenseNetwork::toGraph chains its layers. The layout of the weights is shared
 * by toGraph and evaluate, so a change to one has to be made in the other.
 */
#include "GraphDefWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ModelWriter
{
namespace
{
// Protobuf wire types.
constexpr int varintType = 0;
// Used for strings, raw bytes and nested messages alike, which is why message can simply call
// bytes.
constexpr int lengthDelimitedType = 2;

// TensorFlow's DataType value for 32-bit floats.
constexpr std::uint64_t floatType = 1;

/** Appends protobuf fields to a byte string. */
class Message
{
public:
    Message& varint (int field, std::uint64_t value)
    {
        key (field, varintType);
        appendVarint (value);
        return *this;
    }

    // The length goes first and the bytes follow unchanged, so the value may contain zero bytes.
    Message& bytes (int field, const std::string& value)
    {
        key (field, lengthDelimitedType);
        appendVarint (value.size());
        out += value;
        return *this;
    }

    // Copies the nested message as it is now; fields added to it later do not show up here, so it
    // has to be complete first.
    Message& message (int field, const Message& value) { return bytes (field, value.out); }

    const std::string& str() const noexcept { return out; }

private:
    // The low three bits hold the wire type and the rest the field number: field 2 with a nested
    // message gives 2 * 8 + 2 = 18. Field numbers from 16 up need a second byte, which the varint
    // form provides.
    void key (int field, int wireType) { appendVarint ((std::uint64_t (field) << 3) | std::uint64_t (wireType)); }

    // Writes seven bits per byte, lowest first, with the top bit set while more follow. 300
    // becomes 0xac 0x02: its low seven bits are 44, plus 0x80, then 300 >> 7 = 2. Zero skips the
    // loop and still gives one byte.
    void appendVarint (std::uint64_t value)
    {
        while (value >= 0x80)
        {
            out += char ((value & 0x7f) | 0x80);
            value >>= 7;
        }
        out += char (value);
    }

    std::string out;
};

// TensorShapeProto: dim = 2 (Dim: size = 1).
Message shapeOf (const std::vector<std::int64_t>& shape)
{
    Message result;
    // A size of -1 turns into a 64-bit value with all bits set and takes ten bytes, the way
    // protobuf stores negative int64 values. An empty shape gives an empty message, which stands
    // for a scalar.
    for (auto size : shape)
        result.message (2, Message().varint (1, std::uint64_t (size)));
    return result;
}

// AttrValue fields: s = 2, b = 5, type = 6, shape = 7, tensor = 8.
Message typeAttr() { return Message().varint (6, floatType); }
// The value is written even when it is false, so the attribute does not end up as an empty message
// without a type.
Message boolAttr (bool value) { return Message().varint (5, value ? 1 : 0); }

/** NodeDef: name = 1, op = 2, input = 3, attr = 5 (map entries: key = 1, value = 2). */
class Node
{
public:
    Node (const std::string& name, const std::string& op) { node.bytes (1, name).bytes (2, op); }

    Node& input (const std::string& name)
    {
        node.bytes (3, name);
        return *this;
    }

    // Protobuf stores a map as a repeated field of key and value pairs, so each call adds one
    // complete entry. Using a key twice writes two entries, of which a reader keeps the last.
    Node& attr (const std::string& key, const Message& value)
    {
        node.message (5, Message().bytes (1, key).message (2, value));
        return *this;
    }

    const std::string& str() const noexcept { return node.str(); }

private:
    Message node;
};

// Copies the bit pattern and picks the bytes by shifting, so the order does not depend on the
// machine: 1.0f is 0x3f800000 and gives 00 00 80 3f.
std::string littleEndianFloats (const std::vector<float>& values)
{
    std::string bytes;
    bytes.reserve (values.size() * 4);
    for (auto value : values)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, 4);
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char ((bits >> shift) & 0xff);
    }
    return bytes;
}

// Null means that the layer has no activation, and toGraph then adds no node for it.
const char* opName (Activation activation)
{
    switch (activation)
    {
    case Activation::relu: return "Relu";
    case Activation::sigmoid: return "Sigmoid";
    case Activation::softmax: return "Softmax";
    case Activation::none: break;
    }
    return nullptr;
}
} // namespace

// The -1 leaves the number of rows open, so one graph accepts batches of any size with width
// values each.
std::string GraphDefWriter::addPlaceholder (const std::string& name, int width)
{
    nodes.push_back (Node (name, "Placeholder")
                         .attr ("dtype", typeAttr())
                         .attr ("shape", Message().message (7, shapeOf ({-1, width})))
                         .str());
    return name;
}

std::string GraphDefWriter::addConstant (const std::string& name, const std::vector<std::int64_t>& shape,
                                         const std::vector<float>& values)
{
    // Starting at 1 makes an empty shape ask for exactly one value; a shape of {2, 3} asks for 6.
    std::int64_t count = 1;
    for (auto size : shape)
        count *= size;
    // Checked before anything is stored, so a refused constant leaves the graph unchanged.
    if (count != std::int64_t (values.size()))
        throw std::invalid_argument ("addConstant: '" + name + "' has " + std::to_string (values.size()) +
                                     " values for a shape of " + std::to_string (count));

    // TensorProto: dtype = 1, tensor_shape = 2, tensor_content = 4.
    const auto tensor = Message().varint (1, floatType).message (2, shapeOf (shape)).bytes (4, littleEndianFloats (values));
    nodes.push_back (Node (name, "Const").attr ("dtype", typeAttr()).attr ("value", Message().message (8, tensor)).str());
    return name;
}

// Inputs are written in the order given and by name only, so the caller has to use the exact names
// returned by the earlier add calls.
std::string GraphDefWriter::addOperation (const std::string& name, const std::string& op,
                                          const std::vector<std::string>& inputs)
{
    // These operations can all be described by the attributes written below; another one may need
    // more, so adding a name here is not enough by itself.
    static const char* const known[] = {"MatMul", "Add", "BiasAdd", "Relu", "Softmax", "Sigmoid"};
    bool isKnown = false;
    for (auto* candidate : known)
        isKnown = isKnown || op == candidate;
    if (! isKnown)
        throw std::invalid_argument ("addOperation: '" + op + "' is not an operation this writer supports");

    Node node (name, op);
    for (const auto& input : inputs)
        node.input (input);
    node.attr ("T", typeAttr());
    if (op == "MatMul")
        node.attr ("transpose_a", boolAttr (false)).attr ("transpose_b", boolAttr (false));
    nodes.push_back (node.str());
    return name;
}

// The stored nodes are already encoded, so they go in as plain bytes of the repeated field 1, in
// the order they were added. The graph is not changed and can be extended and serialised again.
std::string GraphDefWriter::serialise() const
{
    Message graph;
    for (const auto& node : nodes)
        graph.bytes (1, node);
    // versions = 4 (VersionDef: producer = 1).
    graph.message (4, Message().varint (1, 27));
    return graph.str();
}

bool GraphDefWriter::writeToFile (const std::string& path) const
{
    const auto bytes = serialise();
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), std::streamsize (bytes.size()));
    // Closing flushes the buffer, so a write error such as a full disk may only appear here; the
    // state is therefore read afterwards. A failed open also ends in false. An existing file is
    // emptied on opening, so a failure does not bring the old content back.
    out.close();
    return ! out.fail();
}

//==============================================================================
GraphDefWriter DenseNetwork::toGraph() const
{
    GraphDefWriter graph;
    // Holds the name of the latest output; each step below consumes it and replaces it with its
    // own.
    auto previous = graph.addPlaceholder ("input", inputs);
    int index = 0;
    for (const auto& layer : layers)
    {
        const auto prefix = "dense_" + std::to_string (index++) + "/";
        // The first layer's nodes are dense_0/kernel, dense_0/MatMul and so on. The rows are the
        // layer's inputs and the columns its outputs, and addConstant throws if the number of
        // weights does not match.
        const auto kernel = graph.addConstant (prefix + "kernel", {layer.inputs, layer.outputs}, layer.weights);
        previous = graph.addOperation (prefix + "MatMul", "MatMul", {previous, kernel});
        const auto bias = graph.addConstant (prefix + "bias", {layer.outputs}, layer.biases);
        // Both forms add the bias to each output; the choice only affects the operation in the
        // graph, and evaluate treats them the same.
        previous = graph.addOperation (prefix + (layer.useBiasAdd ? "BiasAdd" : "Add"),
                                       layer.useBiasAdd ? "BiasAdd" : "Add", {previous, bias});
        if (auto* op = opName (layer.activation))
            previous = graph.addOperation (prefix + op, op, {previous});
    }
    return graph;
}

// Takes a single row of input, with at least as many values as the first layer has inputs, and
// each layer has to provide what the next one reads. Sizes are not checked here. Without layers
// the input comes back unchanged.
std::vector<float> DenseNetwork::evaluate (const std::vector<float>& input) const
{
    auto values = input;
    for (const auto& layer : layers)
    {
        std::vector<float> next (size_t (layer.outputs));
        for (int o = 0; o < layer.outputs; ++o)
        {
            float sum = layer.biases[size_t (o)];
            // Weights are stored row by row, one row per input: with 3 outputs, the weight from
            // input 1 to output 2 is at 1 * 3 + 2 = 5.
            for (int i = 0; i < layer.inputs; ++i)
                sum += values[size_t (i)] * layer.weights[size_t (i * layer.outputs + o)];
            next[size_t (o)] = sum;
        }
        switch (layer.activation)
        {
        case Activation::relu:
            // The comparison is false for NaN, so NaN becomes 0 here as well.
            for (auto& v : next)
                v = v > 0.0f ? v : 0.0f;
            break;
        case Activation::sigmoid:
            for (auto& v : next)
                v = 1.0f / (1.0f + std::exp (-v));
            break;
        case Activation::softmax:
        {
            // Subtracting the largest value keeps every exponent at or below 0, so exp cannot
            // overflow, and the common factor cancels in the division. Two values of 1000 become 1
            // and 1, then 0.5 each.
            float largest = next.empty() ? 0.0f : next[0];
            for (auto v : next)
                largest = std::max (largest, v);
            float total = 0.0f;
            for (auto& v : next)
                total += (v = std::exp (v - largest));
            // For finite values the largest one contributes exp(0) = 1, so the total is not zero.
            for (auto& v : next)
                v /= total;
            break;
        }
        case Activation::none: break;
        }
        values = std::move (next);
    }
    return values;
}

} // namespace ModelWriter
