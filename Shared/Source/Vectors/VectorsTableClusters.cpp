// The centroid sets and the cluster and assignment storage of VectorsTable: installing, listing
// and loading sets, the active-set choice, assignments, packed clusters and their take-down.
// The cluster index decides what to assign and packs the blobs; these only store and read.
#include "Vectors/VectorsTable.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorCodec.h"

#include <algorithm>
#include <limits>

namespace
{
/** Binds feature, engine and set from index first on, the key order of VectorClusters. */
void bindSetKey (SqlScopedStatement& statement, int first, VectorFeature feature, int engine, int centroidSet)
{
    // SQL that uses this helper must name feature, engine and centroidSet in this order at three
    // consecutive positions. The methods here take engine before feature, so a condition written
    // in that order would bind the two the wrong way round without an error.
    statement->bind (first, (int) feature);
    statement->bind (first + 1, engine);
    statement->bind (first + 2, centroidSet);
}

/** Binds an assignment row's six values from index 1 on, in the column order of VectorAssignments. */
void bindAssignment (SqlScopedStatement& statement, juce::int64 rowId, VectorFeature feature, int engine,
                     int centroidSet, int cluster, int shift)
{
    // Both assignment writers share this layout. setAssignmentIfStored refers to the values again
    // by number (?1 to ?3) and puts its own extra values at 7 and 8, so a shift of positions here
    // breaks both statements.
    statement->bind (1, rowId);
    statement->bind (2, (int) feature);
    statement->bind (3, engine);
    statement->bind (4, centroidSet);
    statement->bind (5, cluster);
    statement->bind (6, shift);
}

// Gives false both after the last row and when a step fails. A caller that has to tell a complete
// read from a broken one asks hasError afterwards, as loadCentroidSet does.
bool hasRow (SqlScopedStatement& statement)
{
    return statement->step() && ! statement->isDone();
}

/** Visits the VectorClusters rows of an engine and feature (of one set, when given) in key
    order, with the columns after the four key columns. SQLite reads such a row whole (its blobs
    too) whenever it compares it with a bound, so the walk has a lower bound only and stops by
    itself at the first row of another key: each row is then read only as far as its columns. */
template <typename Visit>
void walkClusterRows (const SqliteDB& database, const char* columns, VectorFeature feature, int engine,
                      std::optional<int> centroidSet, Visit&& visit, const juce::String& parameter4 = {})
{
    // The columns text is pasted straight after the four key columns, so it has to begin with a
    // comma, and a visitor finds its first own column at index 4.
    SqlScopedStatement select (database, juce::String ("SELECT feature, engine, centroidSet, cluster") + columns +
                                             " FROM VectorClusters WHERE (feature, engine, centroidSet) >= (?1, ?2, ?3)");
    select->bind (1, (int) feature);
    select->bind (2, engine);
    // Without a given set the walk starts at the smallest possible int, so no set id of this
    // feature and engine can lie before the bound.
    select->bind (3, centroidSet.value_or (std::numeric_limits<int>::min()));
    // Parameter 4 is bound only when the caller's columns refer to ?4; the other walks have just
    // three parameters in their statement.
    if (parameter4.isNotEmpty())
        select->bind (4, parameter4);
    while (hasRow (select))
    {
        // Ending at the first foreign key is right only while rows arrive in key order. A plan or
        // schema change that reads them in another order would cut the walk short and lose rows
        // silently.
        if (select->getColumnInt (0) != (int) feature || select->getColumnInt (1) != engine ||
            (centroidSet && select->getColumnInt (2) != *centroidSet))
            return;
        visit (select->getColumnInt (2), select->getColumnInt (3), *select);
    }
}

// Engine, feature, k and fileVersion together identify a set. installCentroidSet asks twice,
// before its insert and again after an insert that wrote nothing, so that one set keeps one id.
std::optional<int> findCentroidSet (const SqliteDB& database, int engine, VectorFeature feature, int k,
                                    int fileVersion)
{
    SqlScopedStatement select (
        database, "SELECT centroidSet FROM CentroidSets WHERE engine=? AND feature=? AND k=? AND fileVersion=?");
    select->bind (1, engine);
    select->bind (2, (int) feature);
    select->bind (3, k);
    select->bind (4, fileVersion);
    if (hasRow (select))
        return select->getColumnInt (0);
    return std::nullopt;
}

// The line comes from the caller, because __LINE__ used in here would name this helper for each of
// the warnings.
void warnAboutSet (const juce::String& message, int line, const juce::String& additionalData)
{
    SvError (message, __FILE__, line, SvStructuredLogger::warning).withAdditionalData (additionalData).raise();
}

// Runs before k and dimension are multiplied or cast to size_t: a negative value would turn into a
// huge size there. Both callers rely on this check coming first.
bool isWithinLimits (int k, int dimension)
{
    return k >= 1 && k <= CentroidSetFile::maxK && dimension >= 1 && dimension <= CentroidSetFile::maxDimension;
}
} // namespace

