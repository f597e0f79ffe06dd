/*
 * Starts the test host as a real analysis child and checks the whole way of a request: broker,
 * pipe, decoder threads and back. Further tests fill all the decoder threads, kill a child in the
 * middle of its work, and shut one down while a decode refuses to stop. Since the child is another
 * process, its inner state is seen only through its debug log, its crash records, its exit status
 * and what reaches the core. Those are written at its own pace, so tests wait for them before they
 * act.
 */
#include "AnalyseProcess/analysisChild/SvAnalyseChildRole.h"

#include "DecodePipeWorld.h"
#include "InterProcess/InterProcessMutex.h"

#include <csignal>
#include <gtest/gtest.h>

namespace
{
/** The test host runs the child role as the application does, against the core's end of
    the pipe in this process. */
class SvAnalyseChildRoleTest : public ::testing::Test
{
protected:
    // Counts what was really sent to the child, which can be fewer than the calls to
    // requestSample.
    int countRequestsSent() const
    {
        return svtest::linesContaining (world.coreLog.getLines(), "SvAnalyseConnectionAppSide::requestSampleLoad: ")
            .size();
    }

    childtest::DecodePipeWorld world;
};
} // namespace

TEST_F (SvAnalyseChildRoleTest, twentyRequestsComeBackDecodedExactlyAsTheDecoderWritesThem)
{
    world.startChild();
    juce::Array<juce::File> files;
    // Lengths run from 0.2 s to 1.15 s, and mono alternates with stereo, so a reply matched to the
    // wrong file would differ from the local decode below. The names hold a folder and a space on
    // purpose.
    for (int i = 0; i < 20; ++i)
        files.add (world.writeWav ("pack/take " + juce::String (i) + ".wav", 0.2 + 0.05 * i, 1 + i % 2));

    const auto outcomes = world.pollUntilAnswered (files, 30000);
    for (const auto& file : files)
    {
        const auto& outcome = outcomes.at (file.getFullPathName());
        ASSERT_EQ (outcome.status, SampleLoadState::kLoaded) << file.getFileName();
        EXPECT_EQ (outcome.formatName, "WAV file");
        EXPECT_TRUE (outcome.audio == childtest::DecodePipeWorld::decodeHere (file).audio) << file.getFileName();
    }
    // pollUntilAnswered asks again on every pass; still each file was sent once.
    EXPECT_EQ (countRequestsSent(), 20);
    EXPECT_EQ (world.broker().getNumPendingRequests(), 0);

    // The child holds its instance lock for its life.
    EXPECT_TRUE (tkf::InterProcessMutex::create ("juceAppLock_StemvaultCoreAnalysis")->enter (0).failed());
}

TEST_F (SvAnalyseChildRoleTest, moreRequestsThanDecodeThreadsOpenABacklog)
{
    world.startChild();
    // Ten different names make ten separate decodes that occupy the ten threads. The good file
    // sent after them is the eleventh in the pool and has to wait.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (world.broker().requestSample (world.writeTrap ("!!errorhang" + juce::String (i) + ".wav")),
                   SampleLoadState::kRequested);
    ASSERT_EQ (world.broker().requestSample (world.writeWav ("eleventh.wav", 0.1)), SampleLoadState::kRequested);

    EXPECT_TRUE (childtest::DecodePipeWorld::waitFor ([this] { return world.readChildDebugLog(); },
                                                      "Decode backlog started: 11 files in the pool, 10 threads",
                                                      10000))
        << world.readChildDebugLog();
}

TEST_F (SvAnalyseChildRoleTest, theNextChildReportsEveryFileACrashedChildWasDecoding)
{
    auto& crashing = world.startChild();
    const auto first = world.writeTrap ("!!errorhang first.wav");
    const auto second = world.writeTrap ("!!errorhang second.wav");
    ASSERT_EQ (world.broker().requestSample (first), SampleLoadState::kRequested);
    ASSERT_EQ (world.broker().requestSample (second), SampleLoadState::kRequested);
    // A record on disk shows that the child has taken up the file. Killing it sooner could leave
    // one record or none for the next child to find.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.getRecordsFolder().findChildFiles (juce::File::findFiles, false, "*.txt").size() == 2; },
        10000));

    // An abrupt end without the shutdown steps, which would have removed the records.
    ASSERT_TRUE (crashing.kill());
    // The core's end must be opened again before the next child tries to connect. That child gets
    // the same uuid and so looks in the same records folder.
    ASSERT_TRUE (world.core->reopenForNewChild());
    world.startChild();

    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return world.broker().getBlacklist().getPaths().size() == 2; }, 10000))
        << world.readChildDebugLog() << "\n"
        << world.coreLog.getLines().joinIntoString ("\n");
    EXPECT_TRUE (childtest::DecodePipeWorld::waitFor ([this] { return world.readCoreLog(); },
                                                      "message=Sent 2 crash victim blacklist messages", 10000));
    EXPECT_TRUE (world.readCoreLog().contains ("message=Blacklisting crash victim: " + first.getFullPathName()));
    EXPECT_TRUE (world.getRecordsFolder().isDirectory());
    // The records are used up by the report, so a third child would not blame the same files
    // again. Nothing has been requested from the new child yet, hence no new records either.
    EXPECT_TRUE (world.getRecordsFolder().findChildFiles (juce::File::findFiles, false, "*.txt").isEmpty());

    // Each is a suspect, decoded once more with nothing beside it: the first goes, the second waits.
    const auto sent = countRequestsSent();
    EXPECT_EQ (world.broker().requestSample (first), SampleLoadState::kRequested);
    EXPECT_EQ (world.broker().requestSample (second), SampleLoadState::kRequested);
    // Both calls answered kRequested, but only the first file was sent and counts as pending.
    EXPECT_EQ (countRequestsSent(), sent + 1);
    EXPECT_EQ (world.broker().getNumPendingRequests(), 1);
}

TEST_F (SvAnalyseChildRoleTest, shutdownWithADecodeThatIgnoresCancellationEndsTheProcessAtOnce)
{
    auto& child = world.startChild ({{"SV_CHILD_DRAIN_MS", "300"}});
    ASSERT_EQ (world.broker().requestSample (world.writeTrap ("!!errorbadhang.wav")), SampleLoadState::kRequested);
    // Waits until the trap is in its endless loop; a signal sent earlier might find no decode to
    // wait for.
    ASSERT_TRUE (childtest::DecodePipeWorld::waitFor ([this] { return world.readChildDebugLog(); },
                                                      "hanging indefinitely without break", 10000));

    // SIGTERM lets the child run its shutdown, unlike the kill() used above to stand for a crash.
    ASSERT_EQ (::kill (child.getProcessId(), SIGTERM), 0);
    ASSERT_TRUE (childtest::DecodePipeWorld::waitForEnd (child, 10000));
    // Status 1 tells that a decode was still running when the 300 ms had passed.
    EXPECT_EQ (childtest::DecodePipeWorld::exitStatusOf (child), std::optional<int> (1));
    EXPECT_TRUE (world.readCoreLog().contains (
        "message=1 decode jobs still running after waiting 300 ms - ending the analysis process now"))
        << world.readCoreLog();
}
