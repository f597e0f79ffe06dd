/*
 * Checks the vector search against slow exact calculations and hand-worked distances. Vectors are
 * written to a store, assigned to clusters of an installed centroid set and packed into one blob
 * per cluster. A search probes clusters from the nearest centroid outwards, scores their rows
 * exactly, gives rows of unprobed clusters a coarse distance and can score the nearest again from
 * the stored floats. A short list of allowed rows bypasses the blobs. Rows placed by hand have to
 * be packed with rebuildDirtyClusters() before the index can find them. The slab ranking hands out
 * rows piece by piece until it is exhausted.
 */
#include "Vectors/VectorSearch.h"

#include "VectorSearchTestWorld.h"
#include "Vectors/VectorCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

using namespace svtest;

namespace
{
constexpr auto harmony = VectorFeature::harmony;
constexpr auto rhythm = VectorFeature::rhythm;
using Window = HarmonyVectorMaths::TransposeWindow;

/** Every packed row of the set decoded from its blob, with the shift of its assignment. */
struct PackedRow
{
    juce::int64 rowId = 0;
    int shift = 0;
    std::vector<float> values;
};

std::vector<PackedRow> readPackedRows (ClusterIndexTestWorld& world, VectorFeature feature, int setId)
{
    std::vector<PackedRow> rows;
    const auto dim = (size_t) world.vectors().getDimension (world.engine(), feature);
    for (const auto& [cluster, rowids] : world.vectors().clusterRowids (world.engine(), feature, setId))
    {
        const auto data = world.vectors().clusterData (world.engine(), feature, setId, cluster);
        const auto shifts = world.vectors().clusterShifts (world.engine(), feature, setId, cluster);
        const auto* bytes = static_cast<const uint8_t*> (data.getData());
        // Row i of the id list is row i of the blob. Shifts are looked up by id instead, and at()
        // throws if an id has none.
        for (size_t i = 0; i < rowids.size(); ++i)
        {
            PackedRow row{rowids[i], shifts.at (rowids[i]), {}};
            if (feature == harmony)
            {
                VectorCodec::Int8Vector codes;
                // A harmony row is a 4-byte scale followed by one int8 code per dimension. With
                // 192 dimensions a row takes 196 bytes, so row 1 starts at byte 196 and its codes
                // fill bytes 200 to 391.
                std::memcpy (&codes.scale, bytes + i * (dim + 4), 4);
                codes.values.assign (bytes + i * (dim + 4) + 4, bytes + (i + 1) * (dim + 4));
                row.values = VectorCodec::decodeInt8 (codes);
            }
            else
            {
                // Half floats take two bytes each, so offset and length are both in bytes: 1408 a
                // row for 704 dimensions.
                row.values = VectorCodec::decodeFloat16 (bytes + i * 2 * dim, 2 * dim);
            }
            rows.push_back (std::move (row));
        }
    }
    return rows;
}

/** The distance of a packed row stored under its shift s: rotation j of the query counts when
    the window allows the transposition s - j. */
double packedDistance (VectorFeature feature, const std::vector<float>& query, const PackedRow& row, Window window)
{
    // Rhythm rows are not transposed, so the plain distance is already the answer.
    if (feature != harmony)
        return bruteForceDistance (feature, query, row.values, window);
    // Stays infinite when the window allows none of the twelve rotations.
    auto best = std::numeric_limits<double>::infinity();
    // Rotating the query by j against a row already rotated by s equals moving the original row by
    // s - j. A row packed under shift 3 and met at j = 8 therefore counts as transposition -5. The
    // inner window {0, 0} keeps bruteForceDistance from transposing a second time.
    for (int j = 0; j < 12; ++j)
        if (window.allows (row.shift - j))
            best = std::min (best, bruteForceDistance (feature, HarmonyVectorMaths::rotate (query, j), row.values,
                                                       Window{0, 0}));
    return best;
}

void expectNear (double expected, float actual, const std::string& what)
{
    // The tolerance is absolute near zero and relative for large values: 1e-4 at distance 0, but
    // 0.01 at distance 99.
    EXPECT_NEAR (actual, expected, 1e-4 * (1.0 + expected)) << what;
}

std::vector<float> constant (size_t count, float value)
{
    return std::vector<float> (count, value);
}

/** Integer values whose largest magnitude is 127, so the int8 packing keeps them exactly. */
std::vector<float> integerHarmony (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> value (-127, 127);
    std::vector<float> v (192);
    for (auto& x : v)
        x = (float) value (random);
    // The random values may all stay below 127 in magnitude; fixing one at the maximum makes the
    // exact packing certain.
    v[7] = 127.0f;
    return v;
}

class VectorSearchTest : public ::testing::Test
{
protected:
    /** Packs the row into the cluster of the set under the shift (the packed row is the stored
        vector transposed by it). */
    void place (juce::int64 rowId, VectorFeature feature, const std::vector<float>& v, int setId, int cluster,
                int shift = 0)
    {
        // The item and its vector are written before the assignment that refers to them. None of
        // this packs the row: callers run rebuildDirtyClusters() once their rows are placed.
        world.item (rowId);
        world.write (rowId, feature, v);
        world.vectors().setAssignment (rowId, feature, world.engine(), setId, cluster, shift, true);
    }

