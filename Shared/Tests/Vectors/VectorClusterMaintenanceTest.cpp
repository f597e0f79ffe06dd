// The cluster index's budgeted maintenance: which set to build, the slices that top the
// active set up, build, pack and switch to a larger set and drop the old one, and the audit.
#include "Vectors/VectorClusterIndex.h"

#include "ClusterIndexTestWorld.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace svtest;

namespace
{
// Runs the index's maintenance slice by slice against a small database and checks what each stop,
// budget or restart leaves behind. The fixture installs harmony sets, fills in rows near known
// centroids and forges table rows where a state is hard to reach otherwise. A slice places rows
// that lack an assignment, packs clusters, moves to another set and drops the old one; the tests
// follow it through its progress record, the purposes of its lock holds and the tables. Rows
// written by the fixture do not raise newRowsWritten, so a test that wants them found after the
// set has caught up must raise it.
constexpr auto harmony = VectorFeature::harmony;
// Stop checks handed to maintain, chooseTarget and dropSet, which ask them between steps; true
// means that the slice should end.
const auto neverStop = [] { return false; };
const auto alwaysStop = [] { return true; };

// The centroids lie one after another in a flat array. With dimension 192, cluster 3 is the floats
// 576 to 767. The cluster must be below k, as nothing here checks it.
std::vector<float> centroidOf (const CentroidSet& set, int cluster)
{
    const auto d = (size_t) set.dimension();
    const auto first = set.centroids.begin() + (std::ptrdiff_t) ((size_t) cluster * d);
    return {first, first + (std::ptrdiff_t) d};
}

// Test fixture; googletest builds a new one for each test, so the database, the index's cache and
// the list of sets start fresh.
class VectorClusterMaintenanceTest : public ::testing::Test
{
protected:
    VectorClusterIndex& index() { return world.index(); }
    int engine() const { return world.engine(); }

    /** Harmony sets of these k, installed in this order; their ids. */
    std::vector<int> installHarmonySets (std::initializer_list<int> ks)
    {
        std::vector<int> ids;
        for (const int k : ks)
        {
            // The seed mixes k with the position, so two sets of the same k would still get
            // different seeds: for {32, 64, 256} the first two are 992 and 1985. The sets stay in
            // the fixture in the order of the returned ids, so after one call sets[1] belongs to
            // ids[1].
            sets.push_back (randomCentroidSet (harmony, k, (unsigned) (k * 31 + (int) sets.size())));
            ids.push_back (world.install (sets.back()));
        }
        return ids;
    }

    /** Eligible items with row ids from..to, each with an ok harmony vector near a centroid of
        the given set (row id modulo its k), in one transaction. */
    void addRows (juce::int64 from, juce::int64 to, const CentroidSet& near)
    {
        SqlScopedTransaction transaction (world.sql());
        for (auto row = from; row <= to; ++row)
        {
            world.item (row);
            // Row 13 with k 4 lands near centroid 1. The first float is then raised by 0 to 0.006
            // (row 13 gets 0.006), so rows of one cluster are not all identical yet stay close to
            // their centroid.
            auto v = centroidOf (near, (int) (row % near.k));
            v[0] += 0.001f * (float) (row % 7);
            world.write (row, harmony, v);
        }
    }

    /** Makes the set the active one: a packed row of count 1 in cluster 0. */
    void makeActive (int set)
    {
        // No blob is written; a packed row with a count above that of the other sets is enough for
        // the choice of active set. Feature 1 is harmony in these hand-written statements.
        world.store.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES "
                          "(1, " +
                          juce::String (engine()) + ", " + juce::String (set) + ", 0, 1, 0)");
    }

    /** An assignment under the set for a row that has no vector. */
    void addAssignments (int set, int count, juce::int64 firstRow = 500000)
    {
        // The recursion yields i from 0 to count - 1, so the count must be at least 1: its first
        // row is produced before the limit is tested. Cluster -1 means that no cluster was found,
        // so these rows belong in no blob.
        world.store.exec ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          juce::String (count - 1) +
                          ") INSERT INTO VectorAssignments (itemrowid, feature, engine, centroidSet, cluster, shift) "
                          "SELECT " +
                          juce::String (firstRow) + " + i, 1, " + juce::String (engine()) + ", " + juce::String (set) +
                          ", -1, 0 FROM n");
    }

    juce::int64 assignmentsUnder (int set)
    {
        return world.count ("SELECT count(*) FROM VectorAssignments WHERE centroidSet=" + juce::String (set));
    }

    /** Slices until one finishes; the slices' progress. */
    std::vector<VectorClusterIndex::Progress> runUntilDone (VectorClusterIndex& idx,
                                                            VectorClusterIndex::Budget budget = {10000, 5000})
    {
        // The default budget is 10000 rows and 5000 ms per slice. The cap of 200 slices turns
        // maintenance that never settles into a test failure instead of an endless loop.
        std::vector<VectorClusterIndex::Progress> slices;
        for (int i = 0; i < 200; ++i)
        {
            slices.push_back (idx.maintain (engine(), budget, neverStop));
            if (! slices.back().unfinished)
                return slices;
        }
        ADD_FAILURE() << "the slices never finished";
        return slices;
    }

    /** The purposes of the holds taken while work runs. */
    std::vector<juce::String> purposesDuring (const std::function<void()>& work)
    {
        // The callback writes into a local vector, so it is removed before the function returns.
        // It listens on the calling thread's connection, so the work must run on this thread to be
        // seen.
        std::vector<juce::String> purposes;
        auto& timings = world.sql().getConnection()->getLockTimings();
        timings.setHoldCallback ([&purposes] (const SqlLockTimings::Hold& hold) { purposes.push_back (hold.purpose); });
        work();
        timings.setHoldCallback ({});
        return purposes;
    }

    static int countOf (const std::vector<juce::String>& purposes, const juce::String& purpose)
    {
        return (int) std::count (purposes.begin(), purposes.end(), purpose);
    }

    /** Every ok row with data is packed exactly once in the active set, and nothing else is. */
    void expectEveryRowPackedOnce (VectorClusterIndex& idx)
    {
        const auto active = world.vectors().activeCentroidSet (engine(), harmony);
        ASSERT_TRUE (active.has_value());
        // Counting instead of collecting in a set is what catches duplicates: a row packed in two
        // clusters gets 2 and differs from the expected 1. A missing row and a surplus one also
        // make the maps unequal.
        std::map<juce::int64, int> packed;
        for (const auto& [cluster, rowids] : world.vectors().clusterRowids (engine(), harmony, *active))
            for (const auto row : rowids)
                ++packed[row];
        std::map<juce::int64, int> expected;
        SqlScopedStatement select (world.sql(), "SELECT itemrowid FROM Vectors WHERE feature=1 AND status=1 AND data "
                                                "IS NOT NULL");
        while (select->step() && ! select->isDone())
            expected[select->getColumnInt64 (0)] = 1;
        EXPECT_EQ (packed, expected);
        // The comparison covers the row ids in the blobs; the audit adds the counts, dirty marks
        // and assignments.
        const auto report = idx.check();
        EXPECT_TRUE (report.consistent()) << report.describe();
    }

    ClusterIndexTestWorld world;
    std::vector<CentroidSet> sets;
};
} // namespace

