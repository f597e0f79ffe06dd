/*
 * Drives the self-check runner with fake suites and steps and compares the log lines, the order of
 * calls and the final status with exact expectations. The scripted fakes and the runner's clock
 * hook share one journal, so a test moves time by hand and reads back what the runner asked for.
 * Most tests call run once and then tick by hand. The last one leaves ticking to the runner's own
 * timer and pumps the message loop instead.
 */
#include "SelfCheck/CoreTestRunner.h"

#include "SelfCheck/CheckStep.h"
#include "SelfCheckTestSupport.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** Everything the fake suites and steps were asked to do, in order. */
struct Journal
{
    juce::StringArray events;
    // Fake time in milliseconds, read by the runner through its clock hook. It moves only when a
    // test's tick or a step's start cost adds to it, so the durations in the log are exact.
    juce::uint32 clock = 1000;
};

/** Answers its scripted statuses in turn (the last one repeated). */
class ScriptedStep : public TestStep
{
public:
    // The script needs at least one answer, since poll indexes up to size() - 1, which wraps round
    // for an empty vector. The start cost is the fake time that start() uses up.
    ScriptedStep (Journal& j, juce::String stepName, std::vector<Status> answers, juce::String reason = {},
                  juce::uint32 startCostMs = 0)
        : journal (j), stepName (std::move (stepName)), script (std::move (answers)),
          reasonWhenFailed (std::move (reason)), startCost (startCostMs)
    {
    }
    // Logging the deletion lets tests see when the runner lets go of its steps, which is later
    // than tearDown. The journal therefore has to outlive every step.
    ~ScriptedStep() override { journal.events.add (stepName + ".deleted"); }

    juce::String name() const override { return stepName; }
    void setUp() override { journal.events.add (stepName + ".setUp"); }
    void start() override
    {
        journal.events.add (stepName + ".start");
        // Moves the clock in the middle of a runner tick, which shows whether the runner counts a
        // step's time from before or after start().
        journal.clock += startCost;
    }
    Status poll (int ticks, int elapsedMs) override
    {
        journal.events.add (stepName + ".poll(" + juce::String (ticks) + ", " + juce::String (elapsedMs) + ")");
        // With the script {running, succeeded} the polls use index 0, then 1, then stay at 1. The
        // post-increment hands over the old count, so the first poll gets the first answer.
        const auto answer = script[juce::jmin (polls++, script.size() - 1)];
        if (answer == failed)
            failureReason = reasonWhenFailed;
        return answer;
    }
    void tearDown() override { journal.events.add (stepName + ".tearDown"); }

private:
    Journal& journal;
    const juce::String stepName;
    const std::vector<Status> script;
    const juce::String reasonWhenFailed;
    const juce::uint32 startCost;
    size_t polls = 0;
};

// A suite whose steps come from a factory, so they are built when createSteps is called and not
// when the suite is. It logs its fixture calls to the same journal as the steps, which puts both
// in one sequence.
class ScriptedSuite : public TestSuite
{
public:
    using StepFactory = std::function<Steps()>;

    ScriptedSuite (Journal& j, juce::String suiteName, bool manualSuite = false, StepFactory factory = {})
        : journal (j), suiteName (std::move (suiteName)), manual (manualSuite), makeSteps (std::move (factory))
    {
    }

    juce::String name() const override { return suiteName; }
    bool isManual() const override { return manual; }
    void setUpFixture() override { journal.events.add (suiteName + ".setUpFixture"); }
    void tearDownFixture() override { journal.events.add (suiteName + ".tearDownFixture"); }
    // Without a factory the suite has no steps, which is how the empty suite in the first runner
    // test is made.
    Steps createSteps() override { return makeSteps != nullptr ? makeSteps() : Steps{}; }

private:
    Journal& journal;
    const juce::String suiteName;
    const bool manual;
    const StepFactory makeSteps;
};

// Holds the state that the fakes and the hooks refer to. Suites and runners are locals of the test
// bodies, so they are destroyed before these members, and a step deleted at the end of a test can
// still write to the journal.
class CoreTestRunnerTest : public ::testing::Test
{
protected:
    std::unique_ptr<CoreTestRunner> makeRunner()
    {
        // Both hooks capture the fixture: the first stores the reported status, the second
        // supplies the journal's clock in place of real time.
        return std::make_unique<CoreTestRunner> (
            CoreTestRunner::Hooks{[this] (int s) { status = s; }, [this] { return journal.clock; }});
    }

