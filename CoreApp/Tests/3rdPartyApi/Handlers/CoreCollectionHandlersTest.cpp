// The collection routes over the collections service and the development cloud.
#include "3rdPartyApi/Handlers/CoreCollectionHandlers.h"
#include "3rdPartyApi/Handlers/PluginItemListing.h"
#include "Collections/CoreCollections.h"
#include "Databases/Collections/CollectionsDatabase.h"
#include "Databases/Items/CloudItem.h"
#include "ServerQueue/Products/PidSyncFakes.h"
#include "Support/CloudRoutesTest.h"
#include "SvTestHelpers.h"

#include <nlohmann/json.hpp>

#include <thread>
#include <unistd.h>

using namespace svtest;

namespace
{
// Exercises the collection routes by real HTTP requests to a server in this process, with a
// development cloud behind it that records what it is asked. The fixture signs in, builds the
// collections service, hands it to the routes through the harness context and then starts them.
// Tests that need local collections call syncCollections, which fills the index and clears the
// cloud's records, so later request counts cover what the routes caused. Replies are then checked
// against local rows, whose state tests change straight in the database, or against those counts.
// Pointers in the context are set to null to provoke the "not started" replies.
const juce::String favourites{"7d1e0b22-3a4c-4d5e-8f60-718293a4b501"};
const juce::String lowEnd{"7d1e0b22-3a4c-4d5e-8f60-718293a4b502"};
const juce::String seriesPicks{"7d1e0b22-3a4c-4d5e-8f60-718293a4b503"}; // 75 series items
// With no local row, its items have to be downloaded, so the download, session and failure tests
// use it. The 2 + 5 items are the 7 those tests expect.
const juce::String publicPicks{"7d1e0b22-3a4c-4d5e-8f60-718293a4b5f1"}; // not followed: 2 store + 5 series items
// One of the items in publicPicks; a test puts it into the library so that exactly one of the
// seven is held.
const juce::String storeItem{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01"};

// Exceptions are turned off in the parser, so a body that is no JSON gives a discarded value. That
// is reported as a test failure with status and body, and the caller goes on with a null value.
nlohmann::json parse (const HttpReply& reply)
{
    const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
    EXPECT_FALSE (json.is_discarded()) << reply.status << " " << reply.body;
    return json.is_discarded() ? nlohmann::json() : json;
}

// Keeps the order of the listing, which the paging test relies on when it compares slices. A value
// that is no array gives an empty vector, and an object without a uuid gives an empty string.
std::vector<std::string> uuidsOf (const nlohmann::json& list)
{
    std::vector<std::string> uuids;
    if (list.is_array())
        for (const auto& element : list)
            uuids.push_back (element.value ("uuid", ""));
    return uuids;
}

/** How many descriptors of this process are open on the file. */
int openHandlesTo (const juce::File& file)
{
    int count = 0;
    // On Linux this folder holds one symbolic link for each open descriptor of the process,
    // pointing at the opened file.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                            juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        char target[4096];
        // readlink writes no terminating zero, so the returned length has to go into the String
        // below. It returns -1 on error, for instance when a descriptor was closed after the
        // folder was listed, and such an entry is skipped.
        const auto length = ::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (length > 0 && juce::String (target, (size_t) length) == file.getFullPathName())
            ++count;
    }
    return count;
}

class CoreCollectionHandlersTest : public CloudRoutesTest
{
protected:
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        signInAndConnectApi();
        // The service takes the api, so signing in and connecting come first. The routes start
        // last, when the context already points to the service.
        collections = std::make_unique<CoreCollections> (api, *harness->context.tagManager, bus);
        harness->context.collections = collections.get();
        startRoutes();
    }

    void TearDown() override
    {
        // The switch is set through a static call and belongs to no fixture object. Resetting it
        // here also covers a test that stopped at a failed assertion, so the next test does not
        // start with failing databases.
        PluginItemListing::failDatabaseCreationForTesting (false);
        // The harness can be null here when SetUp stopped early or a test gave it up.
        if (harness != nullptr)
            harness->context.collections = nullptr;
        // The harness goes before the service, because the context was given a plain pointer into
        // it and the routes may use it until they are gone.
        harness.reset();
        collections.reset();
        CloudRoutesTest::TearDown();
    }

