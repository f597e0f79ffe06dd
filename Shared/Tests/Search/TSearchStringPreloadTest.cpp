/*
 * Checks how tag terms of a compiled search load their matching rows ahead of time, and when those
 * rows come from the shared cache instead of the database. The fixture installs the cache before
 * it opens the library, and a test then compiles a query, collects its tag nodes and preloads
 * them. SQL recorded on the connection tells a database read from a cache hit. The cache ties its
 * entries to a generation that rises when an item changes, so rows read before a change are not
 * stored after it. The last tests cover how tags that a match must have become restrictions, and
 * how those limit what is preloaded.
 */
#include "Search/TSearchString.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/UserLibrarySearchTagCacheHook.h"
#include "Search/TSearchStringNodes.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "SearchTestLibrary.h"
#include "Tags/TagCountMap.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

namespace
{
/** Records the SQL texts SQLite starts on one connection. */
class SqlTextRecorder
{
public:
    // SQLite keeps one trace callback per connection, so a second recorder on the same connection
    // takes over from the first. It is given this object's address, so the recorder must stay
    // where it was created.
    explicit SqlTextRecorder (SqlConnection& connection) : handle (connection.getHandle())
    {
        sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, &SqlTextRecorder::onStatement, this);
    }
    ~SqlTextRecorder() { sqlite3_trace_v2 (handle, 0, nullptr, nullptr); }

    // With the bare prefix this counts preloads of any size. With the placeholders added it counts
    // those for exactly that many tags.
    int countStarting (const juce::String& prefix) const
    {
        int count = 0;
        for (const auto& text : texts)
            count += text.startsWith (prefix) ? 1 : 0;
        return count;
    }

    juce::StringArray texts;

private:
    // For this kind of event SQLite passes the statement's text as the last argument, with bound
    // parameters still shown as "?". That is why the tests can count placeholders. The text is
    // copied at once, as the pointer belongs to SQLite.
    static int onStatement (unsigned, void* context, void*, void* sql)
    {
        static_cast<SqlTextRecorder*> (context)->texts.add (juce::String::fromUTF8 (static_cast<const char*> (sql)));
        return 0;
    }
    // Borrowed from the connection, not owned.
    sqlite3* handle;
};

// Ends at the opening bracket, so that a full statement is this text plus one "?" per tag and a
// closing bracket.
const juce::String preloadPrefix{"select distinct itemrowid from AssignedTags where tagid IN ("};
} // namespace

/** Installs the cache as the core does, before any library opens, and removes it after. */
struct InstalledSearchTagCache
{
    // Removes an instance that an earlier test may have left, so that each test starts with an
    // empty cache.
    InstalledSearchTagCache()
    {
        UserLibrarySearchTagCache::deleteInstance();
        UserLibrarySearchTagCache::installInDatabaseHook();
    }

    ~InstalledSearchTagCache()
    {
        // The hook is emptied before the cache is deleted, or it would still lead to the deleted
        // object.
        UserLibrarySearchTagCacheHook::install (nullptr);
        UserLibrarySearchTagCache::deleteInstance();
    }
};

class TSearchStringPreloadTest : public ::testing::Test
{
protected:
    // Closes the library while the notifier and the cache it was registered with still exist.
    ~TSearchStringPreloadTest() override { world.reset(); }

    // Compiles without preloading, so a test can look at the nodes before and after that step.
    // Without a database argument the search is compiled for the world's library.
    std::unique_ptr<TSearchString> compile (const juce::String& query, LocalSampleDatabase* database = nullptr)
    {
        auto search = std::make_unique<TSearchString> (world->tags, nullptr);
        search->setQueryText (query);
        EXPECT_TRUE (search->compileSearchString (nullptr, database != nullptr ? database : world->library.get()));
        return search;
    }

    // The pointers lead into the search's own tree, so they are valid only while that search lives
    // and is not compiled again. Their order need not be that of the query text: "tag:House AND
    // tag:Drums" gives Drums first.
    static std::vector<TSearchString::SearchTagPreloadStrategy*> tagNodes (TSearchString& search)
    {
        std::vector<TSearchString::SearchTagPreloadStrategy*> nodes;
        TSearchString::applyToTagNodesRecursively (search.getExpression(),
                                                   [&nodes] (auto& node) { nodes.push_back (&node); });
        return nodes;
    }

    // Looks names up in the world's library. Row ids belong to one database, so the result cannot
    // be compared with rows of another.
    std::unordered_set<juce::int64> rowsOf (std::initializer_list<const char*> names) const
    {
        std::unordered_set<juce::int64> rows;
        for (const auto* name : names)
            rows.insert (world->fileNamed (name).getRowId());
        return rows;
    }

    UserLibrarySearchTagCache& cache() { return *UserLibrarySearchTagCache::getInstance(); }

