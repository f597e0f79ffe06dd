// The work queries of VectorsTable: what the server-vectors fetch and the user-content sweep
// still have to do, the orphan purge, the sweep record and the reads of one stored vector.
#include "Vectors/VectorsTable.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"

#include <cstring>

namespace
{
constexpr juce::int64 userContentFlag = 0x100;
constexpr juce::int64 awaitingAnalysisMask = 0x21fff00000002;
// Contains all the bits of awaitingAnalysisMask and one more. An item flagged by
// flagItemsNeedingLocalVectors therefore stops matching the local-vectors condition until its
// request bits are cleared.
constexpr juce::int64 awaitingOrUnloadableMask = 0x31fff00000002;

// Row id and uuid must both match: a row id reused by another item leaves the old vector an
// orphan. The text names Vectors without an alias, so it fits the SELECT and the DELETE of
// purgeOrphans alike.
const juce::String orphanCondition{" NOT EXISTS (SELECT 1 FROM CLOUDITEMS c WHERE c.rowid = Vectors.itemrowid AND "
                                   "c.itemuuid = Vectors.itemuuid)"};

// Writes the feature into the text as a number, so it takes no parameter and the question marks of
// the pattern keep their order.
juce::String withFeature (const char* pattern, VectorFeature feature)
{
    return juce::String (pattern).replace ("%d", juce::String ((int) feature));
}

/** A settled server row of one feature: ok, unavailable, or written at or after since. */
juce::String hasSettledServerRow (VectorFeature feature)
{
    // Takes four parameters in this order: engine, ok, unavailable, since. With since 1000, a row
    // of another status written at 1000 is settled, while one written at 999 is due again.
    return withFeature ("EXISTS (SELECT 1 FROM Vectors v WHERE v.itemrowid = c.rowid AND v.engine = ? AND "
                        "v.feature = %d AND (v.status IN (?, ?) OR v.updatedAt >= ?))",
                        feature);
}

/** An ok row of one feature that came from the server or carries the current digest. */
juce::String hasCurrentOkRow (VectorFeature feature)
{
    // Takes four parameters in this order: engine, ok, server, digest. A server row counts
    // whatever its digest, so a new digest makes only the rows from other sources due again.
    return withFeature ("EXISTS (SELECT 1 FROM Vectors v WHERE v.itemrowid = c.rowid AND v.engine = ? AND "
                        "v.feature = %d AND v.status = ? AND (v.source = ? OR v.digest = ?))",
                        feature);
}

// Expects the row id in column 0 and the uuid in column 1, as both item queries select them.
std::vector<VectorsTable::ItemRef> readItemRefs (SqlScopedStatement& select)
{
    std::vector<VectorsTable::ItemRef> items;
    while (select->step() && ! select->isDone())
        items.push_back ({select->getColumnInt64 (0), select->getColumnUuid (1)});
    return items;
}
} // namespace

// Searches first, outside a transaction, and opens one only if there is something to delete, so
// the usual run without orphans takes no write lock. The result counts deleted Vectors rows, so an
// item with harmony and rhythm rows adds 2.
int VectorsTable::purgeOrphans()
{
    auto& timings = database.getConnection()->getLockTimings();
    std::vector<juce::int64> rowIds;
    {
        SqlLockTimings::Phase phase (timings, "vector.purgeFind");
        SqlScopedStatement select (database, "SELECT DISTINCT itemrowid FROM Vectors WHERE" + orphanCondition);
        while (select->step() && ! select->isDone())
            rowIds.push_back (select->getColumnInt64 (0));
        phase.setItems ((juce::int64) rowIds.size());
    }
    if (rowIds.empty())
        return 0;

    // Inside a transaction of the caller the deletes would join work this store cannot commit.
    if (! database.beginTransaction())
        return 0;
    timings.setPurpose ("orphan-purge");

    int removed = 0;
    {
        SqlLockTimings::Phase phase (timings, "vector.purgeDelete", (juce::int64) rowIds.size());
        for (const auto rowId : rowIds)
        {
            int changed = 0;
            {
                // The condition is checked again at the delete, because an item may have come back
                // between the search and the transaction; its vectors are then kept. The inner
                // block releases this statement before removeItemRows runs.
                SqlScopedStatement remove (database, "DELETE FROM Vectors WHERE itemrowid=? AND" + orphanCondition);
                remove->bind (1, rowId);
                if (remove->step() && ! remove->hasError())
                    changed = remove->getNumRowsChanged();
            }
            if (changed > 0)
            {
                // The item's other rows are removed only when a vector really went, so an item
                // that has come back keeps them.
                removed += changed;
                removeItemRows (rowId);
            }
        }
    }
    // No return lies between the start of the transaction and this line, so it is also ended when
    // no row was deleted.
    database.endTransaction (false);
    return removed;
}