//==============================================================================
VectorsTable::InstalledCentroidSet VectorsTable::installCentroidSet (const CentroidSet& set)
{
    // The method checks the shape, resolves the engine, looks for an installed set, and only then
    // writes the set row followed by one row per centroid. With k 4 and d 3 the list must hold
    // exactly 12 values; 11 or 13 are refused with a warning.
    const int d = set.dimension();
    const auto describeSet = [&set, d]
    {
        return set.engine.name + " " + set.engine.version + ", feature " + juce::String ((int) set.feature) + ", k " +
               juce::String (set.k) + ", d " + juce::String (d) + ", " +
               juce::String ((juce::int64) set.centroids.size()) + " values";
    };
    // Each centroid row copies d values from position c x d: a shorter list would be read
    // past its end, and sizes beyond the limits are no set this program can use.
    if (! isWithinLimits (set.k, d) ||
        (set.feature != VectorFeature::harmony && set.feature != VectorFeature::rhythm) ||
        set.centroids.size() != (size_t) set.k * (size_t) d)
    {
        warnAboutSet ("VectorsTable: centroid set refused, its centroids are not k x d values", __LINE__,
                      describeSet());
        return {};
    }

    // Reached only by a set that passed the checks above. An id of 0 or less means there is no
    // engine to file the set under, and the result stays empty.
    const int engine = engineId (set.engine);
    if (engine <= 0)
        return {};
    if (const auto existing = findCentroidSet (database, engine, set.feature, set.k, set.fileVersion))
        return {*existing, false};

    // Stays 0 unless the insert below changed exactly one row, which is what the check after the
    // block tests. The block also ends the insert statement before the next lookup runs.
    int id = 0;
    {
        SqlScopedStatement insert (database,
                                   "INSERT INTO CentroidSets (engine, feature, k, fileVersion) VALUES (?,?,?,?)");
        insert->bind (1, engine);
        insert->bind (2, (int) set.feature);
        insert->bind (3, set.k);
        insert->bind (4, set.fileVersion);
        if (insert->step() && ! insert->hasError() && insert->getNumRowsChanged() == 1)
            id = (int) database.getRowIdOfLastInsert();
    }
    if (id <= 0)
    {
        // Another connection may have installed the same set meanwhile; otherwise the last
        // inserted row id would be some other row's and the centroids would land under it.
        if (const auto existing = findCentroidSet (database, engine, set.feature, set.k, set.fileVersion))
            return {*existing, false};
        warnAboutSet ("VectorsTable: centroid set could not be written", __LINE__, describeSet());
        return {};
    }

    // Clusters are numbered 0 to k - 1 without gaps, which is what loadCentroidSet demands when it
    // reads the set back.
    for (int cluster = 0; cluster < set.k; ++cluster)
    {
        // With d 3, cluster 2 begins at position 6 and takes the values 6, 7 and 8. The size check
        // above guarantees that the last cluster ends exactly at the end of the list.
        const auto first = set.centroids.begin() + (std::ptrdiff_t) cluster * d;
        SqlScopedStatement insert (database, "INSERT INTO VectorCentroids (centroidSet, cluster, data) VALUES (?,?,?)");
        insert->bind (1, id);
        insert->bind (2, cluster);
        // Centroids are stored in the harmony encoding whatever feature the set belongs to.
        // loadCentroidSet decodes them the same way, so the two must be changed together or rhythm
        // sets already stored become unreadable.
        insert->bind (3, encodeForStorage (VectorFeature::harmony, std::vector<float> (first, first + d)));
        if (! insert->step() || insert->hasError() || insert->getNumRowsChanged() != 1)
        {
            warnAboutSet ("VectorsTable: centroid of a new set could not be written", __LINE__,
                          describeSet() + ", cluster " + juce::String (cluster));
            return {};
        }
    }
    // The flag is true only on this path, where the set row and all k centroids were written by
    // this call; a set found already installed is returned with false.
    return {id, true};
}