    // Declared first so that the hook is in place before world opens its library, and destroyed
    // last. The notifier also has to come before world, which is given its address.
    InstalledSearchTagCache installedCache;
    CloudItemNotifier notifier{nullptr, nullptr, nullptr};
    std::unique_ptr<svtest::SearchTestLibrary> world = std::make_unique<svtest::SearchTestLibrary> (&notifier);
};

TEST_F (TSearchStringPreloadTest, aPreloadReadsTheFamilyInOneBoundStatementAndAnswersFromTheRows)
{
    EXPECT_EQ (TSearchString::SearchTagPreloadStrategy::makePreloadSql (1), preloadPrefix + "?)");
    EXPECT_EQ (TSearchString::SearchTagPreloadStrategy::makePreloadSql (3), preloadPrefix + "?,?,?)");

    auto search = compile ("tag:Drums");
    auto nodes = tagNodes (*search);
    ASSERT_EQ (nodes.size(), 1u);
    // A parent tag stands for its whole family: Drums brings kick, snare and itself, which is why
    // the statement below needs three placeholders.
    EXPECT_EQ (nodes[0]->getTagIds(), (std::vector<juce::Uuid>{world->kick, world->snare, world->drums}));

    SqlTextRecorder recorder (*world->library->getDatabase().getConnection());
    search->preloadAllTagNodes (*world->library);
    EXPECT_EQ (recorder.countStarting (preloadPrefix + "?,?,?)"), 1) << recorder.texts.joinIntoString ("\n");
    EXPECT_TRUE (nodes[0]->isPreloaded());
    // kick3.wav carries both Kick and Snare but counts as one row.
    EXPECT_EQ (nodes[0]->getRowIds(), rowsOf ({"kick1.wav", "kick2.wav", "kick3.wav", "snare1.wav", "snare2.wav"}));

    // Once preloaded, the node answers from its rows alone.
    const auto kick2 = world->fileNamed ("kick2.wav"), loop = world->fileNamed ("loop.wav");
    SqlTextRecorder quiet (*world->library->getDatabase().getConnection());
    EXPECT_TRUE (search->getExpression()->matches (kick2));
    EXPECT_FALSE (search->getExpression()->matches (loop));
    EXPECT_EQ (quiet.texts.size(), 0) << quiet.texts.joinIntoString ("\n");

    // A tag that does not exist counts as loaded with no rows. This differs from a node that was
    // not loaded, which would go on to read the tags of each item.
    auto nothing = compile ("tag:NoSuchTag");
    nothing->preloadAllTagNodes (*world->library);
    EXPECT_TRUE (tagNodes (*nothing)[0]->isPreloaded());
    EXPECT_TRUE (tagNodes (*nothing)[0]->getRowIds().empty());
}

TEST_F (TSearchStringPreloadTest, aRepeatedSearchOfTheLibraryTakesTheCachedRowsUntilAnItemChanges)
{
    svtest::AnnouncementRecorder announcements (notifier, {});
    ASSERT_TRUE (notifier.globalListeners.contains (&cache())) << "the library registered the cache";

    // The first search reads the database and leaves one entry, for the one tag node it has.
    compile ("tag:Kick")->preloadAllTagNodes (*world->library);
    EXPECT_EQ (cache().getNumEntries(), 1u);

    auto again = compile ("tag:Kick");
    {
        SqlTextRecorder recorder (*world->library->getDatabase().getConnection());
        again->preloadAllTagNodes (*world->library);
        // No statement at all may start with the prefix, so the rows compared below can only have
        // come from the cache.
        EXPECT_EQ (recorder.countStarting (preloadPrefix), 0);
    }
    EXPECT_TRUE (tagNodes (*again)[0]->isPreloaded());
    EXPECT_EQ (tagNodes (*again)[0]->getRowIds(), rowsOf ({"kick1.wav", "kick2.wav", "kick3.wav"}));

    // Taken before the change, to show afterwards that the generation has risen.
    const auto generation = cache().getGeneration();
    {
        // The block ends the transaction before the announcements are flushed.
        SqlScopedTransaction transaction (world->library->getDatabase());
        world->fileNamed ("snare1.wav").setTag (world->kick);
    }
    // The cache hears of the change through the notifier, so the pending announcements have to be
    // delivered before its state is checked.
    ASSERT_TRUE (announcements.flush());
    EXPECT_GT (cache().getGeneration(), generation);
    EXPECT_EQ (cache().getNumEntries(), 0u);

    auto afterChange = compile ("tag:Kick");
    SqlTextRecorder recorder (*world->library->getDatabase().getConnection());
    afterChange->preloadAllTagNodes (*world->library);
    EXPECT_EQ (recorder.countStarting (preloadPrefix), 1);
    // snare1.wav has just been given Kick. It would be missing here if the search had taken the
    // old entry.
    EXPECT_EQ (tagNodes (*afterChange)[0]->getRowIds(), rowsOf ({"kick1.wav", "kick2.wav", "kick3.wav", "snare1.wav"}));

    // Closing the library leaves the cache unregistered.
    world.reset();
    EXPECT_FALSE (notifier.globalListeners.contains (&cache()));
}

