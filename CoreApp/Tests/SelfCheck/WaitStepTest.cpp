/*
 * Checks how polled steps turn the text their functions return into a status and a failure reason.
 * For a waiting step, empty text means keep waiting and "ok" means success; for a checking step,
 * empty text already means success. In both, other text fails the step and becomes the reason, so
 * the two conventions must not be mixed.
 */
#include "SelfCheck/WaitStep.h"

#include "SelfCheck/CheckStep.h"

#include <gtest/gtest.h>

namespace
{
struct PollCase
{
    juce::String answer;
    int elapsedMs;
    TestStep::Status expected;
    juce::String reason;
};

TEST (WaitStepTest, thePollAnswerDecidesBeforeTheTimeOutIsLookedAt)
{
    // The limit of 1000 ms must be exceeded, not just reached: an empty answer still runs at 1000
    // and times out at 1001. "OK" in capitals is a failure text.
    const PollCase cases[] = {
        {"", 0, TestStep::running, ""},
        {"", 1000, TestStep::running, ""},
        {"", 1001, TestStep::failed, "timed out after 1000 ms"},
        {"ok", 1001, TestStep::succeeded, ""},
        {"the pipe did not open", 1001, TestStep::failed, "the pipe did not open"},
        {"the pipe did not open", 3, TestStep::failed, "the pipe did not open"},
        {"OK", 3, TestStep::failed, "OK"},
    };
    for (const auto& c : cases)
    {
        // No row uses -1, so the last check proves that the function was called and given the
        // elapsed time.
        int seenElapsed = -1;
        WaitStep step (
            "waits", 1000, [] {},
            [&] (int elapsed)
            {
                seenElapsed = elapsed;
                return c.answer;
            });
        EXPECT_EQ (step.poll (1, c.elapsedMs), c.expected) << c.answer << " at " << c.elapsedMs;
        EXPECT_EQ (step.getFailureReason(), c.reason);
        EXPECT_EQ (seenElapsed, c.elapsedMs);
    }
}

TEST (WaitStepTest, startAndTearDownCallTheirFunctionsAndTearDownMayBeLeftOut)
{
    juce::StringArray calls;
    WaitStep full (
        "full", 10, [&] { calls.add ("start"); }, [] (int) { return juce::String ("ok"); },
        [&] { calls.add ("tearDown"); });
    EXPECT_EQ (full.name(), "full");
    full.setUp();
    full.start();
    full.tearDown();
    EXPECT_EQ (calls, juce::StringArray ({"start", "tearDown"}));

    WaitStep bare (
        "bare", 10, [] {}, [] (int) { return juce::String(); });
    // Passes if the call simply returns.
    bare.tearDown();
}

TEST (CheckStepTest, decidesOnItsFirstPollWithTheCheckTextAsReason)
{
    int runs = 0;
    CheckStep holds ("holds",
                     [&]
                     {
                         ++runs;
                         return juce::String();
                     });
    holds.start();
    EXPECT_EQ (runs, 0);
    EXPECT_EQ (holds.poll (1, 0), TestStep::succeeded);
    EXPECT_EQ (runs, 1);
    EXPECT_TRUE (holds.getFailureReason().isEmpty());

    CheckStep breaks ("breaks", [] { return juce::String ("expected 2, got 3"); });
    EXPECT_EQ (breaks.poll (1, 0), TestStep::failed);
    EXPECT_EQ (breaks.getFailureReason(), "expected 2, got 3");
}
} // namespace