//==============================================================================
TEST_F (VectorClusterMaintenanceTest, chooseTargetSizesTheSetForTheLibraryAndMovesOnlyPastTheThreshold)
{
    // One library size and choice of installed sets. Zero stands for absent in both k fields,
    // which works because no set has k 0.
    struct Case
    {
        const char* name;
        std::vector<int> ks;
        int activeK; // 0: no active set
        int eligible;
        int expectedK; // 0: nothing
    };
    // The desired k is N / 150. For 30000 items it is 200, which is 56 away from 256 and 72 from
    // 128. For 14400 it is 96, 32 away from both neighbours, and the tie goes to the smaller; one
    // item more tips it to 128. With an active set nothing changes until N / k exceeds 300: 19200
    // / 64 is exactly 300, 19201 is past it. Then a larger set must also be available.
    const std::vector<Case> cases{
        {"no active set, desired 200", {64, 128, 256, 512}, 0, 30000, 256},
        {"desired 96 lies between 64 and 128: the smaller", {64, 128}, 0, 14400, 64},
        {"desired just above the midpoint", {64, 128}, 0, 14401, 128},
        {"a tiny library takes the smallest", {64, 128}, 0, 1, 64},
        {"300 rows per cluster is not above the threshold", {64, 128, 256}, 64, 19200, 0},
        {"one row more moves to the set nearest N / 150", {64, 128, 256}, 64, 19201, 128},
        {"past the threshold but no larger set nearer", {32, 64}, 64, 19201, 0},
        {"the active set is already the largest", {64, 128}, 128, 40000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs its own database, since the sets installed by the case before would
        // otherwise be candidates too.
        ClusterIndexTestWorld fresh;
        std::vector<int> ids;
        std::map<int, int> idOfK;
        for (const int k : c.ks)
            idOfK[k] = fresh.install (randomCentroidSet (harmony, k, (unsigned) k));
        // One ok row, so that the library is not empty; the eligible items make up N.
        fresh.item (2);
        fresh.write (2, harmony, filled (192, 0.5f));
        // Adds eligible - 1 items beside the one above, with row ids from 100001. The final WHERE
        // matters when eligible is 1: the recursion still produces its first row, and the
        // condition 0 > 0 keeps it out.
        fresh.store.exec ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          juce::String (c.eligible - 1) +
                          ") INSERT INTO CLOUDITEMS (rowid, name, itemuuid, isDirectory, syncFlag) SELECT 100000 + i, 'x', "
                          "randomblob(16), 0, 0 FROM n WHERE " +
                          juce::String (c.eligible - 1) + " > 0");
        // The number the index itself will work with is checked first, so a wrong library size is
        // not mistaken for a wrong choice.
        const int n = (int) fresh.vectors().countEligibleItems();
        // The library's root item is no file; the CTE adds the rest.
        ASSERT_EQ (n, c.eligible);

        // A null active set tells chooseTarget that there is none, so the threshold for moving
        // does not apply.
        const VectorClusterIndex::LoadedSet* active = nullptr;
        if (c.activeK != 0)
        {
            fresh.store.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES "
                              "(1, " +
                              juce::String (fresh.engine()) + ", " + juce::String (idOfK[c.activeK]) + ", 0, 1, 0)");
            // Asked after the packed row is in place, and for the first time in this world, so no
            // earlier answer can be cached.
            active = fresh.index().activeSet (fresh.engine(), harmony);
            ASSERT_NE (active, nullptr);
        }
        const auto target = fresh.index().chooseTarget (fresh.engine(), harmony, active, neverStop);
        if (c.expectedK == 0)
            EXPECT_FALSE (target.has_value());
        else
            EXPECT_EQ (target, std::optional<int> (idOfK[c.expectedK]));
    }
}