    /** The lines and events of one tick, after the clock moved on by the given time. */
    std::pair<juce::StringArray, juce::StringArray> tick (CoreTestRunner& runner, juce::uint32 advanceMs = 50)
    {
        // Time moves before the tick, so the runner sees the new time in that same tick.
        journal.clock += advanceMs;
        runner.tick();
        return takeOutput();
    }

    // Returns the log lines first and the events second, and empties both stores, so each call
    // yields only what happened since the one before.
    std::pair<juce::StringArray, juce::StringArray> takeOutput()
    {
        auto events = journal.events;
        journal.events.clear();
        return {logger.takeLines(), events};
    }

    svtest::RecordingCoreLogger logger;
    Journal journal;
    // Stays empty until the runner reports, which tells a run that has not ended from one that
    // ended with status 0.
    std::optional<int> status;
};

using Lines = juce::StringArray;

TEST_F (CoreTestRunnerTest, stepsStartPollAndRetireOnePerTickAndSuitesChangeInOneTick)
{
    ScriptedSuite first (
        journal, "FirstSuite", false,
        [this]
        {
            TestSuite::Steps steps;
            // Runs for one poll and succeeds on the second. Its 7 ms start cost must show up in
            // the run's total but not in the step's own time.
            steps.push_back (std::make_unique<ScriptedStep> (
                journal, "waits", std::vector<TestStep::Status>{TestStep::running, TestStep::succeeded}, juce::String(),
                7));
            // Fails at its first poll and gives no reason, so the log has to show the runner's
            // placeholder text.
            steps.push_back (
                std::make_unique<ScriptedStep> (journal, "fails", std::vector<TestStep::Status>{TestStep::failed}));
            return steps;
        });
    ScriptedSuite empty (journal, "EmptySuite");

    auto runner = makeRunner();
    runner->run ({&first, &empty});
    EXPECT_TRUE (runner->isTicking());

    struct Expected
    {
        Lines lines;
        Lines events;
    };
    // One row per tick, with row 0 for run() itself. The total of 257 ms is five ticks of 50 ms up
    // to the summary, plus the 7 ms spent in the start of "waits". The old steps are deleted only
    // after the next suite's set-up, and the last one goes first.
    const Expected perTick[] = {
        // run itself
        {{"INFO [runner] 2 suite(s) - starting", "INFO [suite ] FirstSuite - start"}, {"FirstSuite.setUpFixture"}},
        // the first poll comes in the tick that starts the step; start's own time does not count
        {{"INFO [step  ] waits - start"}, {"waits.setUp", "waits.start", "waits.poll(1, 0)"}},
        {{"INFO [step  ] waits - succeeded (50 ms)"}, {"waits.poll(2, 50)", "waits.tearDown"}},
        {{"INFO [step  ] fails - start", "INFO [step  ] fails - FAILED (0 ms): (no reason given)"},
         {"fails.setUp", "fails.start", "fails.poll(1, 0)", "fails.tearDown"}},
        // teardown, done line and the next suite's set-up in one tick; its steps replace the old ones
        {{"INFO [suite ] FirstSuite - done", "INFO [suite ] EmptySuite - start"},
         {"FirstSuite.tearDownFixture", "EmptySuite.setUpFixture", "fails.deleted", "waits.deleted"}},
        // a suite without steps is done on the next tick
        {{"INFO [suite ] EmptySuite - done", "INFO [runner] 2 suite(s), 2 step(s), 1 passed, 1 failed, total 257 ms"},
         {"EmptySuite.tearDownFixture"}},
        // a finished runner ignores ticks
        {{}, {}},
    };

    for (size_t i = 0; i < std::size (perTick); ++i)
    {
        // Row 0 is read without ticking, because run() has already logged its start and set up the
        // first suite. Later rows advance the clock by 50 ms and tick once.
        const auto [lines, events] = i == 0 ? takeOutput() : tick (*runner);
        EXPECT_EQ (lines, perTick[i].lines) << "tick " << i << ": " << lines.joinIntoString (" | ");
        EXPECT_EQ (events, perTick[i].events) << "tick " << i << ": " << events.joinIntoString (" | ");
    }
    // One failed step is enough for status 1, although the other step passed.
    EXPECT_EQ (status, 1);
    EXPECT_TRUE (runner->isFinished());
    EXPECT_FALSE (runner->isTicking());
}

