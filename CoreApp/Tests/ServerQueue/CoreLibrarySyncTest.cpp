/*
 * Runs full and incremental library syncs against a local development server and checks what
 * reaches local.db, the timestamp file, the bus and the log. The fixture's sync() sets the
 * server's clock and passes the same time to the sync, so each test decides which changes fall
 * into a pass. A pass that returns 0 moves the stored time forward if the server time is positive;
 * a failed or stopped one leaves it, and the next request starts from it again. DeletionRecorder
 * watches SQLite itself, because the order of deletions can't be read from the finished tables.
 * The last test needs no server and covers how the timestamp file is parsed.
 */
#include "ServerQueue/CoreLibrarySync.h"

#include "CoreLocalApi/Support/BusWatcher.h"
#include "ServerQueue/CoreVectorsFetch.h"
#include "ServerQueue/InboundSyncTestFixture.h"
#include "ServerQueue/Products/PidSyncFakes.h"
#include "RecordingVectorsTable.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

using namespace svtest;

namespace
{
// Ten digits long, which the expected timestamp file size of 10 bytes depends on.
constexpr juce::int64 firstTime = 1700000000;
const char* const libraryPath = "/api/cloud_items.xml";

/** The uuids of the item rows a connection deletes, in order, with "BEGIN" for each
    transaction begun. Use on the connection's thread. */
class DeletionRecorder
{
public:
    // SQLite keeps the raw this pointer as callback context, so the recorder must stay at one
    // address while it is registered.
    explicit DeletionRecorder (sqlite3* connection) : handle (connection)
    {
        sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, &DeletionRecorder::onStatement, this);
    }
    // An event mask of 0 with a null callback turns tracing off. The connection must still be open
    // here, so a recorder has to end before the library closes.
    ~DeletionRecorder() { sqlite3_trace_v2 (handle, 0, nullptr, nullptr); }

    juce::StringArray events;

private:
    // Static because SQLite takes a plain C callback; the object comes back through the context
    // pointer. For SQLITE_TRACE_STMT the third argument is the prepared statement and the fourth
    // its SQL text with the placeholders still in it.
    static int onStatement (unsigned, void* context, void* statement, void* sql)
    {
        auto& self = *static_cast<DeletionRecorder*> (context);
        const juce::String text (static_cast<const char*> (sql));
        if (text.startsWithIgnoreCase ("BEGIN"))
            self.events.add ("BEGIN");
        else if (text.startsWithIgnoreCase ("delete from clouditems"))
        {
            // The traced text has a placeholder where the uuid goes, so the bound value has to be
            // expanded from the statement. SQLite allocates this string and the caller owns it.
            auto* expanded = sqlite3_expanded_sql (static_cast<sqlite3_stmt*> (statement));
            // The uuid is bound as a blob: x'<32 hex digits>'.
            self.events.add (
                juce::String (expanded).fromFirstOccurrenceOf ("x'", false, true).substring (0, 32).toLowerCase());
            // The text was copied into a juce::String above, so the buffer can go; it has to be
            // released with SQLite's own allocator.
            sqlite3_free (expanded);
        }
        return 0;
    }

    sqlite3* handle;
};

/** The library sync over real HTTP against the development cloud, into local.db in a
    private home. */
class CoreLibrarySyncTest : public InboundSyncTestFixture
{
protected:
    // The base fixture comes first, as the database path is resolved and the server is used on top
    // of what it sets up. A failed ASSERT leaves the method early with the library possibly null.
    void SetUp() override
    {
        InboundSyncTestFixture::SetUp();
        ASSERT_TRUE (
            LocalSampleDatabase::create (library, Sv::getUserFileLocation ("local.db", {}, true), true).wasOk());
        // Readiness is reached while messages are being dispatched, so a plain sleep on this
        // thread would not do; the pump gives up after 10 seconds.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return library->isReady(); }, 10000));
    }

    // The library is closed before the base fixture takes down the environment its file lives in.
    void TearDown() override
    {
        library.reset();
        InboundSyncTestFixture::TearDown();
    }

    // Runs one pass at the given server time and returns its result, 0 for success. The callbacks
    // read and count through the fixture: stop can be set before a call to end the pass early, and
    // waits and progressCalls keep adding up over the passes of one test.
    int sync (CoreLibrarySync& librarySync, juce::int64 time)
    {
        server.getAccountState().setServerTime (time);
        return librarySync.sync (
            time, [this] { return stop; }, [this] { ++waits; }, [this] { ++progressCalls; });
    }

