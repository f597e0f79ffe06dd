/*
 * Keeps harmony and rhythm vectors per item in SQLite, along with the tables that group them into
 * clusters. Constructing the object creates the schema; a caller then gets an engine id from
 * engineId and passes it to the write methods, which check each vector against that engine's
 * stored dimensions. Each write compares the incoming vector with the row already stored, drops
 * the old assignments if the row is to change, and returns the rows that now need a cluster.
 * Removing assignments marks the affected clusters dirty before the rows that name them are
 * deleted. The state shared between threads is the engine-id cache, guarded by a mutex; everything
 * else lives in the database.
 */
#include "Vectors/VectorsTable.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Logging/SvError.h"
#include "Vectors/VectorCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The last two numbers are the harmony and rhythm dimensions. They reach the database only when
// the engine is first registered; for an engine that already has a row, changing them here leaves
// the stored dimensions, and so the length checks, as they were.
const VectorsTable::Engine VectorsTable::serverZezevaru{"zezevaru", "0.0.1", 192, 704};

// The SQL statements below spell these table names out literally, so renaming a constant alone
// would create one table and query another.
const juce::String VectorsTable::vectorsTable{"Vectors"};
const juce::String VectorsTable::assignmentsTable{"VectorAssignments"};
const juce::String VectorsTable::clustersTable{"VectorClusters"};
const juce::String VectorsTable::enginesTable{"VectorEngines"};
const juce::String VectorsTable::centroidSetsTable{"CentroidSets"};
const juce::String VectorsTable::centroidsTable{"VectorCentroids"};
const juce::String VectorsTable::sweepsTable{"VectorSweeps"};
// The order matters twice: it is the column order of the index on the assignments, and joined with
// underscores it forms the name of the old index to drop,
// Vectors_idx_feature_engine_centroidSet_cluster.
const juce::StringArray VectorsTable::clusterIndexColumns{"feature", "engine", "centroidSet", "cluster"};
// With the mask 0x100 bound, a syncFlag of 0x105 gives 0x100 and the item is left out, while 0x005
// gives 0 and the item stays. A NULL syncFlag makes the condition NULL, which also leaves the item
// out.
const juce::String VectorsTable::eligibleItemsWhere{" c.isDirectory = 0 AND (c.syncFlag & ?) = 0"};

namespace
{
// The placeholders follow the bind order in insertVector. OR REPLACE acts on the primary key
// (itemrowid, feature, engine), so a second write for the same three values overwrites the row
// instead of failing.
const char* const insertVectorSql = "INSERT OR REPLACE INTO Vectors (itemrowid, feature, engine, itemuuid, source, "
                                    "status, digest, data, updatedAt) VALUES (?,?,?,?,?,?,?,?,?)";

// Integer division drops the milliseconds: 1999 ms becomes 1. The updatedAt column holds these
// whole seconds.
juce::int64 nowInSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

// The caller passes its own __LINE__, because the macro used in here would always name this
// helper. The item is null for warnings that concern an engine and not one item.
void warn (const juce::String& message, int line, const juce::Uuid* item, const juce::String& additionalData)
{
    SvError error (message, __FILE__, line, SvStructuredLogger::warning);
    if (item != nullptr)
        error.withUuid (*item);
    error.withAdditionalData (additionalData).raise();
}

juce::String lengthAndFeature (size_t length, VectorFeature feature)
{
    return juce::String ((juce::int64) length) + " floats, feature " + juce::String ((int) feature);
}

/** One table through the layer's builder: columns as (name, declared type), then constraints. */
void createTable (SqliteDB& database, const juce::String& name,
                  std::initializer_list<std::pair<const char*, const char*>> columns,
                  std::initializer_list<const char*> constraints, bool withoutRowId)
{
    SqlTable table (database, name);
    for (const auto& [column, type] : columns)
        table.addColumn (column, type, false);
    for (const auto* constraint : constraints)
        table.addConstraint (constraint);
    // Tables with a composite key pass true, so their rows are stored in the key's own tree.
    // Tables whose id SQLite must hand out have to pass false.
    table.setWithoutRowId (withoutRowId);
    [[maybe_unused]] const auto created = table.createIfNotExists(); // the layer reports a failure
}
} // namespace

