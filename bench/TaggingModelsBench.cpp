// The instrument model family: DNN::process of a network of 120 inputs, 64 hidden units and
// 12 outputs (µs per call) with OpenCV single-threaded, as the core runs it, and with OpenCV's
// default threads; the instrument classifier tagger's analyse on a file whose features are
// already in the record; and the resident memory of one loaded model and of one model per
// analyser on all cores.
#include "DNN.h"
#include "Databases/Items/CloudItem.h"
#include "GraphDefWriter.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "ResidentMemory.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/Analysis/AIDeepTagger.h"
#include "Features/FeatureExtractor.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <thread>

namespace
{
juce::File benchHome;
// OpenCV's own choice, read before the first model sets the forward pass to one thread.
const int openCvDefaultThreads = cv::getNumThreads();

const juce::StringArray labels{"KICK", "SNARE", "HAT", "CLAP", "TOM", "CYMBAL",
                               "BASS", "SYNTH", "PIANO", "GUITAR", "VOCAL", "FX"};

// 106 inputs from the groups, 4 from the binned duration and 10 plain ones: 120.
const char* const features = R"json(["Energy bands", "Energy bands stddev", "Energy bands periodicity", "MFCCs",
    "MFCCs stddev", "MFCCs periodicity", "MFCCs RMS delta", "Chroma", "Chroma stddev", "Chroma periodicity",
    "Attack time", "Decay time", "Temporal centroid (abs)", "Temporal centroid (norm)", "Log duration",
    "Log duration (ex silence)", "Log start time", "Log end time", "Log attack time", "Log decay time"])json";

struct SilentLogger final : SvLogger
{
    void debug (const juce::String&) override {}
    void warn (const juce::String&) override {}
    void error (const juce::String&) override {}
    void log (const SvError&) override {}
};

/** model.pb (120 -> 64 ReLU -> 12 softmax), its description and tags.xml in the home. */
juce::File writeModel()
{
    const auto folder = benchHome.getChildFile ("model");
    const auto file = folder.getChildFile ("model.pb");
    if (file.existsAsFile())
        return file;
    folder.createDirectory();
    auto layer = [] (int in, int out, ModelWriter::Activation activation)
    {
        ModelWriter::DenseLayer dense{in, out, {}, {}, activation, true};
        for (int i = 0; i < in * out; ++i)
            dense.weights.push_back (0.1f * std::sin (0.37f * (float) i));
        dense.biases.assign ((size_t) out, 0.01f);
        return dense;
    };
    const ModelWriter::DenseNetwork network{120, {layer (120, 64, ModelWriter::Activation::relu),
                                                  layer (64, 12, ModelWriter::Activation::softmax)}};
    network.toGraph().writeToFile (file.getFullPathName().toStdString());

    juce::Array<juce::var> labelValues;
    for (const auto& label : labels)
        labelValues.add (label);
    file.withFileExtension ("meta.json")
        .replaceWithText (R"({"numInputs": 120, "numOutputs": 12, "binnedFeatures": [["Duration", [0.5, 2, 8]]],
            "features": )" + juce::String (features) + ", \"labels\": " + juce::JSON::toString (labelValues, true) + "}");
    return file;
}

void BM_DnnProcess (benchmark::State& state)
{
    DNN model (writeModel());
    const bool singleThreaded = state.range (0) == 1;
    cv::setNumThreads (singleThreaded ? 1 : openCvDefaultThreads);
    std::vector<float> values (120);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 0.01f * (float) i;
    for (auto _ : state)
        benchmark::DoNotOptimize (model.process (values, true));
    cv::setNumThreads (1);
    state.counters["opencv_threads"] = singleThreaded ? 1 : openCvDefaultThreads;
}
BENCHMARK (BM_DnnProcess)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

void BM_TaggerAnalyseWithFeaturesInTheRecord (benchmark::State& state)
{
    const auto model = writeModel();
    const auto tagsFile = model.getSiblingFile ("tags.xml");
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    tags.addTagToMemoryCache ({CommonTag::instrumentsTag, CommonTag::rootTagId, "Instruments", juce::Colours::orange, true},
                              false);
    juce::String xml = "<tags>";
    for (const auto& label : labels)
    {
        const juce::Uuid uuid;
        tags.addTagToMemoryCache ({uuid, CommonTag::instrumentsTag, label, juce::Colours::orange, true}, false);
        xml << "<tag uuid=\"" << uuid.toDashedString() << "\" name=\"" << label << "\"/>";
    }
    tagsFile.replaceWithText (xml + "</tags>");

    SvAnalysis::FeatureExtractor extractor;
    SilentLogger logger;
    AIDeepTagger tagger (extractor, tags, model, tagsFile, "Instrument_classifier", &logger);
    CloudItemArchive record{"hash", 2, {}, {}, {}};
    for (int id = 0; id < 225; ++id)
        record.features[SvAnalysis::featureId (id)] = 0.001 * id;
    record.features[SvAnalysis::FeatureType::analyserVersion] = (double) SvAnalysis::FeatureExtractor::analyserVersion;
    SvAnalysis::DeepTaggerFileInfo info;
    info.path = "/samples/kick.wav";
    const CloudItemFlags flags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI));
    for (auto _ : state)
        if (tagger.analyse (CloudItem(), flags, record, info).failed())
            state.SkipWithError ("analyse failed");
}
BENCHMARK (BM_TaggerAnalyseWithFeaturesInTheRecord)->Unit (benchmark::kMicrosecond);

void BM_ModelMemory (benchmark::State& state)
{
    const auto file = writeModel();
    const auto cores = (int) std::max (1u, std::thread::hardware_concurrency());
    long long first = 0, one = 0, perCore = 0;
    for (auto _ : state)
    {
        // Each step keeps what the one before built, so freed memory is not counted twice.
        // The first model also pays for OpenCV's one-time set-up (layer registry, pools).
        auto before = residentBytes();
        DNN firstModel (file);
        first = residentBytes() - before;

        before = residentBytes();
        DNN secondModel (file);
        one = residentBytes() - before;

        std::vector<std::unique_ptr<DNN>> models ((size_t) cores);
        before = residentBytes();
        std::vector<std::thread> threads;
        for (int i = 0; i < cores; ++i)
            threads.emplace_back ([&, i] { models[(size_t) i] = std::make_unique<DNN> (file); });
        for (auto& thread : threads)
            thread.join();
        perCore = residentBytes() - before;
    }
    state.counters["first_model_kB"] = (double) first / 1024.0;
    state.counters["one_model_kB"] = (double) one / 1024.0;
    state.counters["all_cores_kB"] = (double) perCore / 1024.0;
    state.counters["cores"] = cores;
}
BENCHMARK (BM_ModelMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-tagging-models-bench", benchHome);
}
