// The cluster index under its writers: the item database's server-record writes, which assign
// in the page's transaction and repack after it, from one thread and from eight at once.
#include "Vectors/VectorClusterIndex.h"

#include "ClusterIndexTestWorld.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <thread>

using namespace svtest;

namespace
{
// Sends server records through the item database's update call and checks the cluster index those
// writes leave behind. One harmony and one rhythm centroid set are installed first, made active by
// a packed seed row where a test needs that. One test writes a fixed batch from one thread and
// from eight and compares the tables as text free of row ids; the other follows single pages in
// detail, through lock hold, assignment, packing, a replaced vector and the cached choice of
// active set.
constexpr auto harmony = VectorFeature::harmony;
constexpr auto rhythm = VectorFeature::rhythm;

svsdk::Item folderRecord (const juce::Uuid& uuid)
{
    svsdk::Item record;
    record.uuid = uuid;
    record.name = "Folder";
    record.isDirectory = true;
    return record;
}

// Both vectors get the same digest. The name uses the first eight characters of the uuid, so the
// fixed uuids of writeFromThreads, which all begin with 00000000, give one shared name, and the
// uuid tells those records apart.
svsdk::Item fileRecord (const juce::Uuid& uuid, const juce::Uuid& parent, const std::vector<float>& harmonyVector,
                        const std::vector<float>& rhythmVector, const juce::String& digest = "d1")
{
    svsdk::Item record;
    record.uuid = uuid;
    record.parentUuid = parent;
    record.name = uuid.toDashedString().substring (0, 8) + ".wav";
    record.vectorsPresent = true;
    record.vectors = {serverVector (harmony, harmonyVector, digest), serverVector (rhythm, rhythmVector, digest)};
    return record;
}

bool write (LocalSampleDatabase& database, const std::vector<svsdk::Item>& records)
{
    int updated = 0;
    bool pinned = false;
    return database.updateCloudItemsFromServer (records, updated, pinned);
}

/** A harmony set and a rhythm set installed, each made active by one packed seed row. */
struct ActiveSets
{
    int harmonySet = 0;
    int rhythmSet = 0;
};

// With activate false the sets are installed but hold no rows, so neither is active and server
// writes assign nothing. The harmony size and seed (k 8, 41) are repeated in the second test,
// which needs the centroids themselves, so change them together.
ActiveSets installSets (ClusterIndexTestWorld& world, bool activate)
{
    ActiveSets sets{world.install (randomCentroidSet (harmony, 8, 41)), world.install (randomCentroidSet (rhythm, 4, 42))};
    if (! activate)
        return sets;

    std::mt19937 random (43);
    // The uuid is fixed because describeIndex prints it: a random one would make two equal runs
    // differ.
    const juce::int64 seed = world.item (900000, juce::Uuid ("00000000-0000-4000-8000-0000000005ee"));
    SqlScopedTransaction transaction (world.sql());
    for (const auto& [feature, set] : {std::pair{harmony, sets.harmonySet}, std::pair{rhythm, sets.rhythmSet}})
    {
        const auto v = randomVector (feature == harmony ? 192 : 704, random);
        world.write (seed, feature, v);
        const auto found = world.index().nearestInSet (set, feature, v);
        world.vectors().setAssignment (seed, feature, world.engine(), set, found.cluster, found.shift, true);
    }
    // One seed vector per feature leaves one dirty cluster in each set, hence two rebuilt
    // clusters.
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 2);
    // The index caches its choice of active set, so it must look again now that packed rows exist.
    world.index().invalidateCache();
    return sets;
}

// Row ids are given out during the write, so tests look them up by uuid. An unknown uuid gives -1.
juce::int64 rowOf (const ClusterIndexTestWorld& world, const juce::Uuid& uuid)
{
    SqlScopedStatement select (world.sql(), "SELECT rowid FROM CLOUDITEMS WHERE itemuuid=?");
    select->bind (1, uuid);
    return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : -1;
}

