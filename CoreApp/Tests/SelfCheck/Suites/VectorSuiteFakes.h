/*
 * Stands in for the vector engines, the source that creates them and the jobs that run them, with
 * results that follow from the audio, the tempo and the sizes a suite chooses. The source calls a
 * stored maker for each engine asked for, while the jobs own two engines and keep one state per
 * key in a map. A request resolves the engine name, reuses a finished state or loads the file and
 * runs the engine for each supported feature; a query only reads the same map. Both then pass the
 * answer through an optional hook that can alter it.
 */
#pragma once

#include "SelfCheck/Suites/VectorEngineSource.h"
#include "SelfCheck/Suites/VectorJobsAccess.h"
#include "Vectors/AudioFileLoader.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace svtest
{
/** A deterministic engine: value i of a vector is the mean absolute sample of the i-th slice of
    the audio, plus the whole tempo / 1000 (so a vector follows the audio it was given). An optional
    fault may change a result after it is made. */
class FakeVectorEngine final : public VectorEngine
{
public:
    using Fault = std::function<void (VectorResult&)>;

    FakeVectorEngine (juce::String engineName, int harmonySize = 192, int rhythmSize = 704, Fault fault = {})
        : engineName (std::move (engineName)), harmonySize (harmonySize), rhythmSize (rhythmSize),
          fault (std::move (fault))
    {
    }

    juce::String getName() const override { return engineName; }
    juce::String getVersion() const override { return "1"; }
    // A harmonySize of 0 still counts as supported, so the jobs run the feature and get a result
    // with an error; a rhythmSize of 0 makes them skip it.
    bool supports (VectorFeature feature) const override { return feature == VectorFeature::harmony || rhythmSize > 0; }

    VectorResult analyse (const juce::AudioBuffer<float>& buffer, double, double bpm, VectorFeature feature) override
    {
        VectorResult result;
        result.feature = feature;
        result.engine = engineName;
        result.engineVersion = getVersion();
        const auto size = feature == VectorFeature::harmony ? harmonySize : rhythmSize;
        if (size == 0)
            result.error = engineName + " produces no " + toString (feature) + " vector";
        const auto samples = buffer.getNumSamples();
        for (int i = 0; i < size && samples > 0; ++i)
        {
            // The product is widened because a long file times the slice number can pass the int
            // range. With 1000 samples and 192 slices, slice 1 runs from 5 up to but not including
            // 10.
            const auto from = (int) ((juce::int64) samples * i / size);
            // A slice holds at least one sample, which keeps the division below from dividing by
            // zero: 100 samples over 192 slices give slice 0 an end of 0, raised to 1.
            const auto to = juce::jmax (from + 1, (int) ((juce::int64) samples * (i + 1) / size));
            double sum = 0.0;
            for (int s = from; s < to && s < samples; ++s)
                sum += std::abs (buffer.getSample (0, s));
            // Rounding makes 119.6 and 120.4 add the same 0.12.
            result.vector.push_back ((float) (sum / (to - from) + std::round (bpm) / 1000.0));
        }
        if (fault)
            fault (result);
        return result;
    }

private:
    const juce::String engineName;
    const int harmonySize, rhythmSize;
    const Fault fault;
};

/** Fake engines by id; an id mapped to nothing is absent. */
class FakeEngineSource final : public VectorEngineSource
{
public:
    using Maker = std::function<std::unique_ptr<VectorEngine>()>;

    explicit FakeEngineSource (std::map<Engine, Maker> makers) : makers (std::move (makers)) {}

    std::unique_ptr<VectorEngine> create (Engine engine) const override
    {
        const auto found = makers.find (engine);
        // An empty maker is treated like a missing id, because calling an empty std::function
        // throws.
        return found != makers.end() && found->second ? found->second() : nullptr;
    }
    bool hasEngine (Engine engine) const override { return makers.count (engine) > 0 && makers.at (engine); }

private:
    const std::map<Engine, Maker> makers;
};

/** Jobs that resolve names as the real ones do and analyse at once on request, keyed by name,
    path and tempo with two decimals. Counts the analyses it ran. */
class FakeVectorJobs final : public VectorJobsAccess
{
public:
    FakeVectorJobs (std::unique_ptr<VectorEngine> outside, std::unique_ptr<VectorEngine> soundMatch)
    {
        // The slot order must match the numeric Engine values, since lookups cast the enum to an
        // index.
        engines[0] = std::move (outside);
        engines[1] = std::move (soundMatch);
    }

    State request (const juce::File& file, double bpm, const juce::String& engineName) override
    {
        return twisted (requestUntwisted (file, bpm, engineName), bpm);
    }

    State getState (const juce::File& file, double bpm, const juce::String& engineName) const override
    {
        return twisted (getStateUntwisted (file, bpm, engineName), bpm);
    }

private:
    // Works on a copy, so the stored state stays as analysed and a repeated query is not altered
    // twice.
    State twisted (State state, double bpm) const
    {
        if (twist)
            twist (state, bpm);
        return state;
    }

    State requestUntwisted (const juce::File& file, double bpm, const juce::String& engineName)
    {
        VectorEngine* engine = nullptr;
        if (const auto failure = resolve (engineName, engine); failure.phase == State::Phase::failed)
            return failure;
        auto& state = states[keyFor (file, bpm, engineName)];
        // Only a finished state is reused; after a failed load the next request reports the key
        // and tries again.
        if (state.phase == State::Phase::done)
            return state;
        if (onAnalyse)
            onAnalyse (keyFor (file, bpm, engineName));
        AudioFileLoader loader;
        const auto loaded = loader.load (file);
        if (! loaded.ok)
            return state = {State::Phase::failed, {}, loaded.error, {}};
        state = {State::Phase::done, {}, {}, {}};
        for (const auto feature : VectorEngine::allFeatures())
            if (engine->supports (feature))
                state.results.push_back (engine->analyse (loaded.buffer, loaded.sampleRate, bpm, feature));
        return state;
    }

    State getStateUntwisted (const juce::File& file, double bpm, const juce::String& engineName) const
    {
        VectorEngine* engine = nullptr;
        if (const auto failure = resolve (engineName, engine); failure.phase == State::Phase::failed)
            return failure;
        const auto found = states.find (keyFor (file, bpm, engineName));
        // A key never requested gives a default state and leaves the map unchanged.
        return found != states.end() ? found->second : State();
    }

public:
    bool hasEngine (VectorEngineFactory::Engine engine) const override { return engines[(int) engine] != nullptr; }

    /** Told the key of every analysis run. */
    std::function<void (const juce::String& key)> onAnalyse;
    /** Changes every state answered, after the fact; given the key's tempo. */
    std::function<void (State&, double bpm)> twist;

private:
    static juce::String keyFor (const juce::File& file, double bpm, const juce::String& name)
    {
        // Tempos that agree to two decimals share an entry: 120 and 120.004 both end in 120.00.
        return name + "|" + file.getFullPathName() + "|" + juce::String (bpm, 2);
    }

    State resolve (const juce::String& name, VectorEngine*& engine) const
    {
        const auto id = VectorEngineFactory::fromName (name);
        if (! id.has_value())
            return {State::Phase::failed, {}, "Unknown vector engine: '" + name + "' (zezevaru, sound-match or a tstems- recipe)", {}};
        engine = engines[(int) *id].get();
        if (engine == nullptr)
            return {State::Phase::failed, {}, "No " + name + " vector engine in this build", {}};
        return {};
    }

    std::unique_ptr<VectorEngine> engines[2];
    std::map<juce::String, State> states;
};
} // namespace svtest