TEST_F (VectorClusterMaintenanceTest, chooseTargetResumesBuildsAndDropsStalePartialSets)
{
    // Three sizes, so that with the middle set active there is a smaller and a larger candidate.
    const auto ids = installHarmonySets ({32, 64, 256});
    const int set32 = ids[0], set64 = ids[1], set256 = ids[2];

    EXPECT_FALSE (index().chooseTarget (engine(), harmony, nullptr, neverStop)) << "an empty library builds nothing";
    EXPECT_FALSE (index().chooseTarget (engine(), VectorFeature::rhythm, nullptr, neverStop)) << "no set installed";

    world.item (2);
    // One vector is enough to make the library non-empty. By size alone the target would now be
    // the smallest set, k 32.
    world.write (2, harmony, filled (192, 0.5f));
    // Assignments without packed rows are the sign of a build under way. Three of them outweigh
    // the size rule, which would have chosen k 32.
    addAssignments (set256, 3);
    EXPECT_EQ (index().chooseTarget (engine(), harmony, nullptr, neverStop), std::optional<int> (set256))
        << "without an active set a build under way goes on";

    // From here the partial set of k 256 is judged against an active set of k 64. A single item is
    // far below the threshold for a move, so the build continues because it has begun and is
    // larger.
    makeActive (set64);
    const auto* active = index().activeSet (engine(), harmony);
    ASSERT_NE (active, nullptr);
    EXPECT_EQ (index().chooseTarget (engine(), harmony, active, neverStop), std::optional<int> (set256))
        << "a larger build goes on whatever the library's size";

    // A smaller build is stale; one that cannot be dropped in this slice gives nothing.
    addAssignments (set32, 12, 700000);
    // The stale set has to go before a target is given. With a stop at once nothing is deleted and
    // nothing is logged, and the larger build has to wait for a later slice as well.
    EXPECT_FALSE (index().chooseTarget (engine(), harmony, active, alwaysStop));
    EXPECT_EQ (assignmentsUnder (set32), 12);
    EXPECT_TRUE (world.logLinesWith ("dropped a stale partial index").isEmpty());

    // The same call without a stop drops the stale set and then returns the larger build.
    EXPECT_EQ (index().chooseTarget (engine(), harmony, active, neverStop), std::optional<int> (set256));
    EXPECT_EQ (assignmentsUnder (set32), 0);
    // One warning, naming the dropped set: the refused attempt before it must not have logged.
    const auto warnings = world.logLinesWith ("VectorClusterIndex: dropped a stale partial index");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("set " + juce::String (set32))) << warnings[0];
}

TEST_F (VectorClusterMaintenanceTest, dropSetRemovesPackedRowsFirstThenAssignmentsInSteps)
{
    const auto ids = installHarmonySets ({2, 4});
    const int small = ids[0], large = ids[1];
    // Forty rows are far too few for a large set at the default rows per cluster, so the build
    // takes the smaller one, k 2, though the rows lie near the centroids of the other.
    addRows (2, 41, sets[1]);
    runUntilDone (index());
    ASSERT_EQ (world.vectors().activeCentroidSet (engine(), harmony), std::optional<int> (small));
    ASSERT_FALSE (world.vectors().clustersWithBlobs (engine(), harmony, small).empty());

    // A set that is not active loses one packed row per transaction; a stop leaves the rest
    // for later, and assignments go only after every packed row.
    for (int cluster = 0; cluster < 3; ++cluster)
        world.store.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES (1, " +
                          juce::String (engine()) + ", " + juce::String (large) + ", " + juce::String (cluster) +
                          ", 0, 0)");
    addAssignments (large, 5, 900000);
    // The stop check answers false twice and true the third time, so two packed rows go, in a
    // transaction each, and the third stays. The three forged rows have count 0, so the small set
    // remains the active one throughout.
    int calls = 0;
    auto purposes = purposesDuring (
        [&] { EXPECT_FALSE (index().dropSet (engine(), harmony, large, [&] { return ++calls > 2; })); });
    EXPECT_EQ (purposes, std::vector<juce::String> (2, "index-drop-set"));
    EXPECT_EQ (world.vectors().clustersWithBlobs (engine(), harmony, large).size(), 1u);
    // Assignments untouched while a packed row is left: this is the order the drop must keep.
    // Blobs go first, so a drop that is cut short leaves assignments without blobs and not blobs
    // without assignments.
    EXPECT_EQ (assignmentsUnder (large), 5);
    // A second call needs no memory of the first; it finds what is left in the tables.
    EXPECT_TRUE (index().dropSet (engine(), harmony, large, neverStop));
    EXPECT_EQ (assignmentsUnder (large), 0);

    // The active set loses all its packed rows at once; assignments go 5000 at a time.
    addAssignments (small, 10500);
    // The set now has 10540 assignments: the 10500 just added and the 40 from the real build,
    // hence the last step of 540. The blobs go together in one transaction, so there is no moment
    // at which the set is active with part of its clusters gone.
    purposes = purposesDuring ([&] { EXPECT_TRUE (index().dropSet (engine(), harmony, small, neverStop)); });
    EXPECT_EQ (purposes, std::vector<juce::String> (4, "index-drop-set")) << "1 for the blobs, 5000 + 5000 + 540";
    EXPECT_EQ (assignmentsUnder (small), 0);
    EXPECT_TRUE (world.vectors().clustersWithBlobs (engine(), harmony, small).empty());
}

