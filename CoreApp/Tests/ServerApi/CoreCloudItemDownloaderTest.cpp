// Item downloads against the development cloud: a user library whose items carry the uuids of
// the fixture's owned items, in a library folder of the test's own.
#include "ServerApi/CoreCloudItemDownloader.h"

#include "CloudApiTestFixture.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ServerApi/CoreBulkDownloader.h"

#include <thread>

namespace
{
const juce::Uuid kick{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01"};
const juce::Uuid snare{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02"};

// Each test starts with one folder holding two items that the server also knows by uuid. A
// download first asks the API for the item's link and then fetches the file from the web port;
// tests check it through the requests for the file, the status kept in the library and what lies
// on disk.
class CoreCloudItemDownloaderTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
        // Local paths of items are resolved below this folder, so it is set before any item is
        // asked for its file.
        Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, libraryFolder().getFullPathName());
        const auto result =
            LocalSampleDatabase::create (library, environment.getTemporaryFolder().getChildFile ("local.db"), true);
        // A fatal failure in SetUp makes the test framework skip the test body, and it also keeps
        // add from using a null library.
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // The folder goes in before the two items that name it as their parent.
        add ("Pack", LocalSampleDatabase::rootDirUuid, pack, true);
        add ("Kick 01.wav", pack, kick, false);
        add ("Snare 01.wav", pack, snare, false);
    }

    void TearDown() override
    {
        // Closes the database before the fixture, whose temporary folder holds its file, is torn
        // down.
        library.reset();
        CloudApiTestFixture::TearDown();
    }

    juce::File libraryFolder() const { return environment.getTemporaryFolder().getChildFile ("Library"); }

    void add (const juce::String& name, const juce::Uuid& parent, const juce::Uuid& uuid, bool folder)
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem (name, 0, parent, uuid, folder, CloudItemFlags::bit (CloudItemFlags::SYNCED));
    }

    // Made anew on each call, so a check after a download does not rest on an item object from
    // before it.
    CloudItem item (const juce::Uuid& uuid) const { return CloudItem (library.get(), uuid); }
    juce::File fileOf (const juce::Uuid& uuid) const { return juce::File (item (uuid).getLocalFile()); }
    int statusOf (const juce::Uuid& uuid) const { return (int) item (uuid).getDownloadStatus(); }

    static std::string filePath (const juce::Uuid& uuid)
    {
        return "/cloud/items/" + uuid.toDashedString().toStdString() + ".wav";
    }
    // Counts transfers of the file only; the request for its link goes to another path.
    size_t fileRequests (const juce::Uuid& uuid) const { return requestsTo (filePath (uuid)).size(); }

    CoreApi api;
    CoreCloudItemDownloader downloader{api, true};
    std::unique_ptr<LocalSampleDatabase> library;
    const juce::Uuid pack{"7a000000-0000-4000-8000-00000000aa01"};
};
} // namespace

