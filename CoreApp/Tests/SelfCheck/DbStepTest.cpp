/*
 * Exercises a step that runs its body on another thread: start() launches the body, poll() reports
 * running until the body has returned, and the returned text becomes the verdict. Empty text
 * passes, while other text, a thrown value or a thread that can't be created fails the step with a
 * reason. Where timing matters, the tests hold the body on a promise, so the running state is
 * certain to be seen.
 */
#include "SelfCheck/DbStep.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <system_error>

namespace
{
/** Polls until the step decides; the body has returned by then, so this waits on the thread,
    not on a clock. */
TestStep::Status pollUntilDecided (DbStep& step)
{
    // There is no upper bound: a body that never returns keeps this loop going, so a held body has
    // to be released before the call.
    for (int tick = 1;; ++tick)
    {
        const auto status = step.poll (tick, 0);
        if (status != TestStep::running)
            return status;
        std::this_thread::yield();
    }
}

TEST (DbStepTest, onlyTheEmptyTextPassesAndAnyOtherTextIsTheReasonWordForWord)
{
    struct Case
    {
        const char* what;
        DbStep::Body body;
        TestStep::Status expected;
        juce::String reason;
    };
    // Thrown values become reasons too. A std::exception adds its what() to a prefix, so "disk
    // full" ends as "unhandled exception: disk full"; the int 42 carries no text, so the reason is
    // fixed.
    const Case cases[] = {
        {"empty", [] { return juce::String(); }, TestStep::succeeded, ""},
        {"ok", [] { return juce::String ("ok"); }, TestStep::failed, "ok"},
        {"boom", [] { return juce::String ("boom"); }, TestStep::failed, "boom"},
        {"throws an exception", []() -> juce::String { throw std::runtime_error ("disk full"); }, TestStep::failed,
         "unhandled exception: disk full"},
        {"throws something else", []() -> juce::String { throw 42; }, TestStep::failed, "unknown exception"},
    };
    for (const auto& c : cases)
    {
        DbStep step ("named", c.body);
        EXPECT_EQ (step.name(), "named");
        step.start();
        EXPECT_EQ (pollUntilDecided (step), c.expected) << c.what;
        EXPECT_EQ (step.getFailureReason(), c.reason) << c.what;
    }
}

TEST (DbStepTest, aThreadThatCannotBeCreatedFailsTheStepWithItsReason)
{
    bool bodyRan = false;
    DbStep step (
        "no thread",
        [&]
        {
            bodyRan = true;
            return juce::String();
        },
        [] (std::function<void()>) -> std::thread
        { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); });
    step.start();
    // One poll is enough, since no thread exists that could still be working.
    EXPECT_EQ (step.poll (1, 0), TestStep::failed);
    EXPECT_TRUE (step.getFailureReason().startsWith ("could not start the step's thread: ")) << step.getFailureReason();
    // More text than the prefix means the system's own message follows. Its wording differs
    // between platforms, so only the length is checked.
    EXPECT_TRUE (step.getFailureReason().length() > juce::String ("could not start the step's thread: ").length());
    EXPECT_FALSE (bodyRan);
}

TEST (DbStepTest, aHeldBodyKeepsTheStepRunningWhateverTheTicksAndElapsedTime)
{
    std::promise<void> latch;
    // A shared future can be copied, and so can a lambda that captures it; a plain future would
    // make the body move-only.
    auto released = latch.get_future().share();
    DbStep step ("held",
                 [released]
                 {
                     released.wait();
                     return juce::String ("released");
                 });
    step.start();
    // The last pair lowers the tick count again while the elapsed time grows to about 11.6 days;
    // neither may decide the step.
    for (const auto& [ticks, elapsedMs] : {std::pair (1, 0), std::pair (1000000, 1000000), std::pair (7, 1000000000)})
        EXPECT_EQ (step.poll (ticks, elapsedMs), TestStep::running) << ticks << " " << elapsedMs;
    EXPECT_TRUE (step.getFailureReason().isEmpty());
    latch.set_value();
    EXPECT_EQ (pollUntilDecided (step), TestStep::failed);
    EXPECT_EQ (step.getFailureReason(), "released");
}

TEST (DbStepTest, destroyingAStepWaitsForItsRunningBodyAndANeverStartedOneRunsNothing)
{
    bool neverStartedRan = false;
    {
        DbStep never ("never started",
                      [&]
                      {
                          neverStartedRan = true;
                          return juce::String();
                      });
    }
    EXPECT_FALSE (neverStartedRan);

    std::promise<void> latch;
    std::promise<void> entered;
    std::atomic<bool> bodyEnded{false};
    auto step = std::make_unique<DbStep> ("running",
                                          [&, released = latch.get_future().share()]
                                          {
                                              entered.set_value();
                                              released.wait();
                                              // Set only after the wait, so it is true after
                                              // reset() only if the destructor waited for the
                                              // body.
                                              bodyEnded = true;
                                              return juce::String();
                                          });
    step->start();
    // Without this wait the step could be destroyed before its body had begun, and the test would
    // not cover a running body.
    entered.get_future().wait();
    // The release has to come from another thread, because reset() blocks this one until the body
    // returns. The 20 ms let reset() begin first.
    std::thread releaser (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            latch.set_value();
        });
    step.reset();
    EXPECT_TRUE (bodyEnded.load());
    releaser.join();
}
} // namespace
