#pragma once

#include <juce_core/juce_core.h>

/** The delays between restarts of the analysis child. A restart 10 s or more after the one
    before starts over; quicker ones are counted, and once more than two quick restarts have
    happened each further quick one waits 20 s instead of 1 s, so a child that crashes at
    once does not spin. Owned by ProcessManager; message thread. */
class RestartBackoff
{
public:
    struct Step
    {
        int delayMs = 0;       // unscaled
        int restartNumber = 0; // 1 for the first restart
        int quickRestarts = 0; // after this restart
    };

    /** @param quickWindowMs restarts closer together than this are quick. */
    explicit RestartBackoff (juce::int64 quickWindowMs = 10000);

    Step next (juce::int64 nowMs);

    /** "ProcessManager: Using 1s delay (restart #1, quick restarts: 0)" */
    static juce::String describe (const Step& step);

    static constexpr int shortDelayMs = 1000;
    static constexpr int longDelayMs = 20000;

private:
    const juce::int64 quickWindowMs;
    int restartCount = 0;
    int quickRestarts = 0;
    juce::int64 lastRestartMs = 0;
};
