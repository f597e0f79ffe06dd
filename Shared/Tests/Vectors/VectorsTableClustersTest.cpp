/*
 * Checks how the vector store keeps centroid sets, assigns rows to their clusters and keeps the
 * packed cluster rows in SQLite. Sets go in through installCentroidSet, while cluster rows are
 * mostly written by hand with SQL so that a test controls count, dirty mark and blobs exactly.
 * Results are read back through the store's own queries and, where the stored form matters,
 * through direct SQL. Many tests use set ids such as 7 or 8 that were never installed, since
 * assignments and cluster rows need no set row. The last test records what the connection's lock
 * timings report for the same operations.
 */
#include "Vectors/VectorsTable.h"

#include "CentroidSetTestSupport.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "VectorStoreTestWorld.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// GoogleTest builds a new fixture for each test, and the exact table counts below rely on starting
// from a world of their own.
class VectorsTableClustersTest : public ::testing::Test
{
protected:
    VectorStoreTestWorld world;

    juce::int64 rows (const juce::String& table) const { return world.count ("SELECT count(*) FROM " + table); }

    /** A VectorClusters row with the given count and blobs only when count > 0. */
    void packedRow (VectorFeature feature, int engine, int set, int cluster, int count, int dirty = 0) const
    {
        // The rowids blob holds 8 zero bytes per row, so count 500 gives 4000 bytes that decode to
        // 500 ids of 0, and data is a single byte. That suits tests of counts and presence, not of
        // contents. REPLACE lets a test turn a dirty-only row into a packed one.
        world.exec ("INSERT OR REPLACE INTO VectorClusters (feature, engine, centroidSet, cluster, count, rowids, data, "
                    "dirty) VALUES (" +
                    juce::StringArray{juce::String ((int) feature), juce::String (engine), juce::String (set),
                                      juce::String (cluster), juce::String (count),
                                      count > 0 ? "zeroblob(" + juce::String (8 * count) + ")" : "NULL",
                                      count > 0 ? "x'00'" : "NULL", juce::String (dirty)}
                        .joinIntoString (",") +
                    ")");
    }

    /** (count, dirty, rowids IS NULL) of a cluster row; {-1, -1, -1} when there is none. */
    std::array<juce::int64, 3> clusterRow (VectorFeature feature, int engine, int set, int cluster) const
    {
        // The third value is 0 or 1 for a stored row, so {-1, -1, -1} cannot be mistaken for one.
        SqlScopedStatement select (world.sql(), "SELECT count, dirty, rowids IS NULL FROM VectorClusters WHERE "
                                                "feature=? AND engine=? AND centroidSet=? AND cluster=?");
        select->bind (1, (int) feature);
        select->bind (2, engine);
        select->bind (3, set);
        select->bind (4, cluster);
        if (! select->step() || select->isDone())
            return {-1, -1, -1};
        return {select->getColumnInt64 (0), select->getColumnInt64 (1), select->getColumnInt64 (2)};
    }

    /** An item with an ok server vector of the feature; its row id. */
    juce::int64 itemWithVector (VectorFeature feature, float value, int engine)
    {
        // addItem gives the item a random uuid, so it has to be read back to write the vector
        // under the same one.
        const auto rowId = world.addItem ("item.wav");
        // The length has to fit the feature: 192 values for harmony, 704 for rhythm. The store
        // returns one entry for the one vector written.
        const auto written = world.store().writeServerVectors (
            rowId, world.uuidOf (rowId), engine,
            {{feature, VectorsTable::ok, "d", filled (feature == VectorFeature::harmony ? 192 : 704, value)}});
        EXPECT_EQ (written.size(), 1u);
        return rowId;
    }
};

juce::MemoryBlock littleEndian (std::initializer_list<juce::int64> values)
{
    // writeInt64 puts the low byte first on every platform, so 5 becomes 05 followed by seven zero
    // bytes.
    juce::MemoryOutputStream out;
    for (const auto v : values)
        out.writeInt64 (v);
    // The returned block is a copy of just the bytes written, without the spare capacity of the
    // stream, so its size is 8 times the number of values.
    return out.getMemoryBlock();
}
} // namespace

