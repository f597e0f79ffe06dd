#pragma once

#include "Vectors/VectorsTable.h"

#include <atomic>

/** The clustered index over an item database's vector store.

    This stand-in counts what it is asked to do and keeps no clusters; the vector index proper
    replaces it. Owned by its item database, destroyed before the vector store; any thread. */
class VectorClusterIndex
{
public:
    VectorClusterIndex (VectorsTable& vectors, SqliteDB& database);

    /** Counts the vectors; none is assigned to a cluster, so the result is 0. */
    int assign (int engineId, const std::vector<VectorsTable::WrittenVector>& written);
    void rebuildDirtyClusters();

    int getNumVectorsOffered() const noexcept { return vectorsOffered; }
    int getNumRebuilds() const noexcept { return rebuilds; }

private:
    VectorsTable& vectors;
    SqliteDB& database;
    std::atomic<int> vectorsOffered{0};
    std::atomic<int> rebuilds{0};

    JUCE_DECLARE_NON_COPYABLE (VectorClusterIndex)
};
