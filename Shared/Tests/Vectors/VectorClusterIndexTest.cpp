/*
 * Follows vectors through the cluster index and reads the result back from the database. A
 * centroid set is installed and then loaded, rows are assigned to their nearest centroid together
 * with the shift that lines them up with it, and clusters left dirty by an assignment are packed
 * into one row each. The search is held against a plain loop in double, the packed rows against
 * bytes built here. The last tests cover the short transactions that pause between writes and end
 * when their thread or job is asked to stop.
 */
#include "Vectors/VectorClusterIndex.h"

#include "ClusterIndexTestWorld.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace svtest;

namespace
{
using Nearest = VectorClusterIndex::Nearest;
constexpr auto harmony = VectorFeature::harmony;
constexpr auto rhythm = VectorFeature::rhythm;

/** The nearest-centroid rule as written down: rotation by rotation, cluster by cluster, in
    double, a strictly smaller distance wins. */
Nearest bruteForce (const CentroidSet& set, VectorFeature feature, const std::vector<float>& v)
{
    const auto d = (size_t) set.dimension();
    // A vector of another length gives the default result, not found and with distance 0, as the
    // index does.
    if (v.size() != d)
        return {};
    // The feature decides, not the length alone: a rhythm set of 192 values is still compared in
    // one rotation.
    const int rotations = feature == harmony && d == 192 ? 12 : 1;
    Nearest best;
    best.distance = std::numeric_limits<float>::infinity();
    for (int r = 0; r < rotations; ++r)
    {
        const auto q = r == 0 ? v : HarmonyVectorMaths::rotate (v, r);
        double qq = 0.0;
        for (const float x : q)
            qq += (double) x * (double) x;
        for (int j = 0; j < set.k; ++j)
        {
            double norm = 0.0, dot = 0.0;
            for (size_t i = 0; i < d; ++i)
            {
                const double c = set.centroids[(size_t) j * d + i];
                norm += c * c;
                dot += c * (double) q[i];
            }
            // The norm goes through float before it is used, because the results are compared to
            // the bit and a norm kept in double would differ in the last places. The distance is
            // narrowed before the comparison too, so two that round to the same float are a tie.
            const auto distance = (float) ((double) (float) norm + qq - 2.0 * dot);
            // A NaN distance compares as false here, so such a centroid is passed over without a
            // check of its own.
            if (distance < best.distance)
                best = {true, 0, j, r, distance};
        }
    }
    // With no winner the infinity set above must not leak out, so a fresh result with distance 0
    // is returned.
    return best.found ? best : Nearest{};
}

std::vector<float> centroidOf (const CentroidSet& set, int cluster)
{
    const auto d = (size_t) set.dimension();
    const auto first = set.centroids.begin() + (std::ptrdiff_t) ((size_t) cluster * d);
    return {first, first + (std::ptrdiff_t) d};
}

// The place is worked out from values.size(), so the values must have the dimension of the set.
// The tests call this before they install the set, so that the changed centroid is what gets
// stored.
void setCentroid (CentroidSet& set, int cluster, const std::vector<float>& values)
{
    std::copy (values.begin(), values.end(), set.centroids.begin() + (std::ptrdiff_t) ((size_t) cluster * values.size()));
}

// Reads eight bytes with the lowest first, whatever the byte order of the machine: 3, 0, 0, 0, 0,
// 0, 0, 0 gives 3. The shift is done unsigned so that a set top bit does no harm.
juce::int64 int64At (const juce::MemoryBlock& blob, size_t offset)
{
    juce::int64 value = 0;
    for (int b = 7; b >= 0; --b)
        value = (juce::int64) (((uint64_t) value << 8) | (uint8_t) blob[offset + (size_t) b]);
    return value;
}

float floatAt (const juce::MemoryBlock& blob, size_t offset)
{
    uint32_t bits = 0;
    for (int b = 3; b >= 0; --b)
        bits = (bits << 8) | (uint8_t) blob[offset + (size_t) b];
    // The bits are copied, not converted: the four bytes are the float's own pattern.
    float value;
    std::memcpy (&value, &bits, 4);
    return value;
}

// Each test gets a new world and a generator started from the same seed, so row ids, set ids and
// random vectors do not depend on which tests ran before.
class VectorClusterIndexTest : public ::testing::Test
{
protected:
    ClusterIndexTestWorld world;
    std::mt19937 random{20261217};

