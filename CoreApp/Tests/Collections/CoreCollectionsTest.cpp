/*
 * Runs the collections sync against the development cloud and checks what it stores, what it
 * requests and what it broadcasts. A sync asks for the index of changes since the stored time,
 * merges it, fetches the items of the changed collections, and moves the stored time forward only
 * when all of that worked. The tests therefore look mainly at the "since" parameter of the
 * recorded requests and at readTimestamp(), which show where the next sync will start. Failures,
 * stops and a refused commit must leave the time alone, so that the same changes are asked for
 * again.
 */
#include "Collections/CoreCollections.h"

#include "CoreLocalApi/Support/BusWatcher.h"
#include "ServerQueue/InboundSyncTestFixture.h"
#include "ScopedCommitFailure.h"
#include "ServerQueue/Products/PidSyncFakes.h"
#include "Tags/OfflineTagManagerApi.h"

#include "Databases/LocalSampleDatabase.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace svtest;

namespace
{
// These ids must match the collections the development cloud holds for the test account.
const juce::Uuid favourites{"7d1e0b22-3a4c-4d5e-8f60-718293a4b501"};
const juce::Uuid lowEnd{"7d1e0b22-3a4c-4d5e-8f60-718293a4b502"};
const juce::Uuid seriesPicks{"7d1e0b22-3a4c-4d5e-8f60-718293a4b503"}; // 75 items of the series
const juce::Uuid userTag{"6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c05"};     // "My Favourites"
const juce::Uuid readOnlyTag{"6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c04"}; // "Bass"
// Tests count from this base in small steps, so the order of server changes and syncs is fixed and
// does not depend on the real clock.
constexpr juce::int64 firstTime = 1700000000;

std::string itemsPath (const juce::Uuid& id)
{
    return "/api/collections/" + id.toDashedString().toStdString() + "/items.xml";
}

/** A bus that records the topics with their payloads and can ask the sync to stop once a
    topic was sent. */
class StoppingBus : public RecordingBus
{
public:
    // Records first and then raises the stop, so the topic that causes the stop is itself in the
    // list.
    void broadcast (const juce::String& topic, const juce::String& payload, const juce::String& extra) override
    {
        RecordingBus::broadcast (topic, payload, extra);
        if (topic == stopAfter)
            stop = true;
    }

    juce::String stopAfter;
    // Read by the callback passed to sync(), which asks it whether to go on.
    std::atomic<bool> stop{false};
};

/** The collections sync over real HTTP against the development cloud, in a private home. */
class CoreCollectionsTest : public InboundSyncTestFixture
{
protected:
    void SetUp() override
    {
        InboundSyncTestFixture::SetUp();
        // The last field tells the two tags apart: "Bass" is read-only, so a keyword of that name
        // must not be turned into the tag.
        tags.addTagToMemoryCache ({userTag, {}, "My Favourites", juce::Colours::green, false}, false);
        tags.addTagToMemoryCache ({readOnlyTag, {}, "Bass", juce::Colours::blue, true}, false);
        server.getAccountState().setServerTime (firstTime);
    }

    // Gives the server and the sync the same time, so the stored time can be compared with the
    // times of the server's changes.
    int sync (CoreCollections& collections, juce::int64 time)
    {
        server.getAccountState().setServerTime (time);
        return collections.sync (
            time, [this] { return bus.stop.load(); }, [] {});
    }

    // Returns -1 when the collection cannot be opened, which keeps that apart from a database
    // without rows.
    static juce::int64 itemCount (CoreCollections& collections, const juce::Uuid& id)
    {
        const auto contents = collections.openCollectionContents (id);
        return contents != nullptr ? contents->getItemCount() : -1;
    }

    // Declared before tags, which is constructed with it and must be destroyed first.
    OfflineTagManagerApi tagApi;
    svsdk::TagManager tags{tagApi, juce::File(), nullptr};
    StoppingBus bus;
};
} // namespace