/** Everything the index holds, with row ids named by item uuid, so that runs compare. */
juce::String describeIndex (const ClusterIndexTestWorld& world)
{
    juce::StringArray lines;
    const auto query = [&] (const juce::String& sql)
    {
        SqlScopedStatement select (world.sql(), sql);
        while (select->step() && ! select->isDone())
        {
            juce::StringArray fields;
            // Five columns are read whatever the query, so the query on Vectors pads its four with
            // an empty string.
            for (int column = 0; column < 5; ++column)
                fields.add (select->getColumnString (column));
            lines.add (fields.joinIntoString (" "));
        }
    };
    // Ordered by uuid, because threads insert in varying order and the same item can have
    // different row ids in two runs.
    query ("SELECT hex(c.itemuuid), a.feature, a.centroidSet, a.cluster, a.shift FROM VectorAssignments a JOIN "
           "CLOUDITEMS c ON c.rowid = a.itemrowid ORDER BY 1, 2, 3");
    query ("SELECT feature, centroidSet, cluster, count, dirty FROM VectorClusters ORDER BY 1, 2, 3");
    query ("SELECT hex(c.itemuuid), v.feature, v.status, length(v.data), '' FROM Vectors v JOIN CLOUDITEMS c ON "
           "c.rowid = v.itemrowid ORDER BY 1, 2");
    // The packed members of each cluster, by uuid.
    SqlScopedStatement clusters (world.sql(), "SELECT feature, centroidSet, cluster, rowids FROM VectorClusters ORDER BY 1, 2, 3");
    while (clusters->step() && ! clusters->isDone())
    {
        juce::StringArray members;
        for (const auto rowId : VectorsTable::decodeRowids (clusters->getColumnBytes (3)))
        {
            SqlScopedStatement uuid (world.sql(), "SELECT hex(itemuuid) FROM CLOUDITEMS WHERE rowid=?");
            uuid->bind (1, rowId);
            // A packed row id without an item is spelled out, so that a stale member shows as a
            // difference.
            members.add (uuid->step() && ! uuid->isDone() ? uuid->getColumnString (0) : "missing " + juce::String (rowId));
        }
        // Packed order may depend on row ids, which vary with thread timing, so the names are
        // sorted before the comparison.
        members.sort (false);
        lines.add (clusters->getColumnString (0) + "/" + clusters->getColumnString (1) + "/" +
                   clusters->getColumnString (2) + ": " + members.joinIntoString (","));
    }
    return lines.joinIntoString ("\n");
}

/** 96 records written by the given number of threads, three records per page; the index as
    it then stands. */
juce::String writeFromThreads (int threads, bool activeSet)
{
    ClusterIndexTestWorld world;
    installSets (world, activeSet);
    auto& database = *world.store.library;

    const juce::Uuid folder ("00000000-0000-4000-8000-00000000f01d");
    EXPECT_TRUE (write (database, {folderRecord (folder)}));
    // The records are made before the threads start and from a fixed seed, so the input is the
    // same whatever the thread count.
    std::mt19937 random (44);
    std::vector<svsdk::Item> records;
    for (int i = 0; i < 96; ++i)
    {
        const juce::Uuid uuid ("00000000-0000-4000-8000-" + juce::String::toHexString (i).paddedLeft ('0', 12));
        records.push_back (fileRecord (uuid, folder, randomVector (192, random), randomVector (704, random)));
    }

    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        writers.emplace_back (
            [&, t]
            {
                // Pages are dealt out in turn without overlap. With eight threads, thread 1 writes
                // the pages starting at records 3, 27, 51 and 75; with one thread the step is 3
                // and it writes all 32 in order.
                for (size_t first = (size_t) t * 3; first < records.size(); first += (size_t) threads * 3)
                    if (! write (database, {records.begin() + (std::ptrdiff_t) first,
                                            records.begin() + (std::ptrdiff_t) std::min (records.size(), first + 3)}))
                        ++failures;
                // The connection is retired under the calling thread's own id, so this has to run
                // inside the writer and not after the join.
                database.getDatabase().retireConnection (juce::Thread::getCurrentThreadId());
            });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ (failures.load(), 0);
    const juce::int64 indexed = activeSet ? 2 * 97 : 0; // the records and the seed, both features
    // With active sets both numbers must be 194, which is 97 rows times two features. A row packed
    // twice, or lost between two threads' repacks, would make the sum of counts differ from the
    // assignments.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments"), indexed);
    EXPECT_EQ (world.count ("SELECT ifnull(sum(count), 0) FROM VectorClusters"), indexed);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty = 1"), 0);
    // Vectors are stored whether or not they can be assigned: 192 without active sets, 194 with
    // the two seed vectors.
    EXPECT_EQ (world.count ("SELECT count(*) FROM Vectors WHERE status = 1"), 2 * 96 + (activeSet ? 2 : 0));
    return describeIndex (world);
}
} // namespace