// Only a reference is kept, so the database must outlive this object. The schema is set up here,
// before a method can query it.
VectorsTable::VectorsTable (SqliteDB& db) : database (db)
{
    createTables();
}

// Runs on each construction, so every step has to tolerate a store that already has its tables:
// tables are created only if absent and the old index is dropped only if present.
void VectorsTable::createTables() const
{
    // digest and data may be NULL because a row can record just a status, such as pending, with no
    // vector behind it.
    createTable (database, vectorsTable,
                 {{"itemrowid", "INTEGER NOT NULL"},
                  {"feature", "INTEGER NOT NULL"},
                  {"engine", "INTEGER NOT NULL"},
                  {"itemuuid", "BLOB NOT NULL"},
                  {"source", "INTEGER NOT NULL"},
                  {"status", "INTEGER NOT NULL"},
                  {"digest", "TEXT"},
                  {"data", "BLOB"},
                  {"updatedAt", "INTEGER NOT NULL"}},
                 {"PRIMARY KEY (itemrowid, feature, engine)"}, true);

    // Early stores indexed the clusters on Vectors; the index lives on the assignments now.
    [[maybe_unused]] const auto dropped = database.execOnMgmntConnection (
        "DROP INDEX IF EXISTS " + vectorsTable + "_idx_" + clusterIndexColumns.joinIntoString ("_"));

    // The key includes centroidSet but not cluster, so one vector can be assigned under several
    // sets at once but to a single cluster within each.
    createTable (database, assignmentsTable,
                 {{"itemrowid", "INTEGER NOT NULL"},
                  {"feature", "INTEGER NOT NULL"},
                  {"engine", "INTEGER NOT NULL"},
                  {"centroidSet", "INTEGER NOT NULL"},
                  {"cluster", "INTEGER NOT NULL"},
                  {"shift", "INTEGER NOT NULL DEFAULT 0"}},
                 {"PRIMARY KEY (itemrowid, feature, engine, centroidSet)"}, true);
    // The primary key starts with itemrowid and cannot serve a search for the members of a
    // cluster; this index can.
    SqlTable (database, assignmentsTable).createIndex (clusterIndexColumns);

    // One row per cluster of a set, holding the packed row ids and data as blobs. The dirty column
    // says that the assignments have changed since the blobs were packed.
    createTable (database, clustersTable,
                 {{"feature", "INTEGER NOT NULL"},
                  {"engine", "INTEGER NOT NULL"},
                  {"centroidSet", "INTEGER NOT NULL"},
                  {"cluster", "INTEGER NOT NULL"},
                  {"count", "INTEGER NOT NULL"},
                  {"rowids", "BLOB"},
                  {"data", "BLOB"},
                  {"dirty", "INTEGER NOT NULL DEFAULT 0"}},
                 {"PRIMARY KEY (feature, engine, centroidSet, cluster)"}, true);

    // INTEGER PRIMARY KEY in a table with row ids makes SQLite assign the engine id itself and
    // makes it equal to the row id, which engineId relies on when it reads the last inserted row
    // id. UNIQUE (name, version) is what turns a second registration into an ignored insert.
    createTable (database, enginesTable,
                 {{"engine", "INTEGER PRIMARY KEY"},
                  {"name", "TEXT NOT NULL"},
                  {"version", "TEXT NOT NULL"},
                  {"harmonyDimension", "INTEGER NOT NULL"},
                  {"rhythmDimension", "INTEGER NOT NULL"}},
                 {"UNIQUE (name, version)"}, false);

    // The set id is assigned by SQLite in the same way. The UNIQUE constraint allows the same k
    // again under another file version, as a separate set.
    createTable (database, centroidSetsTable,
                 {{"centroidSet", "INTEGER PRIMARY KEY"},
                  {"engine", "INTEGER NOT NULL"},
                  {"feature", "INTEGER NOT NULL"},
                  {"k", "INTEGER NOT NULL"},
                  {"fileVersion", "INTEGER NOT NULL"}},
                 {"UNIQUE (engine, feature, k, fileVersion)"}, false);

    createTable (database, centroidsTable,
                 {{"centroidSet", "INTEGER NOT NULL"}, {"cluster", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}},
                 {"PRIMARY KEY (centroidSet, cluster)"}, true);

    // The key on engine and digest gives each engine build at most one completed sweep.
    createTable (database, sweepsTable,
                 {{"engine", "INTEGER NOT NULL"}, {"digest", "TEXT NOT NULL"}, {"completedAt", "INTEGER NOT NULL"}},
                 {"PRIMARY KEY (engine, digest)"}, true);
}

