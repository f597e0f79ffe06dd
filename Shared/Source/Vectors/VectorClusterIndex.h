#pragma once

#include "Vectors/VectorsTable.h"

#include <functional>

/** The clustered index over an item database's vector store.

    This stand-in keeps no clusters: it assigns nothing and reports no maintenance work. The
    operations are virtual so that a test can put a recording index in its place; the vector
    index proper replaces it. Owned by its item database, destroyed before the vector store;
    any thread. */
class VectorClusterIndex
{
public:
    /** How much one maintenance slice may do. */
    struct Budget
    {
        int rows = 0;
        int milliseconds = 0;
    };

    /** What one maintenance slice did. */
    struct Progress
    {
        int rowsToppedUp = 0;
        int rowsAssignedToBuildingSet = 0;
        bool workRemains = false;
        bool activeSetSwitched = false;

        /** The slice's changes, joined by "; "; empty when it did nothing. */
        juce::String describe() const;
    };

    VectorClusterIndex (VectorsTable& vectors, SqliteDB& database);
    virtual ~VectorClusterIndex() = default;

    /** Assigns each written vector with an active centroid set to its nearest cluster; the
        number assigned. The caller provides the transaction. */
    virtual int assign (int engineId, const std::vector<VectorsTable::WrittenVector>& written);
    /** Rebuilds the clusters marked dirty. The caller provides the transaction. */
    virtual void rebuildDirtyClusters();
    /** One maintenance slice within the budget, stopping early when shouldStop answers true. */
    virtual Progress maintain (int engine, Budget budget, const std::function<bool()>& shouldStop);

protected:
    VectorsTable& vectors;
    SqliteDB& database;

private:
    JUCE_DECLARE_NON_COPYABLE (VectorClusterIndex)
};