    /** The holds of what runs inside one transaction. */
    std::vector<SqlLockTimings::Hold> timedTransaction (const std::function<void()>& work)
    {
        std::vector<SqlLockTimings::Hold> holds;
        auto& timings = world.sql().getConnection()->getLockTimings();
        // The callback writes to the local list, so it must be taken off again before this method
        // returns.
        timings.setHoldCallback ([&holds] (const SqlLockTimings::Hold& hold) { holds.push_back (hold); });
        EXPECT_TRUE (world.sql().beginTransaction());
        work();
        // The work is kept, not rolled back: the tests read the written rows afterwards.
        world.sql().endTransaction (false);
        timings.setHoldCallback ({});
        return holds;
    }
};
} // namespace

//==============================================================================
TEST_F (VectorClusterIndexTest, theNearestCentroidIsTheOneABruteForceSearchFinds)
{
    struct Case
    {
        VectorFeature feature;
        int k;
        int queries;
    };
    unsigned seed = 0;
    // Fewer queries for larger sets, since the plain loop takes 12 * 512 * 192 = 1179648 steps for
    // one harmony query at k 512. The 7 covers a k that is no power of two.
    for (const auto& c : {Case{harmony, 8, 40}, Case{harmony, 64, 20}, Case{harmony, 512, 6}, Case{rhythm, 64, 10},
                          Case{rhythm, 7, 10}})
    {
        ++seed;
        const auto set = randomCentroidSet (c.feature, c.k, seed, (int) seed);
        const auto* loaded = world.index().loadSet (world.install (set));
        ASSERT_NE (loaded, nullptr);
        EXPECT_EQ (loaded->k, c.k);
        for (int i = 0; i < c.queries; ++i)
        {
            // Half of the queries lie near a centroid transposed, where the rotations matter.
            auto v = randomVector ((size_t) set.dimension(), random);
            if (i % 2 == 1)
            {
                const auto near = centroidOf (set, (int) (random() % (unsigned) c.k));
                // The random vector shrinks to a twentieth and becomes noise around the centroid.
                for (size_t x = 0; x < v.size(); ++x)
                    v[x] = near[x] + 0.05f * v[x];
                if (c.feature == harmony)
                    v = HarmonyVectorMaths::rotate (v, (int) (random() % 12));
            }
            const auto expected = bruteForce (set, c.feature, v);
            const auto found = VectorClusterIndex::nearestIn (*loaded, c.feature, v);
            ASSERT_TRUE (found.found);
            // bruteForce leaves the set id at 0, so the id is checked against the loaded set
            // instead.
            EXPECT_EQ (found.centroidSet, loaded->centroidSet);
            EXPECT_EQ (found.cluster, expected.cluster) << "k " << c.k << " query " << i;
            EXPECT_EQ (found.shift, expected.shift) << "k " << c.k << " query " << i;
            EXPECT_EQ (found.distance, expected.distance) << "k " << c.k << " query " << i;
        }
    }
}

TEST_F (VectorClusterIndexTest, aTransposedCentroidGivesItsClusterAndTheInverseShift)
{
    const auto set = randomCentroidSet (harmony, 8, 3);
    const auto* loaded = world.index().loadSet (world.install (set));
    ASSERT_NE (loaded, nullptr);
    for (int s = -11; s <= 11; ++s)
    {
        const auto found = VectorClusterIndex::nearestIn (*loaded, harmony, HarmonyVectorMaths::rotate (centroidOf (set, 5), s));
        ASSERT_TRUE (found.found) << s;
        EXPECT_EQ (found.cluster, 5) << s;
        // The shift turns the vector back onto the centroid and is given in 0..11: a turn by 3
        // gives 9, a turn by -4 gives 4.
        EXPECT_EQ (found.shift, HarmonyVectorMaths::reduceModuloOctave (-s)) << s;
        // Near zero, not equal to it: the distance is the norms less twice the product, and their
        // rounding does not cancel fully.
        EXPECT_NEAR (found.distance, 0.0f, 1e-4f) << s;
    }
}

