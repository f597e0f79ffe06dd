#pragma once

#include "Logging/CoreLogger.h"
#include "SelfCheck/CoreTestRunner.h"
#include "SelfCheck/TestSuite.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace svtest
{
/** Takes the place of the process's core logger while it lives and keeps every line. */
class RecordingCoreLogger : public CoreLogger
{
public:
    void log (Level level, const char*, int, const juce::String& message) const override
    {
        const std::lock_guard<std::mutex> guard (linesLock);
        lines.add ((level == info    ? "INFO "
                    : level == warn  ? "WARN "
                    : level == error ? "ERROR "
                                     : "DEBUG ") +
                   message);
    }

    juce::StringArray takeLines() const
    {
        const std::lock_guard<std::mutex> guard (linesLock);
        auto taken = lines;
        lines.clear();
        return taken;
    }

private:
    mutable std::mutex linesLock;
    mutable juce::StringArray lines;
};

/** A fresh temporary folder as TMPDIR, where the suites make their private folders. */
class PrivateTmpdirTest : public ::testing::Test
{
protected:
    TemporaryFolder temp;
    ScopedEnvironmentVariable tmpdir{"TMPDIR", temp.getFolder().getFullPathName()};
};

struct StepOutcome
{
    juce::String name;
    TestStep::Status status = TestStep::running;
    juce::String reason;
};

/** Called before each step and once more after the last, before the fixture is torn down,
    with the outcomes so far (so their count is the index of the step about to start): where a
    test breaks a step's precondition or reads what the steps before it left. */
using BetweenSteps = std::function<void (const std::vector<StepOutcome>& soFar)>;

namespace detail
{
/** The fixture set up, every step set up, started, decided by `decide` and torn down, the
    fixture torn down: the order the runner keeps. A step left running has the reason "did
    not end"; with stopAtUnendedStep it also ends the run, and the later steps never start. */
inline std::vector<StepOutcome> driveSuite (TestSuite& suite, const std::function<TestStep::Status (TestStep&)>& decide,
                                            bool stopAtUnendedStep, const BetweenSteps& betweenSteps = {})
{
    std::vector<StepOutcome> outcomes;
    suite.setUpFixture();
    auto steps = suite.createSteps();
    for (auto& step : steps)
    {
        if (betweenSteps != nullptr)
            betweenSteps (outcomes);
        step->setUp();
        step->start();
        const auto status = decide (*step);
        const auto reason = status == TestStep::running ? juce::String ("did not end") : step->getFailureReason();
        outcomes.push_back ({step->name(), status, reason});
        step->tearDown();
        if (stopAtUnendedStep && status == TestStep::running)
            break;
    }
    if (betweenSteps != nullptr)
        betweenSteps (outcomes);
    suite.tearDownFixture();
    return outcomes;
}
} // namespace detail

/** Runs a suite as the runner would, without the timer: fixture, every step polled until it
    decides (at most maxPolls times, elapsed 0), fixture torn down. For steps that decide on
    what they are given alone; a step that waits on time, a thread or a message needs
    runSuiteOnRealClock. */
inline std::vector<StepOutcome> runSuite (TestSuite& suite, int maxPolls = 100)
{
    return detail::driveSuite (
        suite,
        [maxPolls] (TestStep& step)
        {
            auto status = TestStep::running;
            for (int tick = 1; tick <= maxPolls && status == TestStep::running; ++tick)
                status = step.poll (tick, 0);
            return status;
        },
        false);
}

/** Runs a suite as the runner does in the core: each step polled once per runner tick with
    the real milliseconds since its start, the message loop running between polls, so steps
    that wait on timers, async calls or other threads end as they would there. This is the
    one real-clock driver; suite tests that need time use it rather than a loop of their own.

    The whole suite gets timeLimitMs. A step still running past it fails the current test,
    naming the suite and the step; that step's outcome is running ("did not end"), and the
    later steps are not started. betweenSteps, when given, is called as BetweenSteps says. */
inline std::vector<StepOutcome> runSuiteOnRealClock (TestSuite& suite, int timeLimitMs = 60000,
                                                     const BetweenSteps& betweenSteps = {})
{
    const auto now = [] { return juce::Time::getMillisecondCounter(); };
    const auto deadline = now() + (juce::uint32) timeLimitMs;
    return detail::driveSuite (
        suite,
        [&] (TestStep& step)
        {
            const auto started = now();
            for (int tick = 1;; ++tick)
            {
                const auto status = step.poll (tick, (int) (now() - started));
                if (status != TestStep::running)
                    return status;
                if (now() >= deadline)
                {
                    ADD_FAILURE() << suite.name() << ": step \"" << step.name() << "\" did not end within the "
                                  << timeLimitMs << " ms time limit of the suite";
                    return TestStep::running;
                }
                pumpMessagesFor (CoreTestRunner::tickIntervalMs);
            }
        },
        true, betweenSteps);
}

/** Runs a suite with a scripted clock: poll n of a step gets the elapsed time firstElapsedMs
    + (n - 1) x msPerTick, and the message loop runs for pauseMs between polls, so steps that wait on
    threads or posted calls still see them, while their time-outs pass without being waited
    out. A step still running after maxTicks polls is "did not end". */
inline std::vector<StepOutcome> runSuiteOnScriptedClock (TestSuite& suite, int msPerTick, int maxTicks = 2000,
                                                         int pauseMs = 2, int firstElapsedMs = 0)
{
    return detail::driveSuite (
        suite,
        [&] (TestStep& step)
        {
            auto status = TestStep::running;
            for (int tick = 1; tick <= maxTicks && status == TestStep::running; ++tick)
            {
                status = step.poll (tick, firstElapsedMs + (tick - 1) * msPerTick);
                if (status == TestStep::running)
                    pumpMessagesFor (pauseMs);
            }
            return status;
        },
        false);
}

/** The outcome of the step with that name; a failure of the test when there is none. */
inline StepOutcome outcomeOf (const std::vector<StepOutcome>& outcomes, const juce::String& stepName)
{
    for (const auto& outcome : outcomes)
        if (outcome.name == stepName)
            return outcome;
    ADD_FAILURE() << "no step named \"" << stepName << "\"";
    return {};
}

/** The failure reasons of the failed steps, as "step name: reason". */
inline juce::StringArray failuresOf (const std::vector<StepOutcome>& outcomes)
{
    juce::StringArray failures;
    for (const auto& outcome : outcomes)
        if (outcome.status != TestStep::succeeded)
            failures.add (outcome.name + ": " + outcome.reason);
    return failures;
}
} // namespace svtest