// Lists what is installed, the smallest k first and the lower fileVersion first within one k. It
// reads only the set rows, so a listed set can still be refused by loadCentroidSet.
std::vector<VectorsTable::CentroidSetInfo> VectorsTable::centroidSetsFor (int engine, VectorFeature feature)
{
    SqlScopedStatement select (
        database, "SELECT centroidSet, k, fileVersion FROM CentroidSets WHERE engine=? AND feature=? ORDER BY k, "
                  "fileVersion");
    select->bind (1, engine);
    select->bind (2, (int) feature);
    std::vector<CentroidSetInfo> sets;
    while (hasRow (select))
        sets.push_back ({select->getColumnInt (0), select->getColumnInt (1), select->getColumnInt (2)});
    return sets;
}

// All or nothing: the caller gets a set with each of its k centroids in place, or nullopt. A
// missing set, an impossible size, a centroid of the wrong length, a gap and a read error all end
// in nullopt.
std::optional<VectorsTable::StoredCentroidSet> VectorsTable::loadCentroidSet (int centroidSet)
{
    StoredCentroidSet set;
    set.centroidSet = centroidSet;
    {
        // The dimension is not kept with the set but taken from its engine's row. The inner join
        // therefore gives no row when that engine is gone, and the set counts as not loadable.
        SqlScopedStatement select (database,
                                   "SELECT s.k, s.feature, s.engine, e.harmonyDimension, e.rhythmDimension FROM "
                                   "CentroidSets s JOIN VectorEngines e ON e.engine = s.engine WHERE s.centroidSet=?");
        select->bind (1, centroidSet);
        if (! hasRow (select))
            return std::nullopt;
        set.k = select->getColumnInt (0);
        set.feature = (VectorFeature) select->getColumnInt (1);
        set.engine = select->getColumnInt (2);
        // An engine has one dimension per feature; a stored feature value other than harmony takes
        // the rhythm one.
        set.dimension = set.feature == VectorFeature::harmony ? select->getColumnInt (3) : select->getColumnInt (4);
    }
    // Stored values are outside input too: a corrupt k or dimension must not size the list.
    if (! isWithinLimits (set.k, set.dimension))
        return std::nullopt;

    const auto d = (size_t) set.dimension;
    set.centroids.assign ((size_t) set.k * d, 0.0f);
    // Marks the clusters already read, so that count holds distinct clusters and a repeated one
    // cannot hide a gap.
    std::vector<bool> seen ((size_t) set.k, false);
    int count = 0;
    SqlScopedStatement select (database, "SELECT cluster, data FROM VectorCentroids WHERE centroidSet=? ORDER BY cluster");
    select->bind (1, centroidSet);
    while (hasRow (select))
    {
        // Read as 64 bits so that the range check sees the stored number itself; cut to 32 bits,
        // 4294967296 could pass for cluster 0.
        const auto cluster = select->getColumnInt64 (0);
        const auto values = decodeStored (VectorFeature::harmony, select->getColumnBytes (1));
        if (cluster < 0 || cluster >= set.k || values.size() != d)
            return std::nullopt;
        // Copies to the cluster's own place rather than appending, so the position in the list
        // depends on the cluster number and not on the order of the rows.
        std::copy (values.begin(), values.end(), set.centroids.begin() + (std::ptrdiff_t) ((size_t) cluster * d));
        if (! seen[(size_t) cluster])
            ++count;
        seen[(size_t) cluster] = true;
    }
    // The loop also ends when a step fails, hence the error check. With k 4 and rows for clusters
    // 0, 1 and 3, count is 3 and the set is refused instead of being returned with a centroid of
    // zeros.
    if (select->hasError() || count != set.k)
        return std::nullopt;
    return set;
}

