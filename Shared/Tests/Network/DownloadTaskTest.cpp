/*
 * Follows SvURL::downloadToFile through a complete download, one the server cuts short, one
 * abandoned by destroying its task, and a target that cannot be opened. The first three share one
 * target file and report to a RecordingListener, which the test thread waits on.
 */
#include "Network/SvURL.h"

#include "Helpers/LocalCloudFixture.h"

using svtest::LocalCloudFixture;
using DownloadTaskTest = LocalCloudFixture;

namespace
{
// The test thread sleeps in done.wait() while finished() runs on another thread, hence the atomics
// and the event.
class RecordingListener final : public SvURL::DownloadTaskListener
{
public:
    void finished (SvURL::DownloadTask*, bool success) override
    {
        result = success ? 1 : 0;
        ++calls;
        // Signalled last, so result and calls are set when the waiting test wakes.
        done.signal();
    }
    void progress (SvURL::DownloadTask*, juce::int64 bytes, juce::int64) override { lastProgress = bytes; }

    std::atomic<int> result{-1}, calls{0};
    std::atomic<juce::int64> lastProgress{-1};
    juce::WaitableEvent done;
};
} // namespace

TEST_F (DownloadTaskTest, CompleteShortAndAbandonedDownloads)
{
    svtest::TemporaryFolder folder;
    const auto target = folder.getChildFile ("out.bin");
    ASSERT_TRUE (target.replaceWithText ("old content that must go"));

    devcloud::ScriptedAnswer whole;
    whole.body = std::string (100000, 'w');
    {
        // Declared before the task so that it outlives it.
        RecordingListener listener;
        auto task = SvURL (script ("/whole", whole)).downloadToFile (target, {}, &listener);
        ASSERT_NE (task, nullptr);
        ASSERT_TRUE (listener.done.wait (10000));
        EXPECT_EQ (listener.result, 1);
        EXPECT_EQ (task->getLengthDownloaded(), 100000);
        EXPECT_EQ (task->statusCode(), 200);
        EXPECT_TRUE (task->isFinished());
        EXPECT_FALSE (task->hadError());
        // Ends the task before the file is measured, so the size is read when nothing is writing
        // any more.
        task.reset();
        EXPECT_EQ (target.getSize(), 100000);
    }

    auto cut = whole;
    // Only 40,000 of 100,000 bytes arrive, which must be reported as a failure.
    cut.cutAfterBytes = 40000;
    {
        RecordingListener listener;
        auto task = SvURL (script ("/cut", cut)).downloadToFile (target, {}, &listener);
        ASSERT_NE (task, nullptr);
        ASSERT_TRUE (listener.done.wait (10000));
        EXPECT_EQ (listener.result, 0);
        EXPECT_TRUE (task->hadError());
    }

    auto stalled = whole;
    stalled.stallAfterBytes = 1000;
    {
        RecordingListener listener;
        auto task = SvURL (script ("/stalled", stalled)).downloadToFile (target, "X-Extra: 1", &listener);
        ASSERT_NE (task, nullptr);
        // Gives the request time to reach the server and stall.
        juce::Thread::sleep (200);
        task.reset(); // returns only after the download thread has ended
        // An abandoned download must not report to the listener.
        EXPECT_EQ (listener.calls, 0);
    }
    EXPECT_EQ (server.getRecordedRequests().back().header ("X-Extra"), "1");
    server.releaseStalls();

    // The target's parent folder does not exist, so no task is returned at all.
    EXPECT_EQ (SvURL (url ("/whole")).downloadToFile (folder.getChildFile ("no/such/folder/x"), {}, nullptr), nullptr);
}
