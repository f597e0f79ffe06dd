/*
 * Exercises the blocking side of the memory budget with real threads: a Reserver calls reserve on
 * its own thread and publishes its progress through atomics, which the test thread polls with
 * waitUntil. Waiting for one Reserver's waiting flag before creating the next is what fixes the
 * arrival order.
 */
#include "AnalyseProcess/analysisChild/SvDecodeMemoryBudget.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
/** Reserves on its own thread and reports when it got the memory. */
struct Reserver
{
    Reserver (SvDecodeMemoryBudget& budget, juce::uint64 bytes, std::atomic<bool>* stop = nullptr)
        : thread (
              [this, &budget, bytes, stop]
              {
                  granted = budget.reserve (
                      bytes, [stop] { return stop != nullptr && stop->load(); }, [this] { waiting = true; }, 5);
                  done = true;
              })
    {
    }
    // Blocks until reserve returns, so a reservation has to be granted or stopped before its
    // Reserver goes out of scope.
    ~Reserver() { thread.join(); }

    // Declared before the thread, since members are initialised in declaration order and the
    // thread writes these flags as soon as it starts.
    std::atomic<bool> waiting{false}, granted{false}, done{false};
    std::thread thread;
};

bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return condition();
}
} // namespace

TEST (SvDecodeMemoryBudgetTest, reservationsBeyondTheBudgetWaitAndAreServedInArrivalOrder)
{
    SvDecodeMemoryBudget budget (1000);
    ASSERT_TRUE (budget.reserve (600, {}));

    Reserver large (budget, 900);
    ASSERT_TRUE (waitUntil ([&] { return large.waiting.load(); }));
    Reserver small (budget, 100);
    ASSERT_TRUE (waitUntil ([&] { return small.waiting.load(); }));
    // A grant that must not happen can't be waited for, so a wrong one gets 30 ms to show.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_FALSE (small.done) << "a small reservation that would fit waits behind the larger one";

    // Releasing 600 empties the budget: 900 is granted first, then 100 fits in the rest, for 1000
    // reserved in total.
    budget.release (600);
    ASSERT_TRUE (waitUntil ([&] { return large.done.load(); }));
    EXPECT_TRUE (large.granted);
    ASSERT_TRUE (waitUntil ([&] { return small.done.load(); }));
    EXPECT_TRUE (small.granted);
    EXPECT_EQ (budget.getReservedBytes(), 1000u);
    EXPECT_EQ (budget.getPeakReservedBytes(), 1000u);
}

TEST (SvDecodeMemoryBudgetTest, aReservationLargerThanTheBudgetRunsAloneAndAStoppedWaiterGivesUp)
{
    SvDecodeMemoryBudget budget (1000);
    ASSERT_TRUE (budget.reserve (5000, {})) << "alone, a file above the budget still decodes";

    // Declared before the waiter so that it outlives the thread, which reads it until joined.
    std::atomic<bool> stop{false};
    Reserver waiter (budget, 10, &stop);
    ASSERT_TRUE (waitUntil ([&] { return waiter.waiting.load(); }));
    stop = true;
    ASSERT_TRUE (waitUntil ([&] { return waiter.done.load(); }));
    EXPECT_FALSE (waiter.granted);

    budget.release (5000);
    EXPECT_EQ (budget.getReservedBytes(), 0u);
    EXPECT_TRUE (budget.reserve (1000, {})) << "the stopped waiter left the queue";
}