TEST_F (VectorClusterMaintenanceTest, slicesEndAtTheirRowAndTimeBudgetsAndCaughtUpSetsAreNotScanned)
{
    installHarmonySets ({4});
    // Row ids 2 to 2501, so 2500 rows.
    addRows (2, 2501, sets[0]);

    // No active set: the build places the rows (1000 per batch) within the row budget.
    auto p = index().maintain (engine(), {1500, 5000}, neverStop);
    EXPECT_TRUE (p.unfinished);
    // One full batch of 1000 and a second cut to 500 by the row budget.
    EXPECT_EQ (p.assigned, 1500);
    EXPECT_EQ (p.toppedUp, 0);
    EXPECT_FALSE (p.moved);
    EXPECT_EQ (p.describe(), "assigned 1500 rows to the set being built");

    p = index().maintain (engine(), {10000, 5000}, neverStop);
    EXPECT_FALSE (p.unfinished);
    // The remaining 1000 rows are placed, and packing and the switch follow within the same slice.
    // The counts in a progress record are those of one slice, not of the whole build.
    EXPECT_EQ (p.assigned, 1000);
    EXPECT_TRUE (p.moved);
    // Set 0 means that there was no active set before; describe then leaves out the part that
    // names the old set.
    EXPECT_EQ (p.fromSet, 0);
    EXPECT_EQ (p.k, 4);
    EXPECT_EQ (p.rows, 2500);
    EXPECT_EQ (p.describe(), "assigned 1000 rows to the set being built; moved to set " + juce::String (p.toSet) +
                                 " (k 4, 2500 rows)");

    p = index().maintain (engine(), {10000, 5000}, neverStop);
    EXPECT_FALSE (p.unfinished);
    EXPECT_EQ (p.describe(), "") << "a top-up that finds nothing marks the set caught up";

    // Rows written without the index's knowledge are not looked for while the set is caught up.
    addRows (2502, 5001, sets[0]);
    // The caught-up mark saves a search of the table in each slice. Its price is that a writer
    // must raise newRowsWritten, which addRows does not do.
    p = index().maintain (engine(), {10000, 5000}, neverStop);
    EXPECT_EQ (p.toppedUp, 0);
    EXPECT_EQ (p.describe(), "");

    // Once told, the top-up places them; the time budget is checked between batches.
    index().newRowsWritten = true;
    // A hand-driven clock replaces the real one, so the time budget can be tested exactly and
    // without waiting. It stays in place to the end of the test, but no later stop check moves it
    // on.
    double now = 0.0;
    index().setTimingForTesting ([&now] { return now; }, [] (int) {});
    p = index().maintain (engine(), {10000, 1000},
                          [&now]
                          {
                              now += 400.0; // each check of the slice takes 400 ms of its budget
                              return false;
                          });
    EXPECT_TRUE (p.unfinished);
    EXPECT_EQ (p.toppedUp, 2000) << "batches run after the checks at 400 and 800 ms; the one at 1200 ms ends it";
    // The slice takes the flag down when it begins to look, yet 500 rows are still waiting. The
    // index remembers by other means that it has not caught up: the next slices continue without
    // the flag being raised again. A writer that raises it meanwhile is therefore not overlooked.
    EXPECT_FALSE (index().newRowsWritten.load());

    // Five hundred rows are left over; this slice takes 300 and the next one the last 200. With
    // the clock standing still, the row budget alone ends it.
    p = index().maintain (engine(), {300, 100000}, neverStop);
    EXPECT_EQ (p.toppedUp, 300) << "the row budget also caps a batch";
    EXPECT_TRUE (p.unfinished);
    p = index().maintain (engine(), {10000, 100000}, neverStop);
    EXPECT_EQ (p.toppedUp, 200);
    EXPECT_FALSE (p.unfinished);
    EXPECT_EQ (p.describe(), "topped up 200 rows");
    expectEveryRowPackedOnce (index());
}

TEST_F (VectorClusterMaintenanceTest, aGrownLibraryMovesToALargerSetWhoseCutShortPackingStartsAgain)
{
    const auto ids = installHarmonySets ({2, 8});
    const int small = ids[0], large = ids[1];
    addRows (2, 41, sets[1]);
    // With 20 rows per cluster wanted, 40 rows ask for k 2, so the small set is built first. These
    // two settings are public members of the index and can be changed between slices.
    index().targetRowsPerCluster = 20;
    auto p = runUntilDone (index()).back();
    EXPECT_TRUE (p.moved);
    EXPECT_EQ (p.toSet, small) << "40 rows at 20 per cluster";
    EXPECT_EQ (p.k, 2);

    // The library outgrows the set: 20 rows per cluster are past a threshold of 10.
    index().targetRowsPerCluster = 5;
    // At 5 rows per cluster the desired k is 40 / 5 = 8, and the load of 40 / 2 = 20 is above 10.
    // Both are needed for a move.
    index().moveThreshold = 10;
    int calls = 0;
    std::vector<juce::String> purposes = purposesDuring (
        [&]
        {
            // The stop check reads the tables: it turns true once three clusters of the large set
            // are packed and stays true. The counter goes up with each such answer and does not
            // change it.
            p = index().maintain (engine(), {10000, 5000},
                                  [&]
                                  {
                                      // Stop inside the packing, after three clusters.
                                      return world.count ("SELECT count(*) FROM VectorClusters WHERE centroidSet=" +
                                                          juce::String (large)) >= 3 &&
                                             ++calls > 0;
                                  });
        });
    EXPECT_TRUE (p.unfinished);
    EXPECT_FALSE (p.moved);
    EXPECT_EQ (p.assigned, 40);
    // All 40 rows fit into one batch, so there is one build transaction, while packing takes one
    // per cluster.
    EXPECT_EQ (countOf (purposes, "index-build"), 1);
    EXPECT_EQ (countOf (purposes, "index-blob-pass"), 3);
    ASSERT_EQ (world.vectors().activeCentroidSet (engine(), harmony), std::optional<int> (small))
        << "the half-packed set holds fewer rows than the active one";

    // The assignments of the stopped slice were kept, so none are written again; the packing is
    // repeated in full. Rows may have changed between the slices, and the blobs of a set that is
    // not yet active are cheap to redo.
    purposes = purposesDuring ([&] { p = index().maintain (engine(), {10000, 5000}, neverStop); });
    EXPECT_FALSE (p.unfinished);
    EXPECT_TRUE (p.moved);
    EXPECT_EQ (p.fromSet, small);
    EXPECT_EQ (p.toSet, large);
    EXPECT_EQ (p.k, 8);
    EXPECT_EQ (p.rows, 40);
    EXPECT_EQ (p.assigned, 0);
    EXPECT_EQ (countOf (purposes, "index-blob-pass"), 8) << "the pass starts again from cluster 0";
    EXPECT_EQ (countOf (purposes, "index-drop-set"), 3) << "2 packed rows of the old set, then its assignments";
    EXPECT_EQ (p.describe(), "moved to set " + juce::String (large) + " (k 8, 40 rows) from set " + juce::String (small));
    // The old set is dropped in the same slice as the switch, down to its last assignment.
    EXPECT_EQ (assignmentsUnder (small), 0);
    expectEveryRowPackedOnce (index());

    p = index().maintain (engine(), {10000, 5000}, neverStop);
    EXPECT_FALSE (p.moved) << "no second move";
    EXPECT_FALSE (p.unfinished);
}