TEST_F (TSearchStringPreloadTest, theCacheRefusesStaleGenerationsAndSweepsOnlyEntriesOlderThan45Minutes)
{
    // A default juce::Uuid is a new random one, so this tag matches nothing else in the cache.
    const juce::Uuid tag;
    const UserLibrarySearchTagCache::RowIds rows{1, 2, 3};
    // Plays the part of a preload: it notes the generation when it starts and hands it back with
    // its rows. The change in between raises the generation by one, so the first store comes too
    // late and the one with generation + 1 is accepted.
    const auto generation = cache().getGeneration();
    cache().cloudItemDataChanged (notifier, 1);
    cache().store (tag, rows, generation);
    EXPECT_EQ (cache().getNumEntries(), 0u) << "a preload that began before a change stores nothing";

    // The exact time of the store is not known, only that it lies between before and after. At
    // before + 45 minutes the entry is therefore at most 45 minutes old and stays, and at after +
    // 45 minutes + 1 ms it is certainly older and goes.
    const auto before = juce::Time::getCurrentTime();
    cache().store (tag, rows, generation + 1);
    const auto after = juce::Time::getCurrentTime();
    UserLibrarySearchTagCache::RowIds found;
    ASSERT_TRUE (cache().lookUp (tag, found));
    EXPECT_EQ (found, rows);

    const auto maximumAge = juce::RelativeTime::milliseconds (UserLibrarySearchTagCache::maximumAgeMs);
    cache().sweep (before + maximumAge);
    EXPECT_EQ (cache().getNumEntries(), 1u) << "exactly 45 minutes old is kept";
    cache().sweep (after + maximumAge + juce::RelativeTime::milliseconds (1));
    EXPECT_EQ (cache().getNumEntries(), 0u);
}

TEST_F (TSearchStringPreloadTest, otherDatabasesNeverReadOrWriteTheCache)
{
    auto collection = world->fixture.makeDatabase ("collection");
    const auto kickOnlyThere = juce::Uuid();
    {
        SqlScopedTransaction transaction (collection->getDatabase());
        collection->insertItem ("other kick.wav", 0, world->fixture.kicks, kickOnlyThere, false, 0);
        CloudItem (collection.get(), kickOnlyThere).setTag (world->kick);
    }
    // Row 999 is planted for Kick under the current generation. Entries are found by tag alone
    // while row ids differ between databases, so a search of the collection that asked the cache
    // would return 999 instead of its own row.
    cache().store (world->kick, {999}, cache().getGeneration());

    auto search = compile ("tag:Kick", collection.get());
    search->preloadAllTagNodes (*collection);
    EXPECT_EQ (tagNodes (*search)[0]->getRowIds(),
               (std::unordered_set<juce::int64>{CloudItem (collection.get(), kickOnlyThere).getRowId()}));
    EXPECT_EQ (cache().getNumEntries(), 1u);
}

TEST_F (TSearchStringPreloadTest, anExitRequestLeavesTheNodeUnloadedAndStoresNothing)
{
    auto search = compile ("tag:Drums");
    auto* node = tagNodes (*search)[0];

    struct PreloadThread : juce::Thread
    {
        PreloadThread (TSearchString::SearchTagPreloadStrategy& n, LocalSampleDatabase& d)
            : juce::Thread ("preload test"), node (n), database (d)
        {
        }
        void run() override
        {
            // The thread asks itself to stop before it preloads, so the request is certain to be
            // there and the outcome does not depend on timing.
            signalThreadShouldExit();
            node.preloadMatchingUuids (database);
            // Gives up the connection kept under this thread's id before the thread ends.
            database.getDatabase().retireConnection (juce::Thread::getCurrentThreadId());
        }
        TSearchString::SearchTagPreloadStrategy& node;
        LocalSampleDatabase& database;
    } thread (*node, *world->library);

    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (10000));
    EXPECT_FALSE (node->isPreloaded());
    EXPECT_EQ (cache().getNumEntries(), 0u);
    // Not preloaded, the node still answers by reading each item's tags.
    EXPECT_TRUE (search->getExpression()->matches (world->fileNamed ("snare2.wav")));
}