    ClusterIndexTestWorld world;
    // Built from world, so it has to be declared after it.
    VectorSearch search{world.vectors(), world.sql()};
};

//==============================================================================
TEST_F (VectorSearchTest, aSearchProbingEveryClusterEqualsAnExactScanOfThePackedRows)
{
    struct Case
    {
        VectorFeature feature;
        Window window;
    };
    const Case cases[] = {{harmony, {-6, 6}}, {harmony, {-2, 3}}, {harmony, {4, 4}}, {rhythm, {-6, 6}}};
    ClusteredLibrary harmonyRows (world, harmony, 240, 8, 11);
    ClusteredLibrary rhythmRows (world, rhythm, 120, 8, 12, 5000);

    for (const auto& c : cases)
    {
        const auto& library = c.feature == harmony ? harmonyRows : rhythmRows;
        const auto packed = readPackedRows (world, c.feature, library.setId);
        ASSERT_EQ (packed.size(), library.stored.size());
        std::mt19937 random (5);
        const auto query = randomVector (library.stored.front().vector.size(), random);

        VectorSearch::Request request;
        request.engine = world.engine();
        request.feature = c.feature;
        request.query = query;
        // As many as the library has clusters, so no row is left with a coarse distance.
        request.minClusters = 8;
        request.window = c.window;
        // Scoring again from the stored floats is switched off, since the expected values come
        // from the rounded packed ones.
        request.rerankRows = 0;
        const auto result = search.search (request);
        const auto what = toString (c.feature).toStdString() + " {" + std::to_string (c.window.lo) + ", "
                          + std::to_string (c.window.hi) + "}";

        ASSERT_TRUE (result.error.isEmpty()) << what;
        EXPECT_TRUE (result.usedIndex);
        EXPECT_EQ (result.exact, (juce::int64) packed.size()) << what;
        EXPECT_EQ (result.coarse, 0) << what;
        EXPECT_EQ (result.distances.size(), packed.size()) << what;
        for (const auto& row : packed)
            expectNear (packedDistance (c.feature, query, row, c.window), result.distances.at (row.rowId),
                        what + " row " + std::to_string (row.rowId));
    }
}

TEST_F (VectorSearchTest, theNearestScoredRowsAreScoredAgainFromTheirStoredVectorsAndTheRestKeepTheirPackedDistances)
{
    ClusteredLibrary library (world, harmony, 160, 6, 21);
    const auto packed = readPackedRows (world, harmony, library.setId);
    std::map<juce::int64, std::vector<float>> stored;
    // Keeps the unrounded vectors by row id, to work out what the second scoring should give.
    for (const auto& row : library.stored)
        stored[row.rowId] = row.vector;
    std::mt19937 random (9);
    const auto query = randomVector (192, random);

    struct Case
    {
        Window window;
        int rerankRows;
    };
    // 64 is what a search scores again unless told otherwise.
    for (const auto& c : {Case{{-6, 6}, 12}, Case{{-2, 3}, 12}, Case{{-6, 6}, -1}})
    {
        VectorSearch::Request request;
        request.engine = world.engine();
        request.feature = harmony;
        request.query = query;
        request.minClusters = 6;
        request.window = c.window;
        // A negative count leaves the request's own default in place, so that the default is
        // tested too.
        if (c.rerankRows >= 0)
            request.rerankRows = c.rerankRows;
        const auto rescored = (size_t) (c.rerankRows >= 0 ? c.rerankRows : 64);
        const auto result = search.search (request);
        const auto what = "window {" + std::to_string (c.window.lo) + ", " + std::to_string (c.window.hi) + "}, "
                          + std::to_string (rescored) + " scored again";
        ASSERT_TRUE (result.error.isEmpty()) << what;
        ASSERT_EQ (result.distances.size(), packed.size()) << what;

        // The nearest by their packed distance get the distance of their stored floats.
        std::vector<std::pair<double, juce::int64>> byPacked;
        for (const auto& row : packed)
            byPacked.emplace_back (packedDistance (harmony, query, row, c.window), row.rowId);
        // Pairs sort by distance first and by row id on a tie.
        std::sort (byPacked.begin(), byPacked.end());
        for (size_t i = 0; i < byPacked.size(); ++i)
        {
            const auto rowId = byPacked[i].second;
            // With 12 rows scored again, ranks 0 to 11 are compared with their stored floats and
            // ranks 12 to 159 with their packed values. The rank is the one before the second
            // scoring.
            const double expected =
                i < rescored ? bruteForceDistance (harmony, query, stored.at (rowId), c.window) : byPacked[i].first;
            expectNear (expected, result.distances.at (rowId), what + " rank " + std::to_string (i));
        }
    }
}

TEST_F (VectorSearchTest, aSearchSeesClustersPackedSinceTheLastSearchOnTheSameConnection)
{
    ClusteredLibrary library (world, rhythm, 30, 3, 31);
    // The values after the query are the allowed rows (empty means no restriction), the fewest
    // clusters, the fewest rows, the small-set limit and the window. Three clusters are all there
    // are, so each row is scored.
    VectorSearch::Request request{world.engine(), rhythm, library.stored.front().vector, {}, 3, 0, 0, {-6, 6}};
    // This search has to run before the new row is packed: it gives the search object the chance
    // to hold on to old cluster data that the second search must not use.
    ASSERT_EQ (search.search (request).distances.size(), 30u);

    auto near = library.stored.front().vector;
    near[0] += 0.001f;
    // The new row joins an existing cluster, so its blob and id list change while the centroid set
    // stays the same.
    place (9001, rhythm, near, library.setId, 2);
    world.index().rebuildDirtyClusters();
    const auto result = search.search (request);
    EXPECT_EQ (result.distances.size(), 31u);
    EXPECT_EQ (result.distances.count (9001), 1u);
}

TEST_F (VectorSearchTest, windowsCountTheTranspositionOfTheOriginalVectorWhateverShiftItIsPackedUnder)
{
    // One candidate, the query transposed up by 5, packed under three shifts (and read from
    // the store by the small-set path). The integer values make the int8 packing exact.
    const auto query = integerHarmony (3);
    const auto candidate = HarmonyVectorMaths::rotate (query, 5);
    auto set = randomCentroidSet (harmony, 2, 4);
    const auto setId = world.install (set);
    const juce::int64 rows[] = {10, 11, 12};
    const int shifts[] = {0, 3, 7};
    // The rows go to clusters 0, 1 and 0, so one cluster holds two of them and the other holds
    // one.
    for (int i = 0; i < 3; ++i)
        place (rows[i], harmony, candidate, setId, i % 2, shifts[i]);
    world.index().rebuildDirtyClusters();

    // In the last window the lower end is above the upper, so it allows no transposition at all.
    const Window windows[] = {{-6, 6}, {-5, -5}, {5, 5}, {0, 0}, {-1, 8}, {3, 2}};
    for (const auto& window : windows)
    {
        const auto expected = bruteForceDistance (harmony, query, candidate, window);
        const auto what = "window {" + std::to_string (window.lo) + ", " + std::to_string (window.hi) + "}";
        // Nothing allowed: the probed cluster's rows score nothing, the other's are coarse.
        const bool nothing = std::isinf (expected);
        // Two clusters are everything, so normally no row is coarse. When nothing is allowed, one
        // cluster is probed so that the other's rows show up as coarse.
        VectorSearch::Request request{world.engine(), harmony, query, {}, nothing ? 1 : 2, 0, 0, window};
        const auto indexed = search.search (request);
        // One allowed row is within the limit of 10, so this search reads the stored vector and
        // ignores the shift it was packed under.
        request.allowedRowids = {10};
        request.smallSetLimit = 10;
        const auto small = search.search (request);

        if (nothing)
        {
            EXPECT_EQ (indexed.exact, 0) << what;
            // One or two, depending on which cluster is nearer to the query and therefore probed.
            EXPECT_GE (indexed.coarse, 1) << what;
            EXPECT_EQ (indexed.coarse, (juce::int64) indexed.distances.size()) << what;
            EXPECT_TRUE (small.distances.empty()) << what;
            continue;
        }
        EXPECT_EQ (indexed.exact, 3) << what;
        for (const auto row : rows)
            EXPECT_EQ (indexed.distances.at (row), (float) expected) << what << " row " << row;
        EXPECT_EQ (small.distances.at (10), (float) expected) << what;
    }
    // Fixes the direction: the candidate is the query moved up by 5, so the transposition that
    // brings it back is -5, while moving it by 5 more does not match.
    EXPECT_EQ (bruteForceDistance (harmony, query, candidate, {-5, -5}), 0.0);
    EXPECT_GT (bruteForceDistance (harmony, query, candidate, {5, 5}), 0.0);

    // Rhythm is never masked, not even by a window that allows nothing.
    auto beats = randomCentroidSet (rhythm, 1, 6);
    const auto beatsId = world.install (beats);
    place (20, rhythm, constant (704, 0.5f), beatsId, 0);
    world.index().rebuildDirtyClusters();
    // The same empty window that leaves harmony without a score still gives the rhythm row its
    // exact distance, 704 times 0.5 squared.
    const auto rhythmResult = search.search ({world.engine(), rhythm, constant (704, 0.0f), {}, 1, 0, 0, {3, 2}});
    EXPECT_EQ (rhythmResult.exact, 1);
    EXPECT_FLOAT_EQ (rhythmResult.distances.at (20), 704 * 0.25f);
}

//==============================================================================
class ProbeOrderTest : public VectorSearchTest
{
protected:
    // Rhythm centroids c x (1, 1, ...): centroid c lies at 704 c^2 from the all-zero query.
    // Cluster 0 has no packed row; clusters 1, 2 and 3 hold 2, 3 and 1 rows.
    void SetUp() override
    {
        CentroidSet set{VectorsTable::serverZezevaru, rhythm, 4, 1, {}};
        // Centroids lie one after another, 704 equal values for each cluster.
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 704; ++i)
                set.centroids.push_back ((float) c);
        setId = world.install (set);
        const std::pair<juce::int64, int> rows[] = {{101, 1}, {102, 1}, {201, 2}, {202, 2}, {203, 2}, {301, 3}};
        // The last two digits of the id set the offset from the centroid in eighths: row 102 holds
        // 1.25 throughout and row 203 holds 2.375. Distances from the zero query can thus be
        // worked out by hand.
        for (const auto& [rowId, cluster] : rows)
            place (rowId, rhythm, constant (704, (float) cluster + (float) (rowId % 100) * 0.125f), setId, cluster);
        world.index().rebuildDirtyClusters();
    }