TEST_F (VectorClusterIndexTest, tiesGoToTheLowerRotationThenTheLowerClusterAndNaNNeverWins)
{
    // Quarters in -1..1: every sum is exact, so equal distances are equal to the bit.
    auto v = randomVector (192, random);
    // Products of quarters are multiples of 1/16, and 192 of them add up to at most 192, which a
    // float holds exactly.
    for (auto& x : v)
        x = std::round (x * 4.0f) / 4.0f;
    auto set = randomCentroidSet (harmony, 8, 4);
    setCentroid (set, 0, HarmonyVectorMaths::rotate (v, 5)); // met in rotation 5
    setCentroid (set, 6, HarmonyVectorMaths::rotate (v, 1)); // met in rotation 1: wins
    setCentroid (set, 4, HarmonyVectorMaths::rotate (v, 1)); // the same, lower cluster: wins
    const auto* loaded = world.index().loadSet (world.install (set));
    ASSERT_NE (loaded, nullptr);
    auto found = VectorClusterIndex::nearestIn (*loaded, harmony, v);
    EXPECT_EQ (found.cluster, 4);
    EXPECT_EQ (found.shift, 1);

    // A vector that every rotation leaves as it is: rotation 0.
    std::vector<float> even (192);
    // i % 16 gives each of the 12 blocks the same values, so the 12 rotations tie at the same
    // distance.
    for (size_t i = 0; i < even.size(); ++i)
        even[i] = (float) (i % 16) * 0.1f;
    auto evenSet = randomCentroidSet (harmony, 4, 5, 2);
    setCentroid (evenSet, 3, even);
    const auto* loadedEven = world.index().loadSet (world.install (evenSet));
    found = VectorClusterIndex::nearestIn (*loadedEven, harmony, even);
    EXPECT_EQ (found.cluster, 3);
    EXPECT_EQ (found.shift, 0);

    // A centroid holding a NaN is never nearest; a vector of NaNs has no nearest centroid.
    auto nanSet = randomCentroidSet (harmony, 2, 6, 3);
    // But for the NaN this centroid equals the query and would win with distance 0, so cluster 1
    // can only win because the NaN is passed over.
    auto poisoned = v;
    poisoned[7] = std::numeric_limits<float>::quiet_NaN();
    setCentroid (nanSet, 0, poisoned);
    const auto* loadedNan = world.index().loadSet (world.install (nanSet));
    found = VectorClusterIndex::nearestIn (*loadedNan, harmony, v);
    ASSERT_TRUE (found.found);
    EXPECT_EQ (found.cluster, 1);
    // No distance compares as smaller, so nothing is found; bestShift in HarmonyVectorMaths
    // differs here and reports found with an infinite distance.
    found = VectorClusterIndex::nearestIn (*loadedNan, harmony, filled (192, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (found.found);

    // Too short, too long, empty, and the rhythm length: each gives the default result, whose
    // distance is 0 and so means nothing without found.
    for (const size_t length : {0u, 191u, 193u, 704u})
    {
        found = VectorClusterIndex::nearestIn (*loaded, harmony, filled (length, 0.5f));
        EXPECT_FALSE (found.found) << length;
        EXPECT_EQ (found.distance, 0.0f) << length;
    }
}

TEST_F (VectorClusterIndexTest, rhythmIsComparedInRotationZeroOnly)
{
    // An engine whose rhythm vectors have the harmony length, so that rotating them would be possible.
    const VectorsTable::Engine square{"square", "1", 192, 192};
    const auto v = randomVector (192, random);
    auto set = randomCentroidSet (rhythm, 2, 7, 1, square);
    setCentroid (set, 0, HarmonyVectorMaths::rotate (v, 3));
    auto shifted = v;
    for (auto& x : shifted)
        x += 0.5f;
    // Adding 0.5 to each value puts this centroid 192 * 0.25 = 48 away without any turn. Centroid
    // 0 is at distance 0, but only in rotation 3.
    setCentroid (set, 1, shifted);
    const auto* loaded = world.index().loadSet (world.install (set));
    ASSERT_NE (loaded, nullptr);

    const auto asRhythm = VectorClusterIndex::nearestIn (*loaded, rhythm, v);
    EXPECT_EQ (asRhythm.cluster, 1);
    EXPECT_EQ (asRhythm.shift, 0);
    // nearestIn goes by the feature it is passed, even on a rhythm set; nearestInSet below
    // compares that feature with the set's own and finds nothing when they differ.
    const auto asHarmony = VectorClusterIndex::nearestIn (*loaded, harmony, v);
    EXPECT_EQ (asHarmony.cluster, 0) << "the same vector read as harmony is rotated";
    EXPECT_EQ (asHarmony.shift, 3);

    EXPECT_FALSE (world.index().nearestInSet (loaded->centroidSet, harmony, v).found) << "the set is rhythm";
    EXPECT_TRUE (world.index().nearestInSet (loaded->centroidSet, rhythm, v).found);
    EXPECT_FALSE (world.index().nearest (world.engine(), rhythm, v).found) << "no set is active";
}

//==============================================================================
TEST_F (VectorClusterIndexTest, aPackedHarmonyClusterHoldsAscendingRowIdsAndEachRowsScaleAndCodesInItsShift)
{
    const auto set = randomCentroidSet (harmony, 4, 8);
    const int id = world.install (set);
    const int engine = world.engine();
    struct Row
    {
        juce::int64 rowId;
        int shift;
        std::vector<float> floats;
    };
    // Listed out of row id order, with shifts at both ends of 0..11 and between, so that neither
    // the sorting nor the turning can pass by chance.
    std::vector<Row> rows{{7, 5, {}}, {3, 0, {}}, {12, 11, {}}};
    for (auto& row : rows)
    {
        row.floats = randomVector (192, random);
        world.write (world.item (row.rowId), harmony, row.floats);
        // The cluster and shift are set by hand and need not be the nearest: packing has to follow
        // what the assignment says.
        world.vectors().setAssignment (row.rowId, harmony, engine, id, 2, row.shift, true);
    }
    // 191 stored floats do not fit the set: left out, visible only as a count below the assignments.
    world.item (20);
    world.writeRaw (20, harmony, juce::MemoryBlock (191 * 4, true));
    world.vectors().setAssignment (20, harmony, engine, id, 2, 0, true);

    bool rebuilt = false;
    const auto holds = timedTransaction ([&] { rebuilt = world.index().rebuildCluster (harmony, engine, id, 2); });
    EXPECT_TRUE (rebuilt);

    const auto packed = world.packed (harmony, id, 2);
    // Four rows are assigned and three are packed; the difference is the only trace of the row
    // that does not fit.
    EXPECT_EQ (packed.count, 3);
    EXPECT_EQ (packed.dirty, 0);
    ASSERT_EQ (packed.rowids.getSize(), 24u);
    // 196 bytes a row: a float scale of 4 and then 192 codes of one byte.
    ASSERT_EQ (packed.data.getSize(), 3u * 196u);
    // The rows in the order 3, 7, 12 that the packed cluster must have.
    const std::vector<const Row*> ascending{&rows[1], &rows[0], &rows[2]};
    for (size_t i = 0; i < ascending.size(); ++i)
    {
        const auto& row = *ascending[i];
        EXPECT_EQ (int64At (packed.rowids, i * 8), row.rowId);
        // Turned first and encoded afterwards, as the packed codes are expected to be; the scale
        // comes from the same call.
        const auto codes = VectorCodec::encodeInt8 (row.shift == 0 ? row.floats : HarmonyVectorMaths::rotate (row.floats, row.shift));
        EXPECT_EQ (floatAt (packed.data, i * 196), codes.scale) << row.rowId;
        EXPECT_EQ (std::memcmp (packed.data.begin() + i * 196 + 4, codes.values.data(), 192), 0) << row.rowId;
    }

    ASSERT_EQ (holds.size(), 1u);
    const auto& work = holds[0].work;
    ASSERT_EQ (work.count ("vector.repackRead"), 1u);
    EXPECT_EQ (work.at ("vector.repackRead").items, 4) << "skipped rows are read too";
    // 192 floats are 768 bytes and the misfit has 191 * 4 = 764, so 3068 bytes are read.
    EXPECT_EQ (work.at ("vector.repackRead").bytes, 3 * 768 + 764);
    ASSERT_EQ (work.count ("vector.repackWrite"), 1u);
    EXPECT_EQ (work.at ("vector.repackWrite").items, 1);
    // Three row ids of 8 bytes and three rows of 196 make 612.
    EXPECT_EQ (work.at ("vector.repackWrite").bytes, 24 + 3 * 196);

    // A vector equal to a transposed centroid packs as that centroid.
    world.write (world.item (30), harmony, HarmonyVectorMaths::rotate (centroidOf (set, 1), -3));
    const auto found = world.index().nearestInSet (id, harmony, HarmonyVectorMaths::rotate (centroidOf (set, 1), -3));
    ASSERT_EQ (found.cluster, 1);
    ASSERT_EQ (found.shift, 3);
    world.vectors().setAssignment (30, harmony, engine, id, found.cluster, found.shift, true);
    ASSERT_TRUE (world.index().rebuildCluster (harmony, engine, id, 1));
    const auto codes = VectorCodec::encodeInt8 (centroidOf (set, 1));
    // The first 4 bytes are the scale; the codes start after it.
    EXPECT_EQ (std::memcmp (world.packed (harmony, id, 1).data.begin() + 4, codes.values.data(), 192), 0);
}

TEST_F (VectorClusterIndexTest, aPackedRhythmClusterHoldsTheStoredBytesAndAnEmptiedClusterLosesItsRow)
{
    const int id = world.install (randomCentroidSet (rhythm, 4, 9));
    const int engine = world.engine();
    juce::MemoryBlock expected;
    // Written with 4 before 2, while the expected bytes below are gathered as 2 and then 4, so
    // packing in order of insertion would fail.
    for (const juce::int64 rowId : {4, 2})
    {
        world.write (world.item (rowId), rhythm, randomVector (704, random));
        world.vectors().setAssignment (rowId, rhythm, engine, id, 0, 0, true);
    }
    for (const juce::int64 rowId : {2, 4})
        expected.append (world.vectors().readOkData (rowId, engine, rhythm)->getData(), 1408);
    world.item (9);
    // 1406 bytes hold 703 values, one too few for the set.
    world.writeRaw (9, rhythm, juce::MemoryBlock (1406, true));
    world.vectors().setAssignment (9, rhythm, engine, id, 0, 0, true);

    ASSERT_TRUE (world.index().rebuildCluster (rhythm, engine, id, 0));
    const auto packed = world.packed (rhythm, id, 0);
    EXPECT_EQ (packed.count, 2);
    EXPECT_EQ (packed.data, expected) << "the stored float16 bytes, unchanged";
    EXPECT_EQ (VectorsTable::decodeRowids (packed.rowids), (std::vector<juce::int64>{2, 4}));

    // Only a row that does not fit is left: the cluster row goes.
    world.store.exec ("DELETE FROM VectorAssignments WHERE itemrowid IN (2, 4)");
    // The rebuild succeeds although nothing is packed: row 9 is still assigned to the cluster but
    // does not fit, and a count of -1 stands for a missing cluster row.
    ASSERT_TRUE (world.index().rebuildCluster (rhythm, engine, id, 0));
    EXPECT_EQ (world.packed (rhythm, id, 0).count, -1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters"), 0);
}

TEST_F (VectorClusterIndexTest, dirtyClustersOfEverySetAndFeatureAreRepackedAndAnUnloadableSetIsReportedOnce)
{
    const int engine = world.engine();
    const int small = world.install (randomCentroidSet (harmony, 4, 10));
    const int large = world.install (randomCentroidSet (harmony, 8, 11));
    const int beats = world.install (randomCentroidSet (rhythm, 4, 12));
    juce::int64 rowId = 100;
    // Rows 101 to 106. i % 2 fills two clusters of the small set, i % 3 three of the large one,
    // and the rhythm rows share cluster 3, so six clusters become dirty.
    for (int i = 0; i < 6; ++i)
    {
        world.write (world.item (++rowId), harmony, randomVector (192, random));
        world.write (rowId, rhythm, randomVector (704, random));
        world.vectors().setAssignment (rowId, harmony, engine, small, i % 2, 0, true);
        world.vectors().setAssignment (rowId, harmony, engine, large, i % 3, 0, true);
        world.vectors().setAssignment (rowId, rhythm, engine, beats, 3, 0, true);
    }
    // total_changes() counts the rows this connection has changed since it was opened, so even a
    // write that alters no value would show.
    const auto changes = [&] { return world.count ("SELECT total_changes()"); };

    EXPECT_EQ (world.index().rebuildDirtyClusters(), 2 + 3 + 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty = 1"), 0);
    // Cluster 2 of the large set gets i = 2 and i = 5, which are the rows 103 and 106.
    EXPECT_EQ (world.vectors().clusterRowids (engine, harmony, large).at (2), (std::vector<juce::int64>{103, 106}));
    EXPECT_EQ (world.packed (rhythm, beats, 3).count, 6);
    const auto before = changes();
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 0);
    EXPECT_EQ (changes(), before) << "nothing dirty, nothing written";

    // A set with a missing centroid row cannot be loaded: its clusters stay dirty.
    const int broken = world.install (randomCentroidSet (harmony, 4, 13, 2));
    // Done before the set is first loaded, so that the load itself meets three centroids where
    // four are due.
    world.store.exec ("DELETE FROM VectorCentroids WHERE centroidSet = " + juce::String (broken) + " AND cluster = 1");
    world.vectors().setAssignment (101, harmony, engine, broken, 0, 0, true);
    world.vectors().setAssignment (102, harmony, engine, broken, 2, 0, true);
    const auto warnings = [&] { return world.logLinesWith ("VectorClusterIndex: centroid set could not be loaded").size(); };
    // The first call tries to load the set, warns and caches the failure; the second meets the
    // cached entry and stays quiet.
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 0);
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 0);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters WHERE dirty = 1"), 2);
    EXPECT_EQ (warnings(), 1) << "once while the empty entry is cached";
    EXPECT_TRUE (world.logLinesWith ("could not be loaded")[0].contains ("additional_data=" + juce::String (broken)));
    EXPECT_FALSE (world.index().rebuildCluster (harmony, engine, broken, 0));
    // Dropping the cache makes the next rebuild try the load again, hence the second warning.
    world.index().invalidateCache();
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 0);
    EXPECT_EQ (warnings(), 2);
}