// Returns an item as soon as one of the two features has no settled row. Pages by row id: the last
// id returned is the next afterRowId, so a caller moves on even if items stay unsettled.
std::vector<VectorsTable::ItemRef> VectorsTable::itemsNeedingServerVectors (int engine, juce::int64 since,
                                                                            juce::int64 afterRowId, int limit)
{
    SqlScopedStatement select (
        database, "SELECT c.rowid, c.itemuuid FROM CLOUDITEMS c WHERE c.rowid > ? AND" + eligibleItemsWhere +
                      " AND NOT (" + hasSettledServerRow (VectorFeature::harmony) + " AND " +
                      hasSettledServerRow (VectorFeature::rhythm) + ") ORDER BY c.rowid LIMIT ?");
    // The values go in as their question marks appear in the text: the row id, the flag inside
    // eligibleItemsWhere, four per feature, then the limit, 11 in all.
    int next = 1;
    select->bind (next++, afterRowId);
    select->bind (next++, userContentFlag);
    // The loop only repeats the four values of hasSettledServerRow, once per feature; the feature
    // itself is already in the text.
    for (int feature = 0; feature < 2; ++feature)
    {
        select->bind (next++, engine);
        select->bind (next++, (int) ok);
        select->bind (next++, (int) unavailable);
        select->bind (next++, since);
    }
    select->bind (next, limit);
    return readItemRefs (select);
}

juce::String VectorsTable::needingLocalVectorsWhere (const juce::StringArray& extensions, Tempo tempo)
{
    juce::StringArray names;
    // The extension goes into the SQL text, so its quotes are doubled: wav gives c.name LIKE
    // '%.wav'. SQLite's LIKE ignores the case of ASCII letters, so a name ending in .WAV matches
    // too.
    for (const auto& extension : extensions)
        names.add ("c.name LIKE '%." + extension.replace ("'", "''") + "'");
    // Without extensions nothing matches, and the condition keeps its 13 parameters.
    const auto nameCondition = names.isEmpty() ? juce::String ("0") : names.joinIntoString (" OR ");

    // An item's tempo lives in its bpm column (the analysis and the user write it there); an
    // assigned "bpm" attribute counts as well. A NULL column reads as no tempo, so that NOT keeps
    // its meaning.
    const juce::String hasTempoMarker{
        "(EXISTS (SELECT 1 FROM AssignedTags t WHERE t.itemrowId = c.rowid AND t.tagId = ?) OR EXISTS (SELECT 1 FROM "
        "AssignedAttributes a WHERE a.itemrowId = c.rowid AND a.attributeId = ? AND CAST (a.value AS REAL) > 0) OR "
        "IFNULL (c.bpm, 0) > 0)"};

    // The parentheses around the names and inside the tempo marker keep their ORs together under
    // AND and NOT. An item with bpm 120 belongs to the loops, one with bpm 0 and neither tag nor
    // attribute to the other choice; an item with the one-shot tag is in neither.
    return "c.isDirectory = 0 AND (c.syncFlag & ?) != 0 AND (c.syncFlag & ?) = 0 AND (" + nameCondition +
           ") AND NOT (" + hasCurrentOkRow (VectorFeature::harmony) + " AND " +
           hasCurrentOkRow (VectorFeature::rhythm) +
           ") AND NOT EXISTS (SELECT 1 FROM AssignedTags t WHERE t.itemrowId = c.rowid AND t.tagId = ?)" +
           (tempo == Tempo::loops ? " AND " : " AND NOT ") + hasTempoMarker;
}

