/*
 * Runs a real download agent against a local development server and checks what lands in the cache
 * folder, what listeners hear and what is logged. Each item is given a scripted web answer and a
 * matching link in the fake API; the agent asks for the link, fetches the body and reports to its
 * listeners. Callbacks arrive on the message thread, so a test must pump messages until enough of
 * them have been recorded. Tests start the agent themselves, because its start-up already acts on
 * the cache folder.
 */
#include "Previews/PreviewDownloadAgent.h"

#include "DevCloudServer.h"
#include "FakePreviewApi.h"
#include "ItemLibraryFixture.h"
#include "Databases/CloudItemLite.h"
#include "Files/SvFileLocations.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvWebInputStream.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "Previews/SvPreviewCachePaths.h"

#include <gtest/gtest.h>

using namespace svtest;
using Result = PreviewDownloadAgent::DownloadResult;

namespace
{
// One callback as a listener received it, with the listener's number so that the calling order can
// be checked.
struct Heard
{
    juce::File file;
    juce::String hash;
    bool noise = false;
    Result result = Result::failed;
    bool onMessageThread = false;
    int listener = 0;
};

// Several listeners can share one sink, which then shows the order of calls across them. The sink
// has no lock: it relies on callbacks arriving on the message thread, where the tests read it, and
// each record notes whether that held.
class RecordingListener : public PreviewDownloadAgent::Listener
{
public:
    RecordingListener (std::vector<Heard>& sink, int id) : heard (sink), number (id) {}
    void previewDownloadFolderUpdated (const juce::File& file, const juce::String& hash, bool noise,
                                       Result result) override
    {
        heard.push_back ({file, hash, noise, result, juce::MessageManager::existsAndIsCurrentThread(), number});
    }

private:
    std::vector<Heard>& heard;
    int number;
};

juce::String shaFor (int n)
{
    // Two hexadecimal digits repeated 32 times make 64 characters, the length of a SHA-256 hash:
    // 10 gives "0a" over and over. Values from 0 to 255 keep that length and differ from one
    // another.
    return juce::String::repeatedString (juce::String::toHexString (n).paddedLeft ('0', 2), 32);
}

/** The shared library, the development cloud answering preview links from scripts, a fake
    link API, and an agent with one listener, debug logging on. */
class PreviewDownloadAgentTest : public ItemLibraryTest
{
protected:
    void SetUp() override
    {
        // Set before any agent exists, since the tests read the agent's log file for its messages.
        Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
        const auto problem = server.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE));
        ASSERT_TRUE (problem.empty()) << problem;
        linkCache = std::make_unique<PreviewDownloadLinkCache> (api);
    }

    void TearDown() override
    {
        // The agent uses the link cache and the link cache uses the API, so they go in that order.
        // Resetting the agent here also matters because the listener is declared after it and
        // would otherwise be destroyed first.
        agent.reset();
        linkCache.reset();
        server.stop();
    }

    void startAgent()
    {
        agent = std::make_unique<PreviewDownloadAgent> (api, *linkCache);
        agent->addListener (&listener);
    }

    /** An item whose link answers with the script. */
    CloudItemLite itemServed (const devcloud::ScriptedAnswer& answer, const juce::String& hash, bool noised = false,
                              const juce::Uuid& uuid = {})
    {
        // Without a uuid argument each call gets a new random one, so the item is unknown to the
        // library and counts as a store item. The path includes the uuid, so items do not share a
        // script.
        const auto path = "/previews/" + uuid.toString() + ".ogg";
        server.setScriptedAnswer (devcloud::Port::web, path.toStdString(), answer);
        // The query holds a recognisable word, so a test can check that the signed part of a link
        // stays out of the log.
        api.setLink (uuid, SvURL (juce::String (server.getBaseUrl (devcloud::Port::web)) + path + "?Signature=secret"),
                     noised);
        CloudItemLite lite;
        lite.uuid = uuid;
        lite.name = "preview.wav";
        lite.hash = hash;
        return lite;
    }

    bool waitForHeard (size_t count)
    {
        // Returns as soon as the count is reached, or false after ten seconds. More callbacks may
        // still follow, so a test that needs an exact number checks the size as well.
        return pumpMessagesUntil ([&] { return heard.size() >= count; }, 10000);
    }

    juce::String agentLog() const
    {
        return Sv::getLogsLocation().getChildFile ("PreviewDownloadAgent.log").loadFileAsString();
    }

    devcloud::DevCloudServer server;
    FakePreviewApi api;
    std::unique_ptr<PreviewDownloadLinkCache> linkCache;
    std::unique_ptr<PreviewDownloadAgent> agent;
    // Declared before the listener, which keeps a reference to it.
    std::vector<Heard> heard;
    RecordingListener listener{heard, 1};
};

