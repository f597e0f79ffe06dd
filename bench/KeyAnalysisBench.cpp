// Key analysis of a 30 s stereo 44.1 kHz chord progression with drums, pre-check included, on
// one core (reported as seconds of audio per second, "x real time"), and the estimator alone.
#include "Key/PitchAnalyser.h"
#include "KeySignals.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double seconds = 30.0;

juce::AudioBuffer<float> makeSong()
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.rootPitchClass = 9;
    spec.minor = true;
    spec.timbre = SvAnalysisTest::KeyTimbre::lowPassedSaw;
    spec.withBass = true;
    spec.drums = SvAnalysisTest::DrumLevel::minus12dB;
    spec.seconds = seconds;
    spec.numChannels = 2;
    return SvAnalysisTest::renderChordProgression (spec);
}

// Shared by the next two benchmarks, which differ only in skipTonalCheck: true leaves the
// estimator alone, false runs the pre-check before it.
void analyse (benchmark::State& state, bool skipTonalCheck)
{
    const auto audio = makeSong();
    SvAnalysis::DeepTaggerFileInfo info;
    // Only the address is stored, so audio must stay alive for as long as info is in use.
    info.buffer = &audio;
    info.sampleRate = sampleRate;
    // One analyser serves all iterations, so setting it up is not in the time.
    SvAnalysis::PitchAnalyser analyser (false, {});
    for (auto _ : state)
    {
        if (analyser.analyseFile (info, skipTonalCheck).failed())
            state.SkipWithError ("analysis failed");
        benchmark::DoNotOptimize (analyser.getKeyInfo());
    }
    // Audio seconds handled, divided by the measured time. Ten passes over the 30 s song in 2 s,
    // for example, would give 150.
    state.counters["xRealTime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void keyAnalysisOf30sStereo (benchmark::State& state)
{
    analyse (state, false);
}
void keyEstimatorOf30sStereo (benchmark::State& state)
{
    analyse (state, true);
}

void tonalPreCheckOf4s (benchmark::State& state)
{
    const auto audio = makeSong();
    SvAnalysis::DeepTaggerFileInfo info;
    info.buffer = &audio;
    info.sampleRate = sampleRate;
    // The mix to mono is made once, before the loop, so the figure covers only the tonal check.
    const auto mono = SvAnalysis::PitchAnalyser::downmixToMono (info);
    SvAnalysis::PitchAnalyser analyser (false, {});
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.isSoundTonal (mono, (float) sampleRate));
}
} // namespace

BENCHMARK (keyAnalysisOf30sStereo)->Unit (benchmark::kMillisecond);
BENCHMARK (keyEstimatorOf30sStereo)->Unit (benchmark::kMillisecond);
BENCHMARK (tonalPreCheckOf4s)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
