#pragma once

#include "Vectors/Stems/TonalStemsAnalysis.h"
#include "Vectors/VectorEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Fake engines, generated audio files and waiting helpers for the tests of the vector and
// transpose jobs.
#include <sys/stat.h>

namespace svtest
{
/** What a fake engine did, kept outside it so a test can read it after the engine is gone. */
struct EngineProbe
{
    std::atomic<int> calls{0};
    std::atomic<int> inFlight{0};
    /** Set when the engine was destroyed while one of its calls was running. */
    std::atomic<bool> releasedDuringCall{false};
    std::atomic<bool> released{false};
    /** While set, each call waits for open before it returns. */
    std::atomic<bool> holding{false};
    juce::WaitableEvent open{true};
    /** Calls still to fail (both features) before the engine succeeds. */
    std::atomic<int> failuresLeft{0};
    /** Runs at the start of each call; may throw or wait. */
    std::function<void (VectorFeature)> onCall;
};

/** A vector engine with scripted answers: three floats per feature, or the feature's error. */
class FakeVectorEngine final : public VectorEngine
{
public:
    struct Script
    {
        Script (juce::String engineName = "fake", bool makesHarmony = true, bool makesRhythm = true,
                juce::String harmonyFailure = {}, juce::String rhythmFailure = {})
            : name (std::move (engineName)), harmony (makesHarmony), rhythm (makesRhythm),
              harmonyError (std::move (harmonyFailure)), rhythmError (std::move (rhythmFailure))
        {
        }

        juce::String name;
        bool harmony, rhythm;
        juce::String harmonyError, rhythmError;
    };

    FakeVectorEngine (Script scriptToUse, std::shared_ptr<EngineProbe> probeToUse = std::make_shared<EngineProbe>())
        : script (std::move (scriptToUse)), probe (std::move (probeToUse))
    {
    }

    ~FakeVectorEngine() override
    {
        if (probe->inFlight.load() > 0)
            probe->releasedDuringCall = true;
        probe->released = true;
    }

    juce::String getName() const override { return script.name; }
    juce::String getVersion() const override { return "1.0"; }
    bool supports (VectorFeature feature) const override
    {
        return feature == VectorFeature::harmony ? script.harmony : script.rhythm;
    }

    VectorResult analyse (const juce::AudioBuffer<float>&, double, double, VectorFeature feature) override
    {
        ++probe->inFlight;
        ++probe->calls;
        struct Leave
        {
            EngineProbe& probe;
            ~Leave() { --probe.inFlight; }
        } leave{*probe};

        if (probe->onCall)
            probe->onCall (feature);
        if (probe->holding)
            probe->open.wait (20000);

        VectorResult result;
        result.feature = feature;
        result.engine = script.name;
        result.engineVersion = getVersion();
        const auto& error = feature == VectorFeature::harmony ? script.harmonyError : script.rhythmError;
        if (probe->failuresLeft.load() > 0)
            result.error = "not yet";
        else if (error.isNotEmpty())
            result.error = error;
        else
            result.vector = {feature == VectorFeature::harmony ? 1.0f : 2.0f, 0.5f, -0.25f};
        if (feature == VectorFeature::rhythm || ! script.rhythm)
            if (probe->failuresLeft.load() > 0)
                --probe->failuresLeft;
        return result;
    }

    const Script script;
    const std::shared_ptr<EngineProbe> probe;
};

/** A mono 32-bit WAV file of a 110 Hz sine. */
inline juce::File writeSineWav (const juce::File& file, double seconds, double rate = 44100.0, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate));
    TonalStemsAnalysis::writeWav (file, buffer, rate);
    return file;
}

/** Polls until the condition holds or ten seconds pass; whether it held. */
/** Files the loader must refuse without opening them, in the folder: a text file, an empty
    ".wav", a FIFO and a symbolic link to it; ok is false when the FIFO or link could not be made. */
struct UndecodableFiles
{
    juce::File text, empty, fifo, link;
    bool ok = false;
};

inline UndecodableFiles writeUndecodableFiles (const juce::File& folder)
{
    UndecodableFiles files{folder.getChildFile ("notes.txt"), folder.getChildFile ("empty.wav"),
                           folder.getChildFile ("pipe.wav"), folder.getChildFile ("link.wav")};
    files.text.replaceWithText ("not audio");
    files.empty.create();
    files.ok = mkfifo (files.fifo.getFullPathName().toRawUTF8(), 0600) == 0
               && files.fifo.createSymbolicLink (files.link, true);
    return files;
}

inline bool eventually (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

/** Runs the action on this many threads at once and returns each thread's answer. */
template <typename Answer>
std::vector<Answer> onThreadsAtOnce (int count, const std::function<Answer()>& action)
{
    std::vector<Answer> answers ((size_t) count);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back ([&, t]
                              {
                                  ++ready;
                                  while (ready.load() < count)
                                      std::this_thread::yield();
                                  answers[(size_t) t] = action();
                              });
    for (auto& thread : threads)
        thread.join();
    return answers;
}
} // namespace svtest
