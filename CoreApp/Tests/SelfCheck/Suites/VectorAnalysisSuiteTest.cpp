/*
 * Runs the vector analysis suite over fake engines and fake jobs, but with the real arithmetic,
 * and checks which steps pass, skip or fail and with what text. fakes() puts the suite's
 * components together: a source that makes engines by id, and a factory that wraps two engines in
 * FakeVectorJobs, records the key of each analysis in the fixture and lets a case twist the
 * answers. run() then steps the suite on a scripted clock. Faults are put in at two places: in the
 * state that a job reports, or in the result of one engine on one worker thread.
 */
#include "SelfCheck/Suites/VectorAnalysisSuite.h"

#include "../SelfCheckTestSupport.h"
#include "VectorSuiteFakes.h"

namespace
{
using Engine = VectorEngineFactory::Engine;
using State = VectorJobsAccess::State;

const juce::String skipLine = "INFO VectorAnalysisSuite: skipped, no vector engine (library or configs absent)";

class VectorAnalysisSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    /** Fake engines by id (a missing id is absent), fake jobs over them, real arithmetic. */
    VectorAnalysisSuite::Components fakes (std::map<Engine, svtest::FakeEngineSource::Maker> makers,
                                           std::function<void (svtest::FakeVectorJobs&)> adjust = {})
    {
        // The makers and the adjustment are captured by value because the suite calls these
        // functions after fakes() has returned. The second one also holds the fixture, which
        // therefore has to outlive the suite.
        return {[makers] { return std::make_unique<svtest::FakeEngineSource> (makers); },
                [this, adjust] (std::unique_ptr<VectorEngine> e0, std::unique_ptr<VectorEngine> e1, const juce::File&,
                                const juce::String&) -> std::unique_ptr<VectorJobsAccess>
                {
                    auto jobs = std::make_unique<svtest::FakeVectorJobs> (std::move (e0), std::move (e1));
                    // Hooked up before the adjustment runs, so a case can still see or replace it.
                    jobs->onAnalyse = [this] (const juce::String& key) { analysed.add (key); };
                    if (adjust)
                        adjust (*jobs);
                    return jobs;
                },
                VectorArithmeticSteps::Arithmetic::real()};
    }

    // Returns a maker, not an engine, so that the suite can make as many separate engines as its
    // steps want.
    static svtest::FakeEngineSource::Maker fakeEngine (const juce::String& name, int rhythmSize = 704)
    {
        return [name, rhythmSize] { return std::make_unique<svtest::FakeVectorEngine> (name, 192, rhythmSize); };
    }

    // A larger msPerTick makes time limits pass in fewer ticks, which the case of a job that never
    // ends needs.
    std::vector<svtest::StepOutcome> run (VectorAnalysisSuite& suite, int msPerTick = 50)
    {
        return svtest::runSuiteOnScriptedClock (suite, msPerTick);
    }

    svtest::RecordingCoreLogger logger;
    // Keys in the order in which the fake jobs analysed them; a request answered from an earlier
    // job adds none.
    juce::StringArray analysed;
};