TEST_F (VectorClusterIndexTest, freshRowsAreAssignedToTheCachedActiveSetOnly)
{
    const int engine = world.engine();
    const auto set = randomCentroidSet (harmony, 4, 14);
    const int id = world.install (set);
    // Centroid 2 turned by 4, so the shift that turns it back is 12 - 4 = 8.
    const auto v = HarmonyVectorMaths::rotate (centroidOf (set, 2), 4);
    world.item (201);
    world.write (201, harmony, v);
    // This call also caches that the engine has no active set, which the steps below depend on.
    EXPECT_EQ (world.index().assign (engine, {{201, harmony, v}}), 0) << "no active set";
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments"), 0);

    // Packed clusters make the set active, but the cached answer of no set stays until invalidated.
    world.vectors().setAssignment (201, harmony, engine, id, 2, 8, true);
    EXPECT_EQ (world.index().rebuildDirtyClusters(), 1);
    world.item (202);
    world.write (202, harmony, v);
    EXPECT_EQ (world.index().assign (engine, {{202, harmony, v}}), 0) << "the cached answer";
    // Only now is the active set looked up again; until then a set that has become active stays
    // unseen.
    world.index().invalidateCache();

    std::vector<SqlLockTimings::Hold> holds;
    int assigned = 0;
    holds = timedTransaction ([&]
                              {
                                  assigned = world.index().assign (
                                      engine, {{202, harmony, v}, {202, rhythm, randomVector (704, random)}, {202, harmony, filled (3, 1.0f)}});
                              });
    EXPECT_EQ (assigned, 1) << "rhythm has no set, three floats fit none";
    EXPECT_EQ (world.vectors().clusterShifts (engine, harmony, id, 2), (std::map<juce::int64, int>{{201, 8}, {202, 8}}));
    // Dirty again, because the packed row was built before 202 joined the cluster.
    EXPECT_EQ (world.packed (harmony, id, 2).dirty, 1);
    ASSERT_EQ (holds.size(), 1u);
    // The three rows are each searched for, also the two that end without a centroid, but only one
    // is written.
    EXPECT_EQ (holds[0].work.at ("vector.nearest").calls, 3);
    EXPECT_EQ (holds[0].work.at ("vector.assignWrite").calls, 1);
    EXPECT_EQ (holds[0].work.at ("vector.assignWrite").items, 1);
}

