/*
 * Checks the hang watch with a real child process and the real clock, so each test takes more than
 * 22 seconds. One trap stops when it is cancelled and costs only a blacklist entry; the other
 * ignores cancellation, and the child has to restart. The tests poll the broker or the core's log
 * while pumping messages, then compare the blacklist, the logs and the exit status.
 */
#include "AnalyseProcess/analysisChild/SvAnalyseChildRole.h"

#include "DecodePipeWorld.h"
#include "Files/SvFileStatus.h"

#include <gtest/gtest.h>

// The hang watch's own times: a decode is hung after 22 s without progress.
namespace
{
class SvAnalyseChildRoleSlowTest : public ::testing::Test
{
protected:
    childtest::DecodePipeWorld world;
};
} // namespace

TEST_F (SvAnalyseChildRoleSlowTest, aHungDecodeIsBlacklistedAfterAbout22Seconds)
{
    world.startChild();
    const auto hang = world.writeTrap ("!!errorhang.wav");
    // Taken before the request, so the measured time also includes the child's start and
    // connection. It can therefore not fall below the 22 s limit; the upper bound leaves 3 s for
    // start-up, ticks and the reply.
    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_EQ (world.broker().requestSample (hang), SampleLoadState::kRequested);

    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.broker().requestSample (hang) != SampleLoadState::kRequested; }, 40000));
    const auto elapsed = juce::Time::getMillisecondCounter() - asked;
    EXPECT_EQ (world.broker().requestSample (hang), SampleLoadState::kBlacklisted);
    EXPECT_GE (elapsed, 22000u);
    EXPECT_LE (elapsed, 25000u);
    const auto status = Sv::FileStatus::of (hang);
    EXPECT_EQ (world.broker().getBlacklist().getFile().loadFileAsString(),
               "# Stemvault fileBlacklist v3\r\nhung\t0\t" + juce::String (status.size) + "\t" +
                   juce::String (status.modifiedMs) + "\t" + hang.getFullPathName() + "\r\n");
    // The file was asked for over and over while waiting, yet only one request went to the child:
    // asking again for a pending file just returns its state.
    EXPECT_EQ (svtest::linesContaining (world.coreLog.getLines(), "requestSampleLoad: ").size(), 1);
}

TEST_F (SvAnalyseChildRoleSlowTest, aChildWhoseOnlyDecodeIgnoresCancellationRestarts)
{
    // Shortens the wait for running decodes at shutdown to 500 ms, as this one will not end by
    // itself.
    auto& child = world.startChild ({{"SV_CHILD_DRAIN_MS", "500"}});
    const auto badHang = world.writeTrap ("!!errorbadhang.wav");
    ASSERT_EQ (world.broker().requestSample (badHang), SampleLoadState::kRequested);

    // The hung decode is the only one running, so no thread is left doing useful work and the
    // child reports a restart. The 40 s cover the 22 s limit with room to spare.
    ASSERT_TRUE (childtest::DecodePipeWorld::waitFor (
        [this] { return world.readCoreLog(); }, "message=All 1 running decodes are hung. Restarting Analysis Process.",
        40000));
    // The child's log and exit status are final only once the process has ended.
    ASSERT_TRUE (childtest::DecodePipeWorld::waitForEnd (child, 10000));

    const auto debugLog = world.readChildDebugLog();
    EXPECT_TRUE (debugLog.contains ("handleErrorAndRestarting iteration 1 - waiting for messages to send"));
    EXPECT_TRUE (debugLog.contains ("handleErrorAndRestarting iteration 2 - waiting for messages to send"));
    EXPECT_TRUE (debugLog.contains ("Analyse process shutting down"));
    EXPECT_TRUE (
        world.readCoreLog().contains ("message=Issue reading files for analysis has been detected. Process restarted"));
    EXPECT_EQ (childtest::DecodePipeWorld::exitStatusOf (child), std::optional<int> (1))
        << "the decode still ran after the drain";
    // The blacklist entry is held by the broker, so it outlives the child that reported the file.
    EXPECT_EQ (world.broker().requestSample (badHang), SampleLoadState::kBlacklisted);
}