devcloud::ScriptedAnswer answer (int status, std::string body)
{
    devcloud::ScriptedAnswer scripted;
    scripted.status = status;
    scripted.body = std::move (body);
    return scripted;
}
} // namespace

TEST_F (PreviewDownloadAgentTest, previewsLandByteForByteAndListenersHearOnTheMessageThreadLastAddedFirst)
{
    startAgent();
    RecordingListener second (heard, 2);
    // Adding the same listener twice or adding null must have no effect: two previews heard by two
    // listeners give the four callbacks awaited below.
    agent->addListener (&second);
    agent->addListener (&second);
    agent->addListener (nullptr);

    std::string body ("OggS");
    // Multiplying by 7 and cutting to a char runs through all 256 byte values, so any text
    // conversion on the way would show. With the four letters in front, the body is 70004 bytes.
    for (int i = 0; i < 70000; ++i)
        body.push_back ((char) (i * 7));
    // A library item that is synced but not on disk, and a store item the library lacks.
    const auto owned = itemServed (answer (200, body), shaFor (1), false, fixture.snareFiles[0]);
    // The API reports this link as noised, which decides both the ".noise.ogg" name and the flag
    // the listeners get.
    const auto shop = itemServed (answer (200, "noised"), shaFor (2), true);

    EXPECT_TRUE (agent->downloadPreview (owned, *library, false));
    EXPECT_TRUE (agent->downloadPreview (shop, *library, false));
    ASSERT_TRUE (waitForHeard (4));

    const auto plain = agent->getCacheFolder().getChildFile (shaFor (1) + ".ogg");
    const auto noised = agent->getCacheFolder().getChildFile (shaFor (2) + ".noise.ogg");
    juce::MemoryBlock written;
    ASSERT_TRUE (plain.loadFileAsData (written));
    // The first byte after "OggS" is zero, so reading the data as text stops after four
    // characters. The next check compares the whole block.
    EXPECT_EQ (written.toString().length(), 4);
    EXPECT_EQ (written, juce::MemoryBlock (body.data(), body.size()));
    EXPECT_EQ (noised.loadFileAsString(), "noised");

    ASSERT_EQ (heard.size(), 4u);
    // Both callbacks for one preview come before those for the next: entries 0 and 1 belong to the
    // first download, 2 and 3 to the second.
    EXPECT_EQ (heard[0].listener, 2);
    EXPECT_EQ (heard[1].listener, 1);
    EXPECT_EQ (heard[0].file, plain);
    EXPECT_EQ (heard[0].hash, shaFor (1));
    EXPECT_FALSE (heard[0].noise);
    EXPECT_EQ (heard[2].file, noised);
    EXPECT_TRUE (heard[2].noise);
    for (const auto& one : heard)
    {
        EXPECT_EQ (one.result, Result::downloaded);
        EXPECT_TRUE (one.onMessageThread);
    }

    // Starts as true, so the check below proves that the call cleared it.
    bool noPreview = true;
    EXPECT_TRUE (agent->previewAlreadyAvailable (owned, *library, noPreview));
    EXPECT_FALSE (noPreview);
    const auto log = agentLog();
    EXPECT_TRUE (log.contains ("completed preview download"));
    EXPECT_FALSE (log.contains ("secret")) << "the signed query is a credential";
    // This listener lives on the stack while the agent lasts until TearDown, so it must be removed
    // before the test returns.
    agent->removeListener (&second);
}

