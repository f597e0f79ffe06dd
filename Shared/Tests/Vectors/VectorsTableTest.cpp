/*
 * Checks the base of the vector store: the schema a library ends up with, the registration of
 * engines, the record of local sweeps and the stored number formats. The schema helpers read
 * SQLite's own catalogue and turn it into short texts, which are compared with a list written out
 * here, so a change to a table has to be made in that list as well. Engine ids come from a row in
 * VectorEngines and are then kept in a cache of each VectorsTable. The registry tests therefore
 * look at the table and the returned ids side by side.
 */
#include "Vectors/VectorsTable.h"

#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "VectorStoreTestWorld.h"
#include "Vectors/VectorClusterIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace svtest;

namespace
{
class VectorsTableTest : public ::testing::Test
{
protected:
    VectorStoreTestWorld world;
};

/** "name type notnull default pk" per column, as PRAGMA table_info reports them. */
juce::StringArray columnsOf (const SqliteDB& database, const juce::String& table)
{
    juce::StringArray columns;
    SqlScopedStatement info (database, "PRAGMA table_info(" + table + ")");
    while (info->step() && ! info->isDone())
        columns.add (info->getColumnString (1) + " " + info->getColumnString (2) + " " + info->getColumnString (3) +
                     " " + (info->getColumnString (4).isEmpty() ? juce::String ("-") : info->getColumnString (4)) +
                     " " + info->getColumnString (5));
    return columns;
}

juce::StringArray indexesOf (const SqliteDB& database, const juce::String& table)
{
    juce::StringArray names;
    SqlScopedStatement list (database, "PRAGMA index_list(" + table + ")");
    while (list->step() && ! list->isDone())
        if (list->getColumnString (3) == "c") // made by CREATE INDEX, not by a key
            names.add (list->getColumnString (1));
    names.sort (false);
    return names;
}

// Looks at the end of the CREATE statement that SQLite keeps as text. The match is case-sensitive,
// and another table option after WITHOUT ROWID would make it fail.
bool isWithoutRowId (const SqliteDB& database, const juce::String& table)
{
    return ItemDatabaseTestWorld::firstValue (database, "SELECT sql FROM sqlite_master WHERE type='table' AND name='" +
                                                            table + "'")
        .endsWith ("WITHOUT ROWID");
}

/** The schema as the tests expect it: columns, indexes made by CREATE INDEX, WITHOUT ROWID. */
void expectTheDeclaredSchema (const SqliteDB& database)
{
    struct Table
    {
        const char* name;
        juce::StringArray columns;
        bool withoutRowId;
        juce::StringArray indexes;
    };
    // The order of the columns counts, because the lists are compared element by element. An
    // engine or centroidSet shown with a 0 for NOT NULL is the INTEGER PRIMARY KEY of its table,
    // for which SQLite reports only what was declared.
    const Table tables[] = {
        {"Vectors",
         {"itemrowid INTEGER 1 - 1", "feature INTEGER 1 - 2", "engine INTEGER 1 - 3", "itemuuid BLOB 1 - 0",
          "source INTEGER 1 - 0", "status INTEGER 1 - 0", "digest TEXT 0 - 0", "data BLOB 0 - 0",
          "updatedAt INTEGER 1 - 0"},
         true,
         {}},
        {"VectorAssignments",
         {"itemrowid INTEGER 1 - 1", "feature INTEGER 1 - 2", "engine INTEGER 1 - 3", "centroidSet INTEGER 1 - 4",
          "cluster INTEGER 1 - 0", "shift INTEGER 1 0 0"},
         true,
         {"VectorAssignments_idx_feature_engine_centroidSet_cluster"}},
        {"VectorClusters",
         {"feature INTEGER 1 - 1", "engine INTEGER 1 - 2", "centroidSet INTEGER 1 - 3", "cluster INTEGER 1 - 4",
          "count INTEGER 1 - 0", "rowids BLOB 0 - 0", "data BLOB 0 - 0", "dirty INTEGER 1 0 0"},
         true,
         {}},
        {"VectorEngines",
         {"engine INTEGER 0 - 1", "name TEXT 1 - 0", "version TEXT 1 - 0", "harmonyDimension INTEGER 1 - 0",
          "rhythmDimension INTEGER 1 - 0"},
         false,
         {}},
        {"CentroidSets",
         {"centroidSet INTEGER 0 - 1", "engine INTEGER 1 - 0", "feature INTEGER 1 - 0", "k INTEGER 1 - 0",
          "fileVersion INTEGER 1 - 0"},
         false,
         {}},
        {"VectorCentroids", {"centroidSet INTEGER 1 - 1", "cluster INTEGER 1 - 2", "data BLOB 1 - 0"}, true, {}},
        {"VectorSweeps", {"engine INTEGER 1 - 1", "digest TEXT 1 - 2", "completedAt INTEGER 1 - 0"}, true, {}},
    };
    for (const auto& table : tables)
    {
        EXPECT_EQ (columnsOf (database, table.name), table.columns) << table.name;
        EXPECT_EQ (isWithoutRowId (database, table.name), table.withoutRowId) << table.name;
        EXPECT_EQ (indexesOf (database, table.name), table.indexes) << table.name;
    }
    // The UNIQUE constraints show as automatic indexes of the two rowid tables.
    EXPECT_EQ (ItemDatabaseTestWorld::firstValue (
                   database, "SELECT count(*) FROM pragma_index_list('VectorEngines') WHERE \"unique\"=1"),
               "1");
    // An INTEGER PRIMARY KEY is the rowid itself and makes no index, so the single unique index
    // found can only come from the UNIQUE constraint.
    EXPECT_EQ (ItemDatabaseTestWorld::firstValue (
                   database, "SELECT count(*) FROM pragma_index_list('CentroidSets') WHERE \"unique\"=1"),
               "1");
}

// Sorted by name, so that two openings of one file give the same text unless an object was added,
// dropped or redefined.
juce::String schemaText (const SqliteDB& database)
{
    juce::StringArray lines;
    SqlScopedStatement select (database, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    while (select->step() && ! select->isDone())
        lines.add (select->getColumnString (0) + " " + select->getColumnString (1) + " " + select->getColumnString (2));
    return lines.joinIntoString ("\n");
}
} // namespace

TEST_F (VectorsTableTest, anEmptyLibraryNeedsNoVectorsPurgesNothingAndHasNoMaintenanceWork)
{
    auto& vectors = world.store();
    auto& index = *world.library->getVectorClusterIndex();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    EXPECT_EQ (vectors.engineId (VectorsTable::serverZezevaru), engine) << "one id per engine";
    // A different name and version must give a different id, even within the same library.
    EXPECT_NE (vectors.engineId ({"other", "1", 8, 8}), engine);

    EXPECT_TRUE (vectors.itemsNeedingServerVectors (engine, 0, 0, 100).empty());
    EXPECT_EQ (vectors.purgeOrphans(), 0);
    EXPECT_EQ (vectors.flagItemsNeedingLocalVectors (engine, "1.0/2", {"wav"}, {}, VectorsTable::Tempo::loops,
                                                     CloudItemFlags (1ull << CloudItemFlags::ANALYSE_VECTORS)),
               0);
    EXPECT_EQ (vectors.countEligibleItems(), 0);
    const auto progress = index.maintain (engine, {1000, 50}, [] { return false; });
    EXPECT_FALSE (progress.unfinished);
    EXPECT_EQ (progress.describe(), "");
}

TEST_F (VectorsTableTest, aSweepIsRecordedPerEngineAndDigest)
{
    auto& vectors = world.store();
    const int engine = world.zezevaru();
    EXPECT_FALSE (vectors.hasLocalSweep (engine, "1.0/2"));
    // The sweep is recorded twice in this test. The primary key is engine and digest together, so
    // the second call must leave one row and not add another.
    vectors.recordLocalSweep (engine, "1.0/2");
    EXPECT_TRUE (vectors.hasLocalSweep (engine, "1.0/2"));
    EXPECT_FALSE (vectors.hasLocalSweep (engine, "1.0/3")) << "a new engine generation is a new sweep";
    EXPECT_FALSE (vectors.hasLocalSweep (engine + 1, "1.0/2"));
    vectors.recordLocalSweep (engine, "1.0/2");
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorSweeps"), 1);
    const auto completedAt = world.count ("SELECT completedAt FROM VectorSweeps");
    // Milliseconds would be about a thousand times larger, so a tolerance of five seconds tells
    // the two units apart and still allows for a slow run.
    EXPECT_NEAR ((double) completedAt, (double) (juce::Time::currentTimeMillis() / 1000), 5.0) << "whole seconds";
}

TEST (VectorsTableSchemaTest, newFullAndLegacyDatabasesEndWithTheDeclaredSchemaAndOpeningAgainChangesNothing)
{
    ItemDatabaseTestWorld world;
    const auto fresh = world.fileNamed ("fresh.db");
    const auto legacy = world.fileNamed ("legacy.db");
    {
        // The inner scope closes the library before the same file is opened again further down;
        // the later checks are about what an opening finds on disk.
        auto library = world.open (fresh, true);
        expectTheDeclaredSchema (library->getDatabase());
    }
    {
        // An early store: the cluster index on Vectors and none on the assignments.
        auto library = world.open (legacy, true);
        auto& sql = library->getDatabase();
        // Turns a current database back into the early shape: Vectors gets the two cluster columns
        // and their index, and the assignments lose theirs. The table is replaced by way of a
        // rename because SQLite cannot hold two tables of one name.
        ASSERT_TRUE (sql.execOnMgmntConnection ("DROP INDEX VectorAssignments_idx_feature_engine_centroidSet_cluster; "
                                                "ALTER TABLE Vectors RENAME TO OldVectors; "
                                                "CREATE TABLE Vectors (itemrowid INTEGER NOT NULL, feature INTEGER NOT "
                                                "NULL, engine INTEGER NOT NULL, itemuuid BLOB NOT NULL, source INTEGER "
                                                "NOT NULL, status INTEGER NOT NULL, digest TEXT, data BLOB, updatedAt "
                                                "INTEGER NOT NULL, centroidSet INTEGER, cluster INTEGER, PRIMARY KEY "
                                                "(itemrowid, feature, engine)) WITHOUT ROWID; DROP TABLE OldVectors; "
                                                "CREATE INDEX Vectors_idx_feature_engine_centroidSet_cluster ON "
                                                "Vectors(feature, engine, centroidSet, cluster);")
                         .wasOk());
        // Makes sure that the old index is really there; otherwise its absence after the next
        // opening would prove nothing.
        ASSERT_EQ (indexesOf (sql, "Vectors"), juce::StringArray{"Vectors_idx_feature_engine_centroidSet_cluster"});
    }
    for (const auto& file : {fresh, legacy})
    {
        juce::String before;
        {
            auto library = world.open (file, true);
            auto& sql = library->getDatabase();
            EXPECT_TRUE (indexesOf (sql, "Vectors").isEmpty()) << file.getFileName();
            EXPECT_EQ (indexesOf (sql, "VectorAssignments"),
                       juce::StringArray{"VectorAssignments_idx_feature_engine_centroidSet_cluster"});
            // Only the fresh file is held to the full list of columns. The legacy file is judged
            // by its indexes, and by its schema staying the same at the next opening.
            if (file == fresh)
                expectTheDeclaredSchema (sql);
            // Taken after the first reopening, when a legacy file has already been brought up to
            // date, so the second opening should find nothing left to do.
            before = schemaText (sql);
        }
        auto again = world.open (file, true);
        EXPECT_EQ (schemaText (again->getDatabase()), before) << file.getFileName();
    }
}

TEST_F (VectorsTableTest, engineIdsAreRegisteredOnceAndStoredDimensionsWin)
{
    auto& vectors = world.store();
    EXPECT_FALSE (vectors.findEngineId (VectorsTable::serverZezevaru).has_value());
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorEngines"), 0) << "findEngineId never registers";

    EXPECT_EQ (vectors.engineId (VectorsTable::serverZezevaru), 1);
    EXPECT_EQ (ItemDatabaseTestWorld::firstValue (world.sql(), "SELECT name || ' ' || version || ' ' || "
                                                               "harmonyDimension || ' ' || rhythmDimension FROM "
                                                               "VectorEngines WHERE engine=1"),
               "zezevaru 0.0.1 192 704");

    // The cache answers from now on, even when the row is gone behind its back.
    world.exec ("DELETE FROM VectorEngines");
    EXPECT_EQ (vectors.engineId (VectorsTable::serverZezevaru), 1);
    EXPECT_EQ (vectors.findEngineId (VectorsTable::serverZezevaru), 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorEngines"), 0);

    // Inserted by SQL, so this engine is not in the cache and the first lookup has to read the
    // table.
    world.exec ("INSERT INTO VectorEngines (engine, name, version, harmonyDimension, rhythmDimension) VALUES "
                "(5, 'sound-match', '2', 24, 48)");
    EXPECT_EQ (vectors.findEngineId ({"sound-match", "2", 0, 0}), 5);
    // Only name and version identify an engine. The dimensions 99 and 99 passed here are ignored
    // in favour of the stored 24 and 48.
    EXPECT_EQ (vectors.engineId ({"sound-match", "2", 99, 99}), 5);
    EXPECT_EQ (vectors.getDimension (5, VectorFeature::harmony), 24) << "the stored dimensions win";
    EXPECT_EQ (vectors.getDimension (5, VectorFeature::rhythm), 48);
    // An unknown engine id has dimension 0.
    EXPECT_EQ (vectors.getDimension (77, VectorFeature::rhythm), 0);

    // Name and version are a pair, not a joined text.
    const int joinedA = vectors.engineId ({"a/b", "c", 1, 1});
    const int joinedB = vectors.engineId ({"a", "b/c", 1, 1});
    EXPECT_NE (joinedA, joinedB);
    EXPECT_GT (joinedA, 0);
    EXPECT_GT (joinedB, 0);
}

TEST (VectorsTableRegistryTest, twoConnectionsRegisteringTheSameEnginesAtOnceGetTheStoredIds)
{
    ItemDatabaseTestWorld world;
    auto library = world.open (world.fileNamed ("race.db"), true);
    auto& sql = library->getDatabase();
    // Two stores over one file, as two item database objects of one library would be: each
    // thread has its own connection and its own cache.
    VectorsTable first (sql), second (sql);

    constexpr int engines = 150;
    // Sized before the threads start, so each thread only writes elements of its own vector and
    // nothing is reallocated.
    std::vector<int> ids[2] = {std::vector<int> (engines), std::vector<int> (engines)};
    std::atomic<int> ready{0};
    auto registerAll = [&] (VectorsTable& store, std::vector<int>& out)
    {
        SqlScopedConnectionManager connection (sql, true);
        ++ready;
        // Both threads wait here until the other has its connection too, so that they run through
        // the same names at the same time and collide often.
        while (ready < 2)
            std::this_thread::yield();
        for (int i = 0; i < engines; ++i)
            out[(size_t) i] = store.engineId ({"engine" + juce::String (i), "1", 192, 704});
    };
    std::thread a (registerAll, std::ref (first), std::ref (ids[0]));
    std::thread b (registerAll, std::ref (second), std::ref (ids[1]));
    a.join();
    b.join();

    // One row per engine, 150 and not 300. A thread that loses the race for a name has to return
    // the id the other one stored, which the loop below checks against the table for both.
    EXPECT_EQ (ItemDatabaseTestWorld::firstValue (sql, "SELECT count(*) FROM VectorEngines"), juce::String (engines));
    for (int i = 0; i < engines; ++i)
    {
        const auto stored = ItemDatabaseTestWorld::firstValue (
            sql, "SELECT engine FROM VectorEngines WHERE name='engine" + juce::String (i) + "'");
        ASSERT_EQ (juce::String (ids[0][(size_t) i]), stored) << i;
        ASSERT_EQ (juce::String (ids[1][(size_t) i]), stored) << i;
    }
}

TEST (VectorsTableRegistryTest, anEngineThatCannotBeRegisteredGetsIdZeroWithOneWarning)
{
    ItemDatabaseTestWorld world;
    auto library = world.open ({}, true);
    auto& vectors = *library->getVectorsTable();
    // The trigger aborts each insert into VectorEngines while reads keep working, so registration
    // fails and the lookup does not.
    ASSERT_TRUE (library->getDatabase()
                     .execOnMgmntConnection ("CREATE TRIGGER refuseEngines BEFORE INSERT ON VectorEngines BEGIN "
                                             "SELECT RAISE(ABORT, 'no engines'); END")
                     .wasOk());
    // Id 0 means not registered. It must not be cached, or the failure would outlast its cause.
    EXPECT_EQ (vectors.engineId (VectorsTable::serverZezevaru), 0);
    EXPECT_EQ (world.logLinesWith ("VectorsTable: engine could not be registered").size(), 1);
    EXPECT_FALSE (vectors.findEngineId (VectorsTable::serverZezevaru).has_value()) << "nothing cached";
    // No engine could be stored, so id 1 is unknown as well: the write returns an empty list and
    // logs its own warning.
    EXPECT_TRUE (
        vectors.writeServerVectors (1, juce::Uuid(), 0, {{VectorFeature::harmony, VectorsTable::pending, {}, {}}})
            .empty());
    EXPECT_EQ (world.logLinesWith ("VectorsTable: unknown engine id, vectors not written").size(), 1);
}

TEST (VectorsTableStorageTest, harmonyIsStoredAsFloat32AndRhythmAsFloat16)
{
    std::vector<float> harmony (192), rhythm (704);
    // Runs from -40 to 47.875 in steps of 1/8. Float16 has 11 significant bits, so its coarsest
    // step in this range, from 32 to 64, is 1/32, and no value is rounded.
    for (size_t i = 0; i < rhythm.size(); ++i)
        rhythm[i] = (float) i / 8.0f - 40.0f; // exact in float16
    for (size_t i = 0; i < harmony.size(); ++i)
        harmony[i] = 0.1f * (float) i;
    const auto h = VectorsTable::encodeForStorage (VectorFeature::harmony, harmony);
    const auto r = VectorsTable::encodeForStorage (VectorFeature::rhythm, rhythm);
    EXPECT_EQ (h.getSize(), 768u);
    EXPECT_EQ (r.getSize(), 1408u);
    EXPECT_EQ (VectorsTable::decodeStored (VectorFeature::harmony, h), harmony);
    EXPECT_EQ (VectorsTable::decodeStored (VectorFeature::rhythm, r), rhythm);
}
