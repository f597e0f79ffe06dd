/*
 * Runs the vector analysis checks as a list of steps that share one Fixture. A step starts its
 * work in start() and answers poll() until it has succeeded, failed, been skipped or run past the
 * time limit. setUpFixture() writes the loop and builds the engine source and jobs, so it must run
 * before a step starts. The first analysis step stores the baselines that the second analysis and
 * the parallel step compare with, which fixes their order. The analysis and engine-name steps work
 * through the jobs, while the parallel step bypasses them and drives engines directly on its own
 * threads.
 */
#include "VectorAnalysisSuite.h"

#include "Logging/CoreLogger.h"
#include "SelfCheckWorkFolder.h"
#include "SyntheticLoops.h"
#include "Vectors/Stems/TonalStemSeparator.h"

namespace
{
constexpr const char* suiteName = "VectorAnalysisSuite";
// AnalyseStep tests for the engine by its enum value but requests the job by this text, so both
// must mean the same engine.
constexpr const char* outsideEngineName = "zezevaru";
// Serves both as the longest a poll keeps answering running, the limit itself included, and as the
// wait given to stopThread().
constexpr int timeLimitMs = 60000;
// With the two constants below this makes 8 x 4 = 32 engines, each analysing 3 runs x 2 features,
// so 192 vectors are compared. The name of the parallel step spells the count out as eight and
// must change with it.
constexpr int numWorkers = 8;
constexpr int enginesPerWorker = 4;
constexpr int runsPerEngine = 3;

using Engine = VectorEngineFactory::Engine;
using State = VectorJobsAccess::State;
using Fixture = VectorAnalysisSuite::Fixture;

void logSkippedWithoutEngine()
{
    SV_CORE_LOG (info, juce::String (suiteName) + ": skipped, no vector engine (library or configs absent)");
}

// Returns a pointer into state.results, or null when the feature has no result, so it may only be
// used while that state is alive and unchanged.
const VectorResult* firstOf (const State& state, VectorFeature feature)
{
    for (const auto& result : state.results)
        if (result.feature == feature)
            return &result;
    return nullptr;
}

/** A job of the outside engine at one tempo, judged by its check once done. */
class AnalyseStep final : public TestStep
{
public:
    using Check = std::function<juce::String (Fixture&, const State&)>;

    AnalyseStep (Fixture& f, juce::String stepName, double tempo, Check check)
        : fixture (f), stepName (std::move (stepName)), tempo (tempo), check (std::move (check))
    {
    }

    juce::String name() const override { return stepName; }

    void start() override
    {
        // A reason set here does not end the step by itself; the next poll() turns it into a
        // failure. Leaving early also keeps poll() from reaching the missing jobs, since it looks
        // at the skip flag and the reason first.
        if (fixture.jobs == nullptr)
        {
            failureReason = "no vector analysis jobs";
            return;
        }
        if (! fixture.jobs->hasEngine (Engine::zezevaru))
        {
            logSkippedWithoutEngine();
            isSkipped = true;
            return;
        }
        // The returned state is not looked at: a request that is refused shows up as the failed
        // phase when poll() asks for the same file, tempo and engine.
        fixture.jobs->request (fixture.loop, tempo, outsideEngineName);
    }

