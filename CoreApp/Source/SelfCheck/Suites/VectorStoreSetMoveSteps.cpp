// Steps 15 to 18 of VectorStoreSuite: a library that outgrows its set moves to a larger one
// (also through the user's own vectors), rows that no set can place are parked, and a build
// ends although one row's assignment never sticks. Each step lowers the index's tuning on its
// own index object only.
#include "VectorStoreIndexSteps.h"
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"

#include <limits>

namespace VectorStoreSteps
{
namespace
{
// Step 16 inserts its own items from this row id upwards, and step 18 takes the first of them as
// its stuck row, so step 18 depends on step 16 having run.
constexpr juce::int64 firstOwnRow = 7200;

/** The number of cluster rows of the test engine's set and the sum of their counts. */
std::pair<juce::int64, juce::int64> setBlobTotals (IndexStep& step, int centroidSet)
{
    // Without a GROUP BY the query returns one row even for a set with no clusters. The sum is
    // then NULL, which coalesce turns into 0.
    SqlScopedStatement totals (*step.database, "SELECT count(*), coalesce (sum(count), 0) FROM VectorClusters WHERE "
                                               "feature=1 AND engine=? AND centroidSet=?");
    totals->bind (1, step.engine);
    totals->bind (2, centroidSet);
    if (totals->step() && ! totals->isDone())
        return {totals->getColumnInt64 (0), totals->getColumnInt64 (1)};
    return {0, 0};
}

/** The cluster of the row's harmony assignment under the set; -1 for a parked row. */
std::optional<int> assignedCluster (IndexStep& step, juce::int64 rowId, int centroidSet)
{
    SqlScopedStatement read (*step.database, "SELECT cluster FROM VectorAssignments WHERE itemrowid=? AND feature=1 "
                                             "AND engine=? AND centroidSet=?");
    read->bind (1, rowId);
    read->bind (2, step.engine);
    read->bind (3, centroidSet);
    if (read->step() && ! read->isDone())
        return read->getColumnInt (0);
    // No assignment row at all is a different answer from -1: a parked row has been looked at,
    // while this one still waits for an assignment.
    return std::nullopt;
}

/** Looks the test engine up and installs its test set of k centroids in one transaction; ""
    or why the step cannot go on. */
juce::String installLargerSet (IndexStep& step, int k, int& centroidSet)
{
    StepTransaction transaction (*step.database);
    step.engine = step.store->engineId (testEngine());
    // A refused install leaves centroidSet at 0 and is not an error here. The callers notice it
    // when they compare the set that the index moved to.
    centroidSet = step.installTestSet (k);
    return transaction.commit();
}

/** Slices with the budget until one moves, at most maxSlices; the last slice. */
VectorClusterIndex::Progress sliceUntilMoved (IndexStep& step, int rows, int ms, int maxSlices)
{
    VectorClusterIndex::Progress last;
    // The loop stops at the first slice that moves, so the result describes the move itself. The
    // limit keeps a build that never completes from looping forever.
    for (int i = 0; i < maxSlices && ! last.moved; ++i)
        last = step.slice (rows, ms);
    return last;
}

// Stricter than idle: the slice did nothing and also does not ask for another one.
bool settled (const VectorClusterIndex::Progress& progress)
{
    return IndexStep::idle (progress) && ! progress.unfinished;
}
} // namespace

// First shows that a larger set being available is no reason to move, then lowers the tuning and
// lets the index move in small slices. Between slices the old set must stay whole and the new one
// must stay without blobs.
juce::String outgrownSetMoves (IndexStep& step)
{
    auto* database = step.database;
    auto& store = *step.store;
    auto& index = *step.index;

    int small = 0, large = 0;
    {
        StepTransaction transaction (*database);
        step.engine = store.engineId (testEngine());
        const auto sets = store.centroidSetsFor (step.engine, VectorFeature::harmony);
        // The list is read before the larger set is installed, so its front is the set that step
        // 14 built.
        small = sets.empty() ? 0 : sets.front().centroidSet;
        large = step.installTestSet (8);
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    {
        // Ten items without vectors give the index nothing to assign, so the next slice must be
        // idle under the default tuning.
        StepTransaction transaction (*database);
        for (juce::int64 rowId = 7101; rowId <= 7110; ++rowId)
            step.insertItem (rowId, juce::Uuid());
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    if (const auto fits = step.slice (10000, 5000); ! IndexStep::idle (fits))
        return IndexStep::with ("a set that fits was replaced: ", fits);

    // With the tuning lowered to 1 and 2 rows per cluster, the same small library now counts as
    // too large for its set.
    index.targetRowsPerCluster = 1;
    index.moveThreshold = 2;
    // Taken before the first build slice, as the yardstick for the old set's blobs until the move.
    const auto before = setBlobTotals (step, small);
    // Nothing writes vectors inside the loop, so this one count holds for all of its slices.
    const auto n = store.countOkRows (step.engine, VectorFeature::harmony);
    juce::int64 assigned = 0;
    bool moved = false;
    // Step 14 leaves rows 7003, 7004, 7011, 7012 and 7013 at least, so a budget of 3 cannot finish
    // in one slice and the mid-build checks below do run.
    for (int i = 0; i < 10 && ! moved; ++i)
    {
        const auto progress = step.slice (3, 60000);
        assigned += progress.assigned;
        // While a build is under way its slices belong to the new set, and the old one gets no
        // top-ups.
        if (progress.toppedUp != 0)
            return IndexStep::with ("a top-up ran during a build: ", progress);
        if (progress.moved)
        {
            moved = true;
            if (progress.unfinished)
                return "a completed build still claimed work left";
            if (progress.fromSet != small || progress.toSet != large || progress.k != 8)
                return IndexStep::with ("the move did not complete: ", progress);
            // The assigned counts of all slices must add up to n, which shows a row skipped or
            // counted twice. The last slice must then have packed the same number.
            if (assigned != n || progress.rows != n)
                return "rows lost in the move: assigned " + juce::String (assigned) + " of " + juce::String (n) +
                       ", packed " + juce::String (progress.rows);
            // Blobs and assignments live in separate tables, so both are checked for leftovers of
            // the old set.
            if (setBlobTotals (step, small).first != 0 ||
                store.hasAssignments (step.engine, VectorFeature::harmony, small))
                return "the small set was not dropped";
            // The counts of the new blobs must add up to n, and no ok row may still wait for an
            // assignment.
            if (setBlobTotals (step, large).second != n ||
                store.countRowsNeedingAssignment (step.engine, VectorFeature::harmony, large) != 0)
                return "the large set does not hold every row";
            if (const auto audit = index.check(); ! audit.consistent())
                return IndexStep::with ("inconsistent after the move: ", audit);
        }
        else
        {
            if (! progress.unfinished)
                return IndexStep::with ("a build cut short by its budget did not ask to continue: ", progress);
            if (! index.check().consistent())
                return IndexStep::with ("inconsistent mid-build: ", index.check());
            // The pair compares the number of clusters and the sum of their counts, so neither a
            // lost blob nor a changed one of another size passes.
            if (setBlobTotals (step, small) != before)
                return "the small set's blobs changed mid-build";
            // Blobs are packed only after the last row has its assignment, so any blob here would
            // come from an incomplete build.
            if (setBlobTotals (step, large).first != 0)
                return "the large set got blobs before its assignments were complete";
        }
    }
    if (! moved)
        return "the move did not complete: ";

    if (auto failed = step.writeLive (7021, centroidVector (5), "a live write after the move was not assigned");
        failed.isNotEmpty())
        return failed;
    // The row ids are compared in full: the live write must be the only row in cluster 5, with
    // none of the moved rows beside it.
    if (const auto five = step.readCluster (large, 5); five.count != 1 || five.rowids != std::vector<juce::int64>{7021})
        return "a live write after the move is not in the large set's blob";
    // The lowered tuning still applies here, and the index must nevertheless stay on the set it
    // has just moved to.
    if (const auto after = step.slice (10000, 5000); ! IndexStep::idle (after))
        return IndexStep::with ("a settled index was not left alone: ", after);
    return {};
}

// The library's size is its eligible items plus its local harmony vectors. The step picks tuning
// that just fits the active set of 8 centroids, then shows that own items alone change nothing and
// that their vectors tip the size over the threshold.
juce::String ownVectorsCountTowardsTheSize (IndexStep& step)
{
    auto* database = step.database;
    auto& store = *step.store;
    auto& index = *step.index;

    int large = 0;
    if (auto failed = installLargerSet (step, 16, large); failed.isNotEmpty())
        return failed;
    const auto sized =
        store.countEligibleItems() + store.countOkRowsBySource (step.engine, VectorFeature::harmony).local;
    // This is sized / 8 rounded up, so the 8 clusters hold at most t rows each, half the
    // threshold. With a size of 20, t is 27 / 8 = 3 and the threshold is 6.
    const auto t = (int) juce::jmax ((juce::int64) 1, (sized + 7) / 8);
    index.targetRowsPerCluster = t;
    index.moveThreshold = 2 * t;
    if (const auto fits = step.slice (10000, 5000); ! IndexStep::idle (fits))
        return IndexStep::with ("a set that fits was replaced: ", fits);

    // Brings the size to 17 t, just over the 8 x 2 t = 16 t that the active set may hold. With a
    // size of 20 and t = 3 that is 51 - 20 = 31 new rows, and 51 is more than 48. As sized is at
    // most 8 t, n is at least 9.
    const auto n = (int) (17 * t - sized);
    // Each element is constructed as a new random uuid. They are kept because the vectors written
    // later must carry the uuids of these items.
    std::vector<juce::Uuid> uuids ((size_t) juce::jmax (0, n));
    {
        StepTransaction transaction (*database);
        for (int i = 0; i < n; ++i)
            step.insertOwnItem (firstOwnRow + i, uuids[(size_t) i]);
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // Own items count only through their vectors, so these n rows must not bring on the move yet.
    if (const auto noVectors = step.slice (10000, 5000); ! IndexStep::idle (noVectors))
        return IndexStep::with ("own files with no vectors changed the index: ", noVectors);

    {
        StepTransaction transaction (*database);
        // i % 16 spreads the vectors over all 16 centroids of the larger set.
        for (int i = 0; i < n; ++i)
            if (store
                    .writeLocalVectors (firstOwnRow + i, uuids[(size_t) i], step.engine, "sizing",
                                        {{VectorFeature::harmony, centroidVector (i % 16)}})
                    .size() != 1)
                return "a local vector was not written";
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // As the user-content analysis does after writing local vectors.
    index.newRowsWritten = true;

    // Counted after the local writes and over both sources, so it is the number of rows that the
    // new set has to pack.
    const auto okRows = store.countOkRows (step.engine, VectorFeature::harmony);
    const auto last = sliceUntilMoved (step, 10000, 5000, 20);
    if (! last.moved || last.toSet != large || last.k != 16)
        return IndexStep::with ("the user's own vectors did not move the index to the larger set: ", last);
    if (last.rows != okRows)
        return "rows lost in the move: packed " + juce::String (last.rows) + " of " + juce::String (okRows);
    if (const auto audit = index.check(); ! audit.consistent())
        return IndexStep::with ("inconsistent after the move: ", audit);
    return {};
}

// Two stored vectors are made unusable in different ways, and each set must park them once, under
// cluster -1. Parking keeps them from being found again by top-ups and from holding up a move.
juce::String moveOverUnplaceableRows (IndexStep& step)
{
    auto* database = step.database;
    auto& store = *step.store;
    auto& index = *step.index;

    {
        StepTransaction transaction (*database);
        step.engine = store.engineId (testEngine());
        for (const juce::int64 rowId : {7401, 7402})
        {
            const juce::Uuid uuid;
            step.insertOwnItem (rowId, uuid);
            // Both rows start from a vector that fits centroid 3, so the damage alone makes them
            // unplaceable.
            auto vector = centroidVector (3);
            if (rowId == 7401)
                vector[7] = std::numeric_limits<float>::quiet_NaN();
            if (store.writeLocalVectors (rowId, uuid, step.engine, "unplaceable", {{VectorFeature::harmony, vector}})
                    .size() != 1)
                return "a local vector was not written";
        }
        // The vector is stored whole first and cut afterwards, because the store refuses one of
        // the wrong length. The update leaves the status alone, so the row still counts as ok
        // although its single byte cannot hold 192 floats.
        SqlScopedStatement cut (*database, "UPDATE Vectors SET data = x'00' WHERE itemrowid=? AND engine=?");
        cut->bind (1, (juce::int64) 7402);
        cut->bind (2, step.engine);
        if (! cut->step())
            return "could not cut row 7402's vector: " + cut->getLastError();
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    const auto active = store.activeCentroidSet (step.engine, VectorFeature::harmony);
    if (! active)
        return "no active set to start from";

    index.newRowsWritten = true;
    // Parking counts as topping up, so both rows appear in toppedUp and nothing remains
    // unfinished.
    if (const auto topUp = step.slice (10000, 5000); topUp.toppedUp != 2 || topUp.moved || topUp.unfinished)
        return IndexStep::with ("the two rows were not topped up once: ", topUp);
    // An empty result also differs from -1, so a row that was merely skipped fails here too.
    if (assignedCluster (step, 7401, *active) != -1 || assignedCluster (step, 7402, *active) != -1)
        return "the active set did not park the rows it cannot place";
    // Raised again although nothing new was written, to give the parked rows a chance to turn up
    // once more.
    index.newRowsWritten = true;
    if (const auto again = step.slice (10000, 5000); ! settled (again))
        return IndexStep::with ("a parked row was found again by the next top-up: ", again);

    int larger = 0;
    {
        StepTransaction transaction (*database);
        larger = step.installTestSet (32);
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    index.targetRowsPerCluster = 1;
    index.moveThreshold = 2;
    const auto okRows = store.countOkRows (step.engine, VectorFeature::harmony); // the parked rows count
    const auto last = sliceUntilMoved (step, 10000, 1000, 10);
    if (! last.moved || last.toSet != larger || last.k != 32)
        return IndexStep::with ("the move did not complete over the unplaceable rows: ", last);
    // The two parked rows are ok rows but have no place in a blob, hence okRows - 2.
    if (last.rows != okRows - 2)
        return "the new set packed " + juce::String (last.rows) +
               " rows, expected every placeable one: " + juce::String (okRows - 2);
    // Assignments are kept per set, so being parked under the old set does not carry over and the
    // new set has to park the rows itself.
    if (assignedCluster (step, 7401, larger) != -1 || assignedCluster (step, 7402, larger) != -1)
        return "the new set did not park the rows it cannot place";
    // A parked row counts as assigned, so nothing may be left waiting, not even 7401 and 7402.
    if (store.countRowsNeedingAssignment (step.engine, VectorFeature::harmony, larger) != 0)
        return "rows were left without an assignment under the new set";
    if (const auto audit = index.check(); ! audit.consistent())
        return IndexStep::with ("inconsistent after the move: ", audit);
    if (const auto after = step.slice (10000, 5000); ! settled (after))
        return IndexStep::with ("a settled index was not left alone: ", after);
    return {};
}

namespace
{
/** Drops the trigger that keeps a row from being assigned, in a transaction of its own, on
    every way out of the step that created it. */
class StuckRowTrigger
{
public:
    explicit StuckRowTrigger (SqliteDB& db) : database (db) {}
    ~StuckRowTrigger()
    {
        // The local transaction is ended by its own destructor, after the statement below has run.
        StepTransaction transaction (database);
        // IF EXISTS covers the way out on which the trigger could not be created.
        [[maybe_unused]] const auto dropped = database.execOnMgmntConnection ("DROP TRIGGER IF EXISTS stuckRow");
    }

private:
    SqliteDB& database;

    // The destructor of a copy would drop the trigger while the step still needs it.
    JUCE_DECLARE_NON_COPYABLE (StuckRowTrigger)
};
} // namespace

// A trigger swallows the assignment of row 7200. The build must still end, report that one row,
// try it once more in a top-up and then come to rest.
juce::String buildEndsWithAStuckRow (IndexStep& step)
{
    auto* database = step.database;
    auto& store = *step.store;
    auto& index = *step.index;

    int largest = 0;
    // Declared outside the block so that the trigger stays in place for the rest of the step and
    // is dropped when the step returns.
    std::optional<StuckRowTrigger> dropsTheTrigger;
    {
        StepTransaction transaction (*database);
        step.engine = store.engineId (testEngine());
        largest = step.installTestSet (64);
        // RAISE (IGNORE) abandons the insert without an error, so the index sees its statement
        // succeed while no row appears. The row id is written into the text because SQLite allows
        // no bound parameters in a trigger.
        const auto created = database->execOnMgmntConnection (
            "CREATE TRIGGER stuckRow BEFORE INSERT ON VectorAssignments WHEN NEW.itemrowid = " +
            juce::String (firstOwnRow) + " BEGIN SELECT RAISE (IGNORE); END");
        const auto committed = transaction.commit();
        // Set up only after the commit, because its destructor opens a transaction of its own. It
        // comes before the two checks below so that their early returns also drop the trigger.
        dropsTheTrigger.emplace (*database);
        if (created.failed())
            return "could not create the trigger: " + created.getErrorMessage();
        if (committed.isNotEmpty())
            return committed;
    }
    // Without a readable vector the row would be left out for another reason, and the step would
    // prove nothing about the trigger.
    if (! store.readOkVector (firstOwnRow, step.engine, VectorFeature::harmony))
        return "the row chosen to be stuck has no vector";

    index.targetRowsPerCluster = 1;
    index.moveThreshold = 2;
    const auto okRows = store.countOkRows (step.engine, VectorFeature::harmony);
    const auto last = sliceUntilMoved (step, 10000, 1000, 10);
    if (! last.moved || last.toSet != largest || last.k != 64)
        return IndexStep::with ("the build did not end with one row that cannot be assigned: ", last);
    // Only row 7200 counts as unassignable. Rows 7401 and 7402 from the step before are parked,
    // which is an assignment.
    if (last.unassignable != 1 || ! last.describe().contains ("1 rows could not be assigned"))
        return IndexStep::with ("the build did not report the row it left: ", last);
    // Three ok rows are missing from the blobs: the stuck 7200 and the parked 7401 and 7402.
    if (last.rows != okRows - 3)
        return "the new set packed " + juce::String (last.rows) + " rows, expected " + juce::String (okRows - 3);
    if (store.countRowsNeedingAssignment (step.engine, VectorFeature::harmony, largest) != 1)
        return "the stuck row is not the only one left without an assignment";
    // The trigger is still there, so this try fails as well. It is counted in toppedUp, and
    // unfinished must stay false, or the caller would go on slicing for a row that cannot be
    // placed.
    if (const auto retry = step.slice (10000, 5000); retry.toppedUp != 1 || retry.moved || retry.unfinished)
        return IndexStep::with ("the top-up did not try the stuck row exactly once: ", retry);
    // After that one try, the next slice must leave the row alone.
    if (const auto after = step.slice (10000, 5000); ! settled (after))
        return IndexStep::with ("the stuck row kept the index busy: ", after);
    // The audit has to accept an ok row that has no assignment and appears in no blob.
    if (const auto audit = index.check(); ! audit.consistent())
        return IndexStep::with ("inconsistent after the build: ", audit);
    return {};
}
} // namespace VectorStoreSteps
