/*
 * Checks one vector engine against a generated loop, with each analysis on its own worker thread.
 * The set-up writes the loop and decodes it into a fixture that the steps share by reference. A
 * step starts its worker, is polled until the thread ends, and then passes the worker's result to
 * a check function that returns an empty string for a pass or the reason for a failure. The engine
 * is set at construction and outlasts the tear-down, while the decoded audio and the folder last
 * for one run.
 */
#include "SoundMatchVectorEngineSuite.h"

#include "Logging/CoreLogger.h"
#include "SyntheticLoops.h"
#include "SelfCheckWorkFolder.h"
#include "Vectors/SoundMatchVectorEngine.h"

#include <cmath>

namespace
{
constexpr const char* suiteName = "SoundMatchVectorEngineSuite";
// Serves both as the longest a step may run and as the longest wait when its thread is stopped.
constexpr int timeLimitMs = 90000;

using Check = std::function<juce::String (const VectorResult&)>;

// Makes one engine call and keeps its result. There is no lock: the step reads the result only
// after it has seen the thread stop. The fixture must stay in place until then, since the engine
// reads the decoded buffer from it.
class Worker final : public juce::Thread
{
public:
    Worker (SoundMatchVectorEngineSuite::Fixture& f, double tempo, VectorFeature feature)
        : juce::Thread ("SoundMatchVectorEngineSuite worker"), fixture (f), bpm (tempo), feature (feature)
    {
    }
    // The thread has to end while result still exists, because run assigns to it; the members are
    // destroyed after this body.
    ~Worker() override { stopThread (timeLimitMs); }

    void run() override
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        result = fixture.engine->analyse (fixture.decoded.buffer, fixture.decoded.sampleRate, bpm, feature);
        const auto took = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started);
        auto line = juce::String (suiteName) + ": " + (feature == VectorFeature::harmony ? "harmony" : "rhythm") +
                    " at bpm " + juce::String (bpm) + " took " + juce::String (took) + "ms, " +
                    juce::String ((juce::int64) result.vector.size()) + " values";
        if (result.error.isNotEmpty() || result.vector.empty())
            line << ", error: " << result.error;
        SV_CORE_LOG (info, line);
    }

    SoundMatchVectorEngineSuite::Fixture& fixture;
    const double bpm;
    const VectorFeature feature;
    VectorResult result;
};

// Runs one analysis and judges it. With expectsSuccess the step needs the engine's library and is
// skipped without it; a step that expects a refusal runs in either case.
class AnalyseStep final : public TestStep
{
public:
    AnalyseStep (SoundMatchVectorEngineSuite::Fixture& f, juce::String stepName, VectorFeature feature, double bpm,
                 bool expectsSuccess, Check check)
        : fixture (f), stepName (std::move (stepName)), worker (f, bpm, feature), expectsSuccess (expectsSuccess),
          check (std::move (check))
    {
    }

    juce::String name() const override { return stepName; }

    void start() override
    {
        // Tested before the decoding, so a build without the library reports a skip even if the
        // loop could not be decoded.
        if (expectsSuccess && ! fixture.engineAvailable)
        {
            SV_CORE_LOG (info, juce::String (suiteName) + ": skipped, no sound-match library in this build");
            isSkipped = true;
        }
        else if (! fixture.decoded.ok)
            failureReason = "decode failed: " + fixture.decoded.error;
        else
            worker.startThread();
    }

    Status poll (int, int elapsedMs) override
    {
        // The two outcomes settled in start come first. In both cases the worker was never
        // started, so it would look finished and its empty result would go to the check.
        if (isSkipped)
            return skipped;
        if (failureReason.isNotEmpty())
            return failed;
        if (worker.isThreadRunning())
        {
            // A poll at exactly 90,000 ms still waits; the first one after that fails the step.
            if (elapsedMs <= timeLimitMs)
                return running;
            failureReason = "timed out";
            return failed;
        }
        failureReason = check (worker.result);
        return failureReason.isEmpty() ? succeeded : failed;
    }

