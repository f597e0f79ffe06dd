/*
 * Runs the stop of a thread that never gives in inside a child process and, once that has exited
 * with EXIT_FAILURE, reads the log the child left behind.
 */
#include "Process/SvThreadStop.h"

#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
/** Never looks at threadShouldExit. */
struct Stubborn : juce::Thread
{
    Stubborn() : juce::Thread ("stubborn worker") {}
    void run() override
    {
        for (;;)
            juce::Thread::sleep (100);
    }
};
} // namespace

TEST (SvThreadStopDeathTest, threadThatIgnoresExitEndsTheProcessAfterTheReport)
{
    // The fast style forks at the statement below, so the child goes on with this env and coreLog.
    // Threads do not survive a fork, so the worker has to start inside the statement.
    GTEST_FLAG_SET (death_test_style, "fast");
    svtest::SharedTestEnvironment env;
    const auto coreLog = Sv::getLogsLocation().getChildFile ("core.log");

    EXPECT_EXIT (
        {
            env.startLogging();
            Stubborn thread;
            thread.startThread();
            Sv::stopThreadAndExitOnFailure (thread);
        },
        testing::ExitedWithCode (EXIT_FAILURE), "");

    const auto log = coreLog.loadFileAsString();
    EXPECT_TRUE (
        log.contains ("criticality=INFO;; userData=;; appVersion=8.0.13;; message=Serious problem: failed to "
                      "stop thread. Please restart stemvault.;; additional_data=stubborn worker;; src=sv_utilities:"))
        << log;
}
