/*
 * Runs the child's main object inside the test process and talks to it through a real pipe from
 * the broker in DecodePipeWorld. A test calls start, waits for the connection, sends requests and
 * then moves clockMs by hand, so that 22 seconds without progress pass in an instant while ticks
 * and decodes still run in real time. Results are read from the two logs, the task registry, the
 * memory budget and the broker's blacklist. Both ends need the message loop, so each wait pumps
 * messages.
 */
#include "AnalyseProcess/analysisChild/SvAnalyseBootstrap.h"

#include "Data/SvUtf8Text.h"
#include "DecodePipeWorld.h"
#include "Files/ByteFileNames.h"
#include "Files/SvFileStatus.h"
#include "SvProcessInstance.h"

#include <gtest/gtest.h>

namespace
{
/** The child's main object in this process, against the core's end of DecodePipeWorld, with a
    clock the test moves and quick ticks. Quitting only counts. */
class SvAnalyseBootstrapTest : public ::testing::Test
{
protected:
    SvAnalyseBootstrap& start (int tickMs, juce::uint64 memoryBudget = 0)
    {
        SvAnalyseBootstrapOptions options;
        options.tickMs = tickMs;
        options.quickTickMs = 5;
        // The hang watch reads this clock, which stands still until a test moves it; the tick
        // intervals are real milliseconds.
        options.clock = [this] { return clockMs.load(); };
        options.logger = &childLog;
        // Counting instead of stopping keeps the test's own message loop alive, so a second quit
        // would be noticed.
        options.stopMessageLoop = [this] { ++quits; };
        options.memoryBudgetBytes = memoryBudget;
        bootstrap = std::make_unique<SvAnalyseBootstrap> (options);
        return *bootstrap;
    }

    bool waitUntilConnected()
    {
        // Needs start first, since the bootstrap is null until then.
        return svtest::pumpMessagesUntil ([this] { return bootstrap->getState() == SvAnalyseBootstrap::kConnected; },
                                          5000);
    }

    int countLines (const svtest::RecordingLogger& log, const juce::String& text) const
    {
        return svtest::linesContaining (log.getLines(), text).size();
    }

    childtest::DecodePipeWorld world;
    svtest::RecordingLogger childLog;
    std::atomic<juce::int64> clockMs{1'700'000'000'000};
    int quits = 0;
    // Declared last and so destroyed first: its options refer to the log, the clock and the
    // counter above.
    std::unique_ptr<SvAnalyseBootstrap> bootstrap;
};
} // namespace

TEST_F (SvAnalyseBootstrapTest, aDecodeWithoutProgressIsCancelledAndBlacklistedAndItsOwnReplyIsNotSent)
{
    // Ticks longer than the trap's 100 ms poll: the cancelled decode is gone by the next tick.
    auto& child = start (300);
    ASSERT_TRUE (waitUntilConnected());
    const auto hang = world.writeTrap ("!!errorhang.wav");
    ASSERT_EQ (world.broker().requestSample (hang), SampleLoadState::kRequested);
    // The clock may only jump once the decode is running. A decode that began after the jump would
    // take the later time as its start and would not look hung.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] {
            return child.getTaskRegistry().getAllTasks().size() == 1 &&
                   child.getTaskRegistry().getAllTasks()[0].isRunning();
        },
        5000));

    // Exactly at the limit. The 700 ms of pumping span two ticks of 300 ms, so the watch has had
    // its chance to act wrongly.
    clockMs += 22000;
    svtest::pumpMessagesFor (700);
    EXPECT_EQ (world.broker().requestSample (hang), SampleLoadState::kRequested)
        << "22,000 ms without progress is allowed";

    // One more millisecond, 22,001 in all, crosses the limit.
    clockMs += 1;
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.broker().requestSample (hang) == SampleLoadState::kBlacklisted; }, 5000));
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return child.getTaskRegistry().getAllTasks().empty(); }, 5000));
    // Leaves time for a late reply of the cancelled decode to arrive, so that the count of
    // responses below means something.
    svtest::pumpMessagesFor (300);

    const auto description = "Load Sample: !!errorhang.wav";
    EXPECT_EQ (countLines (childLog, juce::String ("warn: Attempting to cancel hung load task: ") + description), 1);
    EXPECT_EQ (countLines (childLog, juce::String ("debug: Signalled hung load task to stop: ") + description), 1);
    EXPECT_EQ (countLines (childLog, "warn: Blacklisting hung load request: " + hang.getFullPathName()), 1);
    // Both ages are 22001 ms because the clock stood still while the task was added and started.
    EXPECT_EQ (countLines (childLog, juce::String ("warn: Analyse process task overdue: ") + description +
                                         " added 22001 ms ago. Started 22001 ms ago."),
               1);
    // The single response is the one that blacklisted the file.
    EXPECT_EQ (countLines (world.coreLog, "SvAnalyseConnectionAppSide::responseReceived: "), 1)
        << "the cancelled decode's own reply was sent";
    const auto status = Sv::FileStatus::of (hang);
    // A header line, then one row of tab-separated fields: the reason, a 0, the file's size and
    // modification time, and its path. Lines end in CR LF.
    EXPECT_EQ (world.broker().getBlacklist().getFile().loadFileAsString(),
               "# Stemvault fileBlacklist v3\r\nhung\t0\t" + juce::String (status.size) + "\t" +
                   juce::String (status.modifiedMs) + "\t" + hang.getFullPathName() + "\r\n");
    EXPECT_EQ (child.getState(), SvAnalyseBootstrap::kConnected) << "no restart: the hung decode ended";
    EXPECT_EQ (quits, 0);
}