// The active set is stored nowhere; it is worked out from the packed rows on each call, so it can
// change whenever clusters are packed or removed. The result is nullopt when no installed set has
// a cluster row.
std::optional<int> VectorsTable::activeCentroidSet (int engine, VectorFeature feature)
{
    std::map<int, juce::int64> rowsBySet;
    // Adds up the counts of the clusters per set. Only the count column is asked for, so the walk
    // does not read the blobs.
    walkClusterRows (database, ", count", feature, engine, std::nullopt,
                     [&rowsBySet] (int set, int, SqlStatement& row) { rowsBySet[set] += row.getColumnInt64 (4); });
    return mostPackedSet (rowsBySet);
}

// Shared by activeCentroidSet and packedClusters, so both make the same choice from the same
// counts. For sets 3, 7 and 9 with 500, 500 and 400 rows and k 64, 128 and 256, set 3 leads first,
// 7 replaces it by its larger k, and 9 loses on rows.
std::optional<int> VectorsTable::mostPackedSet (const std::map<int, juce::int64>& rowsBySet)
{
    // The most packed rows, then the larger k, then the lower set id (so the answer never
    // depends on the order of the rows); only sets that are installed take part.
    std::optional<int> best;
    juce::int64 bestRows = 0;
    int bestK = 0;
    for (const auto& [set, rows] : rowsBySet)
    {
        SqlScopedStatement select (database, "SELECT k FROM CentroidSets WHERE centroidSet=?");
        select->bind (1, set);
        if (! hasRow (select))
            continue;
        const int k = select->getColumnInt (0);
        // The map is walked by rising set id and both comparisons are strict, so on a full tie the
        // lower id stays. The first installed set is taken even with 0 rows.
        if (! best || rows > bestRows || (rows == bestRows && k > bestK))
        {
            best = set;
            bestRows = rows;
            bestK = k;
        }
    }
    return best;
}

//==============================================================================
std::vector<juce::int64> VectorsTable::decodeRowids (const juce::MemoryBlock& blob)
{
    // Row ids lie in the blob as 8 bytes each with no header. A remainder is ignored: 20 bytes
    // give two ids, and fewer than 8 give an empty list.
    const auto count = blob.getSize() / 8;
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    std::vector<juce::int64> rowIds (count);
    for (size_t i = 0; i < count; ++i)
    {
        // Builds the number from the last byte down to the first, so the lowest byte is stored
        // first on any machine: the bytes 1, 2 and then six zeros give 513.
        uint64_t value = 0;
        for (int b = 7; b >= 0; --b)
            value = (value << 8) | bytes[i * 8 + (size_t) b];
        rowIds[i] = (juce::int64) value;
    }
    return rowIds;
}

// A cluster whose row has no rowids is left out of the map, while one with an empty blob is
// present with an empty list. Callers can tell the two apart by looking for the key.
std::map<int, std::vector<juce::int64>> VectorsTable::clusterRowids (int engine, VectorFeature feature,
                                                                     int centroidSet)
{
    std::map<int, std::vector<juce::int64>> clusters;
    walkClusterRows (database, ", rowids IS NOT NULL, rowids", feature, engine, centroidSet,
                     [&clusters] (int, int cluster, SqlStatement& row)
                     {
                         if (row.getColumnInt (4) != 0)
                             clusters[cluster] = decodeRowids (row.getColumnBytes (5));
                     });
    return clusters;
}

