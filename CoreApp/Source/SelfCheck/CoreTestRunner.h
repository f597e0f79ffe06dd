#pragma once

#include "TestSuite.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Steps through the selected self-check suites on the message thread: one tick every
    50 ms, at most one step polled per tick. It writes every progress line at INFO through
    the core logger and, at the end, hands over the exit status (0 when no step failed).
    It has no time-out of its own; time-outs belong to the steps.

    For checking what watches over a run (time limits of scripts and tests), the environment
    variable SV_SELF_CHECK_HANG_STEP, read when a run starts, names steps that are started
    but never polled, so they never end. Nothing else reads it.

    Owned by the application in the --test mode, which destroys it before the registry.
    Destroying it mid-run deletes the current steps (last first) without their tearDown. */
class CoreTestRunner : private juce::Timer
{
public:
    static constexpr int tickIntervalMs = 50;

    struct Hooks
    {
        /** Gets the exit status; by default it becomes the application's return value and
            the application is asked to quit. */
        std::function<void (int status)> finished;
        /** The millisecond counter; by default the framework's. */
        std::function<juce::uint32()> now;
    };

    CoreTestRunner();
    explicit CoreTestRunner (Hooks hooks);
    ~CoreTestRunner() override;

    /** The suites whose name contains the text, both in lower case, in input order; manual
        suites included. An empty text gives every suite. */
    static std::vector<TestSuite*> filterByName (const std::vector<TestSuite*>& suites, const juce::String& text);
    /** The suites that are not manual, in input order. */
    static std::vector<TestSuite*> defaultSuites (const std::vector<TestSuite*>& suites);

    /** Logs the starting line and starts the first suite; the timer starts unless that
        already finished the run (an empty list). */
    void run (std::vector<TestSuite*> suites);

    /** One tick; the timer calls it every 50 ms. */
    void tick();

    bool hasStarted() const noexcept { return started; }
    bool isFinished() const noexcept { return finished; }
    bool isTicking() const { return isTimerRunning(); }

private:
    void timerCallback() override { tick(); }

    void advanceToNextSuite();
    void retireCurrentStep (TestStep::Status status, int elapsedMs);
    void advanceToNextStep();
    void finish();
    void replaceSteps (TestSuite::Steps newSteps);
    juce::uint32 now() const;

    const Hooks hooks;

    // Message thread only.
    std::vector<TestSuite*> suites;
    int currentSuite = -1;
    TestSuite::Steps steps;
    int currentStep = -1;
    bool stepStarted = false;
    juce::uint32 stepStartTime = 0;
    int ticks = 0;
    int stepsRun = 0;
    int stepsFailed = 0;
    int stepsSkipped = 0;
    juce::uint32 runStartTime = 0;
    juce::String stepThatNeverEnds;
    bool started = false;
    bool finished = false;
};
