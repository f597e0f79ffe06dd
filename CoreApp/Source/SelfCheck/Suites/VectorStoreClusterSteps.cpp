// Step 14 of VectorStoreSuite and what the index steps share: the first build, the packed
// blob of a cluster, a live write, repacking after a removal and after an orphan purge, the
// row budget of a top-up and the audit.
#include "VectorStoreIndexSteps.h"
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorCodec.h"

#include <cstring>

namespace VectorStoreSteps
{
// checkOpen accepts a null pointer, so any database the steps cannot use ends as text in failure.
// The store and the index then stay null, and callers must look at failure before they touch
// either.
IndexStep::IndexStep (SqliteDB* db) : failure (checkOpen (db)), database (db)
{
    if (failure.isNotEmpty())
        return;
    store = std::make_unique<VectorsTable> (*database);
    index = std::make_unique<VectorClusterIndex> (*store, *database);
}

juce::String onIndexStep (SqliteDB* database, juce::String (*body) (IndexStep&))
{
    // The store and the index live only for this call. Tuning that a body sets on its index
    // therefore ends with the step, and engine starts at 0 again, so each body looks the engine up
    // itself.
    IndexStep step (database);
    if (step.failure.isNotEmpty())
        return step.failure;
    return body (step);
}

std::vector<VectorsTable::WrittenVector> IndexStep::writeServerRow (juce::int64 rowId, const std::vector<float>& vector)
{
    const juce::Uuid uuid;
    // The item and its vector get the same uuid, because the vector row carries the item's uuid as
    // well as its row id.
    insertItem (rowId, uuid);
    return store->writeServerVectors (rowId, uuid, engine,
                                      {{VectorFeature::harmony, VectorsTable::ok, "d" + juce::String (rowId), vector}});
}

bool IndexStep::insertItem (juce::int64 rowId, const juce::Uuid& uuid)
{
    SqlScopedStatement insert (
        *database, "INSERT INTO CLOUDITEMS (rowid, itemuuid, name, isDirectory, syncFlag) VALUES (?, ?, 'x', 0, 0)");
    insert->bind (1, rowId);
    insert->bind (2, uuid);
    // The row id is compared as well, because the steps address the item by the number they asked
    // for.
    return insert->step() && database->getRowIdOfLastInsert() == rowId;
}

bool IndexStep::insertOwnItem (juce::int64 rowId, const juce::Uuid& uuid)
{
    SqlScopedStatement insert (
        *database, "INSERT INTO CLOUDITEMS (rowid, itemuuid, name, isDirectory, syncFlag) VALUES (?, ?, 'own', 0, ?)");
    insert->bind (1, rowId);
    insert->bind (2, uuid);
    insert->bind (3, 256);
    return insert->step() && database->getRowIdOfLastInsert() == rowId;
}

Blob IndexStep::readCluster (int centroidSet, int cluster)
{
    // feature=1 is harmony, the one feature the index steps write.
    SqlScopedStatement read (*database, "SELECT count, dirty, rowids, data FROM VectorClusters WHERE feature=1 AND "
                                        "engine=? AND centroidSet=? AND cluster=?");
    read->bind (1, engine);
    read->bind (2, centroidSet);
    read->bind (3, cluster);
    Blob blob;
    // step also succeeds when the query ends without a row, so isDone is what tells a missing
    // cluster from a read one.
    if (read->step() && ! read->isDone())
        blob = {true, read->getColumnInt (0), read->getColumnInt (1),
                VectorsTable::decodeRowids (read->getColumnBytes (2)), read->getColumnBytes (3)};
    return blob;
}

int IndexStep::installTestSet (int k)
{
    return store->installCentroidSet (testCentroidSet (k)).centroidSet;
}

VectorClusterIndex::Progress IndexStep::slice (int rows, int ms)
{
    // With no stop request, a slice can end only through its row or time budget or because no work
    // is left.
    const auto neverStop = [] { return false; };
    return index->maintain (engine, {rows, ms}, neverStop);
}

juce::String IndexStep::with (const juce::String& message, const VectorClusterIndex::Progress& progress)
{
    return message + progress.describe();
}

juce::String IndexStep::with (const juce::String& message, const VectorClusterIndex::Report& report)
{
    return message + report.describe();
}

juce::String IndexStep::writeLive (juce::int64 rowId, const std::vector<float>& vector, const juce::String& notAssigned)
{
    StepTransaction transaction (*database);
    // On the early return the destructor ends the transaction with the same call that commit uses,
    // but its result is not reported.
    if (index->assign (engine, writeServerRow (rowId, vector)) != 1)
        return notAssigned;
    // Repacking inside the same transaction commits the new assignment together with the blob that
    // holds the row.
    index->rebuildDirtyClusters();
    return transaction.commit();
}

bool IndexStep::idle (const VectorClusterIndex::Progress& progress)
{
    // unfinished is left out on purpose of this test; callers that care about it check it beside
    // idle.
    return progress.toppedUp <= 0 && progress.assigned <= 0 && ! progress.moved;
}

//==============================================================================
namespace
{
/** The packed row number `row` of a harmony cluster equals encodeInt8 of the vector, byte for
    byte (scale first, then the 192 codes). The blob's length is checked first. */
bool packedRowIs (const juce::MemoryBlock& data, int row, const std::vector<float>& vector)
{
    constexpr size_t rowBytes = 4 + 192;
    // Row 1, for example, needs (1 + 1) x 196 = 392 bytes, exactly the size of a blob of two rows.
    if (data.getSize() < (size_t) (row + 1) * rowBytes)
        return false;
    const auto expected = VectorCodec::encodeInt8 (vector);
    const auto* bytes = static_cast<const char*> (data.getData()) + (size_t) row * rowBytes;
    // The scale is stored as the little-endian bits of a float. Copying the bits keeps them
    // unchanged, so the exact comparison below is fair.
    const auto scaleBits = juce::ByteOrder::littleEndianInt (bytes);
    float scale = 0.0f;
    std::memcpy (&scale, &scaleBits, 4);
    return scale == expected.scale && expected.values.size() == 192 &&
           std::memcmp (bytes + 4, expected.values.data(), 192) == 0;
}
} // namespace

juce::String assignPackAndRepack (IndexStep& step)
{
    auto* database = step.database;
    auto& store = *step.store;
    auto& index = *step.index;
    const auto cv = centroidVector;

    int set = 0;
    {
        StepTransaction transaction (*database);
        step.engine = store.engineId (testEngine());
        // The set was installed by an earlier step but is not active yet, which is why the assign
        // below must place nothing.
        const auto sets = store.centroidSetsFor (step.engine, VectorFeature::harmony);
        if (sets.empty())
            return "no centroid set of the test engine to build";
        set = sets.front().centroidSet;
        // Row 7002 is written before 7001 so that the order of writing differs from the order of
        // the row ids that the blob is checked for.
        const auto assignedEarly =
            index.assign (step.engine, step.writeServerRow (7002, HarmonyVectorMaths::rotate (cv (1), 5)));
        step.writeServerRow (7001, cv (1));
        step.writeServerRow (7003, cv (2));
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
        if (assignedEarly != 0)
            return "a row was assigned with no active set";
    }

    // A fromSet of 0 means that no set was active before. All three rows fit the budget, so one
    // slice has to assign them, pack them and make the set active.
    const auto first = step.slice (10000, 5000);
    if (! first.moved || first.toSet != set || first.fromSet != 0 || first.assigned != 3 || first.rows != 3)
        return IndexStep::with ("first build went wrong: ", first);

    const auto one = step.readCluster (set, 1);
    // The blob lists 7001 before 7002 although 7002 was written first: rows are packed by row id.
    // The byte check on row 1 below relies on that order.
    if (! one.found || one.dirty != 0 || one.count != 2 || one.rowids != std::vector<juce::int64>{7001, 7002})
        return "cluster 1 blob wrong: count " + juce::String (one.count) + ", " +
               juce::String ((int) one.rowids.size()) + " rowids";
    // Two rows of 4 scale bytes and 192 codes make 2 x 196 = 392 bytes.
    if (one.data.getSize() != 392)
        return "cluster 1 blob is " + juce::String ((int) one.data.getSize()) + " bytes";
    // Row 7002 was stored rotated by 5; its shift of 7 brings it back onto centroid 1.
    if (! packedRowIs (one.data, 1, HarmonyVectorMaths::rotate (HarmonyVectorMaths::rotate (cv (1), 5), 7)))
        return "packed row bytes differ from encodeInt8 of the aligned vector";
    if (step.readCluster (set, 2).count != 1)
        return "cluster 2 blob wrong";

    if (auto failed = step.writeLive (7004, cv (0), "a live write was not assigned under the active set");
        failed.isNotEmpty())
        return failed;
    // No row of the first build lay on centroid 0, so a count of 1 can come only from row 7004.
    if (step.readCluster (set, 0).count != 1)
        return "a live write was not packed";

    {
        StepTransaction transaction (*database);
        store.removeItem (7002);
        // The mark has to be read between the removal and the repack, since the repack clears it.
        if (step.readCluster (set, 1).dirty != 1)
            return "removeItem did not dirty the cluster";
        index.rebuildDirtyClusters();
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    if (const auto repacked = step.readCluster (set, 1);
        repacked.count != 1 || repacked.rowids != std::vector<juce::int64>{7001})
        return "cluster 1 not repacked after delete";

    // Deleting the item directly, not through removeItem, leaves its vector behind as an orphan
    // for purgeOrphans to find.
    if (auto failed = updateInTransaction (*database, "DELETE FROM CLOUDITEMS WHERE rowid=7001", {});
        failed.isNotEmpty())
        return failed;
    store.purgeOrphans();
    {
        StepTransaction transaction (*database);
        index.rebuildDirtyClusters();
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // Row 7001 was the last one in cluster 1. The repack must delete the cluster's row, not keep
    // it with a count of 0.
    if (step.readCluster (set, 1).found)
        return "an emptied cluster kept its blob";

    {
        // These rows are written without a call to assign, so only a top-up can place them.
        StepTransaction transaction (*database);
        step.writeServerRow (7011, cv (3));
        step.writeServerRow (7012, cv (3));
        step.writeServerRow (7013, cv (0));
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // Two of the three waiting rows fit the budget. The 60000 ms are generous so that the row
    // limit, not the clock, ends the slice.
    if (const auto bound = step.slice (2, 60000); bound.toppedUp != 2 || bound.moved || ! bound.unfinished)
        return IndexStep::with ("top-up ignored its budget: ", bound);
    if (const auto rest = step.slice (10000, 5000); rest.toppedUp != 1 || rest.moved || rest.unfinished)
        return IndexStep::with ("top-up did not finish the rest: ", rest);
    if (const auto after = step.slice (10000, 5000); ! IndexStep::idle (after) || after.unfinished)
        return IndexStep::with ("a complete index was not left alone: ", after);
    // Cluster 3 holds 7011 and 7012, and cluster 0 holds 7004 from the live write and 7013 from
    // the top-up.
    if (step.readCluster (set, 3).count != 2 || step.readCluster (set, 0).count != 2)
        return "topped-up rows not in their blobs";

    const auto audit = index.check();
    // Sets of other engines are passed over, as their state is not this step's concern.
    for (const auto& entry : audit.sets)
        if (entry.engine == step.engine && (! entry.active || entry.mismatches != 0 || entry.rowsWithoutBlob != 0 ||
                                            entry.dirty != 0 || entry.unassigned != 0))
            return IndexStep::with ("check reported a problem: ", audit);

    // The count of cluster 3 becomes 3 while its blob still lists two rows, which the audit has to
    // report as exactly one mismatch.
    if (auto failed = updateInTransaction (
            *database, "UPDATE VectorClusters SET count = count + 1 WHERE engine=? AND cluster=3", {step.engine});
        failed.isNotEmpty())
        return failed;
    const auto tampered = index.check();
    // The passing path leaves through the update that puts the count back, because the next step
    // starts from this database.
    for (const auto& entry : tampered.sets)
        if (entry.engine == step.engine && entry.mismatches == 1)
            return updateInTransaction (
                *database, "UPDATE VectorClusters SET count = count - 1 WHERE engine=? AND cluster=3", {step.engine});
    return IndexStep::with ("check missed a tampered blob count: ", tampered);
}
} // namespace VectorStoreSteps
