/*
 * Stops a worker thread by signal, transfer cancellation and wake-up, then waits, and turns to the
 * failure hook or process exit on a timeout.
 */
#include "StopThreadOrExit.h"

#include <cstdlib>

namespace svsdk
{
bool stopThreadOrExit (juce::Thread& thread, const ThreadStopHooks& hooks)
{
    // Set before transfers are cancelled, so a thread whose request returns early already finds
    // the exit flag.
    thread.signalThreadShouldExit();

    if (thread.isThreadRunning() && hooks.cancelTransfersForThread)
        hooks.cancelTransfersForThread (thread.getThreadId());

    thread.notify();

    if (thread.waitForThreadToExit (hooks.timeoutMs))
        return true;

    if (hooks.onStopFailure)
        hooks.onStopFailure (thread.getThreadName());
    else
        std::_Exit (EXIT_FAILURE);

    thread.waitForThreadToExit (-1);
    return false;
}
} // namespace svsdk