// The second sync at the end uses the state of the first, to show that a stored time leads to a
// request for changes alone.
TEST_F (CoreCollectionsTest, aFreshMachineCreatesTheIndexAndFetchesEveryCollectionsItems)
{
    BusWatcher watcher;
    auto peer = watcher.connect();
    CoreCollections collections (*api, tags, watcher.server);
    EXPECT_TRUE (collections.getLocalCollectionList().empty()) << "no index before the first sync";
    EXPECT_EQ (collections.getCollectionRow (favourites), nullptr);

    EXPECT_EQ (sync (collections, firstTime), 0);
    EXPECT_TRUE (Sv::getUserFileLocation ("localCollections.db").existsAsFile());
    const auto index = requestsTo ("/api/collections.xml");
    ASSERT_FALSE (index.empty());
    // -1 asks for the whole index, as there is no stored time yet.
    EXPECT_EQ (index[0].parameter ("since"), "-1");
    for (const auto& id : {favourites, lowEnd})
    {
        EXPECT_TRUE (collections.getCollectionDatabaseFolder()
                         .getChildFile (SvCollectionRow::getDBFileName (id))
                         .existsAsFile());
        // The root of a collection counts as a row, so one item gives 2.
        EXPECT_EQ (itemCount (collections, id), 2) << "the root and one item";
        ASSERT_EQ (requestsTo (itemsPath (id)).size(), 1u);
        EXPECT_EQ (requestsTo (itemsPath (id))[0].parameter ("since"), "0") << "a new collection starts from nothing";
    }
    EXPECT_EQ (itemCount (collections, seriesPicks), 76) << "the root and 75 items";
    EXPECT_EQ (collections.getLocalCollectionList().size(), 3u) << "another user's public collection is not listed";
    EXPECT_EQ (collections.readTimestamp(), firstTime);
    EXPECT_EQ (collections.getProgress(), 1.0);

    // Item updates are left out, since their number depends on the content and not on the order
    // under test.
    juce::StringArray seen;
    for (const auto& message : watcher.readUntilMarker (*peer))
        if (message.topic != NotificationBus::Topic::cloudItemUpdate)
            seen.add (message.topic + " " + message.payload);
    const auto a = favourites.toDashedString(), b = lowEnd.toDashedString(), c = seriesPicks.toDashedString();
    // The item downloads are announced first, one for each collection, then the changed rows in
    // the same order, and last one message with an empty payload for the list as a whole.
    EXPECT_EQ (seen, (juce::StringArray{"collectionItems " + a, "collectionItems " + b, "collectionItems " + c,
                                        "collections " + a, "collections " + b, "collections " + c, "collections "}));

    // Nothing changed: the index is asked from the stored time and nothing is broadcast.
    server.clearRecordedRequests();
    EXPECT_EQ (sync (collections, firstTime + 10), 0);
    EXPECT_EQ (requestsTo ("/api/collections.xml")[0].parameter ("since"), std::to_string (firstTime));
    EXPECT_TRUE (requestsTo (itemsPath (favourites)).empty());
    EXPECT_TRUE (watcher.topicsUntilMarker (*peer).isEmpty());
    // The time advances even when there was nothing to merge, so the next request covers a shorter
    // span.
    EXPECT_EQ (collections.readTimestamp(), firstTime + 10);
}

// Two changes are prepared between the syncs: one collection is deleted on the server, and another
// loses its local item database.
TEST_F (CoreCollectionsTest, aDeletionIsBroadcastWithoutADownloadAndAMissingItemDatabaseIsRefetchedFromTheStart)
{
    CoreCollections collections (*api, tags, bus);
    ASSERT_EQ (sync (collections, firstTime), 0);
    server.clearRecordedRequests();

    // Set before the changes, so that they are dated after the first sync and appear in the next
    // index.
    server.getAccountState().setServerTime (firstTime + 100);
    ASSERT_EQ (api->deleteCollection (favourites.toDashedString()), ServerOutcome::completed);
    // Touching the collection puts it in the index again; its items did not change.
    ASSERT_TRUE (server.getAccountState().touchCollection (lowEnd.toDashedString().toStdString()));
    ASSERT_TRUE (
        collections.getCollectionDatabaseFolder().getChildFile (SvCollectionRow::getDBFileName (lowEnd)).deleteFile());
    // The number of topics so far, so that those of the second sync can be cut off below.
    const auto before = bus.getTopics().size();

    EXPECT_EQ (sync (collections, firstTime + 100), 0);
    EXPECT_TRUE (requestsTo (itemsPath (favourites)).empty()) << "a deleted collection gets no item download";
    const auto refetched = requestsTo (itemsPath (lowEnd));
    ASSERT_EQ (refetched.size(), 1u);
    // The missing file counts for more than the earlier sync: its items are asked for from 0, not
    // from the last time.
    EXPECT_EQ (refetched[0].parameter ("since"), "0");
    EXPECT_EQ (itemCount (collections, lowEnd), 2);
    EXPECT_EQ (collections.getCollectionRow (favourites), nullptr);
    EXPECT_EQ (itemCount (collections, favourites), -1);
    // Three collections less the deleted one.
    EXPECT_EQ (collections.getLocalCollectionList().size(), 2u);

    const auto topics = bus.getTopics();
    juce::StringArray after;
    for (int i = before; i < topics.size(); ++i)
        after.add (topics[i]);
    // One item download for lowEnd, then a message for the deleted collection, one for lowEnd and
    // the general one at the end.
    EXPECT_EQ (after, (juce::StringArray{"collectionItems", "collections", "collections", "collections"}));
}

