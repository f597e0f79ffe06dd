#pragma once

#include <juce_core/juce_core.h>

class CurlManager;

namespace Sv
{
/** Asks the thread to exit, wakes it and waits up to 20 s. A thread still running then
    is reported, the structured log is written out and the process ends at once with a
    failure status: destroying a running thread would crash later and less clearly. */
void stopThreadAndExitOnFailure (juce::Thread& thread);

/** As above, but first drops every HTTP transfer the thread started, so that a thread
    blocked in a transfer wakes up. */
void stopThreadAndExitOnFailure (juce::Thread& thread, CurlManager& httpManager);

constexpr int threadStopTimeoutMs = 20000;
} // namespace Sv