    // Gives the same form that DeletionRecorder stores, 32 lower-case hex digits without dashes,
    // so that the two can be compared as text.
    static juce::String hexOf (const juce::Uuid& uuid) { return uuid.toString().toLowerCase(); }

    std::unique_ptr<LocalSampleDatabase> library;
    RecordingBus bus;
    bool stop = false;
    int waits = 0, progressCalls = 0;
};
} // namespace

// Follows a first pass from the request parameters to the stored rows, then lets the vector fetch
// run on the library that the pass has filled.
TEST_F (CoreLibrarySyncTest, aFreshMachineFetchesEverythingFromMinusOneAndStoresTheServerTime)
{
    CoreLibrarySync librarySync (*api, bus, *library);
    // Without a timestamp file the stored time reads as 0, and the request's since is one less,
    // hence the -1 below.
    EXPECT_EQ (librarySync.readTimestamp(), 0);
    EXPECT_EQ (sync (librarySync, firstTime), 0);

    const auto pages = requestsTo (libraryPath);
    ASSERT_GE (pages.size(), 2u) << "the fixture's series spans pages";
    for (const auto& [name, value] : {std::pair ("since", "-1"), std::pair ("vectors", "1"),
                                      std::pair ("per_page", "200"), std::pair ("page", "1")})
        EXPECT_EQ (pages[0].parameter (name), value) << name;
    EXPECT_EQ (librarySync.getTimestampFile().loadFileAsString(), "1700000000");
    // The file holds the bare digits, with no line end or terminator after them.
    EXPECT_EQ (librarySync.getTimestampFile().getSize(), 10);
    EXPECT_EQ (librarySync.getProgress(), 1.0);
    // Progress is reported once for each page requested.
    EXPECT_EQ (progressCalls, (int) pages.size());

    for (const auto& item : server.getAccountState().getItems())
        EXPECT_TRUE (library->contains (juce::Uuid (item.uuid))) << item.name;
    // The account's item list leaves out 1250 rows that the download also brings. At 200 rows a
    // page these alone fill seven pages, which is why the pass has to follow the paging.
    EXPECT_EQ (library->getItemCount(), (juce::int64) (server.getAccountState().getItems().size() + 1250));
    EXPECT_EQ (CloudItem (library.get(), juce::Uuid (server.getAccountState().getCloudStorageFolderUuid()))
                   .isCloudStoredItem(),
               true);
    EXPECT_EQ (linesWith ("CoreLibrarySync: first sync starting, lastTimestamp=0 (").size(), 1);

    // The library's files now lack vectors, so the fetch asks the server for them.
    // The server knows few of the fixture's generated files; the ones it leaves out are
    // settled, so the whole library is asked for once.
    EXPECT_FALSE (CoreVectorsFetch (*api, *library).run ([] { return false; }, [] {}));
    EXPECT_FALSE (requestsTo ("/api/cloud_items/vectors").empty());
    // A single completion line shows that the uuids the server left out were not queued for
    // another round.
    EXPECT_EQ (linesWith ("; library complete").size(), 1);
}

