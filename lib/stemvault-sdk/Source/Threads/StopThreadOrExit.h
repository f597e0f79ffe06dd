#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace svsdk
{
/** What stopping a worker thread may need from its owner's surroundings. The library knows
    nothing of the HTTP stack or the application's log, so the owner passes them in. */
struct ThreadStopHooks
{
    /** Drops every HTTP transfer the given thread started, so that a thread blocked in a
        request returns at once. Empty: the thread makes no transfers that need cancelling. */
    std::function<void (juce::Thread::ThreadID)> cancelTransfersForThread;

    /** Called with the thread's name when it did not stop in time. It is expected to report
        and end the process; empty ends the process with a failure status. */
    std::function<void (const juce::String& threadName)> onStopFailure;

    int timeoutMs = 20000;
};

/** Asks the thread to exit, cancels its transfers while it still runs, wakes it and waits
    for it. A thread that does not stop in time is handed to onStopFailure; should that
    return, this waits for the thread without limit, because the caller is about to free
    what the thread still uses.
    @returns true when the thread stopped within the time limit. */
bool stopThreadOrExit (juce::Thread& thread, const ThreadStopHooks& hooks);
} // namespace svsdk
