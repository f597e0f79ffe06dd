#pragma once

#include "CoreTestSuite.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Runs self-check suites one step per 50 ms message-thread tick, logs each suite's outcome
    and ends the application with status 0 when all passed, 1 otherwise. Owned by the
    application in the `--test` mode; message thread. */
class CoreTestRunner : private juce::Timer
{
public:
    static constexpr int tickIntervalMs = 50;

    /** @param onFinished gets the exit status; by default it is set on the application, which quits. */
    explicit CoreTestRunner (std::function<void (int status)> onFinished = {});
    ~CoreTestRunner() override;

    /** The suites whose name contains the text, without regard to case. */
    static std::vector<CoreTestSuite*> filterByName (const std::vector<CoreTestSuite*>& suites,
                                                     const juce::String& text);
    /** The suites that are not manual. */
    static std::vector<CoreTestSuite*> defaultSuites (const std::vector<CoreTestSuite*>& suites);

    void run (std::vector<CoreTestSuite*> suites);

private:
    void timerCallback() override;
    void finish();

    std::function<void (int)> onFinished;
    std::vector<CoreTestSuite*> queue;
    size_t current = 0;
    int failures = 0;
};