VectorsTable::PackedClusters VectorsTable::packedClusters (int engine, VectorFeature feature)
{
    // One walk collects counts and row ids together, so the choice of the active set and the lists
    // returned come from the same read. The price is that the lists of sets which are not chosen
    // get decoded as well.
    std::map<int, juce::int64> rowsBySet;
    std::map<int, std::map<int, std::vector<juce::int64>>> rowidsBySet;
    walkClusterRows (database, ", count, rowids IS NOT NULL, rowids", feature, engine, std::nullopt,
                     [&] (int set, int cluster, SqlStatement& row)
                     {
                         rowsBySet[set] += row.getColumnInt64 (4);
                         if (row.getColumnInt (5) != 0)
                             rowidsBySet[set][cluster] = decodeRowids (row.getColumnBytes (6));
                     });
    PackedClusters packed;
    packed.active = mostPackedSet (rowsBySet);
    // If the chosen set has rows but none with rowids, the lookup creates an empty map, and the
    // result is an active set without lists.
    if (packed.active)
        packed.rowids = std::move (rowidsBySet[*packed.active]);
    return packed;
}

// Copies each blob into the map, since the pointer handed to the visitor does not outlive the
// call. Clusters without a row or without data have no entry.
std::map<int, juce::MemoryBlock> VectorsTable::clusterDataOf (int engine, VectorFeature feature, int centroidSet,
                                                              std::vector<int> clusters)
{
    std::map<int, juce::MemoryBlock> blobs;
    visitClusterData (engine, feature, centroidSet, std::move (clusters),
                      [&blobs] (int cluster, const uint8_t* data, size_t size) { blobs[cluster] = {data, size}; });
    return blobs;
}

// Hands over the blobs without copying them, in the walk's order and not in the order asked for. A
// cluster listed twice is visited once, because the walk goes over stored rows and not over the
// list.
void VectorsTable::visitClusterData (int engine, VectorFeature feature, int centroidSet, std::vector<int> clusters,
                                     const std::function<void (int, const uint8_t*, size_t)>& visit)
{
    if (clusters.empty())
        return;
    // The binary search in the visitor needs the list sorted; it is taken by value so that this
    // leaves the caller's list alone.
    std::sort (clusters.begin(), clusters.end());
    // Each number gets a comma on both sides, so that whole numbers are matched: for 3 and 17 the
    // text is ",3,17,", which contains ",17," but not ",7,". It is never empty, so ?4 is always
    // bound.
    juce::String wanted (",");
    for (const int cluster : clusters)
        wanted << cluster << ",";
    // Only the rows wanted have their data read; the others are read as far as their key.
    walkClusterRows (
        database, ", CASE WHEN instr(?4, ',' || cluster || ',') > 0 THEN data END", feature, engine, centroidSet,
        [&] (int, int cluster, SqlStatement& row)
        {
            // The statement returns NULL instead of data for a cluster that was not asked for;
            // leaving here avoids even looking at that column.
            if (! std::binary_search (clusters.begin(), clusters.end(), cluster))
                return;
            size_t size = 0;
            // The pointer belongs to the current row of the statement and is valid only until the
            // walk steps on, so visit must use or copy the bytes before it returns.
            if (const auto* data = row.getColumnBytesInPlace (4, size); data != nullptr)
                visit (cluster, static_cast<const uint8_t*> (data), size);
        },
        wanted);
}

// An empty block stands for a missing row, so the result alone does not say whether the cluster
// has a row.
juce::MemoryBlock VectorsTable::clusterData (int engine, VectorFeature feature, int centroidSet, int cluster)
{
    SqlScopedStatement select (
        database, "SELECT data FROM VectorClusters WHERE feature=? AND engine=? AND centroidSet=? AND cluster=?");
    bindSetKey (select, 1, feature, engine, centroidSet);
    select->bind (4, cluster);
    return hasRow (select) ? select->getColumnBytes (0) : juce::MemoryBlock();
}

