/*
 * Checks how preview cache paths are built from hashes and how the request queue counts, withdraws
 * and replaces its entries. The queue tests call the queue directly from the test thread and
 * compare the order of its uuids after each step. The first entry gets special treatment
 * throughout, because it stands for the item that may be downloading.
 */
#include "Previews/PreviewDownloadAgentQueue.h"

#include "Logging/SvDebugLogger.h"
#include "Previews/SvPreviewCachePaths.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Has no work to do, so entries change only through the calls a test makes.
class IdleThread : public juce::Thread
{
public:
    IdleThread() : juce::Thread ("idle") {}
    void run() override {}
};

class PreviewDownloadAgentQueueTest : public ::testing::Test
{
protected:
    PreviewDownloadAgentQueueTest() { environment.startLogging(); }

    std::vector<juce::Uuid> queued() const
    {
        std::vector<juce::Uuid> uuids;
        for (const auto& entry : queue.getEntries())
            uuids.push_back (entry.uuid);
        return uuids;
    }

    svtest::SharedTestEnvironment environment;
    IdleThread thread;
    SvDebugLogger log{"PreviewQueueTest"};
    // Declared after the thread and the log it is built from, so it is destroyed before them.
    PreviewDownloadAgentQueue queue{thread, log};
    const juce::Uuid a, b, c;
};
} // namespace

TEST (PreviewCachePathsTest, onlyLongHexadecimalHashesNameAFile)
{
    svtest::SharedTestEnvironment environment;
    const auto folder = Sv::getPreviewCacheFolder();
    const juce::String sha ("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    // The shortest accepted hash here has 15 hexadecimal digits; 14 digits, a separator, a dot or
    // a letter beyond f gives an empty juce::File. This keeps a hash from naming a path outside
    // the cache folder.
    const std::tuple<juce::String, bool, juce::File> cases[] = {
        {sha, false, folder.getChildFile (sha + ".ogg")},
        {sha, true, folder.getChildFile (sha + ".noise.ogg")},
        {"0123456789abcde", false, folder.getChildFile ("0123456789abcde.ogg")},
        {"0123456789abcd", false, {}},
        {"", true, {}},
        {"../../../../etc/passwd0123456789", false, {}},
        {"0123456789abcdef/0123456789", false, {}},
        {"0123456789abcdef..", true, {}},
        {"0123456789abcdeg", false, {}},
    };
    for (const auto& [hash, noise, expected] : cases)
        EXPECT_EQ (Sv::getPreviewCachePathForHash (hash, noise), expected) << hash;
}

TEST_F (PreviewDownloadAgentQueueTest, theTwelfthRequestInARowForOneItemIsRefusedAndAnotherItemResetsTheCount)
{
    // Each repeat raises the count of the one entry for this item, from 1 to 11. The next call
    // leaves the count at 11 and logs the stop line once.
    for (int i = 0; i < 11; ++i)
        queue.requestPreviewFile (a, "hash-a", false);
    EXPECT_EQ (queue.getEntries().front().requestCount, 11);
    queue.requestPreviewFile (a, "hash-a", false);
    EXPECT_EQ (queue.getEntries().front().requestCount, 11) << "refused";
    EXPECT_EQ (svtest::linesContaining (environment.readCoreLog(), "stopping preview download request loop").size(), 1);

    // A request for another item ends the run but not the first entry's total: 11 more requests
    // are accepted, giving 11 + 11 = 22, with no second stop line.
    queue.requestPreviewFile (b, "hash-b", false);
    for (int i = 0; i < 11; ++i)
        queue.requestPreviewFile (a, "hash-a", false);
    EXPECT_EQ (queue.getEntries().front().requestCount, 22) << "the run for a began again";
    EXPECT_EQ (svtest::linesContaining (environment.readCoreLog(), "stopping preview download request loop").size(), 1);
}

TEST_F (PreviewDownloadAgentQueueTest, sharedRequestsCountAndCancelsTakeThemBackOneByOne)
{
    queue.requestPreviewFile (a, "hash-a", false);
    queue.requestPreviewFile (b, "hash-b", false);
    queue.requestPreviewFile (c, "hash-c", false);
    queue.requestPreviewFile (b, "hash-b", false);

    queue.cancelRequestFor (a);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{a, b, c})) << "the first entry may be downloading";
    // Two requests share this entry, so the first cancel takes its count from 2 to 1 and the
    // second removes it.
    queue.cancelRequestFor (b);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{a, b, c})) << "one of two requests withdrawn";
    queue.cancelRequestFor (b);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{a, c}));

    queue.releaseRequest (a); // releases reach the first entry too
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{c}));
    // The uuid must match the first entry. By now c is first, so a late completion for an item
    // already gone changes nothing.
    queue.markFirstComplete (a);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{c})) << "not the first entry";
    EXPECT_TRUE (queue.remove (c));
    EXPECT_FALSE (queue.remove (c));
    EXPECT_TRUE (queue.isEmpty());
}

TEST_F (PreviewDownloadAgentQueueTest, anExclusiveRequestReplacesTheQueueUnlessItsItemIsFirst)
{
    queue.requestPreviewFile (a, "hash-a", false);
    queue.requestPreviewFile (b, "hash-b", false);
    // This item is already first, so the exclusive request keeps the queue, including the entry
    // behind it. The next one names an item that is not first, so it clears both entries and
    // stands alone.
    queue.requestPreviewFile (a, "hash-a", true);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{a, b}));
    queue.requestPreviewFile (c, "hash-c", true);
    EXPECT_EQ (queued(), (std::vector<juce::Uuid>{c}));
    EXPECT_EQ (queue.getEntries().front().hash, "hash-c");
}