//==============================================================================
std::optional<int> VectorsTable::readEngineId (const Engine& engine) const
{
    // A step also succeeds when no row is left, so isDone must be checked before a column is read.
    // An unregistered engine and a failed query both come back as nullopt.
    SqlScopedStatement select (database, "SELECT engine FROM VectorEngines WHERE name=? AND version=?");
    select->bind (1, engine.name);
    select->bind (2, engine.version);
    if (select->step() && ! select->isDone())
        return select->getColumnInt (0);
    return std::nullopt;
}

// Looks in the cache first, then in the table, and inserts only if both miss. Two threads may both
// get as far as the insert; the UNIQUE constraint lets one row in and both return its id.
int VectorsTable::engineId (const Engine& engine)
{
    const std::pair<juce::String, juce::String> key{engine.name, engine.version};
    {
        // The mutex covers only the map and is released before any SQL runs, so a slow query does
        // not hold up threads that need a cached id.
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = engineIds.find (key); found != engineIds.end())
            return found->second;
    }

    auto id = readEngineId (engine);
    if (! id)
    {
        // Another connection may register the same engine at the same moment: the loser's
        // insert is ignored, and its last inserted row id is then some other row's.
        SqlScopedStatement insert (database, "INSERT OR IGNORE INTO VectorEngines (name, version, harmonyDimension, "
                                             "rhythmDimension) VALUES (?,?,?,?)");
        insert->bind (1, engine.name);
        insert->bind (2, engine.version);
        insert->bind (3, engine.harmonyDimension);
        insert->bind (4, engine.rhythmDimension);
        // A changed-row count of exactly 1 proves that this statement made the row, so the last
        // inserted row id belongs to it. In every other case the id is read back by name and
        // version.
        if (insert->step() && ! insert->hasError() && insert->getNumRowsChanged() == 1)
            id = (int) database.getRowIdOfLastInsert();
        else
            id = readEngineId (engine);
    }

    // Ids of 0 or below are refused because 0 is the answer that stands for failure. It is
    // returned without being cached, so the next call tries again.
    if (! id || *id <= 0)
    {
        warn ("VectorsTable: engine could not be registered", __LINE__, nullptr, engine.name + " " + engine.version);
        return 0;
    }

    const std::lock_guard<std::mutex> guard (lock);
    engineIds[key] = *id;
    return *id;
}

// A miss is not cached, so an engine registered later, by this object or another connection, is
// found on the next call.
std::optional<int> VectorsTable::findEngineId (const Engine& engine)
{
    const std::pair<juce::String, juce::String> key{engine.name, engine.version};
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = engineIds.find (key); found != engineIds.end())
            return found->second;
    }

    const auto id = readEngineId (engine);
    if (id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        engineIds[key] = *id;
    }
    return id;
}

// The pair is (harmony, rhythm), in that order; both getDimension and dimensionOf depend on it.
std::optional<std::pair<int, int>> VectorsTable::readDimensions (int engine) const
{
    SqlScopedStatement select (database, "SELECT harmonyDimension, rhythmDimension FROM VectorEngines WHERE engine=?");
    select->bind (1, engine);
    if (select->step() && ! select->isDone())
        return std::make_pair (select->getColumnInt (0), select->getColumnInt (1));
    return std::nullopt;
}

int VectorsTable::getDimension (int engine, VectorFeature feature) const
{
    const auto dimensions = readDimensions (engine);
    if (! dimensions)
        return 0;
    return feature == VectorFeature::harmony ? dimensions->first : dimensions->second;
}