//==============================================================================
TEST_F (VectorsTableClustersTest, installingStoresOneSetRowAndKCentroidsOnceAndANewFileVersionIsANewSet)
{
    // A harmony centroid has 192 float32 values, hence the 768 bytes checked below.
    auto& store = world.store();
    const auto set = randomCentroidSet (VectorFeature::harmony, 3, 11);
    const auto first = store.installCentroidSet (set);
    EXPECT_GT (first.centroidSet, 0);
    EXPECT_TRUE (first.inserted);
    EXPECT_EQ (rows ("CentroidSets"), 1);
    EXPECT_EQ (rows ("VectorCentroids"), 3);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorCentroids WHERE length(data) = 768"), 3) << "4 x d bytes";

    // SQLite's total_changes() counts the rows inserted, updated or deleted on this connection
    // since it was opened. An equal value afterwards therefore rules out even a rewrite with the
    // same contents, which comparing row counts would miss.
    const auto changes = world.count ("SELECT total_changes()");
    auto different = set;
    different.centroids[0] = 99.0f; // the centroids of an installed set are not compared
    const auto second = store.installCentroidSet (different);
    EXPECT_EQ (second.centroidSet, first.centroidSet);
    EXPECT_FALSE (second.inserted);
    EXPECT_EQ (world.count ("SELECT total_changes()"), changes) << "the second install writes nothing";

    // The centroids are the same as in the first set, so the file version alone makes this a new
    // set with its own id.
    auto newer = set;
    newer.fileVersion = 2;
    const auto third = store.installCentroidSet (newer);
    EXPECT_TRUE (third.inserted);
    EXPECT_NE (third.centroidSet, first.centroidSet);

    const auto loaded = store.loadCentroidSet (first.centroidSet);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->engine, world.zezevaru());
    EXPECT_EQ (loaded->feature, VectorFeature::harmony);
    EXPECT_EQ (loaded->k, 3);
    EXPECT_EQ (loaded->dimension, 192);
    // Comparing with set and not with different also shows that the 99 from the second install
    // never reached the stored centroids.
    EXPECT_TRUE (sameBits (loaded->centroids, set.centroids)) << "in cluster order";

    const auto rhythm = randomCentroidSet (VectorFeature::rhythm, 2, 12);
    const auto installedRhythm = store.installCentroidSet (rhythm);
    EXPECT_TRUE (installedRhythm.inserted);
    // 704 values of 4 bytes make 2816. The rhythm vectors of items are stored as float16, which
    // would give 1408 here.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorCentroids WHERE centroidSet = " +
                            juce::String (installedRhythm.centroidSet) + " AND length(data) = 2816"),
               2)
        << "centroids are float32 for rhythm too";
    const auto loadedRhythm = store.loadCentroidSet (installedRhythm.centroidSet);
    ASSERT_TRUE (loadedRhythm.has_value());
    EXPECT_TRUE (sameBits (loadedRhythm->centroids, rhythm.centroids));
}

TEST_F (VectorsTableClustersTest, aSetWhoseCentroidsAreNotKTimesDValuesIsRefusedWithOneWarningAndNothingWritten)
{
    auto& store = world.store();
    struct Case
    {
        const char* name;
        std::function<void (CentroidSet&)> change;
    };
    // The unchanged set has 3 x 192 = 576 values, so the first two cases leave 575 and 577. The
    // last three keep all 576 values and change k or the dimension, so they break the k times d
    // rule as well as the allowed range.
    const std::vector<Case> cases{
        {"one value short", [] (CentroidSet& s) { s.centroids.pop_back(); }},
        {"one value too many", [] (CentroidSet& s) { s.centroids.push_back (0.0f); }},
        {"no values", [] (CentroidSet& s) { s.centroids.clear(); }},
        {"k 0", [] (CentroidSet& s) { s.k = 0; }},
        {"k above the limit", [] (CentroidSet& s) { s.k = CentroidSetFile::maxK + 1; }},
        {"dimension 0", [] (CentroidSet& s) { s.engine.harmonyDimension = 0; }},
    };
    int warnings = 0;
    for (const auto& c : cases)
    {
        // The set names an engine of its own, so registering it before the refusal would show up
        // as a row in VectorEngines.
        auto set = randomCentroidSet (VectorFeature::harmony, 3, 13, 1, {"refused", "1", 192, 704});
        c.change (set);
        const auto installed = store.installCentroidSet (set);
        EXPECT_EQ (installed.centroidSet, 0) << c.name;
        EXPECT_FALSE (installed.inserted) << c.name;
        // The log keeps the lines of earlier cases, so the expected total rises by one per case; a
        // second warning for one refusal would fail here.
        EXPECT_EQ (world.world.logLinesWith ("centroid set refused").size(), ++warnings) << c.name;
    }
    EXPECT_EQ (rows ("CentroidSets") + rows ("VectorCentroids") + rows ("VectorEngines"), 0)
        << "not even the engine is registered";
}

