/*
 * Pins down a two-way mapping between tag UUIDs and small integer ids: when an id is handed out,
 * when SQL runs and what unknown keys give. The fixture opens a collection database, and the tests
 * reach the cache through it, checking results against table rows, statement counts and log lines.
 * A new id needs a transaction open on the calling thread; look-ups work without one.
 */
#include "Databases/TagIdMapCache.h"

#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemDatabaseTestWorld.h"
#include "Databases/SqlStatementCounter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

class TagIdMapCacheTest : public ::testing::Test
{
protected:
    TagIdMapCacheTest() : database (world.open (world.fileNamed ("collection.db"))) {}

    SqliteDB& sql() { return database->getDatabase(); }
    TagIdMapCache& map() { return database->getTagIdMap(); }

    juce::String rowCount() { return world.firstValue (sql(), "select count(*) from TagIdMap"); }

    // Declared before the database because the constructor opens the database through it;
    // destruction runs in reverse, so the database goes while the world still exists.
    svtest::ItemDatabaseTestWorld world;
    std::unique_ptr<LocalSampleDatabase> database;
};

TEST_F (TagIdMapCacheTest, newIdsCountUpInsideATransactionAndHitsRunNoSql)
{
    // A default-constructed juce::Uuid is random, not null, so these are three different tags.
    const juce::Uuid first, second, unknown;
    {
        SqlScopedTransaction transaction (sql());
        EXPECT_EQ (map().getOrCreateId (first, true), 1);
        EXPECT_EQ (map().getOrCreateId (second, true), 2);
    }

    // Counting starts after the transaction has ended, which keeps the inserts out of the total.
    // The unknown tag is asked for after the count is read.
    svtest::SqlStatementCounter statements (*sql().getConnection());
    EXPECT_EQ (map().getOrCreateId (first, true), 1);
    EXPECT_EQ (map().getOrCreateId (second, false), 2);
    EXPECT_EQ (map().getUuidForId (2), second);
    EXPECT_EQ (statements.getCount(), 0);

    EXPECT_EQ (map().getOrCreateId (unknown, false), -1); // a look-up never adds an id
    EXPECT_EQ (rowCount(), "2");
    EXPECT_TRUE (world.logLinesWith ("TagIdMapCache").isEmpty());
}

TEST_F (TagIdMapCacheTest, theNextIdFollowsTheHighestInTheTable)
{
    // Rows written behind the cache's back, with a gap: the next id must be 7 + 1 = 8, not 4 from
    // the row count or 3 from the gap.
    for (int id : {1, 2, 7})
    {
        SqlScopedStatement insert (sql(), "INSERT INTO TagIdMap (tagid, taguuid) VALUES (?, ?)");
        insert->bind (1, id);
        insert->bind (2, juce::Uuid());
        ASSERT_TRUE (insert->step());
    }

    SqlScopedTransaction transaction (sql());
    EXPECT_EQ (map().getOrCreateId (juce::Uuid(), true), 8);
}

TEST_F (TagIdMapCacheTest, creationOutsideATransactionWritesNothingUntilInsideOne)
{
    const juce::Uuid tag;
    EXPECT_EQ (map().getOrCreateId (tag, true), -1);
    EXPECT_EQ (rowCount(), "0");

    const auto warnings = world.logLinesWith ("Attempting to create entry in TagIdMap outside transaction");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING"));

    // The refused attempt used up no id: the same tag now gets 1.
    SqlScopedTransaction transaction (sql());
    EXPECT_EQ (map().getOrCreateId (tag, true), 1);
}

// Another thread's open transaction must neither count as this thread's nor make this thread
// wait for the write lock while it holds the cache.
TEST_F (TagIdMapCacheTest, creationChecksTheCallingThreadsOwnTransaction)
{
    const juce::Uuid tag, known;
    {
        SqlScopedTransaction transaction (sql());
        ASSERT_EQ (map().getOrCreateId (known, true), 1);
    }

    std::promise<void> writerHoldsTheLock, mainThreadDone;
    // Neither result may be 0, so a value the writer failed to set shows up in the checks.
    juce::int64 idFromWriter = 0, hitFromWriter = 0;
    std::thread writer (
        [&]
        {
            SqlScopedConnectionManager connection (sql(), true);
            {
                SqlScopedTransaction transaction (sql());
                writerHoldsTheLock.set_value();
                mainThreadDone.get_future().wait();
                hitFromWriter = map().getOrCreateId (known, false);
                idFromWriter = map().getOrCreateId (tag, true);
            }
        });

    writerHoldsTheLock.get_future().wait();
    // This must return while the writer still holds its transaction: the writer waits for the
    // promise set next, so blocking on the write lock here would deadlock both threads.
    EXPECT_EQ (map().getOrCreateId (tag, true), -1);
    mainThreadDone.set_value();
    writer.join();

    EXPECT_EQ (hitFromWriter, 1);
    EXPECT_EQ (idFromWriter, 2);
    EXPECT_EQ (rowCount(), "2");
    EXPECT_EQ (world.logLinesWith ("outside transaction").size(), 1);
    EXPECT_TRUE (world.logLinesWith ("could not insert tag id").isEmpty());
}

TEST_F (TagIdMapCacheTest, unknownIdsGiveTheNullUuidAndOnlyTheFirstIsReported)
{
    EXPECT_EQ (map().getUuidForId (41), juce::Uuid::null());
    EXPECT_EQ (map().getUuidForId (42), juce::Uuid::null());

    const auto reports = world.logLinesWith ("could not resolve tag id to taguuid.");
    ASSERT_EQ (reports.size(), 1) << "the flag is process-wide; run this test in its own process (ctest does)";
    EXPECT_TRUE (reports[0].contains ("criticality=ERROR"));
    EXPECT_TRUE (reports[0].contains ("additional_data=41"));
}

TEST_F (TagIdMapCacheTest, aClearedCacheRefillsFromTheTable)
{
    const juce::Uuid tag;
    {
        SqlScopedTransaction transaction (sql());
        ASSERT_EQ (map().getOrCreateId (tag, true), 1);
    }

    map().clearCache();
    EXPECT_EQ (map().getUuidForId (1), tag);
    // The counter starts after the look-up by id, whose refill from the table does need SQL.
    svtest::SqlStatementCounter statements (*sql().getConnection());
    EXPECT_EQ (map().getOrCreateId (tag, false), 1);
    EXPECT_EQ (statements.getCount(), 0) << "the id look-up refilled both directions";

    map().clearCache();
    TagIdMapCache fresh (sql());
    // Loading up front lets a second cache answer both directions without SQL, even for its first
    // request.
    fresh.initCache();
    svtest::SqlStatementCounter freshStatements (*sql().getConnection());
    EXPECT_EQ (fresh.getOrCreateId (tag, false), 1);
    EXPECT_EQ (fresh.getUuidForId (1), tag);
    EXPECT_EQ (freshStatements.getCount(), 0);
}