// Harmony keeps full float32 precision at 4 bytes a value, while rhythm is rounded to float16 at 2
// bytes. An engine with dimensions 192 and 704 therefore stores 768 bytes of harmony and 1408
// bytes of rhythm per item.
juce::MemoryBlock VectorsTable::encodeForStorage (VectorFeature feature, const std::vector<float>& floats)
{
    const auto bytes =
        feature == VectorFeature::rhythm ? VectorCodec::encodeFloat16 (floats) : VectorCodec::encodeFloat32 (floats);
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

std::vector<float> VectorsTable::decodeStored (VectorFeature feature, const juce::MemoryBlock& bytes)
{
    return feature == VectorFeature::harmony ? VectorCodec::decodeFloat32 (bytes.getData(), bytes.getSize())
                                             : VectorCodec::decodeFloat16 (bytes.getData(), bytes.getSize());
}

//==============================================================================
namespace
{
/** The status, source and digest of a stored row (a NULL digest reads as empty text). */
struct StoredRow
{
    // The default 0 equals none of the Status or Source values, which start at 1.
    int status = 0;
    int source = 0;
    juce::String digest;
};

std::optional<StoredRow> readStoredRow (const SqliteDB& database, juce::int64 rowId, VectorFeature feature, int engine)
{
    SqlScopedStatement select (
        database, "SELECT source, status, digest FROM Vectors WHERE itemrowid=? AND feature=? AND engine=?");
    select->bind (1, rowId);
    select->bind (2, (int) feature);
    select->bind (3, engine);
    // The query returns source before status, but the struct holds status first, hence the column
    // order 1, 0, 2. A local ok row arrives as (2, 1, digest) and becomes status 1, source 2.
    if (select->step() && ! select->isDone())
        return StoredRow{select->getColumnInt (1), select->getColumnInt (0), select->getColumnString (2)};
    return std::nullopt;
}

size_t dimensionOf (const std::pair<int, int>& dimensions, VectorFeature feature)
{
    // Clamped before the cast, since a negative dimension turned into size_t would become a huge
    // length.
    return (size_t) std::max (0, feature == VectorFeature::harmony ? dimensions.first : dimensions.second);
}
} // namespace

// Writes one ok row and reports whether it landed. It does not look at an existing row or its
// assignments; the callers decide whether to overwrite and call removeAssignments first.
bool VectorsTable::insertVector (juce::int64 rowId, const juce::Uuid& item, int engine, VectorFeature feature,
                                 Source source, const juce::String& digest, const std::vector<float>& floats,
                                 juce::int64 now)
{
    SqlScopedStatement insert (database, insertVectorSql);
    insert->bind (1, rowId);
    insert->bind (2, (int) feature);
    insert->bind (3, engine);
    insert->bind (4, item);
    insert->bind (5, (int) source);
    insert->bind (6, (int) ok);
    insert->bind (7, digest);
    insert->bind (8, encodeForStorage (feature, floats));
    insert->bind (9, now);
    // A vector whose row was not written must not reach the cluster index: it would assign a
    // vector the store does not hold.
    if (insert->step() && ! insert->hasError() && insert->getNumRowsChanged() > 0)
        return true;

    warn ("VectorsTable: vector could not be written, skipped", __LINE__, &item,
          toString (feature) + ": " + insert->getLastError());
    return false;
}

// Judges each entry against the row stored for its feature: an ok vector replaces anything except
// an ok row with the same digest, and any other status replaces only a row that is not ok. The
// floats returned are the ones passed in, not the rounded values a float16 row decodes to.
std::vector<VectorsTable::WrittenVector> VectorsTable::writeServerVectors (juce::int64 rowId, const juce::Uuid& item,
                                                                           int engine,
                                                                           const std::vector<ServerVector>& vectors)
{
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.writeServer",
                                 (juce::int64) vectors.size());
    const auto dimensions = readDimensions (engine);
    if (! dimensions)
    {
        warn ("VectorsTable: unknown engine id, vectors not written", __LINE__, nullptr, juce::String (engine));
        return {};
    }

    const auto now = nowInSeconds();
    std::vector<WrittenVector> written;
    for (const auto& vector : vectors)
    {
        // Read anew for each entry, so a second entry for the same feature is compared with what
        // the first one just wrote.
        const auto stored = readStoredRow (database, rowId, vector.feature, engine);
        if (vector.status == ok)
        {
            // Checked before anything is removed, so a rejected vector leaves the stored row and
            // its assignments untouched.
            if (vector.data.size() != dimensionOf (*dimensions, vector.feature))
            {
                warn ("VectorsTable: vector length does not match the engine's dimension, skipped", __LINE__, &item,
                      lengthAndFeature (vector.data.size(), vector.feature));
                continue;
            }
            // Catches NaN and both infinities, which would otherwise spoil any distance computed
            // from the vector.
            if (! std::all_of (vector.data.begin(), vector.data.end(), [] (float value) { return std::isfinite (value); }))
            {
                warn ("VectorsTable: vector holds a value that is no finite float, skipped", __LINE__, &item,
                      toString (vector.feature));
                continue;
            }
            // An unchanged digest means no write. The row keeps its assignments and is left out of
            // the result, so the caller does not assign it again.
            if (stored && stored->status == ok && stored->digest == vector.digest)
                continue;
            // The old assignments were chosen for the old floats, and replacing the row in Vectors
            // does not touch them. They have to go here, or the row would still count as assigned.
            if (stored)
                removeAssignments (rowId, vector.feature, engine);
            if (insertVector (rowId, item, engine, vector.feature, server, vector.digest, vector.data, now))
                written.push_back ({rowId, vector.feature, vector.data});
            continue;
        }

        // A status without a vector never replaces a stored vector; a repeated status renews its time.
        if (stored && stored->status == ok)
            continue;
        // No assignments need removing here, because only ok rows have them and an ok row was
        // skipped above. If pending is written at 1000 and again at 1600, the row ends with
        // updatedAt 1600.
        SqlScopedStatement insert (database,
                                   "INSERT OR REPLACE INTO Vectors (itemrowid, feature, engine, itemuuid, "
                                   "source, status, digest, data, updatedAt) VALUES (?,?,?,?,?,?,NULL,NULL,?)");
        insert->bind (1, rowId);
        insert->bind (2, (int) vector.feature);
        insert->bind (3, engine);
        insert->bind (4, item);
        insert->bind (5, (int) server);
        insert->bind (6, vector.status);
        insert->bind (7, now);
        [[maybe_unused]] const bool stepped = insert->step(); // a failure is reported by the layer
    }
    return written;
}

