// Every analyser kind on many threads at once, each thread with its own objects, as the core's
// analysis pool runs them. The analysers share no state of their own, but the libraries under
// them (aubio, the framework's FFT) plan their transforms in one FFTW: a race there corrupts the
// heap, so a failure here is often a crash or a hang rather than a failed expectation.
#include "Features/FeatureExtractor.h"
#include "Key/PitchAnalyser.h"
#include "KeySignals.h"
#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{
constexpr int numFiles = 240;

/** Short drum loops, chord progressions and one-shots at four rates, mono and stereo. */
std::unique_ptr<RenderedSound> renderFile (int index)
{
    constexpr double rates[] = {22050.0, 44100.0, 48000.0, 96000.0};
    const double rate = rates[index % 4];
    const int channels = 1 + (index / 4) % 2;
    const auto path = "/samples/stress/file" + juce::String (index).paddedLeft ('0', 3) + ".wav";
    switch (index % 3)
    {
    case 0:
    {
        LoopSpec spec;
        spec.bpm = 90.0 + (double) ((index * 7) % 80);
        spec.bars = 1;
        spec.sampleRate = rate;
        spec.numChannels = channels;
        spec.seed = index;
        auto sound = renderDrumLoop (DrumStyle::backbeat, spec);
        sound->path = path;
        return sound;
    }
    case 1:
    {
        ChordProgressionSpec spec;
        spec.rootPitchClass = index % 12;
        spec.minor = index % 2 == 1;
        spec.seconds = 1.5;
        spec.sampleRate = rate;
        spec.numChannels = channels;
        spec.seed = index;
        return wrapBuffer (renderChordProgression (spec), rate, path);
    }
    default:
        return renderOneShot (OneShotKind::snare, 0.5, rate, channels, path, index);
    }
}

/** Tempo, key with its tonal pre-check, and the file features of one sound, as one line. The
    analysers are made and destroyed for every file: making and destroying them is what raced.
*/
juce::String analyseWithEveryAnalyser (const RenderedSound& sound)
{
    const auto info = sound.getInfo();
    juce::String line;

    RhythmAnalyser rhythm;
    auto result = rhythm.openAudioFile (info);
    if (result.wasOk())
    {
        rhythm.setSimpleConfig (0);
        result = rhythm.doTempoAnalysis (false, 0);
    }
    line << "tempo " << (result.wasOk() ? juce::String (rhythm.result.bpm, 3) : result.getErrorMessage()) << " "
         << (int) rhythm.result.isLoop << " " << rhythm.result.grooveType << " " << (int) rhythm.onsetTimes.size();

    PitchAnalyser pitch (false, {});
    result = pitch.analyseFile (info, false);
    const auto& key = pitch.getKeyInfo();
    line << " | key " << (result.wasOk() ? key.getName() : result.getErrorMessage()) << " "
         << (int) key.isConclusive << " " << juce::String (key.tuningFrequency, 3);

    FeatureExtractor extractor;
    FeatureMap features;
    result = extractor.analyse (info, features, false);
    line << " | features " << (result.wasOk() ? juce::String() : result.getErrorMessage());
    for (const auto& [id, value] : features)
        line << " " << value.toString();
    return line;
}
} // namespace

TEST (ConcurrentAnalysisStressTest, everyAnalyserOnManyThreadsAtOnceGivesTheSameResultsAsOneThread)
{
    std::vector<std::unique_ptr<RenderedSound>> sounds;
    for (int i = 0; i < numFiles; ++i)
        sounds.push_back (renderFile (i));

    std::vector<juce::String> expected;
    for (const auto& sound : sounds)
        expected.push_back (analyseWithEveryAnalyser (*sound));

    // At least eight threads even on a small machine: more threads than cores only make the
    // interleavings that expose a race likelier.
    const int numThreads = (int) std::max (8u, std::thread::hardware_concurrency());
    std::vector<juce::String> actual ((size_t) numFiles);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (
            [&]
            {
                for (int i = next++; i < numFiles; i = next++)
                    actual[(size_t) i] = analyseWithEveryAnalyser (*sounds[(size_t) i]);
            });
    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < numFiles; ++i)
        EXPECT_EQ (actual[(size_t) i], expected[(size_t) i]) << sounds[(size_t) i]->path;
}