    VectorSearch::Result run (int minClusters, int minRows, std::vector<juce::int64> allowed = {})
    {
        // The 2 is the small-set limit, so a list of one or two allowed rows bypasses the index.
        // The default window has no effect on rhythm.
        return search.search ({world.engine(), rhythm, constant (704, 0.0f), std::move (allowed), minClusters,
                               minRows, 2, {}});
    }

    int setId = 0;
};

TEST_F (ProbeOrderTest, probingStopsAtEnoughClustersAndRowsAndPassesOverClustersWithoutAPackedRow)
{
    struct Case
    {
        int minClusters, minRows;
        int probed;
        juce::int64 exact, coarse;
    };
    // Probing goes on until both minimums are met or no cluster with rows is left. With 1 and 3,
    // cluster 1 gives two rows, which is too few, so cluster 2 follows: 2 probed, 5 exact, 1
    // coarse. Cluster 0 is nearest but empty, so it is not counted, and asking for 32 ends at 3.
    const Case cases[] = {{1, 0, 1, 2, 4}, {0, 0, 0, 0, 6}, {1, 3, 2, 5, 1}, {1, 99, 3, 6, 0}, {32, 0, 3, 6, 0}};
    for (const auto& c : cases)
    {
        const auto result = run (c.minClusters, c.minRows);
        const auto what = "minClusters " + std::to_string (c.minClusters) + ", minRows " + std::to_string (c.minRows);
        EXPECT_EQ (result.clustersProbed, c.probed) << what;
        EXPECT_EQ (result.exact, c.exact) << what;
        EXPECT_EQ (result.coarse, c.coarse) << what;
        EXPECT_EQ (result.distances.size(), 6u) << what;
    }

    // Coarse distances are the cluster's centroid distance plus the worst exact one: after
    // every exact distance, and growing with the centroid distance.
    const auto one = run (1, 0);
    // Row 102 is the farther of the two probed rows, at 704 x 1.5625 = 1100. Cluster 2 then gets
    // 2816 + 1100 = 3916 for each of its rows, and cluster 3 gets 6336 + 1100 = 7436.
    const float worst = std::max (one.distances.at (101), one.distances.at (102));
    EXPECT_FLOAT_EQ (worst, 704 * 1.25f * 1.25f);
    for (const auto rowId : {201, 202, 203})
        EXPECT_FLOAT_EQ (one.distances.at (rowId), 704 * 4.0f + worst);
    EXPECT_FLOAT_EQ (one.distances.at (301), 704 * 9.0f + worst);

    // With no cluster probed there is no worst exact distance to add, so the centroid distance
    // stands alone.
    const auto none = run (0, 0);
    EXPECT_FLOAT_EQ (none.distances.at (102), 704.0f);
    EXPECT_FLOAT_EQ (none.distances.at (301), 704 * 9.0f);
}

