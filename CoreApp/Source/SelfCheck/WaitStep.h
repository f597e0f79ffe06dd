#pragma once

#include "TestStep.h"

#include <functional>

/** A step that waits for a condition with a time-out. The poll function gets the elapsed
    milliseconds and answers "ok" (succeeded), empty text (keep waiting) or a failure
    reason. It is called before the time-out is looked at, so an answer on the tick that
    passes the time-out still decides the step. */
class WaitStep : public TestStep
{
public:
    using PollFunction = std::function<juce::String (int elapsedMs)>;

    /** @param start required
        @param tearDown may be empty */
    WaitStep (juce::String name, int timeoutMs, std::function<void()> start, PollFunction poll,
              std::function<void()> tearDown = {});

    juce::String name() const override { return stepName; }
    void start() override;
    Status poll (int ticks, int elapsedMs) override;
    void tearDown() override;

private:
    const juce::String stepName;
    const int timeoutMs;
    const std::function<void()> startFunction;
    const PollFunction pollFunction;
    const std::function<void()> tearDownFunction;
};