void VectorsTable::bindNeedingLocalVectors (SqlScopedStatement& statement, int& next, int engine,
                                            const juce::String& digest, TempoMarkers markers)
{
    // Fills the 13 parameters of needingLocalVectorsWhere in text order: two masks, four values
    // per feature, three markers. Any change to that condition has to be repeated here. next is
    // left on the first free position, 14 when it began at 1.
    statement->bind (next++, userContentFlag);
    statement->bind (next++, awaitingOrUnloadableMask);
    for (int feature = 0; feature < 2; ++feature)
    {
        statement->bind (next++, engine);
        statement->bind (next++, (int) ok);
        statement->bind (next++, (int) server);
        statement->bind (next++, digest);
    }
    statement->bind (next++, markers.oneShotTagId);
    statement->bind (next++, markers.loopTagId);
    statement->bind (next++, markers.bpmAttributeId);
}

// Has no afterRowId, unlike the server query: an item leaves the result once both features have a
// current ok row or its flags exclude it, so repeated calls can begin at the front.
std::vector<VectorsTable::ItemRef> VectorsTable::itemsNeedingLocalVectors (int engine, const juce::String& digest,
                                                                           const juce::StringArray& extensions,
                                                                           TempoMarkers markers, Tempo tempo, int limit)
{
    if (extensions.isEmpty())
        return {};

    SqlScopedStatement select (database, "SELECT c.rowid, c.itemuuid FROM CLOUDITEMS c WHERE " +
                                             needingLocalVectorsWhere (extensions, tempo) +
                                             " ORDER BY c.rowid LIMIT ?");
    int next = 1;
    bindNeedingLocalVectors (select, next, engine, digest, markers);
    select->bind (next, limit);
    return readItemRefs (select);
}

int VectorsTable::flagItemsNeedingLocalVectors (int engine, const juce::String& digest,
                                                const juce::StringArray& extensions, TempoMarkers markers, Tempo tempo,
                                                CloudItemFlags flags)
{
    // Only bits that stand for a request get through, so a caller cannot set any other flag of the
    // item by this route. If none is left, the update would rewrite rows without changing them.
    const auto requests = (juce::int64) flags.toInt64() & awaitingAnalysisMask;
    if (extensions.isEmpty() || requests == 0)
        return 0;

    SqlScopedStatement update (database,
                               "UPDATE CLOUDITEMS SET syncFlag = syncFlag | ? WHERE rowid IN (SELECT c.rowid FROM "
                               "CLOUDITEMS c WHERE " +
                                   needingLocalVectorsWhere (extensions, tempo) + ")");
    // The new bits come before the condition in the text, so the 13 shared parameters begin at 2.
    update->bind (1, requests);
    int next = 2;
    bindNeedingLocalVectors (update, next, engine, digest, markers);
    // The count is the number of items newly flagged, since items with a request bit already set
    // do not match. A failed update returns 0 like an empty one.
    if (update->step() && ! update->hasError())
        return update->getNumRowsChanged();
    return 0;
}

// The record is kept per engine and digest, so a change of either one makes the sweep due again.
bool VectorsTable::hasLocalSweep (int engine, const juce::String& digest)
{
    SqlScopedStatement select (database, "SELECT 1 FROM VectorSweeps WHERE engine=? AND digest=?");
    select->bind (1, engine);
    select->bind (2, digest);
    return select->step() && ! select->isDone();
}

void VectorsTable::recordLocalSweep (int engine, const juce::String& digest)
{
    // Recording the same engine and digest again is meant to renew the time rather than fail,
    // hence the REPLACE.
    SqlScopedStatement insert (database,
                               "INSERT OR REPLACE INTO VectorSweeps (engine, digest, completedAt) VALUES (?,?,?)");
    insert->bind (1, engine);
    insert->bind (2, digest);
    // Stored in whole seconds; the division drops the rest, so 1999 milliseconds become 1.
    insert->bind (3, juce::Time::currentTimeMillis() / 1000);
    [[maybe_unused]] const bool stepped = insert->step();
}