TEST (VectorClusterIndexWritersTest, eightThreadsWritingIntoOneDatabaseGiveTheResultsOfOne)
{
    for (const bool activeSet : {false, true})
    {
        const auto alone = writeFromThreads (1, activeSet);
        for (int run = 0; run < 3; ++run)
            EXPECT_EQ (writeFromThreads (8, activeSet), alone) << (activeSet ? "with" : "without") << " an active set, run " << run;
    }
}

//==============================================================================
TEST (VectorClusterIndexWritersTest, serverRecordsAreAssignedInTheirPageAndRepackedAfterItAndAReplacedVectorMoves)
{
    ClusterIndexTestWorld world;
    const auto sets = installSets (world, true);
    auto& database = *world.store.library;
    const int engine = world.engine();
    // Built again with the size and seed of installSets, because the raw centroids are needed
    // below to make a vector whose nearest cluster is known.
    const auto harmonySet = randomCentroidSet (harmony, 8, 41);
    const juce::Uuid folder;
    ASSERT_TRUE (write (database, {folderRecord (folder)}));

    std::mt19937 random (45);
    std::vector<svsdk::Item> records;
    for (int i = 0; i < 5; ++i)
        records.push_back (fileRecord ({}, folder, randomVector (192, random), randomVector (704, random)));

    std::vector<SqlLockTimings::Hold> holds;
    auto& timings = world.sql().getConnection()->getLockTimings();
    // The callback refers to a local vector and is taken off straight after the write, so later
    // holds are not recorded.
    timings.setHoldCallback ([&holds] (const SqlLockTimings::Hold& hold) { holds.push_back (hold); });
    ASSERT_TRUE (write (database, records));
    timings.setHoldCallback ({});

    ASSERT_EQ (holds.size(), 1u) << "one page, one transaction";
    EXPECT_EQ (holds[0].purpose, "library-sync-page");
    // Five records with two vectors each give ten assignments. The repack is counted in the same
    // hold, with at least two calls, because the five rows reach at least one cluster in each of
    // the two sets.
    EXPECT_EQ (holds[0].work.at ("vector.assignWrite").items, 10);
    EXPECT_GE (holds[0].work.at ("vector.repackWrite").calls, 2);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty = 1"), 0);
    EXPECT_EQ (world.count ("SELECT sum(count) FROM VectorClusters"), 2 * 6) << "the five records and the seed";
    for (const auto& record : records)
    {
        const auto rowId = rowOf (world, record.uuid);
        for (const auto& [feature, set] : {std::pair{harmony, sets.harmonySet}, std::pair{rhythm, sets.rhythmSet}})
        {
            // The nearest cluster is worked out again from the stored vector. Assignment and
            // packed blob are then checked separately, since a row can be assigned to a cluster
            // whose blob does not hold it yet.
            const auto stored = world.vectors().readOkVector (rowId, engine, feature);
            ASSERT_TRUE (stored.has_value());
            const auto found = world.index().nearestInSet (set, feature, *stored);
            EXPECT_EQ (world.vectors().clusterShifts (engine, feature, set, found.cluster).count (rowId), 1u);
            const auto packed = world.vectors().clusterRowids (engine, feature, set).at (found.cluster);
            EXPECT_NE (std::find (packed.begin(), packed.end(), rowId), packed.end());
        }
    }

    // A new harmony vector of record 0, equal to centroid c transposed: it moves to c.
    const auto rowId = rowOf (world, records[0].uuid);
    const auto before = world.index().nearestInSet (sets.harmonySet, harmony, *world.vectors().readOkVector (rowId, engine, harmony));
    // The next cluster, wrapping from 7 to 0, so it differs from the present one.
    const int target = (before.cluster + 1) % 8;
    // A centroid rotated by -2 matches itself again after a shift of 2, the shift expected below.
    const auto moved = HarmonyVectorMaths::rotate (std::vector<float> (harmonySet.centroids.begin() + target * 192,
                                                                       harmonySet.centroids.begin() + target * 192 + 192),
                                                   -2);
    auto replaced = records[0];
    replaced.vectors = {serverVector (harmony, moved, "d2")};
    ASSERT_TRUE (write (database, {replaced}));
    EXPECT_EQ (world.vectors().clusterShifts (engine, harmony, sets.harmonySet, target).at (rowId), 2);
    const auto packed = world.vectors().clusterRowids (engine, harmony, sets.harmonySet);
    const auto holds_ = [&] (int cluster)
    {
        // A cluster without a packed row counts as not holding the item, as may happen if the old
        // cluster became empty.
        const auto found = packed.find (cluster);
        return found != packed.end() && std::find (found->second.begin(), found->second.end(), rowId) != found->second.end();
    };
    EXPECT_TRUE (holds_ (target));
    EXPECT_FALSE (holds_ (before.cluster)) << "the cluster it left was repacked without it";
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty = 1"), 0);

    // A larger set now packed with more rows is used only once the cache is invalidated.
    const int larger = world.install (randomCentroidSet (harmony, 16, 46));
    {
        SqlScopedTransaction transaction (world.sql());
        const auto* set = world.index().loadSet (larger);
        ASSERT_NE (set, nullptr);
        for (const auto& placed : world.index().placeUnassignedRows (*set, 100, 0))
        {
            EXPECT_TRUE (world.index().assignIfUnchanged (*set, placed));
            world.vectors().setAssignment (placed.rowid, harmony, engine, larger, placed.cluster, placed.shift, true);
        }
        // One more row under the larger set than under the active one.
        const auto extra = world.item (800000);
        // This row is assigned under the larger set alone, which gives it seven harmony rows
        // against six in the old one. They bear on the choice of active set once
        // rebuildDirtyClusters has packed them.
        world.write (extra, harmony, randomVector (192, random));
        const auto found = world.index().nearestInSet (larger, harmony, *world.vectors().readOkVector (extra, engine, harmony));
        world.vectors().setAssignment (extra, harmony, engine, larger, found.cluster, found.shift, true);
        world.index().rebuildDirtyClusters();
    }
    // This asks the tables, which already favour the larger set, while the index still holds its
    // cached choice.
    ASSERT_EQ (world.vectors().activeCentroidSet (engine, harmony), larger);

    const auto newRecord = [&] { return fileRecord ({}, folder, randomVector (192, random), randomVector (704, random)); };
    const auto cachedChoice = newRecord();
    ASSERT_TRUE (write (database, {cachedChoice}));
    EXPECT_TRUE (world.vectors().hasAssignments (engine, harmony, sets.harmonySet));
    EXPECT_EQ (world.count ("SELECT centroidSet FROM VectorAssignments WHERE feature = 1 AND itemrowid = " +
                            juce::String (rowOf (world, cachedChoice.uuid))),
               sets.harmonySet)
        << "the cached active set";
    world.index().invalidateCache();
    const auto freshChoice = newRecord();
    ASSERT_TRUE (write (database, {freshChoice}));
    EXPECT_EQ (world.count ("SELECT centroidSet FROM VectorAssignments WHERE feature = 1 AND itemrowid = " +
                            juce::String (rowOf (world, freshChoice.uuid))),
               larger);
}