TEST_F (VectorsTableClustersTest, setsAreListedByKThenFileVersion)
{
    auto& store = world.store();
    const auto install = [&] (int k, int version)
    { return store.installCentroidSet (randomCentroidSet (VectorFeature::harmony, k, (unsigned) k, version)).centroidSet; };
    // Installed in a different order from the expected one, so a list in order of installation
    // would not pass.
    const int k64v2 = install (64, 2);
    const int k8 = install (8, 1);
    const int k64v1 = install (64, 1);
    // With k 4 this set would come first in the list if the feature were not part of the query.
    store.installCentroidSet (randomCentroidSet (VectorFeature::rhythm, 4, 1)); // another feature

    const auto sets = store.centroidSetsFor (world.zezevaru(), VectorFeature::harmony);
    ASSERT_EQ (sets.size(), 3u);
    const std::vector<std::array<int, 3>> expected{{k8, 8, 1}, {k64v1, 64, 1}, {k64v2, 64, 2}};
    // The inner brackets are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    for (size_t i = 0; i < sets.size(); ++i)
        EXPECT_EQ ((std::array<int, 3>{sets[i].centroidSet, sets[i].k, sets[i].fileVersion}), expected[i]) << i;
    EXPECT_TRUE (store.centroidSetsFor (world.zezevaru() + 1, VectorFeature::harmony).empty());
}

TEST_F (VectorsTableClustersTest, loadingRefusesASetWithAMissingOrWrongRow)
{
    auto& store = world.store();
    int version = 0;
    // Each call raises the file version, because installing the same version again would return
    // the set that the previous case damaged.
    const auto fresh = [&] { return store.installCentroidSet (randomCentroidSet (VectorFeature::harmony, 4, 5, ++version)).centroidSet; };
    struct Case
    {
        const char* name;
        const char* change; // %s is the set id
    };
    // 764 bytes are 191 floats, one less than the 192 of the engine. The two cases that renumber a
    // cluster keep four rows, so counting rows would not catch them. With k at 2000000000, a
    // buffer of k x 192 floats would need about 1.5 TB, so the limit has to be checked before
    // anything is sized from k.
    const std::vector<Case> cases{
        {"a missing cluster", "DELETE FROM VectorCentroids WHERE centroidSet=%s AND cluster=2"},
        {"a centroid one float short", "UPDATE VectorCentroids SET data = substr(data, 1, 764) WHERE centroidSet=%s AND cluster=1"},
        {"a centroid of no bytes", "UPDATE VectorCentroids SET data = x'' WHERE centroidSet=%s AND cluster=0"},
        {"a cluster beyond k", "UPDATE VectorCentroids SET cluster = 4 WHERE centroidSet=%s AND cluster=3"},
        {"a negative cluster", "UPDATE VectorCentroids SET cluster = -1 WHERE centroidSet=%s AND cluster=0"},
        {"k larger than the rows", "UPDATE CentroidSets SET k = 5 WHERE centroidSet=%s"},
        {"k beyond the limit", "UPDATE CentroidSets SET k = 2000000000 WHERE centroidSet=%s"},
        {"k 0", "UPDATE CentroidSets SET k = 0 WHERE centroidSet=%s"},
        {"a missing set row", "DELETE FROM CentroidSets WHERE centroidSet=%s"},
    };
    for (const auto& c : cases)
    {
        const int id = fresh();
        // Loading the intact set first shows that the refusal below comes from the change and not
        // from the set itself.
        ASSERT_TRUE (store.loadCentroidSet (id).has_value()) << c.name;
        world.exec (juce::String (c.change).replace ("%s", juce::String (id)));
        EXPECT_FALSE (store.loadCentroidSet (id).has_value()) << c.name;
    }

    // Set ids are reused once the highest set row is gone; its centroids would block the next.
    world.exec ("DELETE FROM VectorCentroids WHERE centroidSet NOT IN (SELECT centroidSet FROM CentroidSets)");

    // The engine row decides the dimension: changed or gone, the set no longer loads.
    const int id = fresh();
    world.exec ("UPDATE VectorEngines SET harmonyDimension = 5000");
    EXPECT_FALSE (store.loadCentroidSet (id).has_value()) << "a dimension beyond the limit";
    // 191 is within the limit but no longer fits the stored 768 bytes, so this refusal comes from
    // the length of the centroids.
    world.exec ("UPDATE VectorEngines SET harmonyDimension = 191");
    EXPECT_FALSE (store.loadCentroidSet (id).has_value()) << "centroids of another length";
    // Putting the dimension back makes the set load again, which shows that the refusals above
    // left its rows in place.
    world.exec ("UPDATE VectorEngines SET harmonyDimension = 192");
    EXPECT_TRUE (store.loadCentroidSet (id).has_value());
    world.exec ("DELETE FROM VectorEngines");
    EXPECT_FALSE (store.loadCentroidSet (id).has_value()) << "a missing engine row";
}