TEST_F (VectorClusterIndexTest, placedRowsAreWrittenOnlyWhileUnchangedAndARowThatDoesNotFitIsMarkedOnce)
{
    const int engine = world.engine();
    const int id = world.install (randomCentroidSet (harmony, 4, 15));
    const auto* set = world.index().loadSet (id);
    ASSERT_NE (set, nullptr);
    for (const juce::int64 rowId : {301, 302})
        world.write (world.item (rowId), harmony, randomVector (192, random));
    world.item (303);
    world.writeRaw (303, harmony, juce::MemoryBlock (191 * 4, true));

    // Placing only reads and computes; nothing is written until assignIfUnchanged, so a row can
    // change in between.
    const auto placed = world.index().placeUnassignedRows (*set, 10, 0);
    ASSERT_EQ (placed.size(), 3u);
    EXPECT_EQ (placed[0].rowid, 301);
    const auto expected = world.index().nearestInSet (id, harmony, placed[0].vector);
    EXPECT_EQ (placed[0].cluster, expected.cluster);
    EXPECT_EQ (placed[0].shift, expected.shift);
    EXPECT_EQ (placed[2].rowid, 303);
    // -1 stands for a row that was looked at and does not fit. It is returned like the others so
    // that it can be recorded and not found again.
    EXPECT_EQ (placed[2].cluster, -1);
    EXPECT_EQ (placed[2].shift, 0);
    const auto warned = world.logLinesWith ("VectorClusterIndex: row could not be assigned, its data does not fit the set");
    ASSERT_EQ (warned.size(), 1);
    EXPECT_TRUE (warned[0].contains ("additional_data=303"));
    // The ids start after the one given: from 301 with a limit of 1 this returns 302 alone and
    // does not reach the misfit, so no second warning is logged.
    EXPECT_EQ (world.index().placeUnassignedRows (*set, 1, 301).size(), 1u) << "the limit and the row id to page from";

    world.write (302, harmony, randomVector (192, random), "rewritten"); // between placement and writing
    EXPECT_TRUE (world.index().assignIfUnchanged (*set, placed[0]));
    // Row 302 was rewritten after it was placed, so the cluster worked out from its old vector
    // must not be stored.
    EXPECT_FALSE (world.index().assignIfUnchanged (*set, placed[1]));
    EXPECT_TRUE (world.index().assignIfUnchanged (*set, placed[2]));
    EXPECT_EQ (world.vectors().clusterShifts (engine, harmony, id, -1), (std::map<juce::int64, int>{{303, 0}}));
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters"), 0) << "placement marks nothing dirty";

    // 301 and 303 now have assignments, the second to cluster -1, so only 302 is left to place.
    const auto again = world.index().placeUnassignedRows (*set, 10, 0);
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0].rowid, 302) << "the rewritten row is found again, the misfit is not";
    EXPECT_EQ (world.logLinesWith ("does not fit the set").size(), 1);

    // -1 is never packed.
    world.vectors().setAssignment (303, harmony, engine, id, -1, 0, true);
    // The call reports success although there is nothing to pack, and leaves no cluster row
    // behind.
    EXPECT_TRUE (world.index().rebuildCluster (harmony, engine, id, -1));
    EXPECT_EQ (world.packed (harmony, id, -1).count, -1);
}