juce::int64 VectorsTable::countEligibleItems()
{
    SqlScopedStatement select (database, "SELECT count(*) FROM CLOUDITEMS c WHERE" + eligibleItemsWhere);
    // The flag is the only parameter inside eligibleItemsWhere; the server query binds the same
    // one at position 2, after its row id.
    select->bind (1, userContentFlag);
    return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : 0;
}

// Returns the bytes as stored, still encoded. A row that is missing, not ok or without data gives
// nullopt, so a caller need not check the status.
std::optional<juce::MemoryBlock> VectorsTable::readOkData (juce::int64 rowId, int engine, VectorFeature feature)
{
    SqlScopedStatement select (database, "SELECT data FROM Vectors WHERE itemrowid=? AND feature=? AND engine=? AND "
                                         "status=? AND data IS NOT NULL");
    select->bind (1, rowId);
    select->bind (2, (int) feature);
    select->bind (3, engine);
    select->bind (4, (int) ok);
    if (select->step() && ! select->isDone())
        return select->getColumnBytes (0);
    return std::nullopt;
}

// Data that decodes to no values is reported like a missing vector, so a returned list is never
// empty.
std::optional<std::vector<float>> VectorsTable::readOkVector (juce::int64 rowId, int engine, VectorFeature feature)
{
    const auto data = readOkData (rowId, engine, feature);
    if (! data)
        return std::nullopt;
    auto floats = decodeStored (feature, *data);
    if (floats.empty())
        return std::nullopt;
    return floats;
}

// Ids without a usable vector are simply absent from the map, so callers look them up instead of
// counting on one entry per id. An id given twice still gives one entry.
std::map<juce::int64, std::vector<float>> VectorsTable::readOkVectors (const std::vector<juce::int64>& rowIds,
                                                                      int engine, VectorFeature feature)
{
    std::map<juce::int64, std::vector<float>> vectors;
    if (rowIds.empty())
        return vectors;
    // The row ids go in as one bound JSON array, so one cached statement serves any count.
    juce::String list ("[");
    // Only a starting size, about 8 characters per id; longer ids let the string grow.
    list.preallocateBytes (rowIds.size() * 8 + 2);
    for (size_t i = 0; i < rowIds.size(); ++i)
        list << (i == 0 ? "" : ",") << juce::String (rowIds[i]);
    list << "]";

    SqlScopedStatement select (database, "SELECT itemrowid, data FROM Vectors WHERE itemrowid IN (SELECT value FROM "
                                         "json_each(?)) AND feature=? AND engine=? AND status=? AND data IS NOT NULL");
    select->bind (1, list);
    select->bind (2, (int) feature);
    select->bind (3, engine);
    select->bind (4, (int) ok);
    while (select->step() && ! select->isDone())
    {
        auto floats = decodeStored (feature, select->getColumnBytes (1));
        // Leaves out vectors that decode to nothing, the same rule as in readOkVector.
        if (! floats.empty())
            vectors[select->getColumnInt64 (0)] = std::move (floats);
    }
    return vectors;
}

// Compares the decoded values bit by bit, without tolerance: 0.0 and -0.0 differ, while a NaN
// equals one with the same bits. The floats passed in must therefore be exactly what decoding the
// stored form yields.
bool VectorsTable::okVectorIs (juce::int64 rowId, int engine, VectorFeature feature, const std::vector<float>& floats)
{
    const auto data = readOkData (rowId, engine, feature);
    if (! data)
        return false;
    const auto stored = decodeStored (feature, *data);
    // The sizes are compared first, so memcmp never reads past the shorter list. Two empty lists
    // count as equal without calling it, as their data pointers may be null.
    return stored.size() == floats.size() &&
           (stored.empty() || std::memcmp (stored.data(), floats.data(), stored.size() * sizeof (float)) == 0);
}