    void syncCollections()
    {
        // The cloud's clock and the time passed to sync are the same fixed value, so the outcome
        // does not depend on the day the test runs.
        server.getAccountState().setServerTime (1700000000);
        ASSERT_EQ (collections->sync (1700000000, [] { return false; }, [] {}), 0);
        server.clearRecordedRequests();
    }

    // Counts requests, not finished downloads: a second page or a retry adds one each.
    size_t downloadsOf (const juce::String& uuid) const
    {
        return requestsTo ("/api/collections/" + uuid.toStdString() + "/items.xml").size();
    }

    HttpReply items (const juce::String& uuid, const juce::String& query = {})
    {
        return get ("/api/v1/collection/" + uuid + "/items" + (query.isEmpty() ? "" : "?" + query));
    }

    /** Marks the local row deleted (or not) as a sync that saw the deletion would. */
    void setDeleted (const juce::String& uuid, bool deleted)
    {
        // Opens a second connection to the index file the service uses; it closes when the helper
        // returns, and the routes see the change through the file. A sync must have created the
        // row first.
        CollectionsDatabase index (Sv::getUserFileLocation ("localCollections.db"),
                                   CollectionsDatabase::currentSchemaVersion);
        auto row = index.getCollectionRow (juce::Uuid (uuid));
        ASSERT_NE (row, nullptr);
        row->deleted = deleted;
        index.rawCollectionInsertOrReplace (*row);
    }

    RecordingBus bus;
    std::unique_ptr<CoreCollections> collections;
};
} // namespace

TEST_F (CoreCollectionHandlersTest, localCollectionsListsTheUndeletedRowsWithTheirKeysAndTypes)
{
    EXPECT_EQ (get ("/api/v1/localCollections").body.trim(), juce::String ("[]")) << "no index yet";
    syncCollections();
    // The sync brings in three followed collections. With this one marked deleted, two are left
    // for the list.
    setDeleted (favourites, true);

    const auto list = parse (get ("/api/v1/localCollections"));
    ASSERT_TRUE (list.is_array());
    std::set<std::string> ids;
    for (const auto& collection : list)
        ids.insert (collection.value ("id", ""));
    // The listing writes ids as 32 hex digits without dashes, so the expected ones are stripped to
    // match.
    const auto key = [] (const juce::String& uuid) { return uuid.removeCharacters ("-").toStdString(); };
    EXPECT_EQ (ids, (std::set<std::string>{key (lowEnd), key (seriesPicks)}))
        << "neither the deleted one nor the unfollowed public one";

    // The order of the two rows is not taken for granted; whichever is lowEnd gets checked.
    const auto& row = list[0]["id"] == key (lowEnd) ? list[0] : list[1];
    EXPECT_EQ (row["name"], "Low End");
    // The yes/no fields deleted, userOwned and favourited travel as the strings "true" and
    // "false", while shared below is a number. Clients depend on these types, so they are checked
    // apart from the values.
    for (const auto* name : {"id", "name", "description", "deleted", "author", "authorImageUrl", "userOwned",
                             "favourited", "keywords"})
        EXPECT_TRUE (row[name].is_string()) << name;
    for (const auto* name : {"versionNumber", "itemsUpdatedAt", "shared", "order"})
        EXPECT_TRUE (row[name].is_number_integer()) << name;
    EXPECT_EQ (row["deleted"], "false");
    EXPECT_EQ (row["userOwned"], "true");
    EXPECT_TRUE (row["tags"].is_array());
    // 9 strings, 4 integers and the tags array make 14, so a field added to or dropped from the
    // reply fails here.
    EXPECT_EQ (row.size(), 14u);

    harness->context.collections = nullptr;
    const auto missing = get ("/api/v1/localCollections");
    EXPECT_EQ (missing.status, 503);
    EXPECT_EQ (missing.body, "Collections not started yet\r\n");
}