TEST_F (CoreTestRunnerTest, twoFailedStepsOfThirtyGiveTwentyEightPassedAndStatusOne)
{
    ScriptedSuite suite (journal, "ManySteps", false,
                         []
                         {
                             TestSuite::Steps steps;
                             for (int i = 0; i < 30; ++i)
                                 steps.push_back (std::make_unique<CheckStep> (
                                     "check " + juce::String (i), [i]
                                     { return i == 4 || i == 17 ? "broke at " + juce::String (i) : juce::String(); }));
                             return steps;
                         });
    auto runner = makeRunner();
    runner->run ({&suite});
    // Thirty steps at one per tick and a last tick to close the suite make 31, so 40 leaves some
    // room while still ending the loop if the runner never finishes. Calling the runner's tick
    // directly leaves the fake clock alone, hence the total of 0 ms.
    for (int i = 0; i < 40 && ! runner->isFinished(); ++i)
        runner->tick();
    ASSERT_TRUE (runner->isFinished());

    const auto lines = logger.takeLines();
    EXPECT_EQ (lines[lines.size() - 1], "INFO [runner] 1 suite(s), 30 step(s), 28 passed, 2 failed, total 0 ms");
    EXPECT_TRUE (lines.contains ("INFO [step  ] check 17 - FAILED (0 ms): broke at 17"));
    EXPECT_EQ (status, 1);
}

TEST_F (CoreTestRunnerTest, anEmptyRunEndsAtOnceWithStatusZeroAndNoTimer)
{
    auto runner = makeRunner();
    runner->run ({});
    // With no suites the status arrives inside run() itself, before any tick, so a caller must be
    // ready for the hook to fire during that call.
    EXPECT_EQ (status, 0);
    EXPECT_TRUE (runner->isFinished());
    EXPECT_FALSE (runner->isTicking());
    EXPECT_EQ (logger.takeLines(), Lines ({"INFO [runner] 0 suite(s) - starting",
                                           "INFO [runner] 0 suite(s), 0 step(s), 0 passed, 0 failed, total 0 ms"}));
}

TEST_F (CoreTestRunnerTest, skippedStepsAreCountedApartAndNeverFailTheRun)
{
    ScriptedSuite later (journal, "LaterSuite", false,
                         [this]
                         {
                             TestSuite::Steps steps;
                             steps.push_back (std::make_unique<ScriptedStep> (
                                 journal, "not ready", std::vector<TestStep::Status>{TestStep::skipped}));
                             return steps;
                         });
    ScriptedSuite passing (journal, "PassingSuite", false,
                           []
                           {
                               TestSuite::Steps steps;
                               steps.push_back (std::make_unique<CheckStep> ("holds", [] { return juce::String(); }));
                               return steps;
                           });
    auto runner = makeRunner();
    runner->run ({&later, &passing});
    for (int i = 0; i < 10 && ! runner->isFinished(); ++i)
        runner->tick();

    const auto lines = logger.takeLines();
    EXPECT_TRUE (lines.contains ("INFO [step  ] not ready - skipped (0 ms)")) << lines.joinIntoString ("\n");
    // The skipped count appears in the summary only when there is something to count; the
    // summaries in the other tests have no such part. The skipped step is in the total of 2 but in
    // neither passed nor failed.
    EXPECT_EQ (lines[lines.size() - 1],
               "INFO [runner] 2 suite(s), 2 step(s), 1 passed, 0 failed, 1 skipped, total 0 ms");
    EXPECT_EQ (status, 0);
}

TEST_F (CoreTestRunnerTest, aRunCutShortDeletesItsStepsLastFirstWithoutTearingDown)
{
    ScriptedSuite suite (journal, "HeldSuite", false,
                         [this]
                         {
                             TestSuite::Steps steps;
                             for (auto name : {"a", "b", "c"})
                                 steps.push_back (std::make_unique<ScriptedStep> (
                                     journal, name, std::vector<TestStep::Status>{TestStep::running}));
                             return steps;
                         });
    auto runner = makeRunner();
    runner->run ({&suite});
    // Starts and polls "a", which keeps answering running, so "b" and "c" are never set up. The
    // output of both ticks is thrown away by not using the return value.
    tick (*runner);
    tick (*runner, 60000); // no time-out of its own: a step that keeps running holds the run
    EXPECT_FALSE (runner->isFinished());

    // Destroys the runner in the middle of the run. The events must hold deletions only: "a" was
    // set up but gets no tearDown, and the fixture is not torn down either.
    runner.reset();
    EXPECT_EQ (takeOutput().second, Lines ({"c.deleted", "b.deleted", "a.deleted"}));
    // A run that is cut short reports no status at all, not even a failing one.
    EXPECT_FALSE (status.has_value());
}