TEST_F (VectorClusterMaintenanceTest, aTopUpPacksItsRowsExactlyAsAFullRepackWouldWhetherOrNotAClusterChangedMeanwhile)
{
    // The top-up adds its rows to the packed blobs it finds; a cluster marked dirty by another
    // writer (a rewritten row) is packed afresh. Either way the blobs must equal a full repack.
    for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
    {
        ClusterIndexTestWorld fresh;
        // Four clusters for both features, in a world of their own per feature.
        const auto set = randomCentroidSet (feature, 4, feature == harmony ? 41u : 42u);
        const int setId = fresh.install (set);
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        // Adds rows near the centroid given by row modulo 4, each float moved by at most 0.05
        // either way. The random engine is shared by the calls, so the second batch gets other
        // noise than the first.
        const auto addRowsNear = [&] (juce::int64 from, juce::int64 to)
        {
            SqlScopedTransaction transaction (fresh.sql());
            for (auto row = from; row <= to; ++row)
            {
                fresh.item (row);
                auto v = centroidOf (set, (int) (row % set.k));
                for (auto& x : v)
                    x += noise (random);
                // Every third harmony row is also rotated, row 15 by 3 and row 12 by 0, so that
                // clusters hold rows with different shifts. Rhythm rows are left as they are.
                if (feature == harmony && row % 3 == 0)
                    v = HarmonyVectorMaths::rotate (v, (int) (row % 12)); // packed under a shift
                fresh.write (row, feature, v);
            }
        };
        const auto maintainUntilDone = [&]
        {
            for (int i = 0; i < 50; ++i)
                if (! fresh.index().maintain (fresh.engine(), {10000, 5000}, neverStop).unfinished)
                    return;
            ADD_FAILURE() << "the slices never finished";
        };

        addRowsNear (2, 41);
        maintainUntilDone();
        ASSERT_EQ (fresh.vectors().activeCentroidSet (fresh.engine(), feature), std::optional<int> (setId));

        // Thirty more rows on top of the 40 already packed.
        addRowsNear (42, 71);
        // Row 5 belongs near centroid 1, and its new vector does too, so it stays in its cluster
        // with other bytes. Adding new rows to the old blob would keep the old bytes of row 5,
        // which is why that cluster has to be packed afresh.
        auto rewritten = centroidOf (set, 1);
        rewritten[3] += 0.01f;
        fresh.write (5, feature, rewritten, "changed"); // its cluster is marked dirty
        fresh.index().newRowsWritten = true;
        maintainUntilDone();

        // The blobs are copied before the full repack, which writes over them in place.
        std::vector<ClusterIndexTestWorld::Packed> toppedUp;
        for (int cluster = 0; cluster < set.k; ++cluster)
            toppedUp.push_back (fresh.packed (feature, setId, cluster));
        {
            SqlScopedTransaction transaction (fresh.sql());
            // The reference result: each cluster is packed from the stored vectors, without use of
            // its former blob.
            for (int cluster = 0; cluster < set.k; ++cluster)
                ASSERT_TRUE (fresh.index().rebuildCluster (feature, fresh.engine(), setId, cluster));
        }
        int rows = 0;
        for (int cluster = 0; cluster < set.k; ++cluster)
        {
            const auto repacked = fresh.packed (feature, setId, cluster);
            const auto what = toString (feature).toStdString() + " cluster " + std::to_string (cluster);
            EXPECT_EQ (toppedUp[(size_t) cluster].count, repacked.count) << what;
            EXPECT_EQ (toppedUp[(size_t) cluster].dirty, 0) << what;
            // Row ids and data are compared as stored, so the order of the rows has to agree as
            // well as the set of them.
            EXPECT_TRUE (toppedUp[(size_t) cluster].rowids == repacked.rowids) << what;
            EXPECT_TRUE (toppedUp[(size_t) cluster].data == repacked.data) << what;
            // A negative count is kept out of the sum.
            rows += std::max (0, repacked.count);
        }
        EXPECT_EQ (rows, 70) << toString (feature);
        const auto report = fresh.index().check();
        EXPECT_TRUE (report.consistent()) << report.describe();
    }
}

