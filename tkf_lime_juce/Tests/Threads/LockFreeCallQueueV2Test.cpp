/*
 * Exercises a queue of callables stored in a ring of fixed size. A push returns false when there
 * is no room, and synchronize runs the stored calls in order on the calling thread and returns how
 * many ran. One thread may push while another one runs the calls.
 */
#include "Threads/LockFreeCallQueueV2.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST (LockFreeCallQueueV2Test, callsRunInOrderAndACallWithoutRoomIsDropped)
{
    tkf::LockFreeCallQueueV2 queue (256);
    std::vector<int> ran;
    int accepted = 0;
    for (int i = 0; i < 100; ++i)
        accepted += queue.push ([&ran, i] { ran.push_back (i); }) ? 1 : 0;
    // How many calls fit in 256 bytes depends on the stored size of each, so the test only asks
    // that some are taken and some dropped.
    EXPECT_GT (accepted, 0);
    EXPECT_LT (accepted, 100);
    EXPECT_EQ (queue.synchronize(), accepted);
    ASSERT_EQ ((int) ran.size(), accepted);
    for (int i = 0; i < accepted; ++i)
        EXPECT_EQ (ran[(size_t) i], i);
    EXPECT_TRUE (queue.isEmpty());

    std::array<char, 512> capture{};
    // The queue is empty here, so the refusal comes from the size alone: the 512 byte capture
    // exceeds the whole ring.
    EXPECT_FALSE (queue.push ([capture] { (void) capture; })) << "larger than the ring";
}

TEST (LockFreeCallQueueV2Test, destructionDiscardsStoredCallsAndReleasesTheirCaptures)
{
    auto captured = std::make_shared<int> (7);
    bool ran = false;
    {
        tkf::LockFreeCallQueueV2 queue (8192);
        ASSERT_TRUE (queue.push ([captured, &ran] { ran = true; }));
        // One count is the local pointer, the other the copy inside the stored call; it must drop
        // to 1 when the queue dies without running it.
        EXPECT_EQ (captured.use_count(), 2);
    }
    EXPECT_FALSE (ran);
    EXPECT_EQ (captured.use_count(), 1);
}

TEST (LockFreeCallQueueV2Test, oneWriterAndOneReaderPassEveryCallThatFitsAcrossManyWraps)
{
    tkf::LockFreeCallQueueV2 queue (512);
    std::vector<juce::String> received;
    std::atomic<bool> done{false};
    std::thread writer (
        [&]
        {
            // A full ring is retried until the reader makes room, so no call is lost and 20000
            // calls go round the small ring many times.
            for (int i = 0; i < 20000; ++i)
                while (! queue.push ([&received, text = juce::String (i)] { received.push_back (text); }))
                    std::this_thread::yield();
            done = true;
        });
    // The order matters: once done is seen, no more pushes can follow, so an empty queue is final.
    // Testing for empty first could miss a late push. The received vector needs no lock, as the
    // calls run on this thread.
    while (! done || ! queue.isEmpty())
        queue.synchronize();
    writer.join();
    ASSERT_EQ (received.size(), 20000u);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ (received[(size_t) i], juce::String (i));
}