TEST_F (VectorsTableClustersTest, theActiveSetHoldsTheMostPackedRowsThenHasTheLargerKThenTheLowerId)
{
    auto& store = world.store();
    const int engine = world.zezevaru();
    const auto install = [&] (int k, int version)
    { return store.installCentroidSet (randomCentroidSet (VectorFeature::harmony, k, 1, version)).centroidSet; };
    // Installed in this order so that large has a lower id than twin, which has the same k; the
    // last tie below depends on it.
    const int small = install (8, 1), large = install (16, 1), twin = install (16, 2);
    // Asks the store anew on each call, so every check sees the cluster rows written just before
    // it.
    const auto active = [&] { return store.activeCentroidSet (engine, VectorFeature::harmony); };

    EXPECT_FALSE (active().has_value()) << "no cluster rows";
    packedRow (VectorFeature::harmony, engine, small, 0, 0, 1);
    EXPECT_EQ (active(), small) << "a row with count 0 counts";
    // Replaces the row of count 0 written above, so small now holds 400 rows in cluster 0.
    packedRow (VectorFeature::harmony, engine, small, 0, 400);
    packedRow (VectorFeature::harmony, engine, small, 1, 500);
    // This is the largest single cluster, 600 against 500, yet small still wins with 400 + 500 =
    // 900. The rows are summed over the set's clusters.
    packedRow (VectorFeature::harmony, engine, large, 3, 600);
    EXPECT_EQ (active(), small) << "900 rows against 600";
    // Brings large to 600 + 300 = 900, level with small, so k decides: 16 against 8.
    packedRow (VectorFeature::harmony, engine, large, 4, 300);
    EXPECT_EQ (active(), large) << "equal rows: the larger k";
    // Twin also reaches 900 rows with k 16, which leaves only the id to decide.
    packedRow (VectorFeature::harmony, engine, twin, 0, 900);
    EXPECT_EQ (active(), large) << "equal rows and k: the lower id";
    EXPECT_FALSE (store.activeCentroidSet (engine, VectorFeature::rhythm).has_value());
    EXPECT_FALSE (store.activeCentroidSet (engine + 1, VectorFeature::harmony).has_value());
}

//==============================================================================
TEST (VectorsTableRowidsTest, rowIdBlobsDecodeOneLittleEndianIdPerWholeEightBytes)
{
    struct Case
    {
        size_t bytes;
        size_t ids;
    };
    // The number of ids is the size divided by 8, rounded down: 20 bytes give two ids and the last
    // 4 bytes are ignored.
    for (const auto& c : {Case{0, 0}, Case{1, 0}, Case{7, 0}, Case{8, 1}, Case{9, 1}, Case{15, 1}, Case{16, 2},
                          Case{20, 2}, Case{24, 3}})
    {
        juce::MemoryBlock blob (c.bytes, true);
        EXPECT_EQ (VectorsTable::decodeRowids (blob).size(), c.ids) << c.bytes << " bytes";
    }
    // 1099511627776 is 2 to the power of 40, so reading only 32 bits would lose it, and -2 checks
    // that the sign survives.
    EXPECT_EQ (VectorsTable::decodeRowids (littleEndian ({5, 1099511627776, -2, std::numeric_limits<juce::int64>::max()})),
               (std::vector<juce::int64>{5, 1099511627776, -2, std::numeric_limits<juce::int64>::max()}));
}