TEST_F (VectorAnalysisSuiteTest, everyStepPassesOnEnginesThatRepeatThemselvesAndARetempoedRunIsANewJob)
{
    VectorAnalysisSuite suite (fakes ({{Engine::zezevaru, fakeEngine ("zezevaru")},
                                       {Engine::soundMatch, fakeEngine ("sound-match", 0)}}));
    const auto outcomes = run (suite);
    ASSERT_EQ (outcomes.size(), 9u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");

    // 120 and 120.01 are two jobs; the engine-key step asks for the 120 job again and adds sound-match.
    juce::StringArray keys;
    // Keeps the first and last fields of the key, the engine and the tempo, and drops what lies
    // between: "zezevaru|...|120.00" becomes "zezevaru|120.00".
    for (const auto& key : analysed)
        keys.add (key.upToFirstOccurrenceOf ("|", false, false) + "|" + key.fromLastOccurrenceOf ("|", false, false));
    // A fourth entry would mean that a repeated request was analysed again instead of finding its
    // job.
    EXPECT_EQ (keys, juce::StringArray ({"zezevaru|120.00", "zezevaru|120.01", "sound-match|120.00"}));
    EXPECT_FALSE (suite.getWorkFolder().exists());
}

TEST_F (VectorAnalysisSuiteTest, withoutTheOutsideEngineItsStepsSkipAndTheKeyStepNeedsItsRequestToFail)
{
    VectorAnalysisSuite suite (fakes ({{Engine::soundMatch, fakeEngine ("sound-match", 0)}}));
    const auto outcomes = run (suite);
    ASSERT_EQ (outcomes.size(), 9u);
    // Steps 5 to 7 need the absent engine and skip. The five before them and the last one must
    // still succeed.
    for (size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ (outcomes[i].status, i >= 5 && i <= 7 ? TestStep::skipped : TestStep::succeeded)
            << outcomes[i].name << ": " << outcomes[i].reason;
    const auto lines = logger.takeLines();
    // One skip line for each of the steps 5, 6 and 7; the last step logs a line of its own for the
    // part it leaves out.
    EXPECT_EQ (svtest::linesContaining (lines, skipLine).size(), 3);
    EXPECT_TRUE (lines.contains ("INFO VectorAnalysisSuite: zezevaru absent, per-engine job check skipped")) << lines.joinIntoString ("\n");
}

TEST_F (VectorAnalysisSuiteTest, jobsThatMisbehaveFailTheirStepWithWhatWasWrong)
{
    // Puts one engine's name on every result. The zezevaru job already has that tag, so only the
    // sound-match job becomes wrong.
    const auto sameTags = [] (State& s, double)
    {
        for (auto& r : s.results)
            r.engine = "zezevaru";
    };
    struct Case
    {
        const char* fault;
        std::function<void (svtest::FakeVectorJobs&)> adjust;
        const char* step;
        juce::String reason;
    };
    // A twist gets the state that the fake jobs would report and the tempo, and changes it before
    // the suite sees it. The first case clears the message along with the phase, hence the empty
    // quotes in its reason. The differing run is picked by its tempo: 120 stays as it is, and
    // 120.01 has value 7 of its first result raised by 1. The last two change only finished jobs,
    // so one seems to run for ever and the other to be unknown.
    const Case cases[] = {
        {"an unknown name accepted",
         [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double) { if (s.message.startsWith ("Unknown")) s = {State::Phase::analysing, {}, {}, {}}; }; },
         "the same file under each engine name makes a job per engine; an unknown name fails",
         "an unknown engine name did not fail with its name in the message (state analysing, '')"},
        {"an unknown name failing without its name",
         [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double) { if (s.message.startsWith ("Unknown")) s.message = "Unknown vector engine"; }; },
         "the same file under each engine name makes a job per engine; an unknown name fails",
         "an unknown engine name did not fail with its name in the message (state failed, 'Unknown vector engine')"},
        {"a job tagged with the other engine's name", [sameTags] (svtest::FakeVectorJobs& j) { j.twist = sameTags; },
         "the same file under each engine name makes a job per engine; an unknown name fails",
         "the sound-match job answered with a vector tagged zezevaru"},
        {"a rhythm vector of the wrong size",
         [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double) { for (auto& r : s.results) if (r.feature == VectorFeature::rhythm) r.vector.resize (703); }; },
         "synthetic loop analyses to 192 harmony + 704 rhythm floats", "rhythm dimension 703"},
        {"a second run that differs",
         [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double bpm) { if (bpm != 120.0 && ! s.results.empty()) s.results[0].vector[7] += 1.0f; }; },
         "re-analysing the same loop gives a bit-identical harmony vector", "harmony vector differs between two runs"},
        {"a job that never ends", [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double) { if (s.phase == State::Phase::done) s.phase = State::Phase::analysing; }; },
         "synthetic loop analyses to 192 harmony + 704 rhythm floats", "timed out"},
        {"a job that forgets its key", [] (svtest::FakeVectorJobs& j) { j.twist = [] (State& s, double) { if (s.phase == State::Phase::done) s.phase = State::Phase::none; }; },
         "synthetic loop analyses to 192 harmony + 704 rhythm floats", "job vanished"},
    };
    for (const auto& c : cases)
    {
        VectorAnalysisSuite suite (fakes ({{Engine::zezevaru, fakeEngine ("zezevaru")},
                                           {Engine::soundMatch, fakeEngine ("sound-match", 0)}},
                                          c.adjust));
        // Other steps are not compared, as one fault can fail several. With 20 seconds a tick the
        // job that never ends soon times out.
        const auto outcome = svtest::outcomeOf (run (suite, 20000), c.step);
        EXPECT_EQ (outcome.status, TestStep::failed) << c.fault;
        EXPECT_EQ (outcome.reason, c.reason) << c.fault;
    }
}

TEST_F (VectorAnalysisSuiteTest, aWorkerWhoseVectorDiffersIsNamedWithItsEngineAndRunNumbers)
{
    // Worker 5's second engine gives a different rhythm vector on its third run; only it fails.
    const auto oddOne = [] () -> std::unique_ptr<VectorEngine>
    {
        // This is null on a thread that JUCE did not start, so the name is read only after the
        // null check.
        auto* thread = juce::Thread::getCurrentThread();
        const bool isWorker5 = thread != nullptr && thread->getThreadName() == "VectorAnalysisSuite worker 5";
        // Each thread has its own count, so the workers need no lock. The count goes up on worker
        // 5 alone, because the test of the name comes first in the condition below.
        thread_local int enginesMade = 0;
        const bool odd = isWorker5 && ++enginesMade == 2;
        // Belongs to one engine. It is shared because the lambda may be copied on its way into the
        // engine, and the copies must go on counting together.
        auto runs = std::make_shared<int> (0);
        return std::make_unique<svtest::FakeVectorEngine> (
            "zezevaru", 192, 704,
            [odd, runs] (VectorResult& r)
            {
                // The count is raised last in the condition, so only rhythm results of the odd
                // engine count: 0, 1, then 2 on the third run. The change is a single step to the
                // next float, so a comparison with a tolerance would miss it.
                if (r.feature == VectorFeature::rhythm && odd && (*runs)++ == 2)
                    r.vector[100] = std::nextafter (r.vector[100], 1.0f);
            });
    };
    VectorAnalysisSuite suite (fakes ({{Engine::zezevaru, oddOne}, {Engine::soundMatch, fakeEngine ("sound-match", 0)}}));
    const auto outcome =
        svtest::outcomeOf (run (suite), "engines made and used on eight threads at once reproduce the single-threaded vectors");
    EXPECT_EQ (outcome.status, TestStep::failed);
    // Engine and run are numbered from 0, so the second engine's third run is "engine 1 run 2".
    EXPECT_EQ (outcome.reason, "VectorAnalysisSuite worker 5: rhythm vector differs from the single-threaded one on engine 1 run 2");
}
} // namespace