    Status poll (int, int elapsedMs) override
    {
        if (isSkipped)
            return skipped;
        if (failureReason.isNotEmpty())
            return failed;
        const auto state = fixture.jobs->getState (fixture.loop, tempo, outsideEngineName);
        switch (state.phase)
        {
        case State::Phase::analysing:
            if (elapsedMs <= timeLimitMs)
                return running;
            failureReason = "timed out";
            return failed;
        case State::Phase::done:
            // The check answers with the reason for failing, and an empty text means passed. It
            // may also write to the fixture, as checkFirstRun does.
            failureReason = check (fixture, state);
            return failureReason.isEmpty() ? succeeded : failed;
        case State::Phase::failed:
            failureReason = "analysis failed: " + state.message;
            return failed;
        // Whatever phase is not analysing, done or failed means the jobs no longer hold the
        // request made in start().
        default:
            failureReason = "job vanished";
            return failed;
        }
    }

private:
    Fixture& fixture;
    const juce::String stepName;
    const double tempo;
    const Check check;
    bool isSkipped = false;
};

// Judges the 120.0 run and, as a side effect, supplies the baselines for later steps.
juce::String checkFirstRun (Fixture& fixture, const State& state)
{
    const auto* harmony = firstOf (state, VectorFeature::harmony);
    // A missing result is told apart from one that is present but carries an error or an empty
    // vector, because only the latter has an error text to pass on.
    if (harmony == nullptr)
        return juce::String ("no harmony vector: ") + "missing";
    if (harmony->error.isNotEmpty() || harmony->vector.empty())
        return "no harmony vector: " + harmony->error;
    const auto* rhythm = firstOf (state, VectorFeature::rhythm);
    if (rhythm == nullptr)
        return juce::String ("no rhythm vector: ") + "missing";
    if (rhythm->error.isNotEmpty() || rhythm->vector.empty())
        return "no rhythm vector: " + rhythm->error;
    if (harmony->vector.size() != 192)
        return "harmony dimension " + juce::String ((juce::int64) harmony->vector.size());
    if (rhythm->vector.size() != 704)
        return "rhythm dimension " + juce::String ((juce::int64) rhythm->vector.size());
    if (harmony->engine.isEmpty() || harmony->engineVersion.isEmpty())
        return "vector not tagged with engine and version";
    // Stored only after all the checks above have passed, so a bad first run leaves both baselines
    // empty and the parallel step refuses to start its workers.
    fixture.harmonyBaseline = harmony->vector;
    fixture.rhythmBaseline = rhythm->vector;
    return {};
}

// Compares harmony only; the rhythm vector of this run is not looked at. If the first run stored
// no baseline, a non-empty vector differs from the empty one and this step fails too.
juce::String checkSecondRun (Fixture& fixture, const State& state)
{
    const auto* harmony = firstOf (state, VectorFeature::harmony);
    if (harmony == nullptr || harmony->error.isNotEmpty() || harmony->vector.empty())
        return "no harmony vector on the second run";
    // A NaN never equals, so a vector holding one differs.
    if (harmony->vector != fixture.harmonyBaseline)
        return "harmony vector differs between two runs";
    return {};
}

/** Makes and uses outside engines of its own, comparing every vector with the baselines. */
class ParallelWorker final : public juce::Thread
{
public:
    ParallelWorker (int index, const Fixture& f, const AudioFileLoader::Loaded& audio)
        : juce::Thread (juce::String (suiteName) + " worker " + juce::String (index)), fixture (f), decoded (audio)
    {
    }
    // Stops the thread here, while the members that run() uses still exist; the base class
    // destructor would come too late.
    ~ParallelWorker() override { stopThread (timeLimitMs); }

    void run() override
    {
        for (int cycle = 0; cycle < enginesPerWorker; ++cycle)
        {
            if (threadShouldExit())
                return;
            // The eight workers call create() on the one shared engine source at the same time, so
            // making engines is under test as well as using them. The engine lives for one cycle
            // and is destroyed on this thread before the next is made.
            auto engine = fixture.engines->create (Engine::zezevaru);
            if (engine == nullptr)
            {
                error = getThreadName() + ": harmony failed: no engine was made";
                return;
            }
            for (int run = 0; run < runsPerEngine; ++run)
            {
                // The exit request is seen only between runs, so a worker told to stop first
                // finishes both features of the current run.
                if (threadShouldExit())
                    return;
                for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
                {
                    const auto result = engine->analyse (decoded.buffer, decoded.sampleRate, 120.0, feature);
                    if (result.error.isNotEmpty() || result.vector.empty())
                    {
                        error = getThreadName() + ": " + toString (feature) + " failed: " + result.error;
                        return;
                    }
                    const auto& baseline =
                        feature == VectorFeature::harmony ? fixture.harmonyBaseline : fixture.rhythmBaseline;
                    // Exact comparison without a tolerance: a difference in the last bit of one
                    // value ends the worker with an error.
                    if (result.vector != baseline)
                    {
                        error = getThreadName() + ": " + toString (feature) +
                                " vector differs from the single-threaded one on engine " + juce::String (cycle) +
                                " run " + juce::String (run);
                        return;
                    }
                }
            }
        }
    }

    /** Read only once the thread has ended. */
    juce::String error;

private:
    const Fixture& fixture;
    const AudioFileLoader::Loaded& decoded;
};

class ParallelEnginesStep final : public TestStep
{
public:
    explicit ParallelEnginesStep (Fixture& f) : fixture (f) {}
    ~ParallelEnginesStep() override { stopWorkers(); }

    juce::String name() const override
    {
        return "engines made and used on eight threads at once reproduce the single-threaded vectors";
    }

