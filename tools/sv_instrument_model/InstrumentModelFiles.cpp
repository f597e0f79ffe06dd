/*
 * Turns a trained network's plain text weights into the files of a model folder.
 * TrainedNetwork::read parses labels, input scaler and dense layers and checks that the sizes
 * chain from the scaler to the labels. dropOutput can then append a layer that leaves one label
 * out, and writeModelFiles checks the result against the input template and the tag table before
 * it writes. Labels belong to the network's outputs by position alone, so a change to one side has
 * to be made to the other.
 */
#include "InstrumentModelFiles.h"

#include "InstrumentTagChoice.h"

namespace
{
std::vector<float> readNumbers (const juce::String& text)
{
    std::vector<float> values;
    // Extra spaces give empty tokens, and an empty token would read as 0 and shift the values
    // after it: "1.5", two spaces and "2" must give two numbers, not three. Empty text gives no
    // values.
    for (const auto& token : juce::StringArray::fromTokens (text, " ", ""))
        if (token.isNotEmpty())
            values.push_back (token.getFloatValue());
    return values;
}

juce::var toVar (const std::vector<float>& values)
{
    juce::Array<juce::var> array;
    for (auto value : values)
        array.add ((double) value);
    return array;
}

juce::Result writeText (const juce::File& file, const juce::String& text)
{
    // The two false flags choose UTF-8 without a byte order mark; the line ends are "\n" on every
    // platform.
    return file.replaceWithText (text, false, false, "\n") ? juce::Result::ok()
                                                          : juce::Result::fail ("cannot write " + file.getFullPathName());
}
} // namespace

// Members are filled while the file is parsed, so after a failure they hold a partial network that
// must not be used.
juce::Result TrainedNetwork::read (const juce::File& file)
{
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    auto fail = [&file] (const juce::String& what) { return juce::Result::fail (file.getFullPathName() + ": " + what); };
    // Six lines are the least that can hold a network: labels, mean, scale and one layer of three
    // lines.
    if (lines.size() < 6 || ! lines[0].startsWith ("labels\t"))
        return fail ("not a weights file");
    labels = juce::StringArray::fromTokens (lines[0].fromFirstOccurrenceOf ("\t", false, false), "\t", "");
    // A line without its keyword gives empty text and so no numbers, which the length check below
    // turns into a failure.
    mean = readNumbers (lines[1].fromFirstOccurrenceOf ("mean ", false, false));
    scale = readNumbers (lines[2].fromFirstOccurrenceOf ("scale ", false, false));
    // Layers are appended below, so a second read into the same object has to start from an empty
    // network.
    network = {};
    network.inputs = (int) mean.size();
    if (mean.empty() || mean.size() != scale.size())
        return fail ("scaler lengths differ");

    // The number of values leaving the layer before. With 40 scaler entries and layers of 40 to 16
    // and 16 to 5, it goes 40, 16, 5, and the file must then name 5 labels.
    int width = network.inputs;
    // Each layer takes three lines; the bound keeps the weights and biases lines in range. Reading
    // stops at the first line that is not a layer heading.
    for (int i = 3; i + 2 < lines.size() + 0 && lines[i].startsWith ("layer "); i += 3)
    {
        const auto header = juce::StringArray::fromTokens (lines[i], " ", "");
        ModelWriter::DenseLayer layer;
        layer.inputs = header[1].getIntValue();
        layer.outputs = header[2].getIntValue();
        // Any other word, or none, is taken as relu.
        layer.activation = header[3] == "softmax"  ? ModelWriter::Activation::softmax
                           : header[3] == "linear" ? ModelWriter::Activation::none
                                                   : ModelWriter::Activation::relu;
        layer.weights = readNumbers (lines[i + 1].fromFirstOccurrenceOf ("weights ", false, false));
        layer.biases = readNumbers (lines[i + 2].fromFirstOccurrenceOf ("biases ", false, false));
        // A heading with missing numbers reads them as 0 and is refused here too.
        if (layer.inputs != width || layer.outputs <= 0 ||
            layer.weights.size() != (size_t) layer.inputs * (size_t) layer.outputs ||
            layer.biases.size() != (size_t) layer.outputs)
            return fail ("layer " + juce::String (network.layers.size() + 1) + " does not fit");
        width = layer.outputs;
        network.layers.push_back (std::move (layer));
    }
    if (network.layers.empty() || width != labels.size())
        return fail ("the output layer does not match the labels");
    return juce::Result::ok();
}

