/*
 * Runs small suites through the real-clock driver and compares the outcomes and the order of calls
 * with what the runner promises. Each suite gets its steps from a lambda and writes its fixture
 * calls into a journal owned by the test; in two of the tests the steps or the hook add their own
 * lines, so a single list shows the whole sequence. Between them the tests cover steps that need
 * time, messages or threads, the hook between steps, and a step that outlasts the time limit.
 */
#include "SelfCheckTestSupport.h"

#include "SelfCheck/CheckStep.h"
#include "SelfCheck/WaitStep.h"

#include <gtest/gtest-spi.h>

#include <atomic>
#include <thread>

namespace
{
/** A suite of the given steps that records its fixture calls. */
class RecordedSuite : public TestSuite
{
public:
    RecordedSuite (juce::StringArray& journal, std::function<Steps()> makeSteps)
        : events (journal), stepFactory (std::move (makeSteps))
    {
    }

    juce::String name() const override { return "RecordedSuite"; }
    void setUpFixture() override { events.add ("setUpFixture"); }
    void tearDownFixture() override { events.add ("tearDownFixture"); }
    Steps createSteps() override { return stepFactory(); }

private:
    // Held by reference, so the test's array has to outlive the suite.
    juce::StringArray& events;
    // The driver calls this once in each run, after setUpFixture(), so the steps don't exist yet
    // when the fixture is set up.
    const std::function<Steps()> stepFactory;
};

TEST (SelfCheckTestSupportTest, theRealClockDriverEndsStepsThatWaitOnTimeMessagesAndThreads)
{
    juce::StringArray events;
    // The worker thread writes threadFinished while the driver's thread polls it, so it has to be
    // atomic.
    std::atomic<bool> messageArrived{false}, threadFinished{false};
    std::thread worker;
    RecordedSuite suite (events,
                         [&]
                         {
                             TestSuite::Steps steps;
                             // The check lambda returns empty text to go on waiting and "ok" to
                             // succeed. It gets the milliseconds since the step started, so this
                             // step can't end before a poll with 150 or more.
                             steps.push_back (std::make_unique<WaitStep> (
                                 "waits 150 ms", 5000, [] {},
                                 [] (int elapsed) { return elapsed >= 150 ? juce::String ("ok") : juce::String(); }));
                             // The posted call runs only when the message loop does. It arrives
                             // because the driver pumps messages between polls; a bare polling
                             // loop would never see it.
                             steps.push_back (std::make_unique<WaitStep> (
                                 "waits for a message", 5000,
                                 [&] { juce::MessageManager::callAsync ([&] { messageArrived = true; }); },
                                 [&] (int) { return messageArrived ? juce::String ("ok") : juce::String(); }));
                             // The worker is joined in the tear-down, which the driver calls
                             // however the step ended. Destroying a std::thread that is still
                             // joinable would terminate the process.
                             steps.push_back (std::make_unique<WaitStep> (
                                 "waits for a thread", 5000,
                                 [&]
                                 {
                                     worker = std::thread (
                                         [&]
                                         {
                                             std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                             threadFinished = true;
                                         });
                                 },
                                 [&] (int) { return threadFinished ? juce::String ("ok") : juce::String(); },
                                 [&] { worker.join(); }));
                             return steps;
                         });

    const auto started = juce::Time::getMillisecondCounter();
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 10000);
    // The first step alone takes 150 ms of real time, which a scripted clock would not. The
    // counter is unsigned, so the difference stays right even when it wraps round.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 150u);
    ASSERT_EQ (outcomes.size(), 3u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_EQ (events, juce::StringArray ({"setUpFixture", "tearDownFixture"}));

}

TEST (SelfCheckTestSupportTest, theHookRunsBeforeEachStepAndOnceBeforeTheFixtureIsTornDown)
{
    juce::StringArray events;
    RecordedSuite suite (events,
                         [&]
                         {
                             TestSuite::Steps steps;
                             for (const auto* stepName : {"first", "second"})
                                 steps.push_back (std::make_unique<CheckStep> (stepName,
                                                                               [&events, stepName]
                                                                               {
                                                                                   events.add (stepName);
                                                                                   // Both steps fail on purpose: this shows that a
                                                                                   // failed step doesn't stop the run and that its
                                                                                   // reason reaches the hook.
                                                                                   return juce::String ("no");
                                                                               }));
                             return steps;
                         });

    const auto outcomes = svtest::runSuiteOnRealClock (suite, 10000,
                                                       [&] (const std::vector<svtest::StepOutcome>& soFar)
                                                       {
                                                           juce::String line ("hook after " + juce::String ((int) soFar.size()));
                                                           for (const auto& outcome : soFar)
                                                               line << " [" << outcome.name << ": " << outcome.reason << "]";
                                                           events.add (line);
                                                       });
    EXPECT_EQ (events, juce::StringArray ({"setUpFixture", "hook after 0", "first", "hook after 1 [first: no]", "second",
                                           "hook after 2 [first: no] [second: no]", "tearDownFixture"}));
    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[1].status, TestStep::failed);
}

TEST (SelfCheckTestSupportTest, aStepThatNeverEndsFailsTheTestWithinTheLimitNamingSuiteAndStep)
{
    juce::StringArray events;
    RecordedSuite suite (events,
                         [&]
                         {
                             TestSuite::Steps steps;
                             for (const auto* stepName : {"ends", "never ends", "not started"})
                             {
                                 // Each step's lambdas keep their own copy of the name, as they
                                 // run long after this loop variable is gone.
                                 const juce::String name (stepName);
                                 // The hour given to each step is far beyond the suite's 300 ms,
                                 // so it is the driver's limit that ends "never ends" and not the
                                 // step itself.
                                 steps.push_back (std::make_unique<WaitStep> (
                                     name, 3600000, [&events, name] { events.add (name + ".start"); },
                                     [name] (int) { return name == "never ends" ? juce::String() : "ok"; },
                                     [&events, name] { events.add (name + ".tearDown"); }));
                             }
                             return steps;
                         });

    std::vector<svtest::StepOutcome> outcomes;
    const auto started = juce::Time::getMillisecondCounter();
    // The macro catches the failure that the driver adds, so this test still passes. It demands
    // exactly one non-fatal failure, and that one must contain this text.
    EXPECT_NONFATAL_FAILURE (outcomes = svtest::runSuiteOnRealClock (suite, 300),
                             "RecordedSuite: step \"never ends\" did not end within the 300 ms time limit");
    const auto took = juce::Time::getMillisecondCounter() - started;
    // The driver sets its deadline after started was read and gives up only once it is reached, so
    // less than 300 ms is impossible. The upper bound leaves room for a slow machine.
    EXPECT_GE (took, 300u);
    EXPECT_LT (took, 5000u);

    // Two outcomes and not three: the driver records the unended step, tears it down and leaves
    // the loop before "not started" gets its turn.
    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[0].status, TestStep::succeeded);
    EXPECT_EQ (outcomes[1].status, TestStep::running);
    // failuresOf() lists every outcome that isn't succeeded, so a step still running counts as
    // well.
    EXPECT_EQ (svtest::failuresOf (outcomes), juce::StringArray ("never ends: did not end"));
    // The unended step and the fixture are both torn down in spite of the early end, while "not
    // started" leaves no line at all.
    EXPECT_EQ (events, juce::StringArray ({"setUpFixture", "ends.start", "ends.tearDown", "never ends.start",
                                           "never ends.tearDown", "tearDownFixture"}));
}
} // namespace
