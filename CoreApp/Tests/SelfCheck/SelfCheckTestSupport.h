#pragma once

#include "Logging/CoreLogger.h"
#include "SelfCheck/TestSuite.h"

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

struct StepOutcome
{
    juce::String name;
    TestStep::Status status = TestStep::running;
    juce::String reason;
};

/** Runs a suite as the runner would, without the timer: fixture, every step polled until it
    decides (at most maxPolls times, elapsed 0), fixture torn down. */
inline std::vector<StepOutcome> runSuite (TestSuite& suite, int maxPolls = 100)
{
    std::vector<StepOutcome> outcomes;
    suite.setUpFixture();
    auto steps = suite.createSteps();
    for (auto& step : steps)
    {
        step->setUp();
        step->start();
        auto status = TestStep::running;
        for (int tick = 1; tick <= maxPolls && status == TestStep::running; ++tick)
            status = step->poll (tick, 0);
        outcomes.push_back ({step->name(), status, step->getFailureReason()});
        step->tearDown();
    }
    suite.tearDownFixture();
    return outcomes;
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
