#pragma once

#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SqliteDB;

/** The later steps of VectorStoreSuite: centroid-set files and installs, and the cluster index
    through its whole life (nearest-centroid choice, the first build, packing and repacking,
    top-ups, the audit, moves to larger sets, rows no set can place and a row whose assignment
    never sticks). They run on the database the earlier steps left, each on the state the step
    before it left, under the suite's own test engine. Any one body at a time, on its step's
    thread. */
namespace VectorStoreSteps
{
/** The suite's engine {"clustertest", "1", 192, 704}: made on the first call, then the same
    object for the rest of the process. */
const VectorsTable::Engine& testEngine();

/** 192 floats: value j = ((c + j div 16) mod 12) x 0.2 + ((11 j + 37 (c + 1)) mod 101) / 100,
    in single precision. Centroid c of every test set. */
std::vector<float> centroidVector (int c);

/** The test engine's harmony set of k centroids, centroid c being centroidVector (c), file
    version 1. */
CentroidSet testCentroidSet (int k);

/** The parser that step 11 holds to its refusals; CentroidSetFile::parse in the suite. */
using CentroidParse = std::function<std::optional<CentroidSet> (const void* bytes, size_t size)>;

/** One cluster row as the steps read it; all empty when the row does not exist. */
struct Blob
{
    bool found = false;
    int count = 0;
    int dirty = 0;
    std::vector<juce::int64> rowids;
    juce::MemoryBlock data;
};

/** What the index steps start from: the open database, their own store and cluster index over
    it, and the test engine's id (looked up by the step, inside its first transaction). */
struct IndexStep
{
    explicit IndexStep (SqliteDB* database);

    /** Inserts the item (name 'x', flag word 0, a fresh uuid) and writes its ok harmony server
        vector with the digest "d" + row id; the rows written, for assign. Inside the caller's
        transaction. */
    std::vector<VectorsTable::WrittenVector> writeServerRow (juce::int64 rowId, const std::vector<float>& vector);
    /** Inserts an item (name 'x', flag word 0) with that uuid; false when the insert failed. */
    bool insertItem (juce::int64 rowId, const juce::Uuid& uuid);
    /** Inserts a user-content item (name 'own', flag word 256) with that uuid; false when the
        insert failed. */
    bool insertOwnItem (juce::int64 rowId, const juce::Uuid& uuid);
    /** In a transaction of its own: writeServerRow, assign (which must place exactly that
        row, else the step fails with notAssigned) and the repack of the dirty clusters; "" or
        why the step fails. */
    juce::String writeLive (juce::int64 rowId, const std::vector<float>& vector, const juce::String& notAssigned);
    Blob readCluster (int centroidSet, int cluster);
    /** Installs the test set of k centroids; its id, 0 when it was refused. Inside the
        caller's transaction. */
    int installTestSet (int k);
    /** One maintenance slice of the test engine that is never asked to stop. */
    VectorClusterIndex::Progress slice (int rows, int ms);
    /** The slice's description, or the report's, after a message. */
    static juce::String with (const juce::String& message, const VectorClusterIndex::Progress& progress);
    static juce::String with (const juce::String& message, const VectorClusterIndex::Report& report);
    /** Nothing was topped up, assigned or moved. */
    static bool idle (const VectorClusterIndex::Progress& progress);

    juce::String failure; ///< the fixture database is not open
    SqliteDB* database = nullptr;
    std::unique_ptr<VectorsTable> store;
    std::unique_ptr<VectorClusterIndex> index;
    int engine = 0;
};

/** Runs an index step's body on a store and index of its own over the database; the body
    does not run when the database is not open. */
juce::String onIndexStep (SqliteDB* database, juce::String (*body) (IndexStep&));

// Steps 10 to 13: centroid-set files, installs and the nearest centroid.
juce::String shippedCentroidSet (const juce::File& configDirectory);
juce::String malformedCentroidSets (const CentroidParse& parse);
juce::String installCentroidSetOnce (SqliteDB* database);
juce::String nearestCentroidOverRotations (IndexStep& step);

// Step 14: the first build, packing, repacking, top-ups and the audit.
juce::String assignPackAndRepack (IndexStep& step);

// Steps 15 to 18: moves to larger sets, rows no set can place, a row that never sticks.
juce::String outgrownSetMoves (IndexStep& step);
juce::String ownVectorsCountTowardsTheSize (IndexStep& step);
juce::String moveOverUnplaceableRows (IndexStep& step);
juce::String buildEndsWithAStuckRow (IndexStep& step);
} // namespace VectorStoreSteps
