/*
 * Covers the outcomes of stopping a thread with stopThreadOrExit(). A thread that ends in time
 * gives true; one that does not goes to onStopFailure and gives false, or ends the process when no
 * such hook is set. WaitingThread leaves its loop on an exit request, while BlockedThread stays
 * until it is released or 10 s pass.
 */
#include "Threads/StopThreadOrExit.h"

#include <gtest/gtest.h>

namespace
{
/** Blocks as a transfer does, until released, and ignores exit requests meanwhile. */
struct BlockedThread : juce::Thread
{
    BlockedThread() : juce::Thread ("blocked test thread") {}
    void run() override
    {
        started.signal();
        released.wait (10000);
    }
    juce::WaitableEvent started, released;
};

struct WaitingThread : juce::Thread
{
    WaitingThread() : juce::Thread ("waiting test thread") {}
    void run() override
    {
        // The wait has no timeout, so setting the exit flag is not enough: the thread must also be
        // notified to test it again.
        while (! threadShouldExit())
            wait (-1);
    }
};
} // namespace

TEST (StopThreadOrExitTest, threadWaitingForWorkIsWokenAndStopped)
{
    WaitingThread thread;
    thread.startThread();
    bool cancelled = false, failed = false;

    svsdk::ThreadStopHooks hooks;
    hooks.cancelTransfersForThread = [&] (juce::Thread::ThreadID) { cancelled = true; };
    hooks.onStopFailure = [&] (const juce::String&) { failed = true; };

    EXPECT_TRUE (svsdk::stopThreadOrExit (thread, hooks));
    EXPECT_TRUE (cancelled);
    EXPECT_FALSE (failed);
    EXPECT_FALSE (thread.isThreadRunning());
}

TEST (StopThreadOrExitTest, stoppedThreadNeedsNoCancelling)
{
    // Never started, so there is no running thread whose transfers need cancelling.
    WaitingThread thread;
    bool cancelled = false;
    svsdk::ThreadStopHooks hooks;
    hooks.cancelTransfersForThread = [&] (juce::Thread::ThreadID) { cancelled = true; };

    EXPECT_TRUE (svsdk::stopThreadOrExit (thread, hooks));
    EXPECT_FALSE (cancelled);
}

TEST (StopThreadOrExitTest, failureHookThatReturnsStillWaitsForTheThread)
{
    BlockedThread thread;
    thread.startThread();
    ASSERT_TRUE (thread.started.wait (5000));

    juce::String failedName;
    svsdk::ThreadStopHooks hooks;
    // Far shorter than the 10 s block, so the stop times out first.
    hooks.timeoutMs = 50;
    hooks.onStopFailure = [&] (const juce::String& name)
    {
        failedName = name;
        thread.released.signal();
    };

    // The result stays false although the hook released the thread, and the thread has ended by
    // the time the call returns.
    EXPECT_FALSE (svsdk::stopThreadOrExit (thread, hooks));
    EXPECT_EQ (failedName, "blocked test thread");
    EXPECT_FALSE (thread.isThreadRunning());
}

TEST (StopThreadOrExitTest, threadThatWillNotStopEndsTheProcessByDefault)
{
    // This style runs the death test in a freshly started process rather than in a plain fork,
    // which matters because the statement starts threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            BlockedThread thread;
            thread.startThread();
            thread.started.wait (5000);
            svsdk::ThreadStopHooks hooks;
            hooks.timeoutMs = 50;
            svsdk::stopThreadOrExit (thread, hooks);
        },
        ::testing::ExitedWithCode (EXIT_FAILURE), "");
}