TEST_F (VectorsTableClustersTest, packedClustersReadBackAndRowsCarryingOnlyTheDirtyMarkAreLeftOut)
{
    auto& store = world.store();
    const int engine = world.zezevaru();
    const auto h = VectorFeature::harmony;
    // The rowids blob is two little-endian numbers: 05 and seven zero bytes give 5, and a 01 in
    // the sixth byte of the second gives 256 to the power of 5, which is 1099511627776.
    world.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, rowids, data, dirty) VALUES "
                "(1," + juce::String (engine) + ",7,2,2,x'05000000000000000000000000010000',x'0102',0)");
    packedRow (h, engine, 7, 3, 0, 1);
    packedRow (h, engine, 8, 0, 1);
    packedRow (VectorFeature::rhythm, engine, 7, 0, 1);

    const auto clusters = store.clusterRowids (engine, h, 7);
    ASSERT_EQ (clusters.size(), 1u) << "the dirty-only row 3 and other sets and features are left out";
    EXPECT_EQ (clusters.at (2), (std::vector<juce::int64>{5, 1099511627776}));
    EXPECT_EQ (store.clusterData (engine, h, 7, 2), juce::MemoryBlock ("\x01\x02", 2));
    EXPECT_EQ (store.clusterData (engine, h, 7, 3).getSize(), 0u) << "NULL data";
    EXPECT_EQ (store.clusterData (engine, h, 7, 9).getSize(), 0u) << "no row";
    // Unlike clusterRowids, this list includes cluster 3, which has a row but NULL blobs, so
    // taking down a set by this list also reaches rows that carry only the dirty mark.
    EXPECT_EQ (store.clustersWithBlobs (engine, h, 7), (std::vector<int>{2, 3})) << "largest first, blobs or not";

    // The last three arguments are the cluster, the shift and whether to mark the cluster dirty.
    store.setAssignment (5, h, engine, 7, 2, 3, false);
    store.setAssignment (9, h, engine, 7, 2, 0, false);
    store.setAssignment (10, h, engine, 7, 4, 1, false);
    // The shifts come from the assignments and not from the packed row: 9 appears although the
    // blob lacks it, and 1099511627776 is in the blob but has no assignment.
    EXPECT_EQ (store.clusterShifts (engine, h, 7, 2), (std::map<juce::int64, int>{{5, 3}, {9, 0}}));
    EXPECT_TRUE (store.hasAssignments (engine, h, 7));
    // Set 8 has a packed cluster row but no assignment, and only assignments count here.
    EXPECT_FALSE (store.hasAssignments (engine, h, 8));
    EXPECT_FALSE (store.hasAssignments (engine, VectorFeature::rhythm, 7));
}

TEST_F (VectorsTableClustersTest, okRowsAreCountedBySourceAndUnassignedRowsArePagedByRowId)
{
    auto& store = world.store();
    const int engine = world.zezevaru();
    const auto h = VectorFeature::harmony;
    std::vector<juce::int64> server, local;
    // Each server vector is filled with its index, so the values read back later show which row
    // they came from.
    for (int i = 0; i < 3; ++i)
        server.push_back (itemWithVector (h, (float) i, engine));
    for (int i = 0; i < 2; ++i)
    {
        const auto rowId = world.addItem ("local.wav");
        store.writeLocalVectors (rowId, world.uuidOf (rowId), engine, "g", {{h, filled (192, 0.25f)}});
        local.push_back (rowId);
    }
    for (int i = 0; i < 4; ++i)
    {
        const auto rowId = world.addItem ("pending.wav");
        // Pending rows have no data and must stay out of both the counts and the pages below.
        store.writeServerVectors (rowId, world.uuidOf (rowId), engine, {{h, VectorsTable::pending, {}, {}}});
    }
    itemWithVector (VectorFeature::rhythm, 1.0f, engine);

    const auto counts = store.countOkRowsBySource (engine, h);
    EXPECT_EQ (counts.server, 3);
    EXPECT_EQ (counts.local, 2);
    EXPECT_EQ (store.countOkRows (engine, h), 5);
    EXPECT_EQ (store.countOkRows (engine, VectorFeature::rhythm), 1);

    // Row 2 of the server rows is assigned under set 7, row 0 only under set 8.
    store.setAssignment (server[2], h, engine, 7, 0, 0, false);
    // An assignment under set 8 does not cover set 7, so four of the five ok rows still need one:
    // server rows 0 and 1 and both local rows.
    store.setAssignment (server[0], h, engine, 8, 0, 0, false);
    EXPECT_EQ (store.countRowsNeedingAssignment (engine, h, 7), 4);
    const auto first = store.rowsNeedingAssignment (engine, h, 7, 0, 2);
    ASSERT_EQ (first.size(), 2u);
    EXPECT_EQ (first[0].rowId, server[0]) << "assigned only under another set";
    EXPECT_EQ (first[1].rowId, server[1]);
    EXPECT_EQ (first[1].feature, h);
    EXPECT_EQ (first[1].floats, filled (192, 1.0f)) << "decoded";
    // The row id passed in is an exclusive lower bound. Passing the last id of a page continues
    // after it, and an empty page ends the walk.
    const auto next = store.rowsNeedingAssignment (engine, h, 7, first.back().rowId, 2);
    ASSERT_EQ (next.size(), 2u);
    EXPECT_EQ (next[0].rowId, local[0]) << "the assigned row is skipped";
    EXPECT_EQ (next[1].rowId, local[1]);
    EXPECT_TRUE (store.rowsNeedingAssignment (engine, h, 7, next.back().rowId, 2).empty());

    const auto rhythm = store.rowsNeedingAssignment (engine, VectorFeature::rhythm, 7, 0, 10);
    ASSERT_EQ (rhythm.size(), 1u);
    // 1.0 is exact in float16, so the decoded values can be compared for equality.
    EXPECT_EQ (rhythm[0].floats, filled (704, 1.0f)) << "float16 decoded";
}

