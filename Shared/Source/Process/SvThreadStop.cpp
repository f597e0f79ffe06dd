/*
 * Stops a thread by setting its exit flag, waking it and waiting, and ends the process if it does
 * not finish in time.
 */
#include "SvThreadStop.h"

#include "Logging/SvError.h"
#include "Network/CurlManager.h"

#include <cstdlib>

namespace Sv
{
namespace
{
void waitOrExit (juce::Thread& thread)
{
    if (thread.waitForThreadToExit (threadStopTimeoutMs))
        return;

    SvError ("Serious problem: failed to stop thread. Please restart stemvault.", "sv_utilities", __LINE__,
             SvStructuredLogger::info)
        .withAdditionalData (thread.getThreadName())
        .raise();
    // std::_Exit runs no destructors or exit handlers, so queued log entries must be written out
    // first.
    SvStructuredLogger::flushQueuedEntries();
    std::_Exit (EXIT_FAILURE);
}
} // namespace

void stopThreadAndExitOnFailure (juce::Thread& thread)
{
    thread.signalThreadShouldExit();
    thread.notify();
    waitOrExit (thread);
}

void stopThreadAndExitOnFailure (juce::Thread& thread, CurlManager& httpManager)
{
    // The flag is set before the transfers are dropped, so a thread released from one already
    // finds it.
    thread.signalThreadShouldExit();
    if (thread.isThreadRunning())
        httpManager.removeConnectionsForThread (thread.getThreadId());
    thread.notify();
    waitOrExit (thread);
}
} // namespace Sv