TEST_F (CoreCloudItemDownloaderTest, twoThreadsAskingForOneItemMakeOneTransferAndALoneAskFetchesAgain)
{
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    {
        // Both threads queue behind a claim of the test's own, so they meet for certain.
        const CoreCloudItemDownloader::ScopedItemClaim held (downloader, kick.toDashedString());
        for (int i = 0; i < 2; ++i)
            threads.emplace_back ([&] { succeeded += downloader.download (item (kick)) ? 1 : 0; });
        // Leaving the block releases the claim, so this wait makes sure both threads are already
        // queued by then. Were one late, it would find nobody downloading and start a second
        // transfer.
        while (downloader.getNumberOfWaitingClaims() < 2)
            std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();

    // Both calls succeed on a single transfer: the thread that had to wait takes over the outcome
    // of the other.
    EXPECT_EQ (succeeded, 2);
    EXPECT_EQ (fileRequests (kick), 1u);
    EXPECT_GT (fileOf (kick).getSize(), 0);
    EXPECT_TRUE (fileOf (kick).isAChildOf (libraryFolder()));
    EXPECT_EQ (statusOf (kick), CloudItemFlags::downloaded);

    // With nobody else downloading it, a file on disk is fetched again.
    EXPECT_TRUE (downloader.download (item (kick)));
    // The count rises from 1 to 2: a file on disk is no reason to skip the transfer, only a
    // download running at the same time is.
    EXPECT_EQ (fileRequests (kick), 2u);
}

TEST_F (CoreCloudItemDownloaderTest, aFailedTransferSetsTheStatusFromWhatIsOnDisk)
{
    // Only the file's own path fails; the link is still handed out as usual.
    server.setScriptedAnswer (devcloud::Port::web, filePath (kick), answer (404, "gone"));
    struct Case
    {
        bool olderFile;
        int status;
    };
    for (const auto& c : {Case{false, CloudItemFlags::downloadFailed}, Case{true, CloudItemFlags::downloaded}})
    {
        const auto file = fileOf (kick);
        file.deleteFile();
        if (c.olderFile)
        {
            // No download has succeeded yet, so the folder may have to be made first.
            ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText ("older"));
        }

        EXPECT_FALSE (downloader.download (item (kick))) << c.olderFile;
        // The status tells whether a usable file is there, not how the last transfer went: with
        // the older file in place it stays downloaded although the call returned false.
        EXPECT_EQ (statusOf (kick), c.status) << c.olderFile;
        // The older content survives, and without one no file appears, so the body of the 404
        // never lands under the item's name.
        EXPECT_EQ (file.existsAsFile() ? file.loadFileAsString() : "<none>", c.olderFile ? "older" : "<none>");
    }
}

TEST_F (CoreCloudItemDownloaderTest, anEmptyLinkIsLoggedAndLeavesTheStatus)
{
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/" + kick.toDashedString().toStdString() + ".xml",
                              answer (200, "<?xml version=\"1.0\"?><cloud_item><download></download></cloud_item>"));
    EXPECT_FALSE (downloader.download (item (kick)));
    // Unlike a failed transfer, a missing link does not mark the item as failed.
    EXPECT_EQ (statusOf (kick), CloudItemFlags::notDownloaded);
    EXPECT_TRUE (coreLog.takeLines().contains (
        "WARN CoreCloudItemDownloader: server returned empty download link for " + kick.toDashedString()));
    EXPECT_EQ (fileRequests (kick), 0u);
}

TEST_F (CoreCloudItemDownloaderTest, namesThatWouldLeaveTheLibraryAreRefusedBeforeAnyRequest)
{
    // A default-constructed Uuid is a new random one, so these four differ.
    const juce::Uuid dotDot, climbing, inside, backslash;
    add ("..", pack, dotDot, false);
    add ("..", LocalSampleDatabase::rootDirUuid, climbing, true);
    // The name itself is harmless, but its parent folder is called "..", so the path would be
    // Library/../kick.wav. The check therefore has to cover the whole path and not just the last
    // name.
    add ("kick.wav", climbing, inside, false);
    // Refused for its backslashes and dots, even though on Windows it would resolve to b.wav
    // inside the same folder.
    add ("a\\..\\b.wav", pack, backslash, false);

    for (const auto& uuid : {dotDot, inside, backslash})
    {
        server.clearRecordedRequests();
        EXPECT_FALSE (downloader.download (item (uuid)));
        // A refusal does mark the item as failed, in contrast to an empty link.
        EXPECT_EQ (statusOf (uuid), CloudItemFlags::downloadFailed);
        EXPECT_TRUE (server.getRecordedRequests().empty()) << "no link is asked for";
        const auto warnings = coreLog.takeLines().joinIntoString ("\n");
        EXPECT_TRUE (warnings.contains ("WARN CoreCloudItemDownloader: refusing to download " + uuid.toDashedString()))
            << warnings;
    }
}

