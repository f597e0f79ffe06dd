// The sound-signature engine over the built library: each feature of an 8 s stereo 44.1 kHz
// loop on one thread (later calls, the context made), both features together, the first call
// of a fresh engine (context creation included), the first load of the library; installing
// the two shipped centroid sets into a fresh library; decoding 60 s WAV, FLAC and MP3 files.
#include "Databases/LocalSampleDatabase.h"
#include "KeySignals.h"
#include "Vectors/AudioFileLoader.h"
#include "Vectors/CoreCentroidSets.h"
#include "Vectors/ZezevaruVectorEngine.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
// Google Benchmark timings around the engine, the centroid installer and the audio file loader.
// The analysis benchmarks share one library object and one rendered loop, both built on first use
// and then kept, while the install and decode benchmarks work on files they create under home.
// Benchmarks run in the order they are registered, so loadLibrary stands first, before anything
// calls library(). The results of failed setup steps surface through SkipWithError rather than as
// a figure. main hands the run, and home with it, to runBenchmarksInPrivateHome.
juce::File home;
const juce::File configFolder (SV_SIGNATURE_CONFIG_DIR);

// Builds its own object instead of calling library(), so that the constructor itself is what gets
// timed.
void loadLibrary (benchmark::State& state)
{
    // Only the process's first load maps and relocates the file: one iteration.
    for (auto _ : state)
        benchmark::DoNotOptimize (new ZazizLibrary (juce::File (SV_SIGNATURE_LIBRARY))); // never closed
}
BENCHMARK (loadLibrary)->Iterations (1)->Unit (benchmark::kMillisecond);

// The first call loads the library and later calls return the same object, which lasts to the end
// of the process.
const ZazizLibrary& library()
{
    static const ZazizLibrary built{juce::File (SV_SIGNATURE_LIBRARY)};
    return built;
}

// At 120 BPM, 8 s hold 16 beats and 60 s hold 120. The spec's sample rate stays at its default
// while the callers pass 44100 for the result, so the two must agree.
juce::AudioBuffer<float> loop (double seconds)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.withBass = true;
    spec.drums = SvAnalysisTest::DrumLevel::minus12dB;
    spec.bpm = 120.0;
    spec.seconds = seconds;
    spec.numChannels = 2;
    return SvAnalysisTest::renderChordProgression (spec);
}

const juce::AudioBuffer<float>& eightSeconds()
{
    static const auto audio = loop (8.0);
    return audio;
}

void analyse (benchmark::State& state, const std::vector<VectorFeature>& features)
{
    // This pass runs before the timed loop and so stays out of the figure. It makes the engine do
    // its first-call work and is where a failure is caught; after SkipWithError the timed loop
    // does not run.
    ZezevaruVectorEngine engine (configFolder, library());
    for (auto feature : features)
        if (! engine.analyse (eightSeconds(), 44100.0, 120.0, feature).succeeded())
            state.SkipWithError ("the engine failed");
    for (auto _ : state)
        for (auto feature : features)
            benchmark::DoNotOptimize (engine.analyse (eightSeconds(), 44100.0, 120.0, feature));
    // Seconds of audio per second of measured time: at 10 ms an iteration, 8 / 0.010 gives 800.
    // With both features the 8 s still count once.
    state.counters["xRealTime"] = benchmark::Counter (8.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void harmony (benchmark::State& state)
{
    analyse (state, {VectorFeature::harmony});
}
void rhythm (benchmark::State& state)
{
    analyse (state, {VectorFeature::rhythm});
}
void bothFeatures (benchmark::State& state)
{
    analyse (state, VectorEngine::allFeatures());
}
BENCHMARK (harmony)->Unit (benchmark::kMillisecond);
BENCHMARK (rhythm)->Unit (benchmark::kMillisecond);
BENCHMARK (bothFeatures)->Unit (benchmark::kMillisecond);

void firstAnalyseOfAFreshEngine (benchmark::State& state)
{
    for (auto _ : state)
    {
        // The engine is built and destroyed inside the loop, so each iteration pays for
        // construction, first calls and destruction.
        ZezevaruVectorEngine engine (configFolder, library());
        for (auto feature : VectorEngine::allFeatures())
            benchmark::DoNotOptimize (engine.analyse (eightSeconds(), 44100.0, 120.0, feature));
    }
}
BENCHMARK (firstAnalyseOfAFreshEngine)->Unit (benchmark::kMillisecond);

void installShippedIntoAFreshLibrary (benchmark::State& state)
{
    static int run = 0; // the function runs several times: every library must be new
    for (auto _ : state)
    {
        // Making the folder and opening the database are kept out of the time; only installShipped
        // is measured.
        state.PauseTiming();
        const auto folder = home.getChildFile ("install" + juce::String (run++));
        std::unique_ptr<LocalSampleDatabase> database;
        const bool opened = folder.createDirectory() &&
                            LocalSampleDatabase::create (database, folder.getChildFile ("local.db"), true).wasOk();
        state.ResumeTiming();
        const int installed = opened ? CoreCentroidSets::installShipped (*database, configFolder) : 0;
        state.PauseTiming();
        // Closes the database while the clock is stopped, so that closing it does not count
        // either.
        database.reset();
        state.ResumeTiming();
        if (installed != 6) // k 64, 256 and 1024 of both features
        {
            state.SkipWithError (opened ? "the sets were not installed" : "cannot open the library");
            break;
        }
    }
}
BENCHMARK (installShippedIntoAFreshLibrary)->Unit (benchmark::kMillisecond);

/** A minute of the loop as a file of the format ("mp3" through lame from the WAV). */
juce::File minuteFile (const juce::String& extension)
{
    const auto wavFile = home.getChildFile ("minute.wav");
    // The WAV stands for the whole set: the first caller writes all three files and later callers
    // find them there.
    if (! wavFile.existsAsFile())
    {
        const auto audio = loop (60.0);
        for (const auto& [file, format] :
             {std::pair<juce::File, std::shared_ptr<juce::AudioFormat>> (wavFile,
                                                                         std::make_shared<juce::WavAudioFormat>()),
              {home.getChildFile ("minute.flac"), std::make_shared<juce::FlacAudioFormat>()}})
        {
            auto* stream = file.createOutputStream().release();
            // The writer owns the stream once it is created. Its destruction at the end of each
            // pass completes the file, which has to happen before lame reads the WAV.
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream, 44100.0, 2, 16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        juce::ChildProcess lame;
        // Without a working lame no MP3 appears, which decodeAMinute can notice only through the
        // loader's ok flag.
        if (lame.start (juce::StringArray{"lame", "--quiet", wavFile.getFullPathName(),
                                          home.getChildFile ("minute.mp3").getFullPathName()}))
            lame.waitForProcessToFinish (60000);
    }
    return home.getChildFile ("minute." + extension);
}

void decodeAMinute (benchmark::State& state, const juce::String& extension)
{
    // Rendering and encoding happen here, ahead of the timed loop.
    const auto file = minuteFile (extension);
    AudioFileLoader loader;
    for (auto _ : state)
        if (! loader.load (file).ok)
            state.SkipWithError ("the file did not decode");
    state.counters["xRealTime"] = benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE (decodeAMinute, wav, "wav")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeAMinute, flac, "flac")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeAMinute, mp3, "mp3")->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "zezevaru_bench", home);
}
