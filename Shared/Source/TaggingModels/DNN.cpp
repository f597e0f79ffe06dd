#include "DNN.h"

#include "ModelDescription.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <mutex>
#include <stdexcept>

struct DNN::Network
{
    cv::dnn::Net net;
};

namespace
{
// The analysis pool already runs one analyser per core, so OpenCV's own worker threads would
// only compete with them: the forward pass runs on the calling thread. Set once, before the
// first network is built.
void useCallingThreadForForwardPasses()
{
    static std::once_flag once;
    std::call_once (once, [] { cv::setNumThreads (1); });
}

// OpenCV's network reader fills shared tables of its own without a lock, so two threads loading
// at once can corrupt them (seen as a double free when the process exits). Loading is rare and
// short next to the forward passes, which run freely on each thread's own network.
std::mutex& networkLoadLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

DNN::DNN (const juce::File& networkFile) : net (std::make_unique<Network>())
{
    useCallingThreadForForwardPasses();
    readFromTensorFlow (networkFile);
    readMetaFile (getMetaFileFor (networkFile));
}

DNN::~DNN() = default;

juce::File DNN::getMetaFileFor (const juce::File& networkFile)
{
    return networkFile.withFileExtension ("meta.json");
}

void DNN::readFromTensorFlow (const juce::File& file)
{
    if (! file.existsAsFile())
        throw std::runtime_error ("model file not found");
    {
        const std::lock_guard<std::mutex> loading (networkLoadLock());
        net->net = cv::dnn::readNetFromTensorflow (file.getFullPathName().toStdString(), std::string());
    }
    if (net->net.empty())
        throw std::runtime_error ("Failed to load DNN. OpenCV returned an empty network for " +
                                  file.getFullPathName().toStdString());
}

void DNN::readMetaFile (const juce::File& file)
{
    const auto description = ModelDescription::read (file);
    numInputs = ModelDescription::readInt (description, "numInputs");
    numOutputs = ModelDescription::readInt (description, "numOutputs");
    scaler = ModelDescription::readScaler (description, numInputs);

    featureNames = ModelDescription::readTexts (description["features"]);
    featureNames.sort (true);

    binnedFeatures.clear();
    if (const auto* definitions = description["binnedFeatures"].getArray())
        for (const auto& definition : *definitions)
            binnedFeatures.add (BinnedFeature (definition));
    BinnedFeatureSort order;
    binnedFeatures.sort (order, true);

    labels = ModelDescription::readTexts (description["labels"]);

    if (binnedFeatures.isEmpty() && featureNames.isEmpty())
        ModelDescription::failMalformed();
    if (labels.size() == numOutputs)
    {
        if (numOutputs == 0)
            return;
    }
    else if (! (labels.size() == 2 && numOutputs == 1)) // a two-class network has one output
    {
        ModelDescription::failMalformed();
    }
    name = labels.joinIntoString ("/ ");
}

std::vector<LabelledConfidence> DNN::process (std::vector<float>& features, bool sort)
{
    checkNumValues (features.size(), getNumInputs());
    auto scaled = scaler.transform (features);

    const cv::Mat input (1, (int) scaled.size(), CV_32F, scaled.data());
    net->net.setInput (input, cv::String(), 1.0, cv::Scalar());
    cv::Mat output = net->net.forward();
    if (! output.isContinuous())
        output = output.clone();

    std::vector<LabelledConfidence> results;
    results.reserve (output.total());
    const auto* values = output.ptr<float>();
    for (size_t i = 0; i < output.total(); ++i)
        results.push_back ({i < (size_t) labels.size() ? labels[(int) i] : juce::String(), values[i]});
    if (sort)
        sortByConfidence (results);
    return results;
}