TEST_F (CoreCloudItemDownloaderTest, aBulkDownloadGivesOneOutcomePerUuidInInputOrder)
{
    CoreBulkDownloader bulk (downloader, *library, 4);
    EXPECT_TRUE (bulk.downloadAll ({}).empty());

    // A random uuid that no item in the library has: it is rejected in its own slot and does not
    // hold up the others.
    const juce::Uuid unknown;
    const auto outcomes = bulk.downloadAll ({snare, unknown, kick});
    ASSERT_EQ (outcomes.size(), 3u);
    const std::vector<std::pair<juce::Uuid, ServerOutcome>> expected{
        {snare, ServerOutcome::completed}, {unknown, ServerOutcome::rejected}, {kick, ServerOutcome::completed}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (outcomes[i].uuid, expected[i].first) << i;
        EXPECT_EQ (outcomes[i].outcome, expected[i].second) << i;
    }
    EXPECT_TRUE (fileOf (snare).existsAsFile());
    EXPECT_TRUE (fileOf (kick).existsAsFile());
}

TEST_F (CoreCloudItemDownloaderTest, itemsOfOneNewFolderDownloadedAtOnceAllArrive)
{
    // The fixture account holds the series items; each round puts eight of them two new
    // folders deep, so the parallel downloads all make the same folders at the same moment.
    CoreBulkDownloader bulk (downloader, *library, 8);
    // Runs on across the rounds, so the 6 times 8 items use the numbers 1 to 48 and none is used
    // twice.
    int number = 1;
    for (int round = 0; round < 6; ++round)
    {
        // New uuids and a new name in each round, so the folders don't exist on disk when its
        // downloads start.
        const juce::Uuid outer, inner;
        add ("Round " + juce::String (round), LocalSampleDatabase::rootDirUuid, outer, true);
        add ("Loops", outer, inner, true);
        std::vector<juce::Uuid> uuids;
        for (int i = 0; i < 8; ++i, ++number)
        {
            // The number is padded with zeros to the twelve digits of the last group: 7 becomes
            // 000000000007.
            uuids.emplace_back (juce::String::formatted ("5e71e500-0000-4000-8000-%012d", number));
            add ("Series Loop " + juce::String (number) + ".wav", inner, uuids.back(), false);
        }
        for (const auto& outcome : bulk.downloadAll (uuids))
        {
            EXPECT_EQ (outcome.outcome, ServerOutcome::completed) << "round " << round;
            EXPECT_TRUE (fileOf (outcome.uuid).existsAsFile()) << "round " << round;
        }
    }
}

TEST_F (CoreCloudItemDownloaderTest, aStopEndsAClaimWaitAndRefusesTransfersNotYetStarted)
{
    std::atomic<bool> stop{false};
    // Starts at -1 so that a 0 can only mean that download returned false.
    std::atomic<int> result{-1};
    std::thread waiter;
    {
        const CoreCloudItemDownloader::ScopedItemClaim held (downloader, kick.toDashedString());
        waiter = std::thread ([&] { result = downloader.download (item (kick), [&] { return stop.load(); }) ? 1 : 0; });
        // Stop is set only once the thread is waiting, so it is the wait that gets interrupted and
        // not the start of the call.
        while (downloader.getNumberOfWaitingClaims() < 1)
            std::this_thread::yield();
        stop = true;
        waiter.join(); // while the claim is still held: the wait ended by itself
    }
    EXPECT_EQ (result, 0);

    CoreBulkDownloader bulk (downloader, *library, 2);
    // The stop holds from the outset, yet each uuid still gets its entry, marked as cancelled.
    const auto outcomes = bulk.downloadAll ({kick, snare}, [] { return true; });
    ASSERT_EQ (outcomes.size(), 2u);
    for (const auto& outcome : outcomes)
        EXPECT_EQ (outcome.outcome, ServerOutcome::cancelled);
    // Covers the interrupted waiter as well as the bulk run: neither got as far as asking for a
    // link.
    EXPECT_TRUE (server.getRecordedRequests().empty());
}