// Runs three passes: a full one, one with a rename and a removal, and one with no change. The
// revision must go up by one for the pair of changes and stay put for the empty pass.
TEST_F (CoreLibrarySyncTest, aLaterSyncAppliesOnlyTheChangesAndAnnouncesThemOnce)
{
    // A real bus with a connected peer replaces RecordingBus here, because the test counts the
    // topics that arrive at a client.
    BusWatcher watcher;
    auto peer = watcher.connect();
    CoreLibrarySync librarySync (*api, watcher.server, *library);
    ASSERT_EQ (sync (librarySync, firstTime), 0);
    // Reads away what the first pass announced, so that the count further down covers the second
    // pass alone.
    watcher.readUntilMarker (*peer);

    auto& account = server.getAccountState();
    const auto items = account.getItems();
    const auto renamed = items[2].uuid, removed = items[3].uuid;
    // Changed well before the next sync's time, so the sync after it sees no change.
    account.setServerTime (firstTime + 50);
    // Both changes carry the time 1700000050. The second pass asks since 1699999999 and sees them;
    // the third asks since 1700000099 and does not.
    ASSERT_TRUE (account.touchItem (renamed, "Kick 01 (new).wav"));
    ASSERT_TRUE (account.removeItem (removed));
    server.clearRecordedRequests();
    // Taken after the first pass, so the bumps made by the full download are left out of the
    // comparison.
    const auto revision = library->getLocalApiDbRevision();

    EXPECT_EQ (sync (librarySync, firstTime + 100), 0);
    const auto pages = requestsTo (libraryPath);
    ASSERT_EQ (pages.size(), 1u);
    // The request goes back one second from the stored time: 1700000000 becomes 1699999999.
    EXPECT_EQ (pages[0].parameter ("since"), std::to_string (firstTime - 1));
    EXPECT_EQ (CloudItem (library.get(), juce::Uuid (renamed)).getFileName(), "Kick 01 (new).wav");
    EXPECT_FALSE (library->contains (juce::Uuid (removed)));
    EXPECT_EQ (library->getLocalApiDbRevision(), revision + 1);
    EXPECT_EQ (linesWith ("CoreLibrarySync: synced 2 changes from since=1699999999 to serverTimestamp=1700000100; "
                          "purged 0 orphaned vector rows")
                   .size(),
               1);
    const auto topics = watcher.topicsUntilMarker (*peer);
    // Two changed items still lead to one announcement, since it is made for the pass and not for
    // each item.
    EXPECT_EQ (std::count (topics.begin(), topics.end(), NotificationBus::Topic::resortLibraryTree), 1);

    EXPECT_EQ (sync (librarySync, firstTime + 200), 0);
    EXPECT_EQ (library->getLocalApiDbRevision(), revision + 1) << "nothing changed: no bump";
    EXPECT_FALSE (watcher.topicsUntilMarker (*peer).contains (NotificationBus::Topic::resortLibraryTree));
    // The stored time moves on even when a pass finds nothing to apply.
    EXPECT_EQ (librarySync.readTimestamp(), firstTime + 200);
    EXPECT_EQ (librarySync.getProgress(), 1.0);
}

// Covers both outcomes of the transaction around the repack: it begins and the repack runs inside
// it, or it can't begin and the repack is left out while the pass still succeeds.
TEST_F (CoreLibrarySyncTest, theRepackAfterAnOrphanPurgeRunsOnlyInItsOwnTransaction)
{
    const auto installed = installRecordingVectorStore (*library);
    auto* store = installed.first;
    auto* index = installed.second;
    // The store reports three purged rows whatever the database holds, so both passes reach the
    // step that follows a non-empty purge.
    store->setPurgeOrphansResult (3);
    // The repack is the rebuild that follows the purge; the page inserts rebuild before it.
    int rebuildsAtPurge = -1;
    // Overwritten at each rebuild, so after the pass it describes the last one, which is the
    // repack.
    bool repackInTransaction = false;
    index->setRebuildAction (
        [this, &repackInTransaction]
        { repackInTransaction = library->getDatabase().getConnection()->isInTransaction(); });
    // Takes the rebuild count at the moment of the purge. Subtracting it afterwards leaves out the
    // rebuilds made by the page inserts and counts just those that came later.
    store->setPurgeAction ([&] { rebuildsAtPurge = index->getNumRebuilds(); });
    CoreLibrarySync librarySync (*api, bus, *library);
    ASSERT_EQ (sync (librarySync, firstTime), 0);
    EXPECT_EQ (index->getNumRebuilds() - rebuildsAtPurge, 1);
    EXPECT_TRUE (repackInTransaction);

    // Another writer takes the lock as the purge ends, so the repack's BEGIN gives up.
    SqliteDB otherWriter;
    // A second connection to the same file, as SQLite locks work between connections and the
    // library's own could not block itself.
    ASSERT_TRUE (otherWriter.open (juce::File (library->getDatabase().getPath()), 1, SqliteDB::noMessage).wasOk());
    auto* connection = library->getDatabase().getConnection();
    store->setPurgeAction (
        [&]
        {
            rebuildsAtPurge = index->getNumRebuilds();
            // Taken inside the purge and not before the pass, because the page writes need the
            // lock themselves.
            EXPECT_TRUE (otherWriter.beginTransaction());
            // Shortens the wait for the lock to 200 ms, so the repack's BEGIN fails quickly while
            // the other writer holds on.
            connection->setBusyTimeoutMs (200);
        });
    auto& account = server.getAccountState();
    account.setServerTime (firstTime + 50);
    // Gives the second pass a change to apply, dated between the two sync times.
    ASSERT_TRUE (account.removeItem (account.getItems()[3].uuid));

    // Skipping the repack is not an error for the pass, so the result stays 0 and the stored time
    // moves on.
    EXPECT_EQ (sync (librarySync, firstTime + 100), 0);
    // Raises the wait again for later statements, which would otherwise give up after 200 ms
    // whenever the file is locked.
    connection->setBusyTimeoutMs (60000);
    [[maybe_unused]] const bool ended = otherWriter.endTransaction (false);

    EXPECT_EQ (index->getNumRebuilds() - rebuildsAtPurge, 0) << "no repack in autocommit";
    EXPECT_EQ (linesWith ("WARN CoreLibrarySync: repack after purging 3 orphaned vector rows skipped, its transaction "
                          "did not begin")
                   .size(),
               1);
    EXPECT_EQ (librarySync.readTimestamp(), firstTime + 100) << "the applied changes stand";
}