// The index and its time stamp have to move together. If the time advanced without the rows, the
// deletion would not be sent again.
TEST_F (CoreCollectionsTest, aMergeWhoseCommitFailsKeepsTheTimeStampSoTheNextSyncAppliesTheSameChanges)
{
    ScopedCommitFailure commits ("localCollections.db");
    CoreCollections collections (*api, tags, bus);
    ASSERT_EQ (sync (collections, firstTime), 0);

    server.getAccountState().setServerTime (firstTime + 100);
    ASSERT_EQ (api->deleteCollection (favourites.toDashedString()), ServerOutcome::completed);
    // Switched on after the first sync, so that the index exists and the merge of the deletion is
    // what fails.
    commits.failCommits();
    const auto before = bus.getTopics().size();
    // A local failure returns 1 and not one of the server outcomes.
    EXPECT_EQ (sync (collections, firstTime + 100), 1);
    EXPECT_EQ (commits.getNumFailed(), 1);
    EXPECT_EQ (collections.readTimestamp(), firstTime);
    EXPECT_NE (collections.getCollectionRow (favourites), nullptr) << "the failed batch was rolled back";
    EXPECT_EQ (bus.getTopics().size(), before) << "nothing announced that was not applied";
    // The log line must appear once and name 0 applied changes.
    EXPECT_EQ (linesWith ("WARN CoreCollections: the collection index merge was not applied after 0 of ").size(),
               1);

    commits.allowCommits();
    server.clearRecordedRequests();
    EXPECT_EQ (sync (collections, firstTime + 200), 0);
    // The request starts from the old time again, which is why the server repeats the deletion.
    EXPECT_EQ (requestsTo ("/api/collections.xml")[0].parameter ("since"), std::to_string (firstTime));
    EXPECT_EQ (collections.getCollectionRow (favourites), nullptr);
    EXPECT_EQ (collections.readTimestamp(), firstTime + 200);
}

// The stop comes after the first collection's items were stored, in the middle of the loop over
// the collections.
TEST_F (CoreCollectionsTest, aStopBetweenCollectionsReturnsOneAndKeepsTheTimeStamp)
{
    CoreCollections collections (*api, tags, bus);
    bus.stopAfter = NotificationBus::Topic::collectionItems;
    // 1 means not finished; the caller must not take it for success.
    EXPECT_EQ (sync (collections, firstTime), 1);
    // The index was already merged, but with items missing the time stays at 0.
    EXPECT_EQ (collections.readTimestamp(), 0);
    EXPECT_EQ (requestsTo (itemsPath (favourites)).size(), 1u);
    EXPECT_TRUE (requestsTo (itemsPath (lowEnd)).empty());
    EXPECT_FALSE (bus.getTopics().contains (NotificationBus::Topic::collections));

    // The resync is still due: the next sync asks for the whole index again.
    bus.stopAfter = {};
    // Both the trigger and the flag have to be cleared, or the next sync would stop at once.
    bus.stop = false;
    server.clearRecordedRequests();
    EXPECT_EQ (sync (collections, firstTime + 5), 0);
    EXPECT_EQ (requestsTo ("/api/collections.xml")[0].parameter ("since"), "-1");
    EXPECT_EQ (collections.readTimestamp(), firstTime + 5);
}

// The first failure hits the index itself, the second the items of one collection after the index
// was merged.
TEST_F (CoreCollectionsTest, failuresOfTheIndexOrOfAPageLeaveTheTimeStamp)
{
    CoreCollections collections (*api, tags, bus);
    // A server error counts as temporary, so the outcome is postponed and not rejected.
    server.setScriptedAnswer (devcloud::Port::api, "/api/collections.xml", answer (500, "down"));
    EXPECT_EQ (sync (collections, firstTime), (int) ServerOutcome::postponed);
    EXPECT_TRUE (collections.getLocalCollectionList().empty());

    devcloud::ScriptedAnswer pass;
    // Hands the path back to the real server, so that the second sync gets past the index.
    pass.passThrough = true;
    server.setScriptedAnswer (devcloud::Port::api, "/api/collections.xml", pass);
    server.setScriptedAnswer (devcloud::Port::api, itemsPath (lowEnd), answer (404, "gone"));
    EXPECT_EQ (sync (collections, firstTime), (int) ServerOutcome::rejected);
    EXPECT_EQ (collections.readTimestamp(), 0);
    EXPECT_EQ (collections.getLocalCollectionList().size(), 3u) << "the index was written before the items";
    // favourites comes before lowEnd and was completed and announced; the failure then ended the
    // sync before the general messages.
    EXPECT_EQ (bus.getTopics(), juce::StringArray{"collectionItems"});
}

