#pragma once

#include "CentroidSetTestSupport.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "VectorStoreTestWorld.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorEncoding.h"

namespace svtest
{
/** A library database in a file (so that lock timings run) with its vector store and cluster
    index, and helpers that install sets and write rows. Message thread. */
struct ClusterIndexTestWorld
{
    /** One packed cluster row as the tests read it back. */
    struct Packed
    {
        int count = -1;
        int dirty = -1;
        juce::MemoryBlock rowids, data;
    };

    ClusterIndexTestWorld() : store (folder.getChildFile ("index.db")) {}

    VectorsTable& vectors() const { return store.store(); }
    VectorClusterIndex& index() const { return *store.library->getVectorClusterIndex(); }
    SqliteDB& sql() const { return store.sql(); }
    int engine() const { return store.zezevaru(); }

    int install (const CentroidSet& set) const
    {
        const auto installed = vectors().installCentroidSet (set);
        EXPECT_TRUE (installed.inserted);
        return installed.centroidSet;
    }

    /** A CLOUDITEMS row with this row id (the library's root item takes 1). */
    juce::int64 item (juce::int64 rowId, const juce::Uuid& uuid = {}) const
    {
        SqlScopedStatement insert (sql(), "INSERT INTO CLOUDITEMS (rowid, name, itemuuid, isDirectory, syncFlag) "
                                          "VALUES (?, 'item.wav', ?, 0, 0)");
        insert->bind (1, rowId);
        insert->bind (2, uuid);
        EXPECT_TRUE (insert->step() && insert->getNumRowsChanged() == 1) << "row id " << rowId << " is taken";
        return rowId;
    }

    /** An ok server vector for the row, written through the store. */
    void write (juce::int64 rowId, VectorFeature feature, const std::vector<float>& floats,
                const juce::String& digest = "d") const
    {
        const auto written = vectors().writeServerVectors (rowId, store.uuidOf (rowId), engine(),
                                                           {{feature, VectorsTable::ok, digest, floats}});
        EXPECT_EQ (written.size(), 1u) << rowId;
    }

    /** An ok row with any stored bytes, bypassing the store's checks. */
    void writeRaw (juce::int64 rowId, VectorFeature feature, const juce::MemoryBlock& bytes) const
    {
        SqlScopedStatement insert (sql(), "INSERT OR REPLACE INTO Vectors (itemrowid, feature, engine, itemuuid, "
                                          "source, status, digest, data, updatedAt) VALUES (?,?,?,?,1,1,'raw',?,0)");
        insert->bind (1, rowId);
        insert->bind (2, (int) feature);
        insert->bind (3, engine());
        insert->bind (4, store.uuidOf (rowId));
        insert->bind (5, bytes);
        EXPECT_TRUE (insert->step() && insert->getNumRowsChanged() == 1);
    }

    Packed packed (VectorFeature feature, int set, int cluster) const
    {
        SqlScopedStatement select (sql(), "SELECT count, dirty, rowids, data FROM VectorClusters WHERE feature=? AND "
                                          "engine=? AND centroidSet=? AND cluster=?");
        select->bind (1, (int) feature);
        select->bind (2, engine());
        select->bind (3, set);
        select->bind (4, cluster);
        if (! select->step() || select->isDone())
            return {};
        return {select->getColumnInt (0), select->getColumnInt (1), select->getColumnBytes (2),
                select->getColumnBytes (3)};
    }

    juce::int64 count (const juce::String& query) const { return store.count (query); }

    juce::StringArray logLinesWith (const juce::String& text) const { return store.world.logLinesWith (text); }

    TemporaryFolder folder;
    VectorStoreTestWorld store;
};

/** The server's text form of a vector. */
inline svsdk::Item::Vector serverVector (VectorFeature feature, const std::vector<float>& floats,
                                         const juce::String& digest)
{
    return {toString (feature), "ok", digest, VectorEncoding::f32Base64Name, VectorEncoding::encodeF32Base64 (floats),
            (int32_t) floats.size()};
}
} // namespace svtest