// Builds a small tree below the storage folder, asks for a resync that removes it, and checks the
// deletion order. Two more passes then show that the request is used up by one pass and that a
// resync without removal leaves local storage items alone.
TEST_F (CoreLibrarySyncTest, aResyncWithCloudStorageRemovesTheTreeDepthFirstBeforeTheDownload)
{
    CoreLibrarySync librarySync (*api, bus, *library);
    ASSERT_EQ (sync (librarySync, firstTime), 0);

    const juce::Uuid storage (server.getAccountState().getCloudStorageFolderUuid());
    // A default-constructed juce::Uuid is random, so these are three distinct new ids that the
    // server does not know.
    const juce::Uuid folder, inFolder, onTop;
    // CLOUD_STORAGE is a bit position, not a mask, hence the shift.
    const auto flags = CloudItemFlags (1ull << CloudItemFlags::CLOUD_STORAGE);
    {
        // The block ends the transaction before the sync opens its own on the same connection.
        SqlScopedTransaction transaction (library->getDatabase());
        ASSERT_GT (library->insertItem ("Beats", 0, storage, folder, true, flags), 0);
        ASSERT_GT (library->insertItem ("loop.wav", 0, folder, inFolder, false, flags), 0);
        ASSERT_GT (library->insertItem ("top.wav", 0, storage, onTop, false, flags), 0);
    }
    // An item outside the storage tree, there to show that the removal stops at the tree's edge.
    const auto kept = juce::Uuid (server.getAccountState().getItems()[2].uuid);

    librarySync.requestResync (true);
    server.clearRecordedRequests();
    {
        // The block limits tracing to this one pass and detaches the recorder before the later
        // inserts and syncs.
        DeletionRecorder recorder (library->getDatabase().getConnection()->getHandle());
        EXPECT_EQ (sync (librarySync, firstTime + 50), 0);
        // Up to the download's first transaction, the third one begun.
        juce::StringArray deletions;
        // Copies events until the third BEGIN. With BEGIN, two uuids, BEGIN, two uuids, BEGIN, the
        // copy stops at six entries and the download's own statements stay out.
        for (int i = 0, begun = 0; i < recorder.events.size(); ++i)
        {
            if (recorder.events[i] == "BEGIN" && ++begun == 3)
                break;
            deletions.add (recorder.events[i]);
        }
        // Children go before their parent: loop.wav before Beats, and both before the storage
        // folder, which comes last. The Beats folder with its contents has a transaction to
        // itself.
        EXPECT_EQ (deletions, (juce::StringArray{"BEGIN", hexOf (inFolder), hexOf (folder), "BEGIN", hexOf (onTop),
                                                 hexOf (storage)}));
    }
    // The first pass stored 1700000000, yet the resync asks for everything again.
    EXPECT_EQ (requestsTo (libraryPath)[0].parameter ("since"), "-1");
    // These existed in the local database alone, so the download has nothing to bring them back
    // with.
    for (const auto& gone : {folder, inFolder, onTop})
        EXPECT_FALSE (library->contains (gone));
    EXPECT_TRUE (library->contains (storage)) << "the server's folder came back with the download";
    EXPECT_TRUE (library->contains (kept));

    // A later sync deletes nothing; a resync without cloud storage keeps it.
    {
        SqlScopedTransaction transaction (library->getDatabase());
        // The uuid is free again after the removal, so it can be used for a new row.
        ASSERT_GT (library->insertItem ("later.wav", 0, storage, onTop, false, flags), 0);
    }
    // No resync is pending any more, so this pass is an ordinary one and the local item survives
    // it.
    EXPECT_EQ (sync (librarySync, firstTime + 60), 0);
    EXPECT_TRUE (library->contains (onTop));
    // Asks for the full download without the removal: since goes back to -1, but the storage item
    // stays.
    librarySync.requestResync (false);
    server.clearRecordedRequests();
    EXPECT_EQ (sync (librarySync, firstTime + 70), 0);
    EXPECT_TRUE (library->contains (onTop));
    EXPECT_EQ (requestsTo (libraryPath)[0].parameter ("since"), "-1");
    EXPECT_EQ (linesWith ("CoreLibrarySync: resync requested (removeCloudStorage=").joinIntoString ("|"),
               "INFO CoreLibrarySync: resync requested (removeCloudStorage=true)|"
               "INFO CoreLibrarySync: resync requested (removeCloudStorage=false)");
}