    void start() override
    {
        // This step needs the engine source rather than the jobs, so it asks the source whether
        // the engine is there.
        if (fixture.engines == nullptr || ! fixture.engines->hasEngine (Engine::zezevaru))
        {
            logSkippedWithoutEngine();
            isSkipped = true;
            return;
        }
        if (fixture.harmonyBaseline.empty() || fixture.rhythmBaseline.empty())
        {
            failureReason = "no single-threaded baseline from the earlier step";
            return;
        }
        // Decoded once, before a worker exists, because the workers keep a reference to this
        // member and read it without a lock. It must not be assigned again while they run.
        decoded = SelfCheckWorkFolder::load (fixture.loop);
        if (! decoded.ok)
        {
            failureReason = "decode failed: " + decoded.error;
            return;
        }
        for (int i = 0; i < numWorkers; ++i)
        {
            workers.push_back (std::make_unique<ParallelWorker> (i, fixture, decoded));
            workers.back()->startThread();
        }
    }

    Status poll (int, int elapsedMs) override
    {
        if (isSkipped)
            return skipped;
        if (failureReason.isNotEmpty())
            return failed;
        // Errors are looked at only once no worker is running, since a worker writes its error
        // without a lock. One that fails early is therefore reported after the others have ended.
        for (const auto& worker : workers)
            if (worker->isThreadRunning())
            {
                if (elapsedMs <= timeLimitMs)
                    return running;
                failureReason = "timed out";
                return failed;
            }
        // Only the first error in worker order is reported, whichever worker failed first in time.
        for (const auto& worker : workers)
            if (worker->error.isNotEmpty())
            {
                failureReason = worker->error;
                return failed;
            }
        return succeeded;
    }

    void tearDown() override { stopWorkers(); }

private:
    // Called from tearDown() and again from the destructor; the second call finds the threads
    // already ended.
    void stopWorkers()
    {
        // All workers are signalled before the first wait, so they wind down side by side.
        // Signalling and waiting one by one would add up their waits, each up to the time limit.
        for (auto& worker : workers)
            worker->signalThreadShouldExit();
        for (auto& worker : workers)
            worker->stopThread (timeLimitMs);
    }

    Fixture& fixture;
    AudioFileLoader::Loaded decoded;
    // Declared after decoded so that it is destroyed first: the workers refer to that audio.
    std::vector<std::unique_ptr<ParallelWorker>> workers;
    bool isSkipped = false;
};

/** The same file under each engine name makes a job of its own; an unknown name fails. */
class EngineKeyStep final : public TestStep
{
public:
    explicit EngineKeyStep (Fixture& f) : fixture (f) {}

    juce::String name() const override
    {
        return "the same file under each engine name makes a job per engine; an unknown name fails";
    }

    void start() override
    {
        if (fixture.jobs == nullptr)
        {
            failureReason = "no vector analysis jobs";
            return;
        }
        const juce::String unknown = "no-such-engine";
        // The refusal must come back from the request itself and name the engine, and the
        // getState() call below must then give the same failed phase.
        const auto refused = fixture.jobs->request (fixture.loop, 120.0, unknown);
        if (refused.phase != State::Phase::failed || ! refused.message.contains (unknown))
        {
            failureReason = "an unknown engine name did not fail with its name in the message (state " +
                            vectorjobs::phaseText (refused.phase) + ", '" + refused.message + "')";
            return;
        }
        if (fixture.jobs->getState (fixture.loop, 120.0, unknown).phase != State::Phase::failed)
        {
            failureReason = "polling an unknown engine name did not fail";
            return;
        }
        for (const auto engine : {Engine::zezevaru, Engine::soundMatch})
        {
            const auto engineName = VectorEngineFactory::nameOf (engine);
            const auto state = fixture.jobs->request (fixture.loop, 120.0, engineName);
            // Only engines that are present are added to names, and poll() waits for those. An
            // absent engine must be refused with a message, which is logged and does not fail the
            // step.
            if (fixture.jobs->hasEngine (engine))
                names.add (engineName);
            else if (state.phase == State::Phase::failed && state.message.isNotEmpty())
                SV_CORE_LOG (info, juce::String (suiteName) + ": " + engineName + " absent, per-engine job check skipped");
            else
            {
                failureReason = "requesting " + engineName + ", which this build lacks, did not fail with a message";
                return;
            }
        }
    }

