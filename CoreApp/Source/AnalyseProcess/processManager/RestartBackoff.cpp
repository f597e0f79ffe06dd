/*
 * Picks the wait before each restart from the time since the previous one; next() updates the
 * counters and returns a Step that describe() turns into a log line.
 */
#include "AnalyseProcess/processManager/RestartBackoff.h"

RestartBackoff::RestartBackoff (juce::int64 window) : quickWindowMs (window) {}

RestartBackoff::Step RestartBackoff::next (juce::int64 nowMs)
{
    Step step;
    if (nowMs - lastRestartMs >= quickWindowMs)
    {
        quickRestarts = 0;
        step.delayMs = shortDelayMs;
    }
    else
    {
        // Tested before the increment: quick restarts one to three see 0, 1 and 2 and wait 1 s,
        // the fourth sees 3 and waits 20 s.
        step.delayMs = quickRestarts <= 2 ? shortDelayMs : longDelayMs;
        ++quickRestarts;
    }
    step.restartNumber = ++restartCount;
    step.quickRestarts = quickRestarts;
    lastRestartMs = nowMs;
    return step;
}

juce::String RestartBackoff::describe (const Step& step)
{
    return "ProcessManager: Using " + juce::String (step.delayMs / 1000) + "s delay (restart #" +
           juce::String (step.restartNumber) + ", quick restarts: " + juce::String (step.quickRestarts) + ")";
}