TEST_F (VectorClusterMaintenanceTest, aPlacedRowRewrittenBeforeItsAssignmentIsWrittenStaysUnassigned)
{
    // The placement keeps the bytes it read; the assignment is written only while the row still
    // holds exactly them.
    const auto ids = installHarmonySets ({4});
    // Rows 2 to 5, one near each of the four centroids.
    addRows (2, 5, sets[0]);
    const auto* set = index().loadSet (ids[0]);
    ASSERT_NE (set, nullptr);
    auto placed = index().placeUnassignedRows (*set, 10, 0);
    ASSERT_EQ (placed.size(), 4u);
    ASSERT_TRUE (placed[1].stored.has_value());

    // Row bytes change after the placement was worked out and before it is written, as another
    // writer could do between the two steps.
    auto changed = centroidOf (sets[0], 2);
    changed[9] += 0.5f;
    world.write (placed[1].rowid, harmony, changed, "rewritten");
    // The check of the stored bytes and the write of the assignment share a transaction, so no
    // other write can come between them.
    SqlScopedTransaction transaction (world.sql());
    EXPECT_TRUE (index().assignIfUnchanged (*set, placed[0]));
    // The refusal leaves no assignment at all, not even one with cluster -1, so the row still
    // counts as unassigned and a later placement can take it with its new vector.
    EXPECT_FALSE (index().assignIfUnchanged (*set, placed[1]));
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid=" + juce::String (placed[1].rowid)),
               0);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments WHERE itemrowid=" + juce::String (placed[0].rowid)),
               1);
}

TEST_F (VectorClusterMaintenanceTest, rowsThatFitNoCentroidArePlacedOnceAndTheTopUpHoldsAreLabelled)
{
    installHarmonySets ({4});
    addRows (2, 11, sets[0]);
    runUntilDone (index());

    world.item (12);
    world.writeRaw (12, harmony, juce::MemoryBlock (100)); // 25 floats: no centroid has that length
    // Two ordinary rows after the odd one show that it does not hold up those behind it.
    addRows (13, 14, sets[0]);
    index().newRowsWritten = true;
    VectorClusterIndex::Progress p;
    const auto purposes = purposesDuring ([&] { p = index().maintain (engine(), {10000, 5000}, neverStop); });
    // Rows 12, 13 and 14: the one that fits nowhere is counted as well, since it too gets an
    // assignment.
    EXPECT_EQ (p.toppedUp, 3);
    EXPECT_GE (countOf (purposes, "index-top-up"), 2);
    // The packing that belongs to a top-up runs under the same label, so no other purpose may
    // appear in this slice.
    EXPECT_EQ (countOf (purposes, "index-top-up"), (int) purposes.size());
    EXPECT_EQ (world.count ("SELECT cluster FROM VectorAssignments WHERE itemrowid=12"), -1);
    EXPECT_EQ (world.logLinesWith ("its data does not fit the set").size(), 1);

    // The flag is raised again to force a real search; without it the set counts as caught up and
    // the check would prove nothing.
    index().newRowsWritten = true;
    p = index().maintain (engine(), {10000, 5000}, neverStop);
    EXPECT_EQ (p.toppedUp, 0) << "assigned with cluster -1, it is not placed again";
    EXPECT_EQ (world.logLinesWith ("its data does not fit the set").size(), 1);
    // A row assigned with cluster -1 is no fault to the audit, although no blob holds it.
    EXPECT_TRUE (index().check().consistent());
}

TEST_F (VectorClusterMaintenanceTest, aThreadAskedToExitWritesNothingAndLeavesTheSliceUnfinished)
{
    installHarmonySets ({4});
    addRows (2, 11, sets[0]);
    VectorClusterIndex::Progress p;
    // A thread that asks itself to exit before it starts the work, so the request is already
    // standing at the first check inside the slice and the outcome does not depend on timing.
    struct Exiting : juce::Thread
    {
        explicit Exiting (std::function<void()> w) : juce::Thread ("exiting"), work (std::move (w)) {}
        void run() override
        {
            signalThreadShouldExit();
            work();
        }
        std::function<void()> work;
    };
    // The stop check given here says no each time, so it is the thread's own exit request that
    // ends the slice.
    Exiting thread ([&] { p = index().maintain (engine(), {5000, 5000}, neverStop); });
    thread.startThread();
    // The progress is written on the other thread, so it is read once that thread has ended.
    ASSERT_TRUE (thread.waitForThreadToExit (30000));
    EXPECT_TRUE (p.unfinished);
    EXPECT_FALSE (p.moved);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorAssignments"), 0);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorClusters"), 0);
}

TEST_F (VectorClusterMaintenanceTest, aSetLeftHalfPackedByARestartIsPackedBeforeItsTopUp)
{
    installHarmonySets ({8});
    // Forty rows over eight centroids, five near each, so no cluster is empty and each has a
    // packed row to lose.
    addRows (2, 41, sets[0]);
    runUntilDone (index());
    const auto active = world.vectors().activeCentroidSet (engine(), harmony);
    ASSERT_TRUE (active.has_value());

    // The packing had reached cluster 3 when the core stopped: the set is already active.
    world.store.exec ("DELETE FROM VectorClusters WHERE cluster >= 3");
    // The assignments are still complete; it is the blobs of clusters 3 to 7 that are gone, which
    // the audit has to notice.
    ASSERT_FALSE (index().check().consistent());

    // A new index on the same database stands for the restarted core: it has no cached set and no
    // caught-up mark, and must learn from the tables that packing was cut short.
    VectorClusterIndex restarted (world.vectors(), world.sql());
    VectorClusterIndex::Progress p;
    const auto purposes = purposesDuring ([&] { p = restarted.maintain (engine(), {10000, 5000}, neverStop); });
    // Clusters 3 to 7 are packed and 0 to 2 are left alone. This differs from a set that is still
    // being built, whose packing starts again from cluster 0.
    EXPECT_EQ (countOf (purposes, "index-blob-pass"), 5) << "one transaction per missing cluster";
    EXPECT_FALSE (p.unfinished);
    EXPECT_FALSE (p.moved);
    EXPECT_EQ (p.describe(), "") << "not reported as progress";
    expectEveryRowPackedOnce (restarted);
}