TEST_F (ProbeOrderTest, anAllowedListLimitsTheCandidatesAndAShortListSkipsTheIndex)
{
    // Longer than smallSetLimit (2): through the index, with only the listed rows.
    const auto listed = run (1, 1, {201, 301, 999});
    EXPECT_TRUE (listed.usedIndex);
    EXPECT_EQ (listed.clustersProbed, 2); // cluster 1 is probed but holds no candidate
    EXPECT_EQ (listed.exact, 1);
    EXPECT_EQ (listed.coarse, 1);
    EXPECT_EQ (listed.distances.size(), 2u);

    // A row listed twice is scored twice; a row without a stored vector is left out.
    const auto small = run (32, 0, {202, 202});
    EXPECT_FALSE (small.usedIndex);
    EXPECT_EQ (small.clustersProbed, 0);
    EXPECT_EQ (small.exact, 2);
    EXPECT_EQ (small.coarse, 0);
    // Distances are keyed by row id, so the repeated row has one entry although exact counts it
    // twice.
    EXPECT_EQ (small.distances.size(), 1u);
    EXPECT_FLOAT_EQ (small.distances.at (202), 704 * 2.25f * 2.25f);
    EXPECT_TRUE (small.describe().startsWith ("rows, exact 2, coarse 0, clusters probed 0, ")) << small.describe();
    EXPECT_TRUE (run (32, 0, {999}).distances.empty());
}