// Three ways for a download to stop short: repeated server errors, an empty page before the
// announced end, and a stop request. In each the stored time must stay, or the changes on the
// missing pages would be skipped by the next pass.
TEST_F (CoreLibrarySyncTest, anIncompleteDownloadKeepsTheAppliedPagesAndTheStoredTime)
{
    CoreLibrarySync librarySync (*api, bus, *library);
    // Lies 100 seconds before the fixture's changes, so they are all newer than the stored time
    // and the answer runs to more than one page.
    constexpr auto stored = devcloud::DevCloudAccountState::fixtureChangeTime - 100;
    librarySync.writeTimestamp (stored);

    // Page 2 fails six times in a row: page 1 stays applied.
    devcloud::ScriptedAnswer pass;
    // A pass-through answer lets the real server reply, so page 1 holds genuine items.
    pass.passThrough = true;
    server.setScriptedSequence (devcloud::Port::api, libraryPath,
                                {pass, answer (500, "down"), answer (500, "down"), answer (500, "down"),
                                 answer (500, "down"), answer (500, "down"), answer (500, "down")});
    EXPECT_NE (sync (librarySync, firstTime), 0);
    // One good page and six failed tries at page 2 make seven requests; the pass gives up after
    // the sixth failure.
    EXPECT_EQ (requestsTo (libraryPath).size(), 7u);
    // There is one wait for each failed answer, the last included.
    EXPECT_EQ (waits, 6);
    EXPECT_EQ (librarySync.readTimestamp(), stored);
    EXPECT_GT (library->getItemCount(), 200) << "the first page's items stay";
    EXPECT_LT (librarySync.getProgress(), 1.0);

    // An empty page while several are announced.
    const std::string emptyPage = "<?xml version=\"1.0\"?><cloud_items><paging_meta><pages_count>3</pages_count>"
                                  "<total_count>900</total_count></paging_meta><total_items_on_page>0"
                                  "</total_items_on_page></cloud_items>";
    // The page is valid XML with status 200, but it has no items although three pages are
    // announced. That counts as incomplete and not as the end of the list.
    server.setScriptedAnswer (devcloud::Port::api, libraryPath, answer (200, emptyPage));
    EXPECT_EQ (sync (librarySync, firstTime), 1);
    EXPECT_EQ (librarySync.readTimestamp(), stored);

    // A stop asked for during the download.
    server.setScriptedAnswer (devcloud::Port::api, libraryPath, pass);
    // Set before the pass starts, so it ends with 1 even though the server would answer normally.
    stop = true;
    EXPECT_EQ (sync (librarySync, firstTime), 1);
    EXPECT_EQ (librarySync.readTimestamp(), stored);
}