TEST_F (VectorsTableClustersTest, anAssignmentMarksItsClusterDirtyOnlyWhenAsked)
{
    auto& store = world.store();
    const int engine = world.zezevaru();
    const auto h = VectorFeature::harmony;
    struct Case
    {
        const char* name;
        bool packedBefore;
        bool markDirty;
        std::array<juce::int64, 3> after; // count, dirty, rowids IS NULL
    };
    // Marking a cluster that has no row creates one with count 0 and NULL rowids, the dirty-only
    // row other tests build by hand. Marking a packed cluster sets dirty and leaves its count and
    // blobs alone.
    const std::vector<Case> cases{
        {"no row, not marked", false, false, {-1, -1, -1}},
        {"no row, marked", false, true, {0, 1, 1}},
        {"packed row, not marked", true, false, {1, 0, 0}},
        {"packed row, marked", true, true, {1, 1, 0}},
    };
    int cluster = 0;
    for (const auto& c : cases)
    {
        // Each case gets its own cluster and item, 1 with 101 up to 4 with 104, so no case sees
        // the rows of another.
        ++cluster;
        if (c.packedBefore)
            packedRow (h, engine, 7, cluster, 1);
        store.setAssignment (100 + cluster, h, engine, 7, cluster, 2, c.markDirty);
        EXPECT_EQ (clusterRow (h, engine, 7, cluster), c.after) << c.name;
        EXPECT_EQ (store.clusterShifts (engine, h, 7, cluster), (std::map<juce::int64, int>{{100 + cluster, 2}}));
    }

    // A row that had another cluster under the set moves; the cluster it leaves is not marked.
    packedRow (h, engine, 7, 9, 1);
    // Item 103 belongs to the third case, whose cluster 3 is packed and clean. After the move that
    // row still says count 1 and dirty 0 although no assignment points to it, and only cluster 9
    // is marked.
    store.setAssignment (103, h, engine, 7, 9, 0, true);
    EXPECT_TRUE (store.clusterShifts (engine, h, 7, 3).empty());
    EXPECT_EQ (store.clusterShifts (engine, h, 7, 9), (std::map<juce::int64, int>{{103, 0}}));
    EXPECT_EQ (clusterRow (h, engine, 7, 3), (std::array<juce::int64, 3>{1, 0, 0}));
    EXPECT_EQ (clusterRow (h, engine, 7, 9), (std::array<juce::int64, 3>{1, 1, 0}));
    // The move replaces the old assignment under the set; it does not add a second one.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid = 103"), 1);
}

