/*
 * Checks that triggers before a pump merge into one callback, and that cancelling or destroying
 * the updater drops a pending one. Callbacks run while the test pumps messages, or at once through
 * handleUpdateNowIfNeeded(). The last test destroys the updater from a second thread while its
 * callback is still running.
 */
#include "Threads/LockingAsyncUpdater.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using svsdk::LockingAsyncUpdater;

TEST (LockingAsyncUpdaterTest, severalTriggersGiveOneCallbackAndCancelDropsIt)
{
    int calls = 0;
    LockingAsyncUpdater updater ([&calls] { ++calls; });

    updater.triggerAsyncUpdate();
    updater.triggerAsyncUpdate();
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (calls, 1);

    updater.triggerAsyncUpdate();
    updater.cancelPendingUpdate();
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (calls, 1);

    updater.triggerAsyncUpdate();
    updater.handleUpdateNowIfNeeded();
    EXPECT_EQ (calls, 2);
    EXPECT_FALSE (updater.isUpdatePending());
}

TEST (LockingAsyncUpdaterTest, destroyedWithAPendingUpdateNeverCallsBack)
{
    bool called = false;
    {
        LockingAsyncUpdater updater ([&called] { called = true; });
        updater.triggerAsyncUpdate();
    }
    svtest::pumpMessagesFor (50);
    EXPECT_FALSE (called);
}

TEST (LockingAsyncUpdaterTest, destroyingOnAnotherThreadWaitsForTheRunningCallback)
{
    juce::WaitableEvent callbackStarted;
    std::atomic<bool> callbackFinished{false};
    std::atomic<bool> finishedBeforeDestroyed{false};

    auto updater = std::make_unique<LockingAsyncUpdater> (
        [&]
        {
            callbackStarted.signal();
            juce::Thread::sleep (100);
            callbackFinished = true;
        });

    std::thread owner (
        [&]
        {
            // Waiting for the callback to start puts reset() inside its 100 ms sleep; a destructor
            // that did not wait would leave false to be read below.
            callbackStarted.wait (5000);
            updater.reset();
            finishedBeforeDestroyed = callbackFinished.load();
        });

    // The callback needs the pumping that follows, so the owner thread has not yet reset the
    // pointer here.
    updater->triggerAsyncUpdate();
    svtest::pumpMessagesUntil ([&] { return callbackFinished.load(); }, 5000);
    owner.join();
    EXPECT_TRUE (finishedBeforeDestroyed);
}