//==============================================================================
TEST_F (VectorClusterIndexTest, shortHoldsPauseForThePreviousHoldRoundedHalfToEvenAndAtMost100Ms)
{
    // The clock and the sleep are replaced by these two variables, so the test waits for nothing
    // and sees the exact pauses asked for.
    double now = 1000.0;
    std::vector<int> sleeps;
    VectorClusterIndex::ShortHolds holds (
        world.sql(), "index-top-up", [&now] { return now; }, [&sleeps] (int ms) { sleeps.push_back (ms); });

    struct Case
    {
        double heldMs;
        std::vector<int> sleep;
    };
    // Halves go to the even number: 0.5 to 0, 1.5 and 2.5 to 2, 3.5 to 4, 99.5 to 100. A result of
    // 0 does not call sleep at all, and 2500 is cut to 100.
    const std::vector<Case> cases{{0.0, {}},   {0.4, {}},  {0.5, {}},   {1.0, {1}},   {1.5, {2}},    {2.5, {2}},
                                  {3.5, {4}},  {99.4, {99}}, {99.5, {100}}, {100.5, {100}}, {2500.0, {100}}};
    juce::String purpose;
    auto& timings = world.sql().getConnection()->getLockTimings();
    timings.setHoldCallback ([&purpose] (const SqlLockTimings::Hold& hold) { purpose = hold.purpose; });
    for (const auto& c : cases)
    {
        now = 0.0;
        // The work itself moves the clock, so the hold lasts exactly heldMs.
        ASSERT_TRUE (holds.step ([&] { now = c.heldMs; }));
        EXPECT_EQ (holds.getLastHoldMs(), c.heldMs);
        // Clears whatever the step asked for, so that only the explicit pause below is compared.
        sleeps.clear();
        holds.pause();
        EXPECT_EQ (sleeps, c.sleep) << c.heldMs;
        EXPECT_EQ (holds.getLastHoldMs(), 0.0) << "a pause forgets the hold";
    }
    timings.setHoldCallback ({});
    EXPECT_EQ (purpose, "index-top-up");
    // A step closes the transaction it opened, so none is held while sleeping.
    EXPECT_FALSE (world.sql().isTransactionOpenOnCallingThread());

    // Every step pauses first.
    sleeps.clear();
    ASSERT_TRUE (holds.step ([&] { now += 7.0; }));
    // This step pauses for the 7 ms of the one before. That one had nothing to wait for, as the
    // last pause in the loop had forgotten its hold, so one sleep is recorded. The empty function
    // is accepted as work.
    ASSERT_TRUE (holds.step ({}));
    EXPECT_EQ (sleeps, std::vector<int>{7});
}

