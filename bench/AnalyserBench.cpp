// The analysis library's building blocks on one core: a power spectrogram of a minute of audio,
// the chroma's decimation cascade, the running median over a long series, and the chroma
// analysis of a minute of stereo (reported as seconds of audio per second, "x real time").
#include "Decimation/Downsampling.h"
#include "Spectral/FFTAnalyser.h"
#include "Tonal/ChromaAnalyser.h"
#include "Tonal/MedianFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 44100.0;
// In samples per channel: 2,646,000.
constexpr int minute = 60 * 44100;

// A chord over noise: tonal enough to keep every chroma step busy.
juce::AudioBuffer<float> makeMusic (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The fixed seed gives the same noise on each run, so timings compare like with like.
    juce::Random random (17);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        // Three sines of 0.2 and noise within 0.025 stay below 0.625 in magnitude, so the sum
        // doesn't reach full scale. The frequencies are the notes C, E and G.
        const float value = 0.2f * (float) (std::sin (2 * M_PI * 261.6 * t) + std::sin (2 * M_PI * 329.6 * t) +
                                            std::sin (2 * M_PI * 392.0 * t)) +
                            0.05f * (random.nextFloat() - 0.5f);
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, i, value);
    }
    return buffer;
}

void powerSpectrogramOfAMinute (benchmark::State& state)
{
    const auto audio = makeMusic (1, minute);
    SvAnalysis::FFTAnalyser analyser (2048, 1024, SvAnalysis::WindowType::hann, SvAnalysis::WindowNormalisation::none,
                                      SvAnalysis::FFTAnalyser::GainNormalisation::perBin);
    for (auto _ : state)
    {
        auto spectrum = analyser.getRealSpectrum (audio, sampleRate, true);
        benchmark::DoNotOptimize (spectrum.getFrameData (0));
    }
}

void chromaDecimationCascade (benchmark::State& state)
{
    const int block = 4096;
    const auto audio = makeMusic (1, block);
    SvAnalysis::Downsampling<float> cascade (
        1, 3, SvAnalysis::Downsampling<float>::FilterType::filterHalfBandPolyphaseIIR, true, false);
    cascade.initProcessing (block);
    // A view without samples of its own: audio must outlive it. The same block is fed to one
    // cascade on each pass.
    const juce::dsp::AudioBlock<const float> input (audio);
    for (auto _ : state)
        benchmark::DoNotOptimize (cascade.process (input).getChannelPointer (0));
    // Counts input samples, so the reported rate is that of the signal before decimation.
    state.SetItemsProcessed (state.iterations() * block);
}

void medianOfAMillionValues (benchmark::State& state)
{
    std::vector<float> values (1000000);
    juce::Random random (5);
    for (auto& v : values)
        v = random.nextFloat();
    for (auto _ : state)
    {
        // Each pass filters a fresh copy, so it starts from the same random values and not from an
        // earlier result; the pause keeps copying a million floats out of the time.
        state.PauseTiming();
        auto work = values;
        state.ResumeTiming();
        SvAnalysis::MedianFilter::processArray (work, 36, true);
        benchmark::DoNotOptimize (work.data());
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) values.size());
}

void chromaOfAStereoMinute (benchmark::State& state)
{
    const int block = 4096;
    const auto audio = makeMusic (2, minute);
    SvAnalysis::ChromaAnalyser analyser;
    // Must come before the first inputSamples; later blocks hold at most the 4,096 samples
    // announced here.
    analyser.prepare ({sampleRate, (juce::uint32) block, 2});
    for (auto _ : state)
    {
        SvAnalysis::FrameFeatures features;
        for (int start = 0; start < minute; start += block)
        {
            // The last block is shorter: 645 full blocks cover 2,641,920 samples, which leaves
            // 4,080 for block 646.
            const int count = std::min (block, minute - start);
            analyser.inputSamples (
                juce::dsp::AudioBlock<const float> (audio.getArrayOfReadPointers(), 2, (size_t) start, (size_t) count),
                features);
        }
        // Called after the last block and inside the timed loop, so the closing work of the
        // analysis counts too.
        analyser.finishAnalysis (features);
        benchmark::DoNotOptimize (features.size());
    }
    // The rate counter divides by the measured time: 10 passes in 2 seconds are 600 seconds of
    // audio, shown as 300.
    state.counters["x_real_time"] =
        benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (powerSpectrogramOfAMinute)->Unit (benchmark::kMillisecond);
BENCHMARK (chromaDecimationCascade);
BENCHMARK (medianOfAMillionValues)->Unit (benchmark::kMillisecond);
BENCHMARK (chromaOfAStereoMinute)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