TEST_F (ProbeOrderTest, aStaleBlobShorterThanItsRowIdsScoresNothingAndItsClusterCountsAsProbed)
{
    // Three rhythm rows need 3 x 1408 = 4224 bytes. The 2000 that remain would still hold row 201
    // in full, yet the whole cluster is skipped, not just the rows that are cut off.
    world.store.exec ("UPDATE VectorClusters SET data = substr(data, 1, 2000) WHERE cluster = 2");
    const auto result = run (32, 0);
    EXPECT_EQ (result.clustersProbed, 3);
    EXPECT_EQ (result.exact, 3);
    // The rows get no coarse distance either, because their cluster was probed.
    EXPECT_EQ (result.distances.count (201) + result.distances.count (202) + result.distances.count (203), 0u);

    // The ranking treats the short blob alike: totalRows still counts its three rows, but they are
    // neither scored nor handed out, and the ranking ends instead of waiting for them.
    auto ranking = search.rankAll (world.engine(), rhythm, constant (704, 0.0f), {}, 32);
    EXPECT_EQ (ranking->nextSlab (10).size(), 3u);
    EXPECT_EQ (ranking->scored, 3);
    EXPECT_EQ (ranking->totalRows, 6);
    EXPECT_TRUE (ranking->isExhausted());
}