TEST_F (PreviewDownloadAgentTest, failedTransfersWriteNoFileAndReportWhy)
{
    auto cut = answer (200, std::string (50000, 'x'));
    // The server closes the connection after 20000 of the 50000 bytes.
    cut.cutAfterBytes = 20000;
    const struct
    {
        devcloud::ScriptedAnswer script;
        Result result;
        const char* logged;
    } cases[] = {
        {answer (404, "gone"), Result::notAvailable, nullptr},
        {answer (500, "boom"), Result::failed, "could not download preview   ;; "},
        // Cut before or after the stream opens, depending on timing: either way a failure.
        {cut, Result::failed, "could not download preview"},
        {answer (200, ""), Result::failed, "could not download preview (zero length buffer)"},
    };

    startAgent();
    int n = 10;
    for (const auto& each : cases)
    {
        // Hashes 11 to 14, one per case, so no case can find a file or a queue entry left by
        // another.
        const auto hash = shaFor (++n);
        // The log grows across cases; remembering its length lets the checks look only at the
        // lines this case added.
        const auto before = agentLog();
        heard.clear();
        agent->downloadPreview (itemServed (each.script, hash), *library, false);
        ASSERT_TRUE (waitForHeard (1)) << hash;
        EXPECT_EQ (heard[0].result, each.result) << hash;
        // Failures are announced as well, with an empty file in place of a path.
        EXPECT_EQ (heard[0].file, juce::File()) << hash;
        EXPECT_FALSE (Sv::getPreviewCachePathForHash (hash, false).exists()) << hash;
        const auto added = agentLog().substring (before.length());
        if (each.logged == nullptr)
            EXPECT_FALSE (added.contains ("could not")) << added;
        else
            EXPECT_TRUE (added.contains (each.logged)) << added;
    }
    // A failed download leaves its queue too, otherwise it would block the entries behind it.
    EXPECT_TRUE (agent->foregroundQueue.isEmpty());

    heard.clear();
    // No link was set for this item, so the fake API rejects the request and the failure comes
    // before any transfer.
    CloudItemLite unknown;
    unknown.uuid = juce::Uuid();
    unknown.hash = shaFor (40);
    agent->downloadPreview (unknown, *library, false);
    ASSERT_TRUE (waitForHeard (1));
    EXPECT_EQ (heard[0].result, Result::failed);
    EXPECT_TRUE (agentLog().contains ("failed to obtain preview download link"));
}

TEST_F (PreviewDownloadAgentTest, aConnectionThatDropsMidBodyIsAnIncompleteTransfer)
{
    // The stream opens on the first bytes; the server then drops the connection.
    auto dropped = answer (200, std::string (50000, 'x'));
    // The server sends 20000 bytes and then waits, so the stream can open with status 200 while
    // the rest is still outstanding. Releasing the stall below ends the connection early, which
    // makes the order certain where a plain cut depends on timing.
    dropped.stallAfterBytes = 20000;
    server.setScriptedAnswer (devcloud::Port::web, "/previews/dropped.ogg", dropped);
    int status = 0;
    auto transfer = SvURL (juce::String (server.getBaseUrl (devcloud::Port::web)) + "/previews/dropped.ogg")
                        .createInputStream (false, nullptr, nullptr, {}, 6000, nullptr, &status, 5);
    ASSERT_NE (transfer, nullptr);
    EXPECT_EQ (status, 200);
    server.releaseStalls();
    juce::MemoryOutputStream body;
    // The 200 status says nothing about the body, so only the copy result reveals the loss.
    EXPECT_EQ (Sv::copyTransferBody (*transfer, body), Sv::TransferCopyResult::incomplete);

    server.setScriptedAnswer (devcloud::Port::web, "/previews/whole.ogg", answer (200, std::string (70000, 'y')));
    transfer = SvURL (juce::String (server.getBaseUrl (devcloud::Port::web)) + "/previews/whole.ogg")
                   .createInputStream (false, nullptr, nullptr, {}, 6000, nullptr, &status, 5);
    ASSERT_NE (transfer, nullptr);
    juce::MemoryOutputStream whole;
    EXPECT_EQ (Sv::copyTransferBody (*transfer, whole), Sv::TransferCopyResult::complete);
    EXPECT_EQ (whole.getDataSize(), 70000u);
    // The stream has already been read to its end, yet a stop callback that returns true yields
    // stopped and not complete.
    EXPECT_EQ (Sv::copyTransferBody (*transfer, whole, [] { return true; }), Sv::TransferCopyResult::stopped);
}

TEST_F (PreviewDownloadAgentTest, foregroundGoesBeforeRequestsWhichGoBeforeTheBackground)
{
    startAgent();
    // Keeps the agent busy inside its first link request while the other queues are filled.
    api.hold();
    const auto first = itemServed (answer (200, "first"), shaFor (21));
    agent->downloadPreview (first, *library, false);
    // Without this wait the agent might not have picked the first item yet, and the expected order
    // would depend on timing.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return api.getSingleRequests().size() == 1; }, 5000));

    const auto background = itemServed (answer (200, "background"), shaFor (22));
    const auto request = itemServed (answer (200, "request"), shaFor (23));
    const auto foreground = itemServed (answer (200, "foreground"), shaFor (24));
    // Queued from lowest to highest priority, so plain arrival order would give 22, 23, 24 after
    // the first item and fail the check. The expected order is 21, 24, 23, 22.
    agent->downloadPreviewInBackground (background, *library);
    agent->requestQueue.requestPreviewFile (request.uuid, request.hash, false);
    agent->downloadPreview (foreground, *library, false);
    api.release();

    ASSERT_TRUE (waitForHeard (4));
    juce::StringArray order;
    for (const auto& one : heard)
        order.add (one.hash);
    EXPECT_EQ (order, juce::StringArray (shaFor (21), shaFor (24), shaFor (23), shaFor (22)));
}