TEST_F (CoreTestRunnerTest, aStepNamedByTheHangSwitchStartsButIsNeverPolled)
{
    // Set before the runner is made and the run begins, so the switch is in place whenever the
    // runner looks for it.
    svtest::ScopedEnvironmentVariable hang ("SV_SELF_CHECK_HANG_STEP", "stuck");
    ScriptedSuite suite (journal, "HangingSuite", false,
                         [this]
                         {
                             TestSuite::Steps steps;
                             for (auto name : {"before", "stuck", "after"})
                                 steps.push_back (std::make_unique<ScriptedStep> (
                                     journal, name, std::vector<TestStep::Status>{TestStep::succeeded}));
                             return steps;
                         });
    auto runner = makeRunner();
    runner->run ({&suite});
    // Collects the output of run() first, so that the fixture set-up comes at the head of the
    // events gathered over the ticks.
    auto [lines, events] = takeOutput();
    for (int i = 0; i < 20; ++i)
    {
        // Twenty ticks of 60000 ms are twenty minutes of fake time, enough to show that the held
        // step is not ended by a time limit in that span.
        const auto [tickLines, tickEvents] = tick (*runner, 60000);
        lines.addArray (tickLines);
        events.addArray (tickEvents);
    }

    EXPECT_FALSE (runner->isFinished());
    // The scripted "stuck" step would succeed at its first poll, so the missing poll event proves
    // that the runner holds it back. "after" is never reached.
    EXPECT_EQ (events, Lines ({"HangingSuite.setUpFixture", "before.setUp", "before.start", "before.poll(1, 0)",
                               "before.tearDown", "stuck.setUp", "stuck.start"}));
    EXPECT_TRUE (lines.contains ("INFO [runner] SV_SELF_CHECK_HANG_STEP is set: steps named \"stuck\" never end"))
        << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[lines.size() - 1], "INFO [step  ] stuck - start");
}

TEST_F (CoreTestRunnerTest, filtersByNameWithoutRegardToCaseAndLeavesManualSuitesOutByDefault)
{
    ScriptedSuite bus (journal, "NotificationBusSuite");
    ScriptedSuite url (journal, "CoreUrlReceiverSuite");
    ScriptedSuite bench (journal, "VectorIndexBenchmarkSuite", true);
    const std::vector<TestSuite*> all{&bus, &url, &bench};
    using List = std::vector<TestSuite*>;

    // A filter matches any part of the name and keeps the order of the list. Manual suites are
    // found this way too, as "BENCH" shows, and an empty filter returns everything; only
    // defaultSuites leaves them out.
    EXPECT_EQ (CoreTestRunner::filterByName (all, "bus"), List ({&bus}));
    EXPECT_EQ (CoreTestRunner::filterByName (all, "BENCH"), List ({&bench}));
    EXPECT_EQ (CoreTestRunner::filterByName (all, "suite"), all);
    EXPECT_EQ (CoreTestRunner::filterByName (all, ""), all);
    EXPECT_TRUE (CoreTestRunner::filterByName (all, "xyz").empty());
    EXPECT_EQ (CoreTestRunner::defaultSuites (all), List ({&bus, &url}));
}

TEST_F (CoreTestRunnerTest, theTimerDrivesARunToItsEndAndReportsTheStatus)
{
    // Covers both outcomes, so a status that is always 0 or always 1 would fail one of the two
    // rounds.
    for (const bool passes : {true, false})
    {
        ScriptedSuite suite (journal, "TimedSuite", false,
                             [passes]
                             {
                                 TestSuite::Steps steps;
                                 steps.push_back (std::make_unique<CheckStep> (
                                     "one", [passes] { return passes ? juce::String() : juce::String ("no"); }));
                                 return steps;
                             });
        // Declared before the runner, because the hook writes to it by reference and it must still
        // exist for as long as the runner does.
        std::optional<int> result;
        // The clock hook is left empty, so this run does not use the journal's fake time.
        CoreTestRunner runner (CoreTestRunner::Hooks{[&] (int s) { result = s; }, {}});
        runner.run ({&suite});
        // Nothing here calls tick; pumping messages lets the timer fire until the status hook has
        // run. The 5000 ms limit turns a run that never ends into a failure, and the assertion
        // keeps the next line from reading an empty result.
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return result.has_value(); }, 5000));
        EXPECT_EQ (*result, passes ? 0 : 1);
    }
}
} // namespace
