/*
 * Checks that stopping a thread also frees it from its transfers: the worker loops until the fake
 * manager's removeConnectionsForThread sets its flag, so a stop without that call could not end it
 * cleanly.
 */
#include "Process/SvThreadStop.h"

#include "Network/CurlManager.h"

#include <gtest/gtest.h>

namespace
{
/** Waits for a wake-up that only dropping its transfers gives, as a thread blocked in an
    HTTP transfer does. */
struct BlockedInTransfer : juce::Thread
{
    BlockedInTransfer() : juce::Thread ("blocked in transfer") {}
    void run() override
    {
        while (! released)
            juce::Thread::sleep (5);
    }
    // Atomic because the stopping thread sets it while the worker polls it.
    std::atomic<bool> released{false};
};

struct RecordingHttpManager : CurlManager
{
    explicit RecordingHttpManager (BlockedInTransfer& t) : thread (t) {}
    void removeConnectionsForThread (juce::Thread::ThreadID id) override
    {
        removedFor = id;
        thread.released = true;
    }
    BlockedInTransfer& thread;
    juce::Thread::ThreadID removedFor = nullptr;
};

} // namespace

TEST (SvThreadStopTest, transfersOfTheThreadAreDroppedSoItCanStop)
{
    BlockedInTransfer thread;
    RecordingHttpManager http (thread);
    thread.startThread();
    juce::Thread::sleep (20);
    // Read while the thread runs, since a stopped thread has no id left to compare with.
    const auto id = thread.getThreadId();

    Sv::stopThreadAndExitOnFailure (thread, http);
    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_EQ (http.removedFor, id);
}