//==============================================================================
TEST_F (VectorSearchTest, failuresCarryTheirTextAndARankingThatFailedIsExhaustedAtOnce)
{
    // Only a harmony set is installed, so the rhythm case fails for want of a set although its
    // query has a valid length.
    const auto setId = world.install (randomCentroidSet (harmony, 2, 8));
    place (5, harmony, integerHarmony (1), setId, 0);
    world.index().rebuildDirtyClusters();

    struct Case
    {
        VectorFeature feature;
        std::vector<float> query;
        const char* error;
    };
    const Case cases[] = {{harmony, {}, "empty query"},
                          {harmony, constant (191, 1.0f), "query dimension 191 is not the set's 192"},
                          {rhythm, constant (704, 1.0f), "no active centroid set"}};
    for (const auto& c : cases)
    {
        const auto result = search.search ({world.engine(), c.feature, c.query, {}, 32, 0, 0, {-6, 6}});
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.ms, 0.0);
        EXPECT_EQ (result.describe(), juce::String ("failed: ") + c.error);
        EXPECT_TRUE (result.distances.empty());

        // The ranking reports the same text as the search and stays usable: asking it for a slab
        // gives an empty one.
        auto ranking = search.rankAll (world.engine(), c.feature, c.query, {-6, 6}, 32);
        EXPECT_EQ (ranking->error, c.error);
        EXPECT_TRUE (ranking->isExhausted());
        EXPECT_TRUE (ranking->nextSlab (10).empty());
    }

    // Filled by hand to pin the format without depending on a measured time; 18.44 ms is shown
    // with one decimal.
    VectorSearch::Result described;
    described.usedIndex = true;
    described.exact = 2150;
    described.coarse = 61873;
    described.clustersProbed = 32;
    described.ms = 18.44;
    EXPECT_EQ (described.describe(), "index, exact 2150, coarse 61873, clusters probed 32, 18.4 ms");
}