TEST_F (TSearchStringPreloadTest, vitalTagsAreTheTagsReachedThroughAndAlone)
{
    // A tag is vital when only ANDs lie between it and the root, so that no item can match without
    // it. In "tag:Kick AND (tag:House OR kick)" House is not vital, because a name containing
    // "kick" will do. A NOT rules out the tags below it.
    const std::vector<std::pair<juce::String, std::set<juce::Uuid>>> cases{
        {"tag:Kick AND tag:House", {world->kick, world->house}},
        {"tag:Kick AND (tag:House OR kick)", {world->kick}},
        {"kick AND tag:Kick AND NOT tag:Snare", {world->kick}},
        {"tag:Kick OR tag:House", {}},
        {"NOT tag:Kick", {}},
        {"kick AND snare", {}},
    };
    for (const auto& [query, expected] : cases)
    {
        auto search = compile (query);
        search->identifyVitalTags (search->getExpression());
        EXPECT_EQ (search->getVitalTags(), expected) << query;
        // Compiling without a database is enough to clear the tags of the previous pass.
        search->compileSearchString (nullptr, nullptr);
        EXPECT_TRUE (search->getVitalTags().empty()) << "a compile empties them";
    }
}

TEST_F (TSearchStringPreloadTest, restrictionsGroupVitalTagsByCategoryInCountOrder)
{
    // House counts 1 and Kick 3, so Genres comes before Instruments: the smallest group leads,
    // whatever the order in the query.
    const svsdk::TagCountMap counts{{world->kick, 3}, {world->snare, 2}, {world->house, 1}, {world->bass, 1}};

    auto twoCategories = compile ("tag:Kick AND tag:House");
    twoCategories->optimizeForSqlExecution (counts, *world->library);
    const auto& restrictions = twoCategories->getTagRestrictions();
    ASSERT_EQ (restrictions.size(), 2u);
    EXPECT_EQ (restrictions[0].groupName, "Genres");
    EXPECT_EQ (restrictions[0].groupUuid, world->genres);
    EXPECT_EQ (restrictions[0].tagIds, std::set<juce::Uuid> ({world->house}));
    EXPECT_EQ (restrictions[0].count, 1);
    EXPECT_EQ (restrictions[1].groupName, "Instruments");
    EXPECT_EQ (restrictions[1].count, 3);

    // Drums and Bass share a category and are merged into one group: Drums has no count of its
    // own, Kick adds 3, Snare 2 and Bass 1, which makes 6. The group holds the tags of both terms,
    // so it is wider than the AND in the query and cannot replace the expression.
    auto oneCategory = compile ("tag:Drums AND tag:Bass");
    oneCategory->optimizeForSqlExecution (counts, *world->library);
    ASSERT_EQ (oneCategory->getTagRestrictions().size(), 1u);
    EXPECT_EQ (oneCategory->getTagRestrictions()[0].tagIds,
               std::set<juce::Uuid> ({world->drums, world->kick, world->snare, world->bass}));
    EXPECT_EQ (oneCategory->getTagRestrictions()[0].count, 6);

    auto noCategory = compile ("tag:System");
    noCategory->optimizeForSqlExecution (counts, *world->library);
    EXPECT_TRUE (noCategory->getTagRestrictions().empty());
}

TEST_F (TSearchStringPreloadTest, onlyNodesWithin80TimesTheLeadingCountArePreloaded)
{
    // House leads with 10, so the limit is 80 x 10 = 800. Drums totals 400 + 400 = 800 in the
    // first case and is loaded; one more makes 801 and it is not.
    for (const auto& [snareCount, drumsPreloaded] : std::vector<std::pair<int, bool>>{{400, true}, {401, false}})
    {
        const svsdk::TagCountMap counts{{world->house, 10}, {world->kick, 400}, {world->snare, snareCount}};
        auto search = compile ("tag:House AND tag:Drums");
        search->optimizeForSqlExecution (counts, *world->library);
        ASSERT_EQ (search->getTagRestrictions().front().count, 10);

        const auto nodes = tagNodes (*search);
        ASSERT_EQ (nodes.size(), 2u);
        EXPECT_EQ (nodes[0]->getTagId(), world->drums);
        EXPECT_EQ (nodes[0]->isPreloaded(), drumsPreloaded) << "Drums totals " << 400 + snareCount;
        EXPECT_TRUE (nodes[1]->isPreloaded()) << "House";
        // Both cases must give the same answers: preloading changes how a node finds out, not what
        // it says.
        EXPECT_TRUE (search->getExpression()->matches (world->fileNamed ("kick2.wav")));
        EXPECT_FALSE (search->getExpression()->matches (world->fileNamed ("kick1.wav")));
    }

    // Without a restriction every tag node is preloaded.
    auto search = compile ("tag:Kick OR NOT tag:House");
    // There is no leading count to compare with, so even a count of 1,000,000 does not keep Kick
    // from being loaded.
    search->optimizeForSqlExecution ({{world->kick, 1000000}}, *world->library);
    EXPECT_TRUE (search->getTagRestrictions().empty());
    for (auto* node : tagNodes (*search))
        EXPECT_TRUE (node->isPreloaded());
}