// The shifts come from the assignments and not from the packed cluster, so they show the present
// state even while the blob is still marked dirty.
std::map<juce::int64, int> VectorsTable::clusterShifts (int engine, VectorFeature feature, int centroidSet,
                                                        int cluster)
{
    SqlScopedStatement select (database, "SELECT itemrowid, shift FROM VectorAssignments WHERE feature=? AND "
                                         "engine=? AND centroidSet=? AND cluster=?");
    bindSetKey (select, 1, feature, engine, centroidSet);
    select->bind (4, cluster);
    std::map<juce::int64, int> shifts;
    while (hasRow (select))
        shifts[select->getColumnInt64 (0)] = select->getColumnInt (1);
    return shifts;
}

// The same rows as clusterShifts, but as a flat list in ascending row id, which suits a caller
// that walks it alongside another sorted list or searches it by halving.
std::vector<std::pair<juce::int64, int>> VectorsTable::clusterShiftsInOrder (int engine, VectorFeature feature,
                                                                             int centroidSet, int cluster)
{
    SqlScopedStatement select (database, "SELECT itemrowid, shift FROM VectorAssignments WHERE feature=? AND "
                                         "engine=? AND centroidSet=? AND cluster=? ORDER BY itemrowid");
    bindSetKey (select, 1, feature, engine, centroidSet);
    select->bind (4, cluster);
    std::vector<std::pair<juce::int64, int>> shifts;
    while (hasRow (select))
        shifts.emplace_back (select->getColumnInt64 (0), select->getColumnInt (1));
    return shifts;
}

//==============================================================================
VectorsTable::RowCounts VectorsTable::countOkRowsBySource (int engine, VectorFeature feature)
{
    // Counts only rows that are ok and hold data, the same condition the assignment queries use,
    // so the totals can be compared with countRowsNeedingAssignment.
    SqlScopedStatement select (database, "SELECT source, count(*) FROM Vectors WHERE engine=? AND feature=? AND "
                                         "status=? AND data IS NOT NULL GROUP BY source");
    select->bind (1, engine);
    select->bind (2, (int) feature);
    select->bind (3, (int) ok);
    RowCounts counts;
    // Any source other than local is counted as server. Adding instead of setting keeps the sum
    // right if several such sources come back as separate groups.
    while (hasRow (select))
        (select->getColumnInt (0) == local ? counts.local : counts.server) += select->getColumnInt64 (1);
    return counts;
}

juce::int64 VectorsTable::countOkRows (int engine, VectorFeature feature)
{
    const auto counts = countOkRowsBySource (engine, feature);
    return counts.server + counts.local;
}

// Stops at the first match, so the answer does not require counting the set's assignments.
bool VectorsTable::hasAssignments (int engine, VectorFeature feature, int centroidSet)
{
    SqlScopedStatement select (
        database, "SELECT 1 FROM VectorAssignments WHERE feature=? AND engine=? AND centroidSet=? LIMIT 1");
    bindSetKey (select, 1, feature, engine, centroidSet);
    return hasRow (select);
}

namespace
{
// Needs the Vectors table under the alias v and adds one parameter, the set id. It goes after the
// other conditions, so that id is bound right after the status and before a limit.
const juce::String withoutAssignmentUnderSet{
    " AND NOT EXISTS (SELECT 1 FROM VectorAssignments a WHERE a.itemrowid = v.itemrowid AND a.feature = "
    "v.feature AND a.engine = v.engine AND a.centroidSet = ?)"};
}

// Decodes what storedRowsNeedingAssignment returns, one entry per row. Nothing is filtered out, so
// the last entry's row id remains usable as the next afterRowId.
std::vector<VectorsTable::WrittenVector> VectorsTable::rowsNeedingAssignment (int engine, VectorFeature feature,
                                                                              int centroidSet, juce::int64 afterRowId,
                                                                              int limit)
{
    std::vector<WrittenVector> rows;
    for (auto& row : storedRowsNeedingAssignment (engine, feature, centroidSet, afterRowId, limit))
        rows.push_back ({row.rowId, feature, decodeStored (feature, row.data)});
    return rows;
}