// All vectors of the call share one digest, which names the engine build that computed them. As in
// writeServerVectors, the result lists only rows actually written, for the caller to assign to
// clusters.
std::vector<VectorsTable::WrittenVector> VectorsTable::writeLocalVectors (juce::int64 rowId, const juce::Uuid& item,
                                                                          int engine, const juce::String& digest,
                                                                          const std::vector<LocalVector>& vectors)
{
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.writeLocal",
                                 (juce::int64) vectors.size());
    const auto dimensions = readDimensions (engine);
    if (! dimensions)
    {
        warn ("VectorsTable: unknown engine id, local vectors not written", __LINE__, nullptr, juce::String (engine));
        return {};
    }

    const auto now = nowInSeconds();
    std::vector<WrittenVector> written;
    for (const auto& vector : vectors)
    {
        if (vector.floats.size() != dimensionOf (*dimensions, vector.feature))
        {
            warn ("VectorsTable: local vector length does not match the engine's dimension, skipped", __LINE__, &item,
                  lengthAndFeature (vector.floats.size(), vector.feature));
            continue;
        }
        if (const auto stored = readStoredRow (database, rowId, vector.feature, engine))
        {
            // Any ok server row stays whatever its digest, and an ok local row stays only if its
            // digest matches. An ok local row from another build is replaced, and so is a server
            // row that is merely pending or unavailable.
            if (stored->status == ok && (stored->source == server || stored->digest == digest))
                continue;
            removeAssignments (rowId, vector.feature, engine);
        }
        if (insertVector (rowId, item, engine, vector.feature, local, digest, vector.floats, now))
            written.push_back ({rowId, vector.feature, vector.floats});
    }
    return written;
}

