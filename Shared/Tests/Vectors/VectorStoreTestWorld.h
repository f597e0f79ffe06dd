/*
 * Sets up an item database for the vector store tests and lets them write and read its tables
 * behind the store's back. The constructor opens the database, and the helpers then reach it
 * through raw SQL on that one connection, while tests call the store itself through store(). The
 * read helpers turn a missing row into a recognisable value instead of failing. The write helpers
 * report a failed statement as a test failure and carry on.
 */
#pragma once

#include "ItemDatabaseTestWorld.h"
#include "Vectors/VectorsTable.h"

#include <gtest/gtest.h>

namespace svtest
{
/** An item database with its vector store, and direct SQL on both, for the vector store
    tests. Message thread. */
struct VectorStoreTestWorld
{
    /** One stored Vectors row as the tests compare it; status 0 when there is none. */
    struct StoredRow
    {
        int source = 0;
        int status = 0;
        juce::String digest;
        bool hasData = false;
        juce::int64 updatedAt = 0;
        // A default juce::Uuid is a newly generated random id, not the null one, so for a missing
        // row this value means nothing; look at status first.
        juce::Uuid uuid;
    };

    explicit VectorStoreTestWorld (const juce::File& file = {}) : library (world.open (file, true)) {}

    SqliteDB& sql() const { return library->getDatabase(); }
    VectorsTable& store() const { return *library->getVectorsTable(); }
    int zezevaru() const { return store().engineId (VectorsTable::serverZezevaru); }

    /** A CLOUDITEMS row; its row id. */
    juce::int64 addItem (const juce::String& name, juce::int64 flags = 0, bool isDirectory = false,
                         const juce::Uuid& uuid = {})
    {
        // With no uuid argument the item gets a random one, because that is what juce::Uuid's
        // default constructor makes; read it back with uuidOf.
        SqlScopedStatement insert (sql(), "INSERT INTO CLOUDITEMS (name, itemuuid, isDirectory, syncFlag) "
                                          "VALUES (?,?,?,?)");
        insert->bind (1, name);
        insert->bind (2, uuid);
        insert->bind (3, isDirectory ? 1 : 0);
        insert->bind (4, flags);
        EXPECT_TRUE (insert->step()) << insert->getLastError();
        return sql().getRowIdOfLastInsert();
    }

    juce::Uuid uuidOf (juce::int64 rowId) const
    {
        SqlScopedStatement select (sql(), "SELECT itemuuid FROM CLOUDITEMS WHERE rowid=?");
        select->bind (1, rowId);
        // step() also succeeds when the query has no rows, so isDone() is what tells a missing
        // item from a found one.
        return select->step() && ! select->isDone() ? select->getColumnUuid (0) : juce::Uuid::null();
    }

    juce::int64 flagsOf (juce::int64 rowId) const
    {
        SqlScopedStatement select (sql(), "SELECT syncFlag FROM CLOUDITEMS WHERE rowid=?");
        select->bind (1, rowId);
        return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : -1;
    }

    StoredRow row (juce::int64 rowId, VectorFeature feature, int engine) const
    {
        // The column order must match the field order of StoredRow, which is filled by position
        // below. The blob is tested for presence only and is not read.
        SqlScopedStatement select (sql(), "SELECT source, status, digest, data IS NOT NULL, updatedAt, itemuuid FROM "
                                          "Vectors WHERE itemrowid=? AND feature=? AND engine=?");
        select->bind (1, rowId);
        select->bind (2, (int) feature);
        select->bind (3, engine);
        if (! select->step() || select->isDone())
            return {};
        return {select->getColumnInt (0),      select->getColumnInt (1),   select->getColumnString (2),
                select->getColumnInt (3) != 0, select->getColumnInt64 (4), select->getColumnUuid (5)};
    }

    /** The first column of the first row as a number; -1 when there is no row. */
    juce::int64 count (const juce::String& query) const
    {
        // Since a count(*) is 0 or more, -1 can only come from a failed query or one without rows.
        SqlScopedStatement select (sql(), query);
        return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : -1;
    }

    void exec (const juce::String& statement) const
    {
        EXPECT_TRUE (ItemDatabaseTestWorld::run (sql(), statement)) << statement;
    }

    /** An assignment of the row to cluster 0 of a set, with the cluster's packed row (clean). */
    void assign (juce::int64 rowId, VectorFeature feature, int engine, int centroidSet = 7, int cluster = 3) const
    {
        // REPLACE lets a repeated call change the assignment, while IGNORE below keeps an existing
        // cluster row with its count and dirty mark. The count is written as 1 however many rows
        // are assigned.
        exec ("INSERT OR REPLACE INTO VectorAssignments (itemrowid, feature, engine, centroidSet, cluster) VALUES (" +
              juce::String (rowId) + "," + juce::String ((int) feature) + "," + juce::String (engine) + "," +
              juce::String (centroidSet) + "," + juce::String (cluster) + ")");
        exec ("INSERT OR IGNORE INTO VectorClusters (feature, engine, centroidSet, cluster, count, dirty) VALUES (" +
              juce::String ((int) feature) + "," + juce::String (engine) + "," + juce::String (centroidSet) + "," +
              juce::String (cluster) + ",1,0)");
    }

    // Must stay declared before library: members are initialised in this order and the constructor
    // opens library through world. Destruction runs the other way, so library closes first.
    ItemDatabaseTestWorld world;
    std::unique_ptr<LocalSampleDatabase> library;
};

inline std::vector<float> filled (size_t length, float value)
{
    // Round brackets matter here: braces would be read as a list of two elements, not as a length
    // and a value.
    return std::vector<float> (length, value);
}
} // namespace svtest