TEST_F (CoreCollectionHandlersTest, infoComesFromTheLocalRowElseFromTheServer)
{
    syncCollections();
    // A row marked deleted still counts as local here and is answered with deleted "true", whereas
    // the list route leaves it out.
    setDeleted (lowEnd, true);
    const auto local = parse (get ("/api/v1/collection/" + lowEnd + "/info"));
    EXPECT_EQ (local["name"], "Low End");
    EXPECT_EQ (local["deleted"], "true");
    EXPECT_TRUE (requestsTo ("/api/collections/bulk_show.xml").empty()) << "a local row needs no server";

    const auto remote = parse (get ("/api/v1/collection/" + publicPicks + "/info"));
    EXPECT_EQ (remote["name"], "Public Orchestra Picks");
    EXPECT_EQ (remote["userOwned"], "false");
    EXPECT_EQ (remote["shared"], 1);
    EXPECT_EQ (requestsTo ("/api/collections/bulk_show.xml").size(), 1u);

    // A default juce::Uuid is a fresh random one, so neither the index nor the cloud knows it.
    const auto unknown = get ("/api/v1/collection/" + juce::Uuid().toDashedString() + "/info");
    EXPECT_EQ (unknown.status, 404);
    EXPECT_EQ (unknown.body, "Could not locate collection locally or remotely\r\n");

    // lowEnd has a local row and was answered above without the server, yet a null api now refuses
    // it: the services are checked before the lookup.
    harness->context.api = nullptr;
    EXPECT_EQ (get ("/api/v1/collection/" + lowEnd + "/info").body, "Collections or API not started yet\r\n");
}

TEST_F (CoreCollectionHandlersTest, onlyAWellFormedUuidReachesTheItems)
{
    const auto plain = publicPicks.removeCharacters ("-");
    // The accepted spellings are the dashed form and the bare 32 digits, in lower or upper case.
    for (const auto& id : {publicPicks, plain, plain.toUpperCase()})
        EXPECT_EQ (items (id).status, 200) << id;
    // Each entry is a near miss: braces, 31 digits, 33 digits, dashes grouping the digits
    // 7-4-4-4-13 instead of 8-4-4-4-12, a character outside ASCII, and a letter beyond f. The
    // fourth has the right length and digits, so a check of length alone would let it through.
    const juce::String bad[] = {
        "{" + publicPicks + "}",
        plain.dropLastCharacters (1),
        plain + "0",
        plain.substring (0, 7) + "-" + plain.substring (7, 11) + "-" + plain.substring (11, 15) + "-" +
            plain.substring (15, 19) + "-" + plain.substring (19), // 36 characters, the dashes one early
        plain.dropLastCharacters (1) + "%C4%80",                    // U+0100 in place of a digit
        plain.dropLastCharacters (1) + "g",
    };
    for (const auto& id : bad)
    {
        const auto reply = items (id);
        EXPECT_EQ (reply.status, 400) << id;
        EXPECT_EQ (reply.body, "Collection ID invalid, should be a UUID\r\n") << id;
    }
}

