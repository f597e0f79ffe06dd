// The feature extractor on one core: a 30 s stereo file at 44.1 kHz (direct) and at 48 kHz
// (through the resampler), reported as seconds of audio per second ("x real time"), and a
// 300 s file with the size of its per-frame series.
#include "Features/FeatureExtractor.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Times the extractor on synthetic audio held in memory. makeFile() renders a tone with a noise
// burst every half second and encodes it as a 16-bit stereo WAV block; analyseFile() passes that
// block by pointer to one extractor, which it reuses for each pass with fresh output maps. The
// three benchmarks differ just in sample rate and length.
juce::MemoryBlock makeFile (double sampleRate, double seconds)
{
    const int numSamples = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::Random random (5);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double beat = std::fmod (t, 0.5);
        // The burst decays to about 5 % after 0.1 s. The parts add up to at most 0.2 + 0.1 + 0.15
        // = 0.45, so the 16-bit file does not clip.
        const float value = (float) (0.2 * std::sin (2 * M_PI * 220.0 * t) + 0.1 * std::sin (2 * M_PI * 330.0 * t) +
                                     0.3 * std::exp (-beat * 30.0) * (random.nextFloat() - 0.5));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, 0.8f * value);
    }
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    // Destroying the writer also deletes its stream, which completes the block; this must happen
    // before the block is returned.
    writer.reset();
    return block;
}

void analyseFile (benchmark::State& state, double sampleRate, double seconds)
{
    const auto bytes = makeFile (sampleRate, seconds);
    SvAnalysis::DeepTaggerFileInfo info;
    info.fileData = &bytes;
    SvAnalysis::FeatureExtractor extractor;
    size_t seriesBytes = 0;
    for (auto _ : state)
    {
        SvAnalysis::FeatureMap features;
        SvAnalysis::FrameFeatures frames;
        if (extractor.analyse (info, features, frames, nullptr).failed())
            state.SkipWithError ("analysis failed");
        // Restarts the sum, so the counter shows the last pass alone.
        seriesBytes = 0;
        for (const auto& [id, values] : frames)
            seriesBytes += values.capacity() * sizeof (float);
        benchmark::DoNotOptimize (features);
    }
    // A rate counter divides by the measured time: 10 passes over 30 s of audio in 5 s give 60.
    state.counters["x_real_time"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["series_MB"] = (double) seriesBytes / 1.0e6;
}

void BM_Extract30sStereo44k (benchmark::State& state)
{
    analyseFile (state, 44100.0, 30.0);
}
void BM_Extract30sStereo48k (benchmark::State& state)
{
    analyseFile (state, 48000.0, 30.0);
}
void BM_Extract300sStereo44k (benchmark::State& state)
{
    analyseFile (state, 44100.0, 300.0);
}
} // namespace

BENCHMARK (BM_Extract30sStereo44k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Extract30sStereo48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Extract300sStereo44k)->Unit (benchmark::kMillisecond)->Iterations (2);

BENCHMARK_MAIN();