// Pages by row id: the caller passes the last id it received as afterRowId to get the next rows.
// Rows it could not assign are thereby passed over instead of being returned again. The bytes stay
// encoded, as setAssignmentIfStored needs them for its comparison.
std::vector<VectorsTable::StoredRow> VectorsTable::storedRowsNeedingAssignment (int engine, VectorFeature feature,
                                                                               int centroidSet, juce::int64 afterRowId,
                                                                               int limit)
{
    // Declared before the statement and therefore destroyed after it, so the phase also spans the
    // statement's release.
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.findUnassigned");
    SqlScopedStatement select (database,
                               "SELECT v.itemrowid, v.data FROM Vectors v WHERE v.itemrowid > ? AND v.engine=? AND "
                               "v.feature=? AND v.status=? AND v.data IS NOT NULL" +
                                   withoutAssignmentUnderSet + " ORDER BY v.itemrowid LIMIT ?");
    select->bind (1, afterRowId);
    select->bind (2, engine);
    select->bind (3, (int) feature);
    select->bind (4, (int) ok);
    select->bind (5, centroidSet);
    select->bind (6, limit);
    std::vector<StoredRow> rows;
    // SQLite takes a negative LIMIT as no limit, but cast to size_t it would ask for an enormous
    // reservation; then nothing is reserved and the list grows as needed.
    rows.reserve ((size_t) std::max (0, limit));
    while (hasRow (select))
        rows.push_back ({select->getColumnInt64 (0), select->getColumnBytes (1)});
    phase.setItems ((juce::int64) rows.size());
    return rows;
}

// The same condition as the paged query without the lower bound, so it counts the whole remainder
// and not what is left after some row. A failed read gives 0 too.
juce::int64 VectorsTable::countRowsNeedingAssignment (int engine, VectorFeature feature, int centroidSet)
{
    SqlScopedStatement select (database, "SELECT count(*) FROM Vectors v WHERE v.engine=? AND v.feature=? AND "
                                         "v.status=? AND v.data IS NOT NULL" +
                                             withoutAssignmentUnderSet);
    select->bind (1, engine);
    select->bind (2, (int) feature);
    select->bind (3, (int) ok);
    select->bind (4, centroidSet);
    return hasRow (select) ? select->getColumnInt64 (0) : 0;
}

// Writes without looking at the vector, so the caller has to know that the cluster and shift
// belong to the data now stored; setAssignmentIfStored is the variant that checks. With markDirty
// off, only the assignment is written.
void VectorsTable::setAssignment (juce::int64 rowId, VectorFeature feature, int engine, int centroidSet, int cluster,
                                  int shift, bool markDirty)
{
    {
        SqlScopedStatement insert (database, "INSERT OR REPLACE INTO VectorAssignments (itemrowid, feature, engine, "
                                             "centroidSet, cluster, shift) VALUES (?,?,?,?,?,?)");
        bindAssignment (insert, rowId, feature, engine, centroidSet, cluster, shift);
        [[maybe_unused]] const bool stepped = insert->step(); // a failure is reported by the layer
    }
    if (! markDirty)
        return;

    {
        // A cluster that was never packed has no row to mark, so one is created with count 0 and
        // no blobs. If the row exists already, the insert is ignored and its count and data stay
        // as they are.
        SqlScopedStatement insert (database, "INSERT OR IGNORE INTO VectorClusters (feature, engine, centroidSet, "
                                             "cluster, count, dirty) VALUES (?,?,?,?,0,1)");
        bindSetKey (insert, 1, feature, engine, centroidSet);
        insert->bind (4, cluster);
        [[maybe_unused]] const bool stepped = insert->step();
    }
    // Needed even after the insert above, which leaves an existing row and its dirty value
    // untouched.
    markClusterDirty (feature, engine, centroidSet, cluster);
}