TEST_F (VectorClusterMaintenanceTest, slicesStoppedAtRandomWithRestartsAndAConcurrentWriterLeaveTheIndexConsistent)
{
    const auto ids = installHarmonySets ({2, 8, 16});
    addRows (2, 41, sets[1]);
    std::mt19937 random (76);
    auto idx = std::make_unique<VectorClusterIndex> (world.vectors(), world.sql());
    idx->targetRowsPerCluster = 20;
    idx->moveThreshold = 40;
    std::vector<std::unique_ptr<VectorClusterIndex>> retired; // the writer may still raise their flag
    // The settings belong to the object and not to the database, so each new index needs them
    // again; with the defaults the later moves would not happen.
    const auto restart = [&]
    {
        retired.push_back (std::move (idx));
        idx = std::make_unique<VectorClusterIndex> (world.vectors(), world.sql());
        idx->targetRowsPerCluster = 20;
        idx->moveThreshold = 40;
    };

    // Another connection writes local vectors while the slices run, and raises the flag.
    std::atomic<bool> writing{true};
    // The writer reads this pointer for each row, so it raises the flag of the index in use at
    // that moment. It may still reach one that has just been replaced, hence the list that keeps
    // them alive.
    std::atomic<VectorClusterIndex*> current{idx.get()};
    std::thread writer (
        [&]
        {
            std::mt19937 writerRandom (7);
            for (juce::int64 row = 42; row <= 240; ++row)
            {
                {
                    // The inner block commits the row before the flag goes up. The other way
                    // round, a slice could take the flag down, search, miss the uncommitted row
                    // and then count as caught up.
                    SqlScopedTransaction transaction (world.sql());
                    world.item (row);
                    world.vectors().writeLocalVectors (row, world.store.uuidOf (row), engine(), "local",
                                                       {{harmony, randomVector (192, writerRandom)}});
                }
                current.load()->newRowsWritten = true;
                // The pause spreads the 199 rows over many slices, so that writes fall into
                // builds, packing and moves.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            writing = false;
        });

    bool restartedInsidePacking = false;
    // Runs while the writer is at work and for at least 40 slices; the limit of 400 ends the loop
    // even if the writer is slow.
    for (int slice = 0; slice < 400 && (writing || slice < 40); ++slice)
    {
        // Each stop check has a chance of 8 in 100 of ending the slice, so slices end at different
        // steps.
        std::bernoulli_distribution stop (0.08);
        bool packing = false;
        auto& timings = world.sql().getConnection()->getLockTimings();
        // Becomes true as soon as one packing transaction has been held. Until the first such
        // restart has happened, the stop check then answers true at once, so at least one packing
        // is certain to be cut short.
        timings.setHoldCallback ([&packing] (const SqlLockTimings::Hold& hold)
                                 { packing = packing || hold.purpose == "index-blob-pass"; });
        idx->maintain (engine(), {150, 5000}, [&] { return (packing && ! restartedInsidePacking) || stop (random); });
        // The callback refers to a variable of this pass of the loop and must be gone before the
        // pass ends.
        timings.setHoldCallback ({});
        if (packing && ! restartedInsidePacking)
        {
            restartedInsidePacking = true; // the core stopped inside the first packing
            restart();
        }
        else if (random() % 7 == 0)
        {
            // Elsewhere about one slice in seven is followed by a restart.
            restart();
        }
        // Published after a possible restart. A flag raised on the old index in between is lost to
        // the new one.
        current = idx.get();
    }
    writer.join();
    EXPECT_TRUE (restartedInsidePacking);

    // Makes up for a flag that went to a replaced index: the last slices must search for rows
    // whatever the new index was told.
    idx->newRowsWritten = true;
    runUntilDone (*idx);
    EXPECT_EQ (world.vectors().activeCentroidSet (engine(), harmony), std::optional<int> (ids[2]))
        << "499 items and 199 local rows at 20 per cluster: k 16";
    expectEveryRowPackedOnce (*idx);
}

//==============================================================================
TEST_F (VectorClusterMaintenanceTest, theAuditFindsEachKnownFaultAndDescribesTheSets)
{
    const auto ids = installHarmonySets ({4, 8});
    const int active = ids[0], building = ids[1];
    // With no assignments and no packed rows there is nothing to report, even though two sets are
    // installed.
    EXPECT_EQ (index().check().describe(), "");
    EXPECT_TRUE (index().check().consistent()) << "an empty report";

    // Twenty rows take the smaller set, k 4.
    addRows (2, 21, sets[0]);
    runUntilDone (index());
    ASSERT_EQ (world.vectors().activeCentroidSet (engine(), harmony), std::optional<int> (active));
    EXPECT_TRUE (index().check().consistent());

    // Faults of the active set: a count that is wrong, a cluster without its packed row, a dirty
    // row and an ok row without an assignment; a set being built with assignments only.
    const auto e = juce::String (engine());
    world.store.exec ("UPDATE VectorClusters SET count = count + 1, dirty = 1 WHERE cluster = 0");
    // Read before the row is deleted, because the expected figures below depend on it.
    const auto cluster1Rows = world.count ("SELECT count FROM VectorClusters WHERE cluster = 1");
    world.store.exec ("DELETE FROM VectorClusters WHERE cluster = 1");
    world.item (22);
    // Written past the index, without a flag or a slice, so the row stays unassigned.
    world.write (22, harmony, filled (192, 0.25f));
    addAssignments (building, 3);

    const auto report = index().check();
    ASSERT_EQ (report.sets.size(), 2u);
    const auto& a = report.sets[0];
    EXPECT_TRUE (a.active);
    EXPECT_EQ (a.k, 4);
    EXPECT_EQ (a.assigned, 20);
    // Cluster 0 is the one mismatch. The deleted cluster is not a second one; its rows are counted
    // as rows without a blob.
    EXPECT_EQ (a.mismatches, 1);
    EXPECT_EQ (a.rowsWithoutBlob, cluster1Rows);
    EXPECT_EQ (a.dirty, 1);
    EXPECT_EQ (a.unassigned, 1);
    EXPECT_EQ (a.clusters, 3);
    // The sum of the packed counts: 20 rows, plus the 1 added by hand to cluster 0, minus those of
    // the deleted cluster. If cluster 1 had 5 rows, this is 16.
    EXPECT_EQ (a.rows, 21 - cluster1Rows);
    const auto& b = report.sets[1];
    EXPECT_FALSE (b.active);
    EXPECT_EQ (b.centroidSet, building);
    EXPECT_EQ (b.assigned, 3);
    // Rows that a set under construction has not reached yet are no fault, so they are not counted
    // for it.
    EXPECT_EQ (b.unassigned, 0);
    EXPECT_EQ (b.rows, 0);
    EXPECT_FALSE (report.consistent());
    EXPECT_TRUE (report.describe().endsWith ("(building): rows 0, assigned 3, clusters 0, median 0, p95 0, largest 0, "
                                             "top-decile share 0.000, mismatches 0, rows without blob 0, dirty 0, "
                                             "unassigned 0;"))
        << report.describe();
    EXPECT_TRUE (report.describe().startsWith ("harmony engine " + e + " set " + juce::String (active) + " k 4 (active): "))
        << report.describe();
}

TEST_F (VectorClusterMaintenanceTest, theClusterStatisticsOfOddAndEvenCountLists)
{
    // Packed counts of the clusters and the figures expected from them; the share is text because
    // it is compared after rounding to three places.
    struct Case
    {
        std::vector<int> counts;
        int median, p95, largest;
        const char* share;
    };
    // For an even number the median is the upper of the two middle values: 6 among 1 to 10. The
    // share is the part of the rows held by the largest tenth of the clusters, rounded down but at
    // least one cluster. Ten clusters give 10 / 55 = 0.182, three give 5 / 9 = 0.556, and 21 give
    // two clusters, 90 / 128 = 0.703.
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6, 10, 10, "0.182"},
        {{5, 1, 3}, 3, 5, 5, "0.556"},
        {{7}, 7, 7, 7, "1.000"},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 40, 50}, 2, 40, 50, "0.703"},
    };
    const auto set = installHarmonySets ({64})[0];
    for (const auto& c : cases)
    {
        world.store.exec ("DELETE FROM VectorClusters");
        for (size_t i = 0; i < c.counts.size(); ++i)
            world.store.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES "
                              "(1, " +
                              juce::String (engine()) + ", " + juce::String (set) + ", " + juce::String ((int) i) +
                              ", " + juce::String (c.counts[i]) + ", 0)");
        // Were the empty cluster counted, the number of clusters would be one too high and the
        // median of short lists would move.
        world.store.exec ("INSERT INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES (1, " +
                          juce::String (engine()) + ", " + juce::String (set) + ", 63, 0, 0)"); // an empty one
        const auto report = index().check();
        ASSERT_EQ (report.sets.size(), 1u);
        const auto& s = report.sets[0];
        EXPECT_EQ (s.clusters, (int) c.counts.size());
        EXPECT_EQ (s.median, c.median);
        EXPECT_EQ (s.p95, c.p95);
        EXPECT_EQ (s.largest, c.largest);
        EXPECT_EQ (juce::String (s.topDecileShare, 3), c.share);
        EXPECT_EQ (s.k, 64) << "read from the set's row when it has no assignments";
    }
}

TEST (VectorClusterIndexProgressTest, describeNamesWhatTheSliceDidInOrder)
{
    using Progress = VectorClusterIndex::Progress;
    // The initialisers below fill the progress by position, so a change in the order of its
    // members has to be followed here.
    struct Case
    {
        Progress progress;
        const char* text;
    };
    // Being unfinished adds no text of its own. The third case names the old set, the last does
    // not, because its old set is 0; its final 3 is the number of rows that could not be assigned.
    const std::vector<Case> cases{
        {{}, ""},
        {{0, 0, true}, ""},
        {{840, 0, false, true, 3, 4, 512, 75210, 0}, "topped up 840 rows; moved to set 4 (k 512, 75210 rows) from set 3"},
        {{0, 1000, true}, "assigned 1000 rows to the set being built"},
        {{5, 7, false, true, 0, 2, 64, 12, 3},
         "topped up 5 rows; assigned 7 rows to the set being built; moved to set 2 (k 64, 12 rows); 3 rows could not be "
         "assigned under it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.progress.describe(), c.text);
}
