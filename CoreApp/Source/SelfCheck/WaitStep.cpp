/*
 * Runs a step from functions handed to the constructor. The poll function's text decides the
 * status, and the time-out is judged only when that text is empty.
 */
#include "WaitStep.h"

WaitStep::WaitStep (juce::String name, int timeout, std::function<void()> start, PollFunction poll,
                    std::function<void()> tearDown)
    : stepName (std::move (name)), timeoutMs (timeout), startFunction (std::move (start)),
      pollFunction (std::move (poll)), tearDownFunction (std::move (tearDown))
{
    jassert (startFunction != nullptr && pollFunction != nullptr);
}

void WaitStep::start()
{
    if (startFunction != nullptr)
        startFunction();
}

TestStep::Status WaitStep::poll (int, int elapsedMs)
{
    const auto answer =
        pollFunction != nullptr ? pollFunction (elapsedMs) : juce::String ("the step has no poll function");
    if (answer == "ok")
        return succeeded;
    if (answer.isNotEmpty())
    {
        // Anything but exactly "ok" fails the step, so "OK" would be kept as a failure reason.
        failureReason = answer;
        return failed;
    }
    // With a time-out of 500, an empty answer at 500 ms keeps waiting and one at 501 ms fails.
    if (elapsedMs > timeoutMs)
    {
        failureReason = "timed out after " + juce::String (timeoutMs) + " ms";
        return failed;
    }
    return running;
}

void WaitStep::tearDown()
{
    if (tearDownFunction != nullptr)
        tearDownFunction();
}