TEST_F (PreviewDownloadAgentTest, availabilityDecidesWhatIsQueued)
{
    startAgent();
    // The items differ in what the library knows of them: this one's sample is on disk, the next
    // is not synced and so can have no preview.
    const auto onDisk = itemServed (answer (200, "x"), shaFor (31), false, fixture.kickFiles[0]);
    const auto unsynced = itemServed (answer (200, "x"), shaFor (32), false, fixture.loopFile);
    bool noPreview = false;
    EXPECT_TRUE (agent->downloadPreview (onDisk, *library, true)) << "the sample itself is on disk";
    EXPECT_FALSE (agent->downloadPreview (unsynced, *library, true));
    EXPECT_FALSE (agent->previewAlreadyAvailable (unsynced, *library, noPreview));
    EXPECT_TRUE (noPreview);
    EXPECT_FALSE (agent->downloadPreview (CloudItemLite(), *library, true));

    // A store item counts as available only through its noised file; a plain file of its
    // hash is announced by a background request without any transfer.
    const auto shop = itemServed (answer (500, "never asked"), shaFor (33));
    ASSERT_TRUE (Sv::getPreviewCachePathForHash (shaFor (33), false).replaceWithText ("plain"));
    EXPECT_FALSE (agent->previewAlreadyAvailable (shop, *library, noPreview));
    // Starts the server's record afresh, so that the empty list below covers the background
    // request.
    server.clearRecordedRequests();
    agent->downloadPreviewInBackground (shop, *library);
    ASSERT_TRUE (waitForHeard (1));
    EXPECT_EQ (heard[0].result, Result::downloaded);
    EXPECT_EQ (heard[0].file, Sv::getPreviewCachePathForHash (shaFor (33), false));
    EXPECT_FALSE (heard[0].noise);
    EXPECT_TRUE (server.getRecordedRequests().empty());
    EXPECT_TRUE (api.getSingleRequests().isEmpty());
    EXPECT_TRUE (agent->foregroundQueue.isEmpty() && agent->backgroundQueue.isEmpty());
}

TEST_F (PreviewDownloadAgentTest, housekeepingDeletesOldPreviewsOnceAndStartUpDeletesEveryNoisedOne)
{
    const auto folder = Sv::getPreviewCacheFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto leftOver = folder.getChildFile (shaFor (50) + ".noise.ogg");
    // Written before the agent starts, because its start-up is what deletes noised files, whatever
    // their age.
    ASSERT_TRUE (leftOver.replaceWithText ("old run"));
    startAgent();
    EXPECT_FALSE (leftOver.exists());

    const auto now = juce::Time::getCurrentTime();
    // Creates a file in the cache folder and sets its modification time back by the given number
    // of days, which is the age that housekeeping goes by.
    const auto fileAged = [&] (const juce::String& name, double days)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (name));
        EXPECT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::days (days)));
        return file;
    };
    // The ages lie on either side of each limit: plain previews go at 46 days and stay at 44,
    // noised ones go at 3 days and stay at 1. The text file is far older than both but is no
    // preview, so it stays.
    const auto plainOld = fileAged (shaFor (51) + ".ogg", 46);
    const auto plainKept = fileAged (shaFor (52) + ".ogg", 44);
    const auto noisedOld = fileAged (shaFor (53) + ".noise.ogg", 3);
    const auto noisedKept = fileAged (shaFor (54) + ".noise.ogg", 1);
    const auto otherFile = fileAged ("notes.txt", 400);

    pumpMessagesFor (50);
    EXPECT_TRUE (plainOld.exists()) << "nothing before the timer";
    // Called directly so the test need not wait for the real timer. The deletion may finish later,
    // hence the pumping below.
    agent->timerCallback();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! plainOld.exists() && ! noisedOld.exists(); }, 5000));
    EXPECT_TRUE (plainKept.exists());
    EXPECT_TRUE (noisedKept.exists());
    EXPECT_TRUE (otherFile.exists());
}