    Status poll (int, int elapsedMs) override
    {
        if (failureReason.isNotEmpty())
            return failed;
        // With fewer than two engines there are no two jobs to tell apart, so the step passes on
        // the checks made in start(), without waiting for a job it may have requested.
        if (names.size() < 2)
            return succeeded;

        // Built anew on each poll, because the loop returns early while a job is still analysing.
        juce::StringArray tags;
        for (const auto& engineName : names)
        {
            const auto state = fixture.jobs->getState (fixture.loop, 120.0, engineName);
            if (state.phase == State::Phase::analysing)
            {
                if (elapsedMs <= timeLimitMs)
                    return running;
                failureReason = "timed out";
                return failed;
            }
            if (state.phase != State::Phase::done)
                return fail (engineName + " job " + vectorjobs::phaseText (state.phase) + ": " + state.message);
            const auto* harmony = firstOf (state, VectorFeature::harmony);
            if (harmony == nullptr || harmony->error.isNotEmpty() || harmony->vector.empty())
                return fail (engineName + " job has no harmony vector");
            // Shows that the job was answered by the engine it was asked for and not by the other
            // engine's result for the same file and tempo.
            if (harmony->engine != engineName)
                return fail ("the " + engineName + " job answered with a vector tagged " + harmony->engine);
            tags.add (harmony->engine);
        }
        // Two tags are certain here: start() adds at most two names, fewer have returned above,
        // and each name has added its tag.
        if (tags[0] == tags[1])
            return fail ("both jobs carry the engine tag " + tags[0]);
        return succeeded;
    }

private:
    Status fail (const juce::String& reason)
    {
        failureReason = reason;
        return failed;
    }

    Fixture& fixture;
    juce::StringArray names;
};
} // namespace

VectorAnalysisSuite::VectorAnalysisSuite()
    : VectorAnalysisSuite (
          Components{VectorEngineSource::makeFactory, VectorJobsAccess::makeReal, VectorArithmeticSteps::Arithmetic::real()})
{
}

VectorAnalysisSuite::VectorAnalysisSuite (Components c) : components (std::move (c)) {}

VectorAnalysisSuite::~VectorAnalysisSuite()
{
    // Inside a destructor this call runs this class's own version, even for a derived suite.
    tearDownFixture();
}

void VectorAnalysisSuite::setUpFixture()
{
    // Jobs of an earlier run go before the engine source is replaced, and the old baselines are
    // emptied so that a new run cannot be compared with vectors from the last one.
    fixture.jobs.reset();
    fixture.harmonyBaseline.clear();
    fixture.rhythmBaseline.clear();
    workFolder = SelfCheckWorkFolder::create ("sv_vector_suite_");
    fixture.loop = workFolder.getChildFile ("synthetic_120bpm.wav");
    if (! SyntheticLoops::writeHeldChordLoop (fixture.loop))
        SV_CORE_LOG (warn, juce::String (suiteName) + ": could not write " + fixture.loop.getFullPathName());
    fixture.engines = components.makeEngines();
    // The jobs get two engines of their own; the source stays in the fixture so the parallel
    // workers can make more.
    fixture.jobs = components.makeJobs (fixture.engines->create (Engine::zezevaru),
                                        fixture.engines->create (Engine::soundMatch), juce::File(),
                                        TonalStemSeparator::getUnavailableReason());
}

void VectorAnalysisSuite::tearDownFixture()
{
    // The jobs are released before the engine source, and both before the folder holding the loop
    // is removed.
    fixture.jobs.reset();
    fixture.engines.reset();
    SelfCheckWorkFolder::remove (workFolder);
}

// The steps keep references to this suite's fixture, so the suite must outlive them.
TestSuite::Steps VectorAnalysisSuite::createSteps()
{
    auto steps = VectorArithmeticSteps::create (components.arithmetic);
    steps.push_back (std::make_unique<AnalyseStep> (
        fixture, "synthetic loop analyses to 192 harmony + 704 rhythm floats", 120.0, checkFirstRun));
    // The slightly different tempo makes this a different request from the first step's, 120.01
    // against 120.0, while the audio file is the same.
    steps.push_back (std::make_unique<AnalyseStep> (
        fixture, "re-analysing the same loop gives a bit-identical harmony vector", 120.01, checkSecondRun));
    steps.push_back (std::make_unique<ParallelEnginesStep> (fixture));
    steps.push_back (std::make_unique<EngineKeyStep> (fixture));
    return steps;
}