TEST_F (VectorClusterIndexTest, aSeriesOfShortHoldsEndsWhenAskedToStopOrWhenItsTransactionDoesNotBegin)
{
    int writes = 0;
    const auto countWrite = [&writes] { ++writes; };

    // A transaction already open on the thread: the step cannot begin its own.
    {
        VectorClusterIndex::ShortHolds holds (world.sql(), "index-build");
        ASSERT_TRUE (world.sql().beginTransaction());
        // The work is not run when the transaction cannot begin, so the count stays at 0 here.
        EXPECT_FALSE (holds.step (countWrite));
        world.sql().endTransaction (false);
        // The refusal does not stick: once the outer transaction has ended, the same object can go
        // on.
        EXPECT_TRUE (holds.step (countWrite));
        EXPECT_EQ (writes, 1);
    }

    struct StoppingThread : juce::Thread
    {
        explicit StoppingThread (std::function<void()> body) : Thread ("short holds test"), work (std::move (body)) {}
        void run() override { work(); }
        std::function<void()> work;
    };
    // Starting values opposite to the expected ones, so a body that did not run would fail both
    // checks. They can be plain bools because they are read only after the thread has ended.
    bool before = false, after = true;
    StoppingThread thread ([&]
                           {
                               VectorClusterIndex::ShortHolds holds (world.sql(), "index-drop-set");
                               before = holds.step (countWrite);
                               // The thread asks itself to exit between two steps, so the second
                               // one must see the request before it writes.
                               thread.signalThreadShouldExit();
                               after = holds.step (countWrite);
                               // Connections belong to threads here, so the thread gives up its
                               // own before it ends; the job below does the same.
                               world.sql().retireConnection (juce::Thread::getCurrentThreadId());
                           });
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (10000));
    EXPECT_TRUE (before);
    EXPECT_FALSE (after) << "a thread asked to exit";
    // One write from the part above and one from the first step on the thread.
    EXPECT_EQ (writes, 2);

    struct StoppingJob : juce::ThreadPoolJob
    {
        StoppingJob (SqliteDB& db, std::function<void()> w) : ThreadPoolJob ("short holds job"), database (db), write (std::move (w)) {}
        JobStatus runJob() override
        {
            VectorClusterIndex::ShortHolds holds (database, "index-blob-pass");
            before = holds.step (write);
            // A job is stopped through its own flag and not through that of the pool's thread, so
            // a series of steps has to look at both.
            signalJobShouldExit();
            after = holds.step (write);
            database.retireConnection (juce::Thread::getCurrentThreadId());
            return jobHasFinished;
        }
        SqliteDB& database;
        std::function<void()> write;
        // Written on the pool's thread and read by the test, hence atomic.
        std::atomic<bool> before{false}, after{true};
    };
    juce::ThreadPool pool (1);
    StoppingJob job (world.sql(), countWrite);
    // false leaves the job with the test, which is needed because it lives on the stack and its
    // results are read after it has finished.
    pool.addJob (&job, false);
    ASSERT_TRUE (pool.waitForJobToFinish (&job, 10000));
    EXPECT_TRUE (job.before);
    EXPECT_FALSE (job.after) << "a thread-pool job asked to stop";
    EXPECT_EQ (writes, 3);
}