//==============================================================================
void VectorsTable::markClusterDirty (VectorFeature feature, int engine, int centroidSet, int cluster)
{
    // The dirty=0 condition skips clusters already marked, which avoids rewriting a row that may
    // carry large blobs.
    SqlScopedStatement update (database, "UPDATE VectorClusters SET dirty=1 WHERE feature=? AND engine=? AND "
                                         "centroidSet=? AND cluster=? AND dirty=0");
    update->bind (1, (int) feature);
    update->bind (2, engine);
    update->bind (3, centroidSet);
    update->bind (4, cluster);
    [[maybe_unused]] const bool stepped = update->step();
}

// Collects the clusters first, marks them, then deletes. The order is needed because after the
// delete nothing records which clusters held the row.
void VectorsTable::removeAssignments (juce::int64 rowId, VectorFeature feature, int engine)
{
    // A vector has one entry here per centroid set it is assigned under. The inner block ends the
    // read statement before the updates and the delete begin.
    std::vector<std::pair<int, int>> clusters;
    {
        SqlScopedStatement select (database, "SELECT centroidSet, cluster FROM VectorAssignments WHERE itemrowid=? "
                                             "AND feature=? AND engine=?");
        select->bind (1, rowId);
        select->bind (2, (int) feature);
        select->bind (3, engine);
        while (select->step() && ! select->isDone())
            clusters.emplace_back (select->getColumnInt (0), select->getColumnInt (1));
    }
    for (const auto& [centroidSet, cluster] : clusters)
        markClusterDirty (feature, engine, centroidSet, cluster);

    SqlScopedStatement remove (database, "DELETE FROM VectorAssignments WHERE itemrowid=? AND feature=? AND engine=?");
    remove->bind (1, rowId);
    remove->bind (2, (int) feature);
    remove->bind (3, engine);
    [[maybe_unused]] const bool stepped = remove->step();
}

// Deletes only the item's assignments, across all features, engines and sets; its rows in Vectors
// are left to removeItem.
void VectorsTable::removeItemRows (juce::int64 rowId)
{
    // Feature and engine are read from each row here, since a single item can have assignments
    // under several of both. removeAssignments gets them as arguments instead.
    struct Assignment
    {
        int feature, engine, centroidSet, cluster;
    };
    std::vector<Assignment> assignments;
    {
        SqlScopedStatement select (
            database, "SELECT feature, engine, centroidSet, cluster FROM VectorAssignments WHERE itemrowid=?");
        select->bind (1, rowId);
        while (select->step() && ! select->isDone())
            assignments.push_back ({select->getColumnInt (0), select->getColumnInt (1), select->getColumnInt (2),
                                    select->getColumnInt (3)});
    }
    for (const auto& a : assignments)
        markClusterDirty ((VectorFeature) a.feature, a.engine, a.centroidSet, a.cluster);

    SqlScopedStatement remove (database, "DELETE FROM VectorAssignments WHERE itemrowid=?");
    remove->bind (1, rowId);
    [[maybe_unused]] const bool stepped = remove->step();
}

// Two separate deletes, so the caller's transaction is what keeps them together. Without it, a
// stop in between would leave vectors that have lost their assignments.
void VectorsTable::removeItem (juce::int64 rowId)
{
    SqlLockTimings::Phase phase (database.getConnection()->getLockTimings(), "vector.removeItem", 1);
    removeItemRows (rowId);
    SqlScopedStatement remove (database, "DELETE FROM Vectors WHERE itemrowid=?");
    remove->bind (1, rowId);
    [[maybe_unused]] const bool stepped = remove->step();
}

void VectorsTable::removeAllItems()
{
    // Row ids start again once the item tables are emptied: a packed cluster left behind
    // would name new items.
    for (const auto* sql : {"DELETE FROM VectorAssignments", "DELETE FROM VectorClusters", "DELETE FROM Vectors"})
    {
        // No cluster is marked dirty on this path, because the cluster rows themselves are deleted
        // along with the assignments.
        SqlScopedStatement remove (database, sql);
        [[maybe_unused]] const bool stepped = remove->step();
    }
}