TEST_F (VectorsTableClustersTest, aSetIsTakenDownInSlicesAndItsOwnRowsStay)
{
    auto& store = world.store();
    const int engine = world.zezevaru();
    const auto h = VectorFeature::harmony;
    const int set = store.installCentroidSet (randomCentroidSet (h, 4, 1)).centroidSet;
    // One statement writes items 1 to 12000, and i % 4 spreads them over clusters 0 to 3 with 3000
    // in each.
    world.exec ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) INSERT INTO "
                "VectorAssignments (itemrowid, feature, engine, centroidSet, cluster, shift) SELECT i, 1, " +
                juce::String (engine) + ", " + juce::String (set) + ", i % 4, 0 FROM n");
    // Item 1 is also assigned under the set being removed, so its row here survives only if the
    // deletion goes by set and not by item.
    store.setAssignment (1, h, engine, set + 1, 0, 0, false); // another set
    packedRow (h, engine, set, 0, 1);
    packedRow (h, engine, set, 1, 3);

    std::vector<int> removed;
    for (int i = 0; i < 4; ++i)
        removed.push_back (store.removeAssignmentsUnderSet (engine, h, set, 5000));
    // 12000 rows in slices of at most 5000 give 5000, 5000 and 2000. The 0 that follows tells a
    // caller looping over slices that nothing is left.
    EXPECT_EQ (removed, (std::vector<int>{5000, 5000, 2000, 0}));
    EXPECT_FALSE (store.hasAssignments (engine, h, set));
    EXPECT_TRUE (store.hasAssignments (engine, h, set + 1));

    // The list of clusters is complete before the first removal, so deleting inside the loop does
    // not disturb it.
    for (const int cluster : store.clustersWithBlobs (engine, h, set))
        store.removeBlob (engine, h, set, cluster);
    EXPECT_TRUE (store.clustersWithBlobs (engine, h, set).empty());
    // Loading needs the set row, its engine row and all four centroids, so this one check covers
    // them all.
    EXPECT_TRUE (store.loadCentroidSet (set).has_value()) << "the set's own rows stay";
}

TEST (VectorsTableClustersTimingTest, findingAndDroppingAreTimedAsNamedPhasesWithTheirCounts)
{
    // Declared first so that it outlives the world opened on the file it names.
    ItemDatabaseTestWorld base;
    VectorStoreTestWorld world (base.fileNamed ("timed.db"));
    auto& store = world.store();
    auto& sql = world.sql();
    const int engine = world.zezevaru();
    const auto h = VectorFeature::harmony;
    for (int i = 0; i < 3; ++i)
    {
        const auto rowId = world.addItem ("a.wav");
        store.writeServerVectors (rowId, world.uuidOf (rowId), engine, {{h, VectorsTable::ok, "d", filled (192, 1.0f)}});
        // The assignment is under set 9, so all three rows still lack one under set 7. The dirty
        // mark also creates the cluster row that removeBlob is given below.
        store.setAssignment (rowId, h, engine, 9, 0, 0, true);
    }

    std::vector<SqlLockTimings::Hold> holds;
    auto& timings = sql.getConnection()->getLockTimings();
    // The callback keeps a reference to holds, which is destroyed before the world, so it has to
    // be cleared before the test ends.
    timings.setHoldCallback ([&holds] (const SqlLockTimings::Hold& hold) { holds.push_back (hold); });
    // One transaction around the three calls makes them a single hold of the lock, which is why
    // exactly one is expected below.
    ASSERT_TRUE (sql.beginTransaction());
    // Three rows qualify but the limit is 2, so the item count checked later is the number of rows
    // returned.
    EXPECT_EQ (store.rowsNeedingAssignment (engine, h, 7, 0, 2).size(), 2u);
    EXPECT_EQ (store.removeAssignmentsUnderSet (engine, h, 9, 10), 3);
    store.removeBlob (engine, h, 9, 0);
    // Has to come before the callback is cleared, since the hold is reported once the transaction
    // ends.
    sql.endTransaction (false);
    timings.setHoldCallback ({});

    ASSERT_EQ (holds.size(), 1u);
    const auto& work = holds[0].work;
    // Checked with ASSERT because at() throws for a missing phase.
    ASSERT_EQ (work.count ("vector.findUnassigned"), 1u);
    EXPECT_EQ (work.at ("vector.findUnassigned").calls, 1);
    EXPECT_EQ (work.at ("vector.findUnassigned").items, 2);
    ASSERT_EQ (work.count ("vector.dropSet"), 1u);
    // removeAssignmentsUnderSet and removeBlob share this phase, one call each.
    EXPECT_EQ (work.at ("vector.dropSet").calls, 2);
    EXPECT_EQ (work.at ("vector.dropSet").items, 3) << "the assignments deleted; removeBlob counts none";
}
