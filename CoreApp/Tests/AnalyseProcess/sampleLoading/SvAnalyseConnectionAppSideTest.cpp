/*
 * Exercises the core's end of the analysis pipe against a child played inside the test process. A
 * request made at the broker travels through the core's pipe into FakeChild's message list, and a
 * reply sent from FakeChild comes back through the core to the broker, where a repeated request
 * picks it up. Delivery on the core side needs the message thread, so nothing arrives until a test
 * pumps messages. The tests cover a full round trip, a malformed frame and a reopen with an old
 * reply still queued.
 */
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"

#include "../analysisChild/DecodePipeWorld.h"
#include "AnalyseProcess/SvAnalyseConnectionProcessSide.h"
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/analysisChild/SvCrashRecoveryFolderLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace
{
/** A stand-in child in this process: keeps what the core sends. */
struct FakeChild
{
    // The callback captures this, so a FakeChild must stay where it was built while its connection
    // lives.
    FakeChild() : end (log, [this] (auto message) { messages.push_back (std::move (message)); }) {}

    bool connect()
    {
        return end.connectToCore (SvPrivateRuntimeFolder::forCurrentUser(), Sv::processInstanceUuid).wasOk();
    }

    void reply (const juce::File& file, SampleLoadState state, const juce::MemoryBlock& audio = {})
    {
        // The reply is derived from a request naming the same file, which lets the broker match it
        // to what it asked for.
        SampleLoadRequestVO request;
        request.sampleFile = file;
        auto loaded = SampleLoadedVO::fromRequest (request);
        loaded.loadState = state;
        loaded.originalSampleFormat = "WAV file";
        loaded.audio = audio;
        end.sendLoadedSample (std::move (loaded));
    }

    // Order matters: end takes log by reference and its callback fills messages, so end is
    // declared last and destroyed first, while both still exist.
    svtest::RecordingLogger log;
    std::vector<std::unique_ptr<svwp::SvAnalyseConnectionMessage>> messages;
    SvAnalyseConnectionProcessSide end;
};

class SvAnalyseConnectionAppSideTest : public ::testing::Test
{
protected:
    int countCoreLines (const juce::String& start) const
    {
        return svtest::linesContaining (world.coreLog.getLines(), start).size();
    }

    childtest::DecodePipeWorld world;
};
} // namespace

TEST_F (SvAnalyseConnectionAppSideTest, requestsReachTheChildAndRepliesReachTheBroker)
{
    FakeChild child;
    ASSERT_TRUE (child.connect());
    EXPECT_TRUE (world.core->isPipeCreated());
    EXPECT_FALSE (world.core->hasStoppedReading());

    const auto file = world.writeWav ("kick.wav", 0.1);
    // The first request for a file only starts the load and returns kRequested; asking again later
    // is how the result is fetched.
    ASSERT_EQ (world.broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! child.messages.empty(); }, 5000));
    EXPECT_EQ (child.messages[0]->type, svwp::MessageType::kSampleLoadRequest);
    EXPECT_EQ (SampleLoadRequestVO::fromJson (child.messages[0]->body).sampleFile, file);

    // Messages that are not replies, and replies that are not records, reach nothing.
    EXPECT_TRUE (child.end.sendMessage (svwp::MessageType::kSampleLoadRequest, {{"sampleFile", "/x.wav"}}));
    // The body holds a path but none of the other fields of a reply, so decoding fails and leaves
    // the warning checked further down.
    EXPECT_TRUE (child.end.sendMessage (svwp::MessageType::kSampleLoaded,
                                        {{"sampleFile", file.getFullPathName().toStdString()}}));
    juce::MemoryBlock audio ("RIFF....WAVE", 12);
    child.reply (file, SampleLoadState::kLoaded, audio);

    SampleLoadOutcome outcome;
    // Each round asks the broker again and keeps the answer in outcome, so the audio and format
    // can be checked once the status is kLoaded.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return (outcome = world.broker().requestSampleAndGetData (file)).status == SampleLoadState::kLoaded; },
        5000));
    EXPECT_EQ (outcome.audio, audio);
    EXPECT_EQ (outcome.formatName, "WAV file");
    // Three messages were sent, but only the complete reply may count as received.
    EXPECT_EQ (countCoreLines ("debug: SvAnalyseConnectionAppSide::responseReceived: "), 1);
    EXPECT_TRUE (world.coreLog.hasLineStartingWith ("warn: Could not decode message [json.exception.type_error.302]"));

    // While its pipe is open, the core holds the child's crash-recovery folder.
    bool foreignLockTaken = true;
    std::thread ([&]
                 { foreignLockTaken = SvCrashRecoveryFolderLock (world.getRecordsFolder()).tryToAcquire().wasOk(); })
        .join();
    EXPECT_FALSE (foreignLockTaken);

    world.core->closeConnection();
    EXPECT_FALSE (world.core->isPipeCreated());
    // A deliberate close is not reported as reading that stopped; that flag is kept for failures
    // such as the bad header in the next test.
    EXPECT_FALSE (world.core->hasStoppedReading());
}

TEST_F (SvAnalyseConnectionAppSideTest, aFrameWithAWrongHeaderStopsTheReadingAndIsNoticed)
{
    const auto pipeIn =
        SvPrivateRuntimeFolder::forCurrentUser().getPipePath (SvAnalyseConnectionBase::pipeNameFor (world.uuid)) +
        "_in";
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, so a valid
    // descriptor also shows that the core is listening.
    const int fd = ::open (pipeIn.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    // Eleven characters followed by five zero bytes; all 16 are written.
    const char garbage[16] = "not a frame";
    EXPECT_EQ (::write (fd, garbage, sizeof (garbage)), (ssize_t) sizeof (garbage));
    ::close (fd);

    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.core->hasStoppedReading(); }, 5000));
}

TEST_F (SvAnalyseConnectionAppSideTest, repliesOfTheOldChildStillQueuedAtAReopenAreDropped)
{
    const auto file = world.writeWav ("snare.wav", 0.1);
    {
        // The inner scope keeps the old child connected across the reopen and removes it before
        // the new child connects.
        FakeChild oldChild;
        ASSERT_TRUE (oldChild.connect());
        ASSERT_EQ (world.broker().requestSample (file), SampleLoadState::kRequested);
        oldChild.reply (file, SampleLoadState::kUnreadable);
        // The reply now waits on the message thread, which is not pumped until after the reopen.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ASSERT_TRUE (world.core->reopenForNewChild());
    }
    // Only now is the queued reply delivered, after the reopen has made it stale.
    svtest::pumpMessagesFor (100);
    EXPECT_TRUE (world.coreLog.hasLineStartingWith (
        "debug: SvAnalyseConnectionAppSide: dropping a message from before the pipe was reopened"));
    EXPECT_TRUE (
        world.coreLog.hasLineStartingWith ("debug: Connection lost, dropping 1 pending requests and 0 responses"));
    EXPECT_EQ (world.broker().getNumStoredReplies(), 0);

    // The new child is heard.
    FakeChild newChild;
    ASSERT_TRUE (newChild.connect());
    // kRequested shows that the file is asked for afresh: had the stale reply been stored, this
    // would return kUnreadable at once.
    ASSERT_EQ (world.broker().requestSample (file), SampleLoadState::kRequested);
    newChild.reply (file, SampleLoadState::kUnreadable);
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.broker().requestSample (file) == SampleLoadState::kUnreadable; }, 5000));
}
