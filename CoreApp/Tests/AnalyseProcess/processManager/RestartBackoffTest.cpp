/*
 * Feeds made-up restart times to the back-off and checks the delay and the number of quick
 * restarts it returns, so no test has to wait.
 */
#include "AnalyseProcess/processManager/RestartBackoff.h"

#include <gtest/gtest.h>

TEST (RestartBackoffTest, quickRestartsSlowDownAfterTheThirdAndAQuietPeriodStartsOver)
{
    struct Case
    {
        juce::int64 atMs;
        const char* expected;
    };
    const juce::int64 start = 1'700'000'000'000;
    // A gap of 9999 ms (8000 to 17999) is still quick, one of 10000 ms (17999 to 27999) starts
    // over. The fourth quick restart in a row is the first to get 20 s.
    const Case cases[] = {
        {start, "ProcessManager: Using 1s delay (restart #1, quick restarts: 0)"},
        {start + 2000, "ProcessManager: Using 1s delay (restart #2, quick restarts: 1)"},
        {start + 4000, "ProcessManager: Using 1s delay (restart #3, quick restarts: 2)"},
        {start + 6000, "ProcessManager: Using 1s delay (restart #4, quick restarts: 3)"},
        {start + 8000, "ProcessManager: Using 20s delay (restart #5, quick restarts: 4)"},
        {start + 17999, "ProcessManager: Using 20s delay (restart #6, quick restarts: 5)"},
        {start + 27999, "ProcessManager: Using 1s delay (restart #7, quick restarts: 0)"},
        {start + 28000, "ProcessManager: Using 1s delay (restart #8, quick restarts: 1)"},
    };

    RestartBackoff backoff;
    for (const auto& c : cases)
        EXPECT_EQ (RestartBackoff::describe (backoff.next (c.atMs)), juce::String (c.expected));
}

TEST (RestartBackoffTest, scaledWindowKeepsTheUnscaledDelays)
{
    RestartBackoff backoff (2500);
    EXPECT_EQ (backoff.next (100'000).delayMs, 1000);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ (backoff.next (100'000 + i * 500).delayMs, 1000);
    // The fourth gap of 500 ms brings the long delay; the 2500 ms after it equal the window and
    // reset the count.
    EXPECT_EQ (backoff.next (102'000).delayMs, 20000);
    EXPECT_EQ (backoff.next (104'500).quickRestarts, 0);
}
