#pragma once

#include <juce_core/juce_core.h>

/** One check inside a self-check suite. The runner owns it while its suite runs and calls,
    on the message thread: setUp and start on the step's first tick, poll once per tick
    (that same tick first) until it answers something other than running, then tearDown.
    A step never throws for a failed expectation; it answers failed and says why. */
class TestStep
{
public:
    enum Status
    {
        running = 0, ///< poll again on the next tick
        succeeded = 1,
        failed = 2, ///< getFailureReason says why
        skipped = 3 ///< it cannot run on this machine (no X display, say); never counted as passed
    };

    virtual ~TestStep() = default;

    /** The name in the progress lines. */
    virtual juce::String name() const = 0;
    virtual void setUp() {}
    virtual void start() = 0;
    /** @param ticks polls of this step so far, this one included (1 on the first poll)
        @param elapsedMs milliseconds since start returned */
    virtual Status poll (int ticks, int elapsedMs) = 0;
    virtual void tearDown() {}

    /** Empty until the step fails. */
    const juce::String& getFailureReason() const noexcept { return failureReason; }

protected:
    juce::String failureReason;
};