// A name that is not UTF-8 (byte E9) is found under its text: the hung decode of such a file is
// blacklisted like any other.
TEST_F (SvAnalyseBootstrapTest, aHungDecodeOfANameThatIsNotUtf8IsBlacklisted)
{
    start (300);
    ASSERT_TRUE (waitUntilConnected());
    // The placeholder is written only to have the trap folder made and to learn its path.
    const auto folder = world.writeTrap ("placeholder.wav").getParentDirectory();
    const auto folderBytes = Sv::fileNameBytesFromText (folder.getFullPathName());
    // The name is written as raw bytes, because E9 followed by a full stop is not valid UTF-8. The
    // File below is then built from the text form of the same bytes, as the broker and the child
    // will see it.
    ASSERT_TRUE (svtest::ByteFileNames::write (folderBytes, "!!errorhang\xe9.wav", "x", 1));
    const juce::File hang (Sv::textFromFileNameBytes (folderBytes + "/!!errorhang\xe9.wav"));
    ASSERT_EQ (world.broker().requestSample (hang), SampleLoadState::kRequested);
    // Real time for the decode to start before the clock jumps.
    svtest::pumpMessagesFor (300);

    clockMs += 22001;
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.broker().requestSample (hang) == SampleLoadState::kBlacklisted; }, 5000))
        << childLog.getLines().joinIntoString ("\n");
    EXPECT_EQ (countLines (childLog, "warn: Blacklisting hung load request: " + hang.getFullPathName()), 1);
    EXPECT_EQ (countLines (childLog, "Hung load task has no valid file to blacklist"), 0);
}

TEST_F (SvAnalyseBootstrapTest, decodesWaitForTheMemoryBudgetInsteadOfFailingOrCountingAsHung)
{
    // With a budget of one byte, taken by the test itself below, no decode can get memory at
    // first.
    auto& child = start (20, 1);
    ASSERT_TRUE (waitUntilConnected());
    ASSERT_TRUE (child.getMemoryBudget().reserve (1, {})); // everything must wait until this goes

    juce::Array<juce::File> files;
    for (int i = 0; i < 4; ++i)
        files.add (world.writeWav ("loop" + juce::String (i) + ".wav", 0.5 + 0.1 * i));
    for (const auto& file : files)
        ASSERT_EQ (world.broker().requestSample (file), SampleLoadState::kRequested);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return countLines (childLog, "debug: Waiting for ") == 4; }, 5000));

    // Far past the 22,000 ms limit, and 100 ms of pumping gives the 20 ms tick several chances to
    // report an overdue task.
    clockMs += 60000;
    svtest::pumpMessagesFor (100);
    EXPECT_EQ (countLines (childLog, "overdue"), 0) << "waiting for memory is not a hang";

    child.getMemoryBudget().release (1);
    const auto outcomes = world.pollUntilAnswered (files, 10000);
    for (const auto& file : files)
        EXPECT_EQ (outcomes.at (file.getFullPathName()).status, SampleLoadState::kLoaded) << file.getFileName();
    // The peak equals the need of the longest file alone: 0.5 + 0.1 * 3 = 0.8 s, or 35280 stereo
    // frames at 16 bits. Two decodes together would have raised it further. It also shows that a
    // decode larger than the whole budget is let through when nothing else is reserved.
    EXPECT_EQ (child.getMemoryBudget().getPeakReservedBytes(),
               SvAnalyseProcessFileLoader::decodeMemoryFor (2, (juce::int64) (0.8 * 44100), 16))
        << "one decode at a time: never two reservations at once";
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return child.getMemoryBudget().getReservedBytes() == 0; }, 5000))
        << "each decode gives its memory back once its reply has gone";
}

TEST_F (SvAnalyseBootstrapTest, messagesTheChildCannotServeAreReportedAndIgnored)
{
    auto& child = start (20);
    ASSERT_TRUE (waitUntilConnected());

    // The first type is one the child sends and does not serve; the second is a type it serves,
    // but with too few fields to be decoded. The wait below is for the second warning, and the
    // first message was sent before it.
    EXPECT_TRUE (world.core->sendMessage (svwp::MessageType::kSampleLoaded, {{"sampleFile", "/a.wav"}}));
    EXPECT_TRUE (world.core->sendMessage (svwp::MessageType::kSampleLoadRequest, {{"sampleFile", "/a.wav"}}));
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return countLines (childLog, "warn: Could not decode message") == 1; }, 5000));
    EXPECT_EQ (countLines (childLog, "warn: Unhandled message type in Analyse Process: 1 : sampleLoaded"), 1);
    EXPECT_TRUE (child.getTaskRegistry().getAllTasks().empty());
}

TEST_F (SvAnalyseBootstrapTest, withoutACoreTheChildQuitsAtThe91stFailedAttempt)
{
    // Must come before start, so that the child looks for a pipe under the new uuid while the
    // world's own pipe stays open under the old one.
    Sv::setProcessInstanceUuid (juce::Uuid()); // a uuid no core made a pipe for
    auto& child = start (1);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return quits > 0; }, 10000));
    // Twenty more ticks' worth of time, in which another attempt or a second quit would show up in
    // the counts.
    svtest::pumpMessagesFor (20);

    EXPECT_EQ (quits, 1);
    EXPECT_EQ (child.getState(), SvAnalyseBootstrap::kQuit);
    EXPECT_EQ (countLines (childLog, "debug: attempting to connect to SV via pipe: SvAppToAnalysisProcessPipe"), 91);
    EXPECT_EQ (countLines (childLog, "error: Failed to connect to SV after 91 attempts. Quitting."), 1);
}
