// The shipped instrument model (built by the target sv_instrument_model_files): per-file
// classification latency with the features already in hand (translator, forward pass,
// choice) and with the extraction of a 1 s one-shot first; the load time of one model with
// its translator and tags, and the resident memory one more model costs an analyser; and the
// time the model target takes, from a cold work folder and again with the build's cache of
// rendered sounds and features (a rebuild), on the cores the benchmark may use.
#include "DNN.h"
#include "FeatureTranslator.h"
#include "Features/FeatureExtractor.h"
#include "InstrumentModelTool.h"
#include "InstrumentTagChoice.h"
#include "ResidentMemory.h"
#include "TestSignalGenerator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <vector>

namespace
{
const juce::File shippedModel (SV_SHIPPED_MODEL_DIR "/model.pb");

/** One analyser's share of the classifier: network, translator and label tags. */
struct LoadedModel
{
    LoadedModel() : model (shippedModel), translator (&model)
    {
        translator.populate();
        InstrumentTagChoice::readLabelTags (shippedModel.getSiblingFile ("tags.xml"), model.getLabels(), labelTags);
    }

    size_t classify (const SvAnalysis::FeatureMap& features)
    {
        translator.getModelFeatures (features, values);
        return InstrumentTagChoice::choose (model.process (values, true), labelTags, {}).tags.size();
    }

    DNN model;
    FeatureTranslator translator;
    InstrumentTagChoice::LabelTags labelTags;
    std::vector<float> values;
};

struct OneShot
{
    std::unique_ptr<SvAnalysisTest::RenderedSound> sound =
        SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::snare, 1.0, 44100.0, 2, "snare");
    SvAnalysis::DeepTaggerFileInfo info;

    OneShot()
    {
        info.fileData = &sound->wavBytes;
        info.buffer = &sound->buffer;
        info.path = sound->path;
        info.sampleRate = sound->sampleRate;
    }
};

void BM_ClassifyWithFeaturesInHand (benchmark::State& state)
{
    LoadedModel loaded;
    OneShot shot;
    SvAnalysis::FeatureExtractor extractor;
    SvAnalysis::FeatureMap features;
    extractor.analyse (shot.info, features, false);
    for (auto _ : state)
        benchmark::DoNotOptimize (loaded.classify (features));
}
BENCHMARK (BM_ClassifyWithFeaturesInHand)->Unit (benchmark::kMicrosecond);

void BM_ClassifyWithExtractionOfAOneSecondOneShot (benchmark::State& state)
{
    LoadedModel loaded;
    OneShot shot;
    SvAnalysis::FeatureExtractor extractor;
    for (auto _ : state)
    {
        SvAnalysis::FeatureMap features;
        extractor.analyse (shot.info, features, false);
        benchmark::DoNotOptimize (loaded.classify (features));
    }
}
BENCHMARK (BM_ClassifyWithExtractionOfAOneSecondOneShot)->Unit (benchmark::kMillisecond);

void BM_LoadModel (benchmark::State& state)
{
    LoadedModel warmUp; // OpenCV's one-time set-up is not an analyser's cost
    long long grown = 0;
    std::vector<std::unique_ptr<LoadedModel>> kept;
    for (auto _ : state)
    {
        const auto before = residentBytes();
        kept.push_back (std::make_unique<LoadedModel>());
        grown += residentBytes() - before;
    }
    state.counters["kB_per_model"] = (double) grown / 1024.0 / (double) state.iterations();
}
BENCHMARK (BM_LoadModel)->Iterations (16)->Unit (benchmark::kMillisecond);

/** One run of the tool into a fresh output folder; warm copies the build's cache into the work folder first. */
void makeModel (benchmark::State& state, bool warm)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto folder = juce::File::createTempFile ("sv-instrument-model-bench");
        folder.createDirectory();
        const auto work = folder.getChildFile ("work");
        if (warm)
            juce::File (SV_INSTRUMENT_MODEL_WORK "/cache").copyDirectoryTo (work.getChildFile ("cache"));
        std::ostringstream output, errors;
        state.ResumeTiming();
        const auto exitCode = InstrumentModelTool::run (
            {"--out", folder.getChildFile ("model").getFullPathName(), "--work", work.getFullPathName()}, output, errors);
        state.PauseTiming();
        folder.deleteRecursively();
        if (exitCode != 0)
            state.SkipWithError (errors.str().c_str());
        state.ResumeTiming();
    }
}

void BM_MakeModelCold (benchmark::State& state)
{
    makeModel (state, false);
}
BENCHMARK (BM_MakeModelCold)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

void BM_MakeModelFromTheBuildCache (benchmark::State& state)
{
    makeModel (state, true);
}
BENCHMARK (BM_MakeModelFromTheBuildCache)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
