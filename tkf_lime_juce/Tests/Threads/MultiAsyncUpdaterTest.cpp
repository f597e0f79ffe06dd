/*
 * Exercises an updater that takes functions from several threads and runs them later on the
 * message thread, in the order they were queued. Nothing runs until messages are pumped, so the
 * tests queue first, then pump until the expected effect shows. Functions still queued when the
 * updater is destroyed are dropped.
 */
#include "Threads/MultiAsyncUpdater.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (MultiAsyncUpdaterTest, functionsFromManyThreadsRunOnTheMessageThreadInQueueOrder)
{
    tkf::MultiAsyncUpdater updater;
    std::vector<int> ran; // message thread only
    std::atomic<bool> allOnMessageThread{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back (
            [&, w]
            {
                for (int i = 0; i < 50; ++i)
                    updater.callOnMessageThread (
                        [&, w, i]
                        {
                            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                                allOnMessageThread = false;
                            // The value holds both worker and position: call 7 of worker 2 gives
                            // 2007, and dividing by 1000 gives the worker back.
                            ran.push_back (w * 1000 + i);
                        });
            });
    for (auto& t : workers)
        t.join();
    EXPECT_TRUE (ran.empty()); // nothing runs before the message loop does
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ran.size() == 200; }, 5000));
    EXPECT_TRUE (allOnMessageThread);
    for (int w = 0; w < 4; ++w) // each worker's calls keep their order
    {
        // Starts below zero because worker 0's first value is 0. Only the order within one worker
        // is checked, as the workers interleave freely.
        int last = -1;
        for (int v : ran)
            if (v / 1000 == w)
            {
                EXPECT_GT (v, last);
                last = v;
            }
    }
}

TEST (MultiAsyncUpdaterTest, aQueuedFunctionMayQueueAnotherAndDestructionDropsTheRest)
{
    int runs = 0;
    {
        tkf::MultiAsyncUpdater updater;
        // The inner function is queued while the outer one is running, so the updater has to
        // accept a new entry in the middle of its own delivery.
        updater.callOnMessageThread ([&] { updater.callOnMessageThread ([&] { ++runs; }); });
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return runs == 1; }, 5000));
        // Adding 100 makes an unwanted run unmistakable: the total would be 101 instead of 1.
        updater.callOnMessageThread ([&] { runs += 100; });
    }
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (runs, 1);
}