// A page that is no XML, or that ends half-way, fails the pass at once: the stored time
// stays, so the next pass asks for the same changes and gets them all.
TEST_F (CoreLibrarySyncTest, anUnusablePageFailsThePassAndTheNextPassAsksTheSameSince)
{
    devcloud::ScriptedAnswer pass;
    pass.passThrough = true;
    // Cuts the server's real answer in half, so it begins as proper XML and breaks off inside the
    // document.
    devcloud::ScriptedAnswer cut;
    cut.editBody = [] (const std::string& body) { return body.substr (0, body.size() / 2); };
    for (const auto& bad : {answer (200, "\x01\x02 not xml \xff"), cut})
    {
        CoreLibrarySync librarySync (*api, bus, *library);
        // The library is shared by both cases and the first one ends with a stored time, so it is
        // put back to 0 to make each case ask since -1.
        librarySync.writeTimestamp (0);
        // In the second case the rows of the first are already there, so the check compares with
        // this count and not with zero.
        const auto rowsBefore = library->getItemCount();
        server.clearRecordedRequests();
        // Empties the log, so the warning counted below can only come from this pass.
        coreLog.takeLines();

        server.setScriptedSequence (devcloud::Port::api, libraryPath, {bad, pass});
        // The result is the rejected outcome's number, although the HTTP status of the scripted
        // answer may well have been 200.
        EXPECT_EQ (sync (librarySync, firstTime), (int) ServerOutcome::rejected);
        EXPECT_EQ (librarySync.readTimestamp(), 0);
        EXPECT_EQ (library->getItemCount(), rowsBefore) << "nothing of the page is written";
        EXPECT_EQ (requestsTo (libraryPath).size(), 1u) << "an unusable page is not asked for again in the pass";
        const auto lines = coreLog.takeLines().joinIntoString ("\n");
        EXPECT_TRUE (lines.contains ("is unusable: ")) << lines;
        // The first and last position are equal only if the text occurs once.
        EXPECT_EQ (lines.indexOf ("is unusable: "), lines.lastIndexOf ("is unusable: ")) << "one warning";
        EXPECT_FALSE (lines.contains ("CoreLibrarySync: synced "));

        EXPECT_EQ (sync (librarySync, firstTime), 0);
        // The records were not cleared between the two passes: entry 0 is the failed request and
        // entry 1 the first of the new pass.
        const auto pages = requestsTo (libraryPath);
        ASSERT_GE (pages.size(), 2u);
        EXPECT_EQ (pages[0].parameter ("since"), "-1");
        EXPECT_EQ (pages[1].parameter ("since"), "-1") << "the failed pass's changes are asked for again";
        EXPECT_EQ (librarySync.readTimestamp(), firstTime);
        for (const auto& item : server.getAccountState().getItems())
            EXPECT_TRUE (library->contains (juce::Uuid (item.uuid))) << item.name;
    }
}

// A time of zero or below would make the next pass ask from the start, so the pass succeeds, logs
// a warning and keeps the earlier value.
TEST_F (CoreLibrarySyncTest, aServerTimeOfZeroOrBelowIsNeverStored)
{
    CoreLibrarySync librarySync (*api, bus, *library);
    librarySync.writeTimestamp (firstTime);
    for (const juce::int64 time : {0LL, -5LL})
    {
        // Calls sync directly, as the fixture's helper would also set the server's clock to this
        // time. The progress callback is left empty, which the pass has to accept.
        EXPECT_EQ (librarySync.sync (
                       time, [] { return false; }, [] {}, {}),
                   0);
        EXPECT_EQ (librarySync.readTimestamp(), firstTime);
        EXPECT_EQ (
            linesWith ("WARN CoreLibrarySync: refusing to persist non-positive serverTimestamp=" + juce::String (time))
                .size(),
            1);
    }
}

// The number is read from the start of the text: leading blanks are skipped, reading ends at the
// first non-digit, and text without a number gives 0. So "  42abc" gives 42, and a sign is kept.
TEST (CoreLibrarySyncTimestampTest, theFileIsReadLeniently)
{
    svtest::SharedTestEnvironment environment;
    const auto file = Sv::getUserFileLocation ("inbound_timestamp.dat", {}, true);
    struct Case
    {
        const char* content;
        juce::int64 expected;
    };
    for (const auto& c :
         {Case{"1700000000", 1700000000}, Case{"  42abc", 42}, Case{"-7", -7}, Case{"", 0}, Case{"junk", 0}})
    {
        ASSERT_TRUE (file.replaceWithText (c.content));
        RecordingBus bus;
        std::unique_ptr<LocalSampleDatabase> library;
        ASSERT_TRUE (LocalSampleDatabase::create (library, {}, true).wasOk());
        auto api = createCoreApi();
        // A new sync object for each case, so the value comes from the file just written and not
        // from an earlier object.
        EXPECT_EQ (CoreLibrarySync (*api, bus, *library).readTimestamp(), c.expected) << c.content;
    }
    // A missing file has to read like an empty one.
    ASSERT_TRUE (file.deleteFile());
    RecordingBus bus;
    std::unique_ptr<LocalSampleDatabase> library;
    ASSERT_TRUE (LocalSampleDatabase::create (library, {}, true).wasOk());
    auto api = createCoreApi();
    EXPECT_EQ (CoreLibrarySync (*api, bus, *library).readTimestamp(), 0);
}
