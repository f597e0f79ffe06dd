// The stem splitter and the tonal-stems analysis over the built libraries: separating 30 s of
// stereo 44.1 kHz audio on one thread (x real time), a tonal-stems run of an 8 s loop end to
// end with each engine (stems not kept), the first load of the splitter library, and the
// engine factory's probe with the optional features as the core builds them at start-up.
#include "KeySignals.h"
#include "Vectors/CoreOptionalFeatures.h"
#include "Vectors/SoundMatchVectorEngine.h"
#include "Vectors/Stems/TonalStemsAnalysis.h"
#include "Vectors/VectorEngineFactory.h"
#include "Vectors/ZezevaruVectorEngine.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
juce::File home;
const juce::File signatureConfig (SV_SIGNATURE_CONFIG_DIR);

const StemSplitterLibrary& splitterLibrary()
{
    static const StemSplitterLibrary built{juce::File (SV_STEM_SPLITTER_LIBRARY)};
    return built;
}

const ZazizLibrary& signatureLibrary()
{
    static const ZazizLibrary built{juce::File (SV_SIGNATURE_LIBRARY)};
    return built;
}

juce::AudioBuffer<float> loop (double seconds)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.withBass = true;
    spec.drums = SvAnalysisTest::DrumLevel::zeroDb;
    spec.bpm = 120.0;
    spec.seconds = seconds;
    spec.numChannels = 2;
    return SvAnalysisTest::renderChordProgression (spec);
}

void loadSplitterLibrary (benchmark::State& state)
{
    // Only the process's first load maps and relocates the file: one iteration.
    for (auto _ : state)
        benchmark::DoNotOptimize (new StemSplitterLibrary (juce::File (SV_STEM_SPLITTER_LIBRARY))); // never closed
}
BENCHMARK (loadSplitterLibrary)->Iterations (1)->Unit (benchmark::kMillisecond);

void separateThirtySeconds (benchmark::State& state)
{
    const auto audio = loop (30.0);
    TonalStemSeparator separator (splitterLibrary());
    for (auto _ : state)
        if (separator.separate (audio, 44100.0).error.isNotEmpty())
            state.SkipWithError ("the separation failed");
    state.counters["xRealTime"] = benchmark::Counter (30.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (separateThirtySeconds)->Unit (benchmark::kMillisecond)->UseRealTime();

void tonalStemsRun (benchmark::State& state, const juce::String& recipeName)
{
    const auto audio = loop (8.0);
    const auto recipe = *TonalStemsRecipe::fromName (recipeName);
    ZezevaruVectorEngine zezevaru (signatureConfig, signatureLibrary());
    SoundMatchVectorEngine soundMatch;
    TonalStemsAnalysis analysis ({}, splitterLibrary());
    const juce::File source ("/samples/loop.wav");
    if (analysis.run (recipe, source, audio, 44100.0, 120.0, &zezevaru, &soundMatch).vectors.empty())
        state.SkipWithError ("the run gave no vector");
    for (auto _ : state)
        benchmark::DoNotOptimize (analysis.run (recipe, source, audio, 44100.0, 120.0, &zezevaru, &soundMatch));
    state.counters["xRealTime"] = benchmark::Counter (8.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE (tonalStemsRun, standard, "tstems-standard")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (tonalStemsRun, soundMatch, "tstems-sound-match")->Unit (benchmark::kMillisecond)->UseRealTime();

void probeAndOptionalFeatures (benchmark::State& state)
{
    for (auto _ : state)
    {
        const VectorEngineFactory factory ({}, signatureLibrary(), signatureConfig);
        const CoreOptionalFeatures features (factory, {}, splitterLibrary());
        if (features.isAnyMissing())
            state.SkipWithError ("a feature is missing");
    }
}
BENCHMARK (probeAndOptionalFeatures)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "stem_splitter_bench", home);
}