void TrainedNetwork::dropOutput (const juce::String& label)
{
    const int dropped = labels.indexOf (label);
    if (dropped < 0 || network.layers.empty())
        return;
    ModelWriter::DenseLayer pass;
    pass.inputs = labels.size();
    pass.outputs = labels.size() - 1;
    pass.weights.assign ((size_t) pass.inputs * (size_t) pass.outputs, 0.0f);
    pass.biases.assign ((size_t) pass.outputs, 0.0f);
    // Weights are stored input by input, and o advances only past kept outputs. Dropping index 1
    // of 3 labels gives a 3 by 2 matrix with ones at 0 * 2 + 0 = 0 and 2 * 2 + 1 = 5, so input 1
    // reaches no output.
    for (int i = 0, o = 0; i < pass.inputs; ++i)
        if (i != dropped)
            pass.weights[(size_t) i * (size_t) pass.outputs + (size_t) o++] = 1.0f;
    network.layers.push_back (std::move (pass));
    // Comes last, as the sizes above count the dropped label; afterwards labels and outputs are
    // again equal in number.
    labels.remove (dropped);
}

juce::Result writeModelFiles (const juce::File& folder, const TrainedNetwork& trained, const InstrumentModelInputs& inputs,
                              const juce::StringPairArray& instrumentTags)
{
    if (trained.network.inputs != inputs.getNumInputs())
        return juce::Result::fail ("the network has " + juce::String (trained.network.inputs) + " inputs, the template " +
                                   juce::String (inputs.getNumInputs()));

    // The tags are built in memory first, so a label without a tag fails before the folder is
    // created or changed.
    auto tags = std::make_unique<juce::XmlElement> ("tags");
    for (const auto& label : trained.labels)
    {
        juce::String uuid, name;
        // The search runs on after a match: if several keys normalise to the same label, the last
        // one gives name and uuid.
        for (const auto& key : instrumentTags.getAllKeys())
            if (InstrumentTagChoice::normalise (key) == label)
            {
                name = key;
                uuid = instrumentTags[key];
            }
        if (uuid.isEmpty())
            return juce::Result::fail ("label " + label + " has no instrument tag in the tag table");
        auto* tag = tags->createNewChildElement ("tag");
        tag->setAttribute ("uuid", uuid);
        tag->setAttribute ("name", name);
    }

    if (! folder.createDirectory())
        return juce::Result::fail ("cannot create " + folder.getFullPathName());

    auto* meta = new juce::DynamicObject();
    meta->setProperty ("numInputs", trained.network.inputs);
    meta->setProperty ("numOutputs", trained.labels.size());
    auto* scaler = new juce::DynamicObject();
    scaler->setProperty ("mean", toVar (trained.mean));
    scaler->setProperty ("scale", toVar (trained.scale));
    meta->setProperty ("scaler", juce::var (scaler));
    meta->setProperty ("features", inputs.getDescription()["features"]);
    meta->setProperty ("binnedFeatures", inputs.getDescription()["binnedFeatures"]);
    juce::Array<juce::var> labels;
    for (const auto& label : trained.labels)
        labels.add (label);
    meta->setProperty ("labels", labels);

    // The three files are written one after another; a failure returns at once and leaves those
    // already written in place.
    if (! trained.network.toGraph().writeToFile (folder.getChildFile ("model.pb").getFullPathName().toStdString()))
        return juce::Result::fail ("cannot write " + folder.getChildFile ("model.pb").getFullPathName());
    if (auto r = writeText (folder.getChildFile ("model.meta.json"), juce::JSON::toString (juce::var (meta))); r.failed())
        return r;
    juce::XmlElement::TextFormat format;
    // Wide enough to keep a tag's attributes on one line.
    format.lineWrapLength = 1000;
    return writeText (folder.getChildFile ("tags.xml"), tags->toString (format));
}
