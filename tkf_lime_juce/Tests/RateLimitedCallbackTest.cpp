/*
 * Exercises a limiter that runs its callback at once for a first trigger and merges further
 * triggers within the interval into one call at the interval's end. Triggers may come from other
 * threads, but the callback runs on the message thread, so the tests pump messages to let calls
 * happen. Destroying the limiter cancels a call that is still due.
 */
#include "RateLimitedCallback.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

TEST (RateLimitedCallbackTest, burstGivesOneLeadingAndOneTrailingCall)
{
    std::vector<juce::uint32> callTimes;
    tkf::RateLimitedCallback limiter ([&] { callTimes.push_back (juce::Time::getMillisecondCounter()); }, 200);

    const auto start = juce::Time::getMillisecondCounter();
    limiter.trigger();
    svtest::pumpMessagesFor (20);
    limiter.trigger();
    svtest::pumpMessagesFor (20);
    limiter.trigger();

    // The triggers fall at about 0, 20 and 40 ms: the first runs at once, the other two share one
    // call near 200 ms. Pumping 300 ms more, longer than the interval, would expose a third.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return callTimes.size() >= 2; }, 2000));
    svtest::pumpMessagesFor (300);
    ASSERT_EQ (callTimes.size(), 2u);
    EXPECT_LT (callTimes[0] - start, 100u);
    // The 20 ms below the interval allow for timer inaccuracy. Unsigned subtraction stays right
    // even if the millisecond counter wraps.
    EXPECT_GE (callTimes[1] - callTimes[0], 180u);

    // The window has closed after the trailing call, so the next trigger is immediate.
    svtest::pumpMessagesFor (10);
    const auto again = juce::Time::getMillisecondCounter();
    limiter.trigger();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return callTimes.size() == 3; }, 1000));
    EXPECT_LT (callTimes[2] - again, 100u);
}

TEST (RateLimitedCallbackTest, triggersFromOtherThreadsRunOnTheMessageThread)
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> onMessageThread { true };
    tkf::RateLimitedCallback limiter (
        [&] {
            // Combining with the old value makes a single call on a wrong thread stick.
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++calls;
        },
        100);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 100; ++i)
                limiter.trigger();
        });
    for (auto& t : threads)
        t.join();

    // All 400 triggers are over before the loop runs, so at most a leading and a trailing call
    // remain; 400 ms leaves room for several intervals.
    svtest::pumpMessagesFor (400);
    EXPECT_GE (calls.load(), 1);
    EXPECT_LE (calls.load(), 2);
    EXPECT_TRUE (onMessageThread.load());
}

TEST (RateLimitedCallbackTest, destroyingDropsAPendingCall)
{
    int calls = 0;
    {
        tkf::RateLimitedCallback limiter ([&] { ++calls; }, 200);
        limiter.trigger();
        svtest::pumpMessagesUntil ([&] { return calls == 1; }, 1000);
        // This trigger falls inside the 200 ms window, so its call is still waiting when the
        // limiter is destroyed about 20 ms later.
        limiter.trigger();
        svtest::pumpMessagesFor (20);
    }
    svtest::pumpMessagesFor (300);
    EXPECT_EQ (calls, 1);
}