// For a cluster worked out from bytes read earlier: if the vector was replaced, removed or lost
// its ok status meanwhile, the SELECT yields nothing and no assignment is written. Unlike
// setAssignment, it leaves the dirty marks to the caller.
bool VectorsTable::setAssignmentIfStored (juce::int64 rowId, VectorFeature feature, int engine, int centroidSet,
                                          int cluster, int shift, const juce::MemoryBlock& stored)
{
    // The check and the write in one statement: the stored bytes are compared by SQLite,
    // nothing is read back into this process.
    SqlScopedStatement insert (database, "INSERT OR REPLACE INTO VectorAssignments (itemrowid, feature, engine, "
                                         "centroidSet, cluster, shift) SELECT ?1,?2,?3,?4,?5,?6 WHERE EXISTS "
                                         "(SELECT 1 FROM Vectors WHERE itemrowid=?1 AND feature=?2 AND engine=?3 "
                                         "AND status=?7 AND data=?8)");
    bindAssignment (insert, rowId, feature, engine, centroidSet, cluster, shift);
    insert->bind (7, (int) ok);
    insert->bind (8, stored);
    // True only when the row was really written. A vector that has changed is no SQL error, so the
    // number of changed rows is what reveals it.
    return insert->step() && ! insert->hasError() && insert->getNumRowsChanged() == 1;
}

//==============================================================================
std::vector<int> VectorsTable::clustersWithBlobs (int engine, VectorFeature feature, int centroidSet)
{
    // Lists each cluster that has a row, the largest count first. Rows that setAssignment created
    // with count 0 are included and come last.
    std::vector<std::pair<int, int>> rows; // count, cluster
    walkClusterRows (database, ", count", feature, engine, centroidSet,
                     [&rows] (int, int cluster, SqlStatement& row) { rows.emplace_back (row.getColumnInt (4), cluster); });
    // The sort is stable, so clusters with equal counts keep the walk's order: counts 5, 9 and 5
    // for clusters 0, 1 and 2 give 1, 0, 2.
    std::stable_sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> clusters;
    for (const auto& row : rows)
        clusters.push_back (row.second);
    return clusters;
}

// Deletes the cluster's whole row, its count and dirty mark along with the blobs. The assignments
// stay and are removed separately by removeAssignmentsUnderSet.
void VectorsTable::removeBlob (int engine, VectorFeature feature, int centroidSet, int cluster)
{
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.dropSet");
    SqlScopedStatement remove (
        database, "DELETE FROM VectorClusters WHERE feature=? AND engine=? AND centroidSet=? AND cluster=?");
    bindSetKey (remove, 1, feature, engine, centroidSet);
    remove->bind (4, cluster);
    [[maybe_unused]] const bool stepped = remove->step();
}

// Removes a set's assignments in portions, so that a large set does not hold the write lock for
// one long statement. The caller repeats the call until it returns 0.
int VectorsTable::removeAssignmentsUnderSet (int engine, VectorFeature feature, int centroidSet, int limit)
{
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.dropSet");
    // The limit sits in a subquery, because a plain SQLite build has no LIMIT on DELETE. The key
    // is repeated outside, since the same item can have assignments under another feature, engine
    // or set that must stay.
    SqlScopedStatement remove (database,
                               "DELETE FROM VectorAssignments WHERE feature=? AND engine=? AND centroidSet=? AND "
                               "itemrowid IN (SELECT itemrowid FROM VectorAssignments WHERE feature=? AND engine=? "
                               "AND centroidSet=? LIMIT ?)");
    bindSetKey (remove, 1, feature, engine, centroidSet);
    bindSetKey (remove, 4, feature, engine, centroidSet);
    remove->bind (7, limit);
    // A failed delete also gives 0, so a caller looping until 0 ends instead of trying forever.
    const int removed = remove->step() && ! remove->hasError() ? remove->getNumRowsChanged() : 0;
    phase.setItems (removed);
    return removed;
}