TEST_F (CoreCollectionHandlersTest, pagesAreSlicesOfTheWholeListingAndNeverWrapRound)
{
    syncCollections();
    // Without page or pageSize the whole list of 75 comes back; giving either one turns paging on.
    const auto all = uuidsOf (parse (items (seriesPicks)));
    ASSERT_EQ (all.size(), 75u);
    // The end is clamped to the list but the start is not, so from must not exceed 75. slice (60,
    // 30) gives the last 15.
    const auto slice = [&all] (size_t from, size_t count)
    { return std::vector<std::string> (all.begin() + (long) from, all.begin() + (long) std::min (all.size(), from + count)); };

    // A page starts at page times pageSize, so page=3&pageSize=20 starts at 60 and holds 15 items.
    // An unreadable or negative page counts as 0, and a negative size falls back to 30. 4294967296
    // is 2^32, which would become page 0 if cut to 32 bits, and the product of the two 99999999999
    // exceeds 64 bits; both must give an empty page, not the first one.
    const struct
    {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"page=1", slice (30, 30)},
        {"page=2", slice (60, 30)},
        {"pageSize=10", slice (0, 10)},
        {"page=3&pageSize=20", slice (60, 20)},
        {"pageSize=0", {}},
        {"page=abc", slice (0, 30)},
        {"page=-1&pageSize=5", slice (0, 5)},
        {"page=1&pageSize=-1", slice (30, 30)},
        {"pageSize=99999999999", all},
        {"page=4294967296&pageSize=1", {}},
        {"page=99999999999&pageSize=99999999999", {}},
        {"page=3", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (uuidsOf (parse (items (seriesPicks, c.query))), c.expected) << c.query;
    EXPECT_EQ (downloadsOf (seriesPicks), 0u) << "a local collection is read from its own database";
}

TEST_F (CoreCollectionHandlersTest, theShortFormAndTheFullFormTellWhatTheLibraryHolds)
{
    // The new local hides the fixture's member of the same name even inside its own initialiser,
    // so this-> is needed here and below.
    auto* library = this->library->library();
    ASSERT_GT (library->insertItem ("Strings Swell C.wav", 0, this->library->search.fixture.kicks,
                                    juce::Uuid (storeItem), false, 0x201),
               0);
    const auto held = CloudItem (library, juce::Uuid (storeItem));
    // Creates an empty file at the path the library works out for the item, so that both the row
    // and the file exist before the routes are asked.
    ASSERT_TRUE (juce::File (held.getLocalFile()).create().wasOk());

    // The upper-case TRUE also shows that the value is matched without regard to case.
    const auto shortForm = parse (items (publicPicks, "tags=TRUE"));
    ASSERT_EQ (shortForm.size(), 7u);
    int owned = 0;
    for (const auto& item : shortForm)
    {
        const bool isHeld = item["uuid"] == storeItem.toStdString();
        owned += isHeld ? 1 : 0;
        EXPECT_EQ (item["ownership"], isHeld ? "BoughtContent" : "NotOwned");
        EXPECT_EQ (item["isAudio"], true);
        EXPECT_TRUE (item["tags"].is_array());
        // The fifth field is the tags array, which appears because the query asked for it; the
        // plain request below must lack it.
        EXPECT_EQ (item.size(), 5u);
    }
    EXPECT_EQ (owned, 1);
    EXPECT_FALSE (parse (items (publicPicks))[0].contains ("tags"));

    const auto full = parse (items (publicPicks, "fullInfo=true"));
    ASSERT_EQ (full.size(), 7u);
    for (const auto& item : full)
    {
        const bool isHeld = item["uuid"] == storeItem.toStdString();
        EXPECT_EQ ((item["flags"].get<juce::int64>() & 0x40) != 0, isHeld) << item.dump();
        EXPECT_EQ (item.value ("path", std::string()).empty(), ! isHeld) << item.dump();
    }
    // Three requests with different queries were made above, so the query plays no part in whether
    // the download is reused.
    EXPECT_EQ (downloadsOf (publicPicks), 1u) << "every request of the session reads the one download";
}

TEST_F (CoreCollectionHandlersTest, anotherCollectionInBetweenDiscardsTheFirstDownload)
{
    // The session keeps the item of one collection at a time. The second request reuses it, the
    // random id replaces it, and the last request has to download again, which makes two.
    items (publicPicks);
    items (publicPicks, "page=0");
    EXPECT_EQ (downloadsOf (publicPicks), 1u);
    EXPECT_EQ (items (juce::Uuid().toDashedString()).body.trim(), juce::String ("[]")) << "an unknown remote collection has no items";
    items (publicPicks);
    EXPECT_EQ (downloadsOf (publicPicks), 2u);
}

TEST_F (CoreCollectionHandlersTest, aDownloadThatFailsPartWayServesWhatArrived)
{
    // The cloud's real answer is edited to claim a second page, which then fails with 404. The
    // seven items of the first page must still be served.
    devcloud::ScriptedAnswer firstOfTwo;
    firstOfTwo.editBody = [] (std::string body)
    {
        const std::string one = "<pages_count>1</pages_count>";
        if (const auto at = body.find (one); at != std::string::npos)
            body.replace (at, one.size(), "<pages_count>2</pages_count>");
        return body;
    };
    server.setScriptedSequence (devcloud::Port::api, "/api/collections/" + publicPicks.toStdString() + "/items.xml",
                                {firstOfTwo, answer (404, "gone")});
    EXPECT_EQ (parse (items (publicPicks)).size(), 7u);
    // One request for each page: the 404 ended the download without a retry.
    EXPECT_EQ (downloadsOf (publicPicks), 2u);
}

TEST_F (CoreCollectionHandlersTest, aMissingDatabaseAnswers500ForTheItemsWholeLifetime)
{
    syncCollections();
    setDeleted (lowEnd, true);
    // The first round fails while the row is marked deleted. The row is restored before the
    // second, which must still answer 500 from the item kept in the session.
    for (int i = 0; i < 2; ++i)
    {
        const auto reply = items (lowEnd);
        EXPECT_EQ (reply.status, 500);
        EXPECT_EQ (reply.body, "Collection item database unavailable\r\n");
        setDeleted (lowEnd, false); // a failure is remembered, not retried
    }

    PluginItemListing::failDatabaseCreationForTesting (true);
    // Another collection makes the session build a new item, and that is where the forced failure
    // strikes. The database is created before anything is downloaded, hence no request below.
    EXPECT_EQ (items (publicPicks).status, 500);
    EXPECT_TRUE (harness->logMessages().joinIntoString ("\n").contains ("collection item database cannot be created"));
    EXPECT_EQ (downloadsOf (publicPicks), 0u);

    harness->context.database = nullptr;
    EXPECT_EQ (items (lowEnd).body, "Collections, API or database not started yet\r\n");
}

TEST_F (CoreCollectionHandlersTest, sessionItemsAndCollectionContentsDieOnTheMessageThread)
{
    syncCollections();
    const auto contentsFile = collections->getCollectionDatabaseFolder().getChildFile (
        SvCollectionRow::getDBFileName (juce::Uuid (seriesPicks)));
    // Reading one item is enough to make the session open the contents database of this
    // collection.
    ASSERT_EQ (parse (items (seriesPicks, "pageSize=1")).size(), 1u);
    items (publicPicks); // replaces the local collection's item: the session pass destroys it
    // The open descriptor is the outward sign that the contents object is alive. Messages have to
    // be pumped because it is released on the message thread.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return openHandlesTo (contentsFile) == 0; }, 10000));
    const auto warning = "not called on message thread";
    EXPECT_FALSE (harness->logMessages().joinIntoString ("\n").contains (warning));

    // Opens the database again, so that the second half starts with a live session item.
    ASSERT_EQ (parse (items (seriesPicks, "pageSize=1")).size(), 1u);
    ASSERT_GT (openHandlesTo (contentsFile), 0);
    // Destroys the server off the message thread on purpose. The join comes before any messages
    // are pumped, so the contents must still be open at the check below and close once pumping
    // resumes.
    std::thread ([this] { harness->destroyServer(); }).join();
    EXPECT_TRUE (harness->logMessages().joinIntoString ("\n").contains ("~CoreCollectionSessionItem " + juce::String (warning)));
    EXPECT_GT (openHandlesTo (contentsFile), 0) << "the contents wait for the message thread";
    EXPECT_TRUE (pumpMessagesUntil ([&] { return openHandlesTo (contentsFile) == 0; }, 5000));
}

TEST_F (CoreCollectionHandlersTest, aFailingDownloadGivesUpWhenTheServerStops)
{
    server.setScriptedAnswer (devcloud::Port::api, "/api/collections/" + publicPicks.toStdString() + "/items.xml",
                              answer (500, "broken"));
    HttpReply reply;
    // The request blocks while the download is retried, so it runs on its own thread and leaves
    // this one free to stop the server. The reply is read after the join.
    std::thread client ([&] { reply = items (publicPicks); });
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Waits until the first attempt has reached the cloud, so that the stop falls into the pause
    // before a retry; the deadline keeps a broken route from hanging the test.
    while (downloadsOf (publicPicks) == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    ASSERT_EQ (downloadsOf (publicPicks), 1u);
    // Taken just before the stop, so the 500 ms cover waking the pause, answering the request and
    // ending the client thread.
    const auto stopped = juce::Time::getMillisecondCounter();
    harness->api().markStopping(); // as the core's shutdown does
    client.join();
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopped, 500u) << "the retry pause ends at once";
    EXPECT_EQ (downloadsOf (publicPicks), 1u) << "no retry once the server stops";
    EXPECT_EQ (reply.body.trim(), juce::String ("[]")) << "what arrived (nothing) is served";
}