    // After a time-out the worker may still be inside the engine. Stopping it here keeps it from
    // reading the fixture while a later step or the tear-down uses it.
    void tearDown() override { worker.stopThread (timeLimitMs); }

private:
    SoundMatchVectorEngineSuite::Fixture& fixture;
    const juce::String stepName;
    Worker worker;
    const bool expectsSuccess;
    const Check check;
    bool isSkipped = false;
};

// The checks run from the general to the particular, so a failed analysis is reported as such and
// not as a missing tag or a wrong length.
juce::String checkHarmony (const VectorResult& result)
{
    if (result.error.isNotEmpty() || result.vector.empty())
        return "analysis failed: " + result.error;
    if (result.engine != "sound-match")
        return "engine tagged '" + result.engine + "'";
    if (result.engineVersion.isEmpty())
        return "no engine version";
    if (result.feature != VectorFeature::harmony)
        return "result tagged with the wrong feature";
    if (result.vector.size() != 192)
        return "vector has " + juce::String ((juce::int64) result.vector.size()) +
               " values, a Zezevaru harmony vector has " + "192";
    bool allZero = true;
    for (const auto value : result.vector)
    {
        // Needed besides the all-zero test: a NaN does not equal 0, so it would otherwise count as
        // a proper non-zero value.
        if (! std::isfinite (value))
            return "vector holds a non-finite value";
        allZero = allZero && value == 0.0f;
    }
    return allZero ? "vector is all zeros" : juce::String();
}

// Passes only when both hold: no values and an error text. An empty result without an error is a
// failure too.
juce::String checkRhythmRefused (const VectorResult& result)
{
    if (! result.vector.empty())
        return "rhythm analysis returned values";
    return result.error.isNotEmpty() ? juce::String() : "rhythm analysis returned no error";
}
} // namespace

SoundMatchVectorEngineSuite::SoundMatchVectorEngineSuite()
    : SoundMatchVectorEngineSuite (std::make_unique<SoundMatchVectorEngine>(), SoundMatchVectorEngine::isAvailable())
{
}

SoundMatchVectorEngineSuite::SoundMatchVectorEngineSuite (std::unique_ptr<VectorEngine> engine, bool available)
{
    fixture.engine = std::move (engine);
    fixture.engineAvailable = available;
}

// After a normal tear-down the folder value is already reset, and this does nothing.
SoundMatchVectorEngineSuite::~SoundMatchVectorEngineSuite()
{
    SelfCheckWorkFolder::remove (workFolder);
}

void SoundMatchVectorEngineSuite::setUpFixture()
{
    workFolder = SelfCheckWorkFolder::create ("sv_soundmatch_engine_suite_");
    fixture.loop = workFolder.getChildFile ("triad_c_120bpm.wav");
    // A failed write is only logged; the steps that are not skipped learn of trouble from the load
    // result below.
    if (! SyntheticLoops::writeTriadLoop (fixture.loop, 261.63))
        SV_CORE_LOG (warn, juce::String (suiteName) + ": could not write " + fixture.loop.getFullPathName());
    fixture.decoded = SelfCheckWorkFolder::load (fixture.loop);
}

void SoundMatchVectorEngineSuite::tearDownFixture()
{
    // Releases the samples, and leaves the engine for another set-up.
    fixture.decoded = {};
    SelfCheckWorkFolder::remove (workFolder);
}

TestSuite::Steps SoundMatchVectorEngineSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<AnalyseStep> (
        fixture, "a 4-bar loop analyses to a Zezevaru-length harmony vector tagged sound-match", VectorFeature::harmony,
        120.0, true, checkHarmony));
    // A tempo of 0 stands for unknown. The same check applies, so the result must have 192 values
    // here as well.
    steps.push_back (std::make_unique<AnalyseStep> (fixture,
                                                    "the loop with its tempo unknown still analyses, framed as four bars",
                                                    VectorFeature::harmony, 0.0, true, checkHarmony));
    steps.push_back (std::make_unique<AnalyseStep> (fixture, "rhythm is unsupported and fails with an error",
                                                    VectorFeature::rhythm, 120.0, false, checkRhythmRefused));
    return steps;
}
