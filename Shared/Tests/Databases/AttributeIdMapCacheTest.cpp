/*
 * Checks the cache that gives attribute names numeric ids and keeps them in step with the
 * AttributeIdMap table. Names get ids inside a transaction, and lookups work in both directions
 * from memory. The tests cover which names count as server attributes, loading from the table, and
 * what happens to new ids when their transaction is rolled back.
 */
#include "Databases/AttributeIdMapCache.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemDatabaseTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>

class AttributeIdMapCacheTest : public ::testing::Test
{
protected:
    // The database is opened from the world, so the world has to be the first member declared.
    AttributeIdMapCacheTest() : database (world.open (world.fileNamed ("collection.db"))) {}

    SqliteDB& sql() { return database->getDatabase(); }
    AttributeIdMapCache& map() { return database->getAttributeIdMap(); }

    svtest::ItemDatabaseTestWorld world;
    std::unique_ptr<LocalSampleDatabase> database;
};

TEST_F (AttributeIdMapCacheTest, serverAttributeIdsLeaveOutLocalNames)
{
    juce::int64 fingerprint = 0, productId = 0;
    {
        SqlScopedTransaction transaction (sql());
        fingerprint = map().getOrCreateId ("fingerprint", true);
        // Local names, which begin with an underscore, draw from the same run of ids. This one
        // takes 2, so the next server attribute gets 3.
        EXPECT_EQ (map().getOrCreateId ("_localFile", true), 2);
        productId = map().getOrCreateId ("product_id", true);
    }
    EXPECT_EQ (fingerprint, 1);
    EXPECT_EQ (productId, 3);
    EXPECT_EQ (map().getNameForId (2), "_localFile");

    auto ids = map().getAllIdsForServerAttributes();
    // The order of the ids is not part of what is checked, so they are sorted before the
    // comparison.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (ids, (std::vector<juce::int64>{fingerprint, productId}));

    // Names are kept exactly, case and all.
    EXPECT_EQ (map().getOrCreateId ("Fingerprint", false), -1);
}

TEST_F (AttributeIdMapCacheTest, namesAreLoadedFromTheTableAndUnknownIdsReportedEveryTime)
{
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql(), "INSERT INTO AttributeIdMap (attributeId, attributeName) VALUES (5, 'bpm'), (9, '_ucIndexingHash')"));

    // A second cache on the same database knows nothing of the new rows until initCache reads
    // them. After that, 5 is listed as a server attribute, while 9 can be found by name but is
    // left out of the list.
    AttributeIdMapCache fresh (sql());
    EXPECT_TRUE (fresh.getAllIdsForServerAttributes().empty()) << "only names in memory count";
    fresh.initCache();
    EXPECT_EQ (fresh.getAllIdsForServerAttributes(), (std::vector<juce::int64>{5}));
    EXPECT_EQ (fresh.getOrCreateId ("_ucIndexingHash", false), 9);

    EXPECT_EQ (fresh.getNameForId (77), "");
    EXPECT_EQ (fresh.getNameForId (77), "");
    EXPECT_EQ (world.logLinesWith ("could not resolve attribute Id to attribute name.").size(), 2);
}

// An id made in a transaction that is not committed goes with its row: kept, it would name
// the row the same id gives the next new name, and the two names would share one attribute.
TEST_F (AttributeIdMapCacheTest, idsOfATransactionThatIsNotCommittedAreForgotten)
{
    {
        SqlScopedTransaction kept (sql());
        ASSERT_EQ (map().getOrCreateId ("fingerprint", true), 1);
    }
    {
        SqlScopedTransaction discarded (sql());
        // The name gets id 2 in memory as well as in the table, so the rollback has to undo both.
        ASSERT_EQ (map().getOrCreateId ("mood", true), 2);
        discarded.rollback();
    }
    EXPECT_EQ (map().getOrCreateId ("mood", false), -1);
    EXPECT_EQ (map().getNameForId (2), "");
    {
        SqlScopedTransaction kept (sql());
        // The id 2 is free again and goes to the next new name, so "mood" gets 3 this time. A
        // cache that had kept the old pair would now have two names for 2.
        EXPECT_EQ (map().getOrCreateId ("bpm", true), 2);
        EXPECT_EQ (map().getOrCreateId ("mood", true), 3);
    }
    EXPECT_EQ (map().getNameForId (2), "bpm");
    EXPECT_EQ (map().getOrCreateId ("fingerprint", false), 1) << "committed ids stay";
}
