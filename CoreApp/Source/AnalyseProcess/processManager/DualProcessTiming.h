#pragma once

#include <juce_core/juce_core.h>

/** The test seams of the analysis child's launcher and keep-alive. The product uses the
    defaults. A test shrinks every interval by timeScale: restart delays and the window of
    quick restarts, heartbeats, the watch tick, the graceful-stop wait, the forced exit.
    Two things stay as they are: the pipe time-outs, which must stay longer than the scaled
    missed-heartbeat window so that a silent child is caught by the missed-heartbeat rule,
    and the log texts, which name the unscaled delays.
    Copied into each object that uses it. */
struct DualProcessTiming
{
    double timeScale = 1.0;

    /** Whether a child whose core has gone ends itself 10 s later; only tests that play the
        child inside their own process turn it off. */
    bool forcedExitEnabled = true;

    int scaled (int milliseconds) const { return juce::jmax (1, juce::roundToInt (milliseconds * timeScale)); }
};