TEST_F (CoreCollectionsTest, rowsWithoutAValidUuidAreSkipped)
{
    // One uuid is a relative path and the other is empty. Database files are named after the uuid,
    // so such a row must be dropped before a name is made from it.
    const std::string body = "<?xml version=\"1.0\"?><collections><paging_meta><pages_count>1</pages_count>"
                             "</paging_meta><collection><uuid>../../evil</uuid><name>Bad</name></collection>"
                             "<collection><uuid></uuid><name>Empty</name></collection></collections>";
    server.setScriptedAnswer (devcloud::Port::api, "/api/collections.xml", answer (200, body));
    CoreCollections collections (*api, tags, bus);
    EXPECT_EQ (sync (collections, firstTime), 0);
    EXPECT_TRUE (collections.getLocalCollectionList().empty());
    // Nothing at all was created in the folder, neither a file nor a directory.
    EXPECT_EQ (collections.getCollectionDatabaseFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               0);
    // Skipped rows are not a failure, so the time moves on and they are not asked for again.
    EXPECT_EQ (collections.readTimestamp(), firstTime);
}

TEST_F (CoreCollectionsTest, keywordsNamingUserTagsBecomeTagsOnce)
{
    CoreCollections collections (*api, tags, bus);
    SvCollectionRow row;
    row.id = favourites;
    row.tags = {userTag};
    // Two spellings of a user tag's name, the name of a read-only tag, and a word that is no tag.
    row.keywords = {"my favourites", "BASS", "warm", "My Favourites"};
    // The row is passed in and a changed one comes back, so the result can be compared while row
    // is used again below.
    const auto moved = collections.moveKeywordsToCustomTags (row);
    EXPECT_EQ (moved.tags, std::vector<juce::Uuid>{userTag}) << "a tag the row holds is not added twice";
    EXPECT_EQ (moved.keywords, (juce::StringArray{"BASS", "warm"})) << "a read-only tag's name stays a keyword";

    // Without the tag in the row, the keyword now has to add it, again without regard to case.
    row.tags.clear();
    row.keywords = {"MY FAVOURITES"};
    EXPECT_EQ (collections.moveKeywordsToCustomTags (row).tags, std::vector<juce::Uuid>{userTag});
    EXPECT_TRUE (collections.moveKeywordsToCustomTags (row).keywords.isEmpty());

    // Over the server: the stored row carries the tag instead of the keyword.
    server.getAccountState().setServerTime (firstTime - 10);
    ASSERT_EQ (api->updateCollection (lowEnd.toDashedString(), "Low End", 5, "", 1, "private", false, {},
                                      {"My favourites", "Bass"}, {}, false),
               ServerOutcome::completed);
    ASSERT_EQ (sync (collections, firstTime), 0);
    const auto stored = collections.getCollectionRow (lowEnd);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->tags, std::vector<juce::Uuid>{userTag});
    EXPECT_EQ (stored->keywords, juce::StringArray{"Bass"});
}

// Readers must see a complete state at each moment of a sync: three collections, the row of lowEnd
// and its item.
TEST_F (CoreCollectionsTest, theQueriesAnswerFromEightThreadsWhileASyncRuns)
{
    CoreCollections collections (*api, tags, bus);
    // Fills the index first, so that an empty answer later can only be an error.
    ASSERT_EQ (sync (collections, firstTime), 0);

    std::atomic<bool> syncing{true};
    // The threads count and the test's own thread compares at the end, which keeps the assertions
    // out of the threads.
    std::atomic<int> answers{0}, wrong{0};
    std::thread syncThread (
        [&]
        {
            for (int i = 1; i <= 3; ++i)
            {
                // Without this the later syncs would find nothing changed and do little while the
                // readers run.
                collections.requestResync();
                if (collections.sync (
                        firstTime + i, [] { return false; }, [] {}) != 0)
                    ++wrong;
            }
            syncing = false;
        });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back (
            [&]
            {
                int rounds = 0;
                // A do-while gives each reader at least one round even if the sync is already
                // over, which is why 8 answers are certain. The limit of 25 rounds keeps the total
                // at 200 or fewer.
                do
                {
                    const auto list = collections.getLocalCollectionList();
                    const auto row = collections.getCollectionRow (lowEnd);
                    // Opened anew in each round, so that opening also happens while the sync
                    // writes.
                    auto contents = collections.openCollectionContents (lowEnd);
                    if (list.size() != 3 || row == nullptr || contents == nullptr ||
                        ! contents->containsItem (juce::Uuid ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e03")))
                        ++wrong;
                    ++answers;
                } while (syncing && ++rounds < 25);
            });
    // The writer is joined first; its last act clears syncing, which lets the readers leave their
    // loops.
    syncThread.join();
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (wrong.load(), 0);
    EXPECT_GE (answers.load(), 8);
    // The contents objects were handed to the message thread, which closes them now.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}