TEST_F (VectorSearchTest, slabsHandOutEveryPackedRowOnceEachSortedUntilTheRankingIsExhausted)
{
    ClusteredLibrary library (world, harmony, 300, 16, 21);
    std::mt19937 random (9);
    const auto query = randomVector (192, random);
    auto ranking = search.rankAll (world.engine(), harmony, query, {-6, 6}, 3);
    ASSERT_TRUE (ranking->error.isEmpty());
    EXPECT_EQ (ranking->totalRows, 300);

    // Asking for no rows does no work, which also shows that rankAll() itself probes nothing and
    // leaves that to the slabs.
    EXPECT_TRUE (ranking->nextSlab (0).empty());
    EXPECT_EQ (ranking->clustersProbed, 0);
    EXPECT_EQ (ranking->scored, 0);

    std::map<juce::int64, std::vector<float>> stored;
    for (const auto& row : library.stored)
        stored[row.rowId] = row.vector;

    std::set<juce::int64> seen;
    int slabs = 0;
    while (! ranking->isExhausted())
    {
        // Stops a ranking that never becomes exhausted from looping forever. Slabs of 37 would
        // need nine rounds for 300 rows, the last with 4.
        ASSERT_LT (++slabs, 100);
        const auto slab = ranking->nextSlab (37);
        EXPECT_FALSE (slab.empty());
        // Order is checked within a slab; nothing here requires a slab to begin beyond the end of
        // the one before.
        EXPECT_TRUE (std::is_sorted (slab.begin(), slab.end(), [] (const auto& a, const auto& b)
                                     { return a.distance < b.distance; }));
        for (const auto& row : slab)
        {
            // insert() reports false when the id is already in the set, which means an earlier
            // slab had it.
            EXPECT_TRUE (seen.insert (row.rowid).second) << "row " << row.rowid << " handed out twice";
            // A slab is taken from the nearest rows once they are scored from their stored floats.
            expectNear (bruteForceDistance (harmony, query, stored.at (row.rowid), {-6, 6}), row.distance,
                        "row " + std::to_string (row.rowid));
        }
    }
    EXPECT_EQ (seen.size(), 300u);
    // The 3 passed to rankAll() does not cap the ranking: later slabs go on to the remaining
    // clusters until all 16 are probed.
    EXPECT_EQ (ranking->clustersProbed, 16);
    EXPECT_EQ (ranking->scored, 300);
    EXPECT_TRUE (ranking->nextSlab (37).empty());
}

TEST_F (VectorSearchTest, recallAgainstAnExactScanOfTheStoredFloatsWithTheRankedSearchSettings)
{
    ClusteredLibrary library (world, harmony, 20000, 128, 31);
    std::mt19937 random (77);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    double recall10 = 0.0, recall50 = 0.0;
    constexpr int queries = 20;
    for (int q = 0; q < queries; ++q)
    {
        // Steps of 997 pick 20 different rows spread over the library, the last being row 18943.
        // The noise keeps the query from being an exact copy of a stored row.
        auto query = library.stored[(size_t) q * 997 % library.stored.size()].vector;
        for (auto& x : query)
            x += noise (random);

        std::vector<std::pair<double, juce::int64>> exact;
        for (const auto& row : library.stored)
            exact.push_back ({bruteForceDistance (harmony, query, row.vector, {-6, 6}), row.rowId});
        // The first n entries are the true nearest rows, taken from the unrounded floats over the
        // whole library.
        std::sort (exact.begin(), exact.end());

        // Probes 32 of the 128 clusters, so a true neighbour in an unprobed cluster has a coarse
        // distance and is probably missed. The number scored again stays at its default of 64,
        // more than the 50 compared below.
        const auto result = search.search ({world.engine(), harmony, query, {}, 32, 0, 0, {-6, 6}});
        ASSERT_TRUE (result.error.isEmpty());
        std::vector<std::pair<float, juce::int64>> found;
        for (const auto& [rowId, distance] : result.distances)
            found.push_back ({distance, rowId});
        // Coarse distances lie behind the exact ones, so sorting everything together does not push
        // a scored row out of the front.
        std::sort (found.begin(), found.end());

        const auto recallAt = [&] (size_t n)
        {
            std::set<juce::int64> truth;
            for (size_t i = 0; i < n; ++i)
                truth.insert (exact[i].second);
            // Counts how many of the first n found are among the true first n, whatever their
            // order: 9 of 10 gives 0.9.
            size_t hits = 0;
            for (size_t i = 0; i < n; ++i)
                hits += truth.count (found[i].second);
            return (double) hits / (double) n;
        };
        // Dividing each share by the number of queries makes the sum an average.
        recall10 += recallAt (10) / queries;
        recall50 += recallAt (50) / queries;
    }
    // Printed on success as well, so a slow decline can be noticed before a limit is reached.
    std::cout << "recall@10 " << recall10 << ", recall@50 " << recall50 << " over 20000 rows, k 128" << std::endl;
    // Over 20 queries this allows at most 10 misses among 200 rows, and the next limit at most 100
    // among 1000.
    EXPECT_GE (recall10, 0.95);
    EXPECT_GE (recall50, 0.9);
}
} // namespace
