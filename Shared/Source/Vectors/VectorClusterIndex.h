#pragma once

#include "Vectors/VectorsTable.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/** The inverted-file index over one item database's vector store. For each engine and
    feature one installed centroid set is active (the one whose packed clusters hold the most
    rows); every ok vector is assigned to the nearest of its k centroids (a harmony vector
    under the best of its twelve transpositions, whose shift the assignment keeps), and each
    cluster's vectors are packed into the two blobs of its VectorClusters row, which the
    search reads cluster by cluster.

    The packed layout, which the search reads byte for byte, with no header or length field:
      - count: n, the number of packed rows;
      - rowids: n item row ids, int64 little-endian, ascending;
      - data, n rows in the order of rowids: for harmony a float32 little-endian scale and dim
        int8 codes (VectorCodec::encodeInt8) of the vector transposed by its assignment's
        shift, 4 + dim bytes; for rhythm the stored float16 bytes unchanged, 2 x dim bytes.
    A cluster left with no packed row has no VectorClusters row; dirty is 0 after a repack.
    A row assigned with cluster -1 does not fit its set: it counts as assigned and is never
    packed.

    Owned by its item database, built right after the vector store and destroyed before it.
    The library's index serves the sync thread; other item databases write server records
    (and so assign) from other threads, so the set cache and the active-set cache are guarded
    by a lock. Everything else runs on the calling thread's connection inside the caller's
    transaction. The operations are virtual so that a test can put a recording index in its
    place. */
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

    /** A centroid set ready for nearest-centroid search. */
    struct LoadedSet
    {
        int centroidSet = 0;
        int engine = 0;
        VectorFeature feature = VectorFeature::harmony;
        int k = 0;
        /** The engine's dimension of the feature. */
        int dim = 0;
        /** k x dim floats, cluster 0 first. */
        std::vector<float> centroids;
        /** Each centroid's squared length, summed in double and rounded to float once. */
        std::vector<float> norms;
    };

    /** The outcome of a nearest-centroid search; the other fields count only when found. */
    struct Nearest
    {
        bool found = false;
        int centroidSet = 0;
        int cluster = 0;
        /** 0..11: rotate (vector, shift) is the transposition nearest the centroid. */
        int shift = 0;
        /** Squared distance, not clamped at 0: a rounding residue may be slightly negative. */
        float distance = 0.0f;
    };

    /** A stored row read for placement, outside any transaction. */
    struct PlacedRow
    {
        juce::int64 rowid = 0;
        VectorFeature feature = VectorFeature::harmony;
        std::vector<float> vector;
        /** -1 when the row does not fit the set. */
        int cluster = -1;
        int shift = 0;
    };

    /** The pacing of a series of short write transactions: after a transaction that held
        the write lock for d ms the writer leaves it free for d ms (rounded half to even, at
        most 100) before the next. Thread of the series only. */
    class ShortHolds
    {
    public:
        using Clock = std::function<double()>;
        using Sleep = std::function<void (int milliseconds)>;

        /** @param purpose the hold purpose of every step ("index-top-up", "index-build"...)
            @param clock   high-resolution milliseconds; the framework's counter when empty
            @param sleep   the pause; juce::Thread::sleep when empty */
        ShortHolds (SqliteDB& database, juce::String purpose, Clock clock = {}, Sleep sleep = {});

        /** Sleeps for the previous step's hold as above (not below 1 ms) and forgets it. */
        void pause();

        /** One step of the series: pause, then, unless the thread or its thread-pool job was
            asked to stop, the writes inside a transaction of their own, committed. False when
            the series must stop here: asked to stop, or the transaction did not begin (the
            writes then do not run). */
        bool step (const std::function<void()>& writes);

        /** The duration in ms of the last step's transaction, until the next pause. */
        double getLastHoldMs() const noexcept { return lastHoldMs; }

    private:
        SqliteDB& database;
        juce::String purpose;
        Clock clock;
        Sleep sleep;
        double lastHoldMs = 0.0;
    };

    /** Touches no table. */
    VectorClusterIndex (VectorsTable& vectors, SqliteDB& database);
    virtual ~VectorClusterIndex() = default;

    //==============================================================================
    /** Empties the set cache and the active-set cache; no LoadedSet pointer handed out
        before may be used afterwards. Only the library's maintenance (sync thread) and tests
        call it, while no other thread uses the index. */
    void invalidateCache();

    /** The cached set, loading it on first use; null when it cannot be loaded, which is
        reported once (one warning) until the cache is emptied. Valid until invalidateCache. */
    const LoadedSet* loadSet (int centroidSet);

    /** The active set of the engine and feature, or null. The choice is cached, an answer of
        no set as well, and refreshed only by invalidateCache (and a set switch of the
        maintenance), never by assign or rebuildDirtyClusters. */
    const LoadedSet* activeSet (int engine, VectorFeature feature);

    /** The nearest centroid of the set: for a harmony vector of 192 values over the twelve
        rotations 0..11 of the vector, otherwise in rotation 0 only. Arithmetic in double,
        each distance rounded to float; only a strictly smaller distance wins, so ties keep
        the lower rotation, then the lower cluster; a NaN never wins. Not found (distance 0)
        when the vector does not hold exactly dim values or every distance is NaN or
        +infinity. Stateless apart from the set. */
    static Nearest nearestIn (const LoadedSet& set, VectorFeature feature, const std::vector<float>& vector);
    /** nearestIn against the active set; not found without one. */
    Nearest nearest (int engine, VectorFeature feature, const std::vector<float>& vector);
    /** nearestIn against the set; not found when it cannot be loaded or is of another feature. */
    Nearest nearestInSet (int centroidSet, VectorFeature feature, const std::vector<float>& vector);

    //==============================================================================
    /** Assigns each written vector whose feature has an active set to its nearest cluster,
        marking the cluster dirty; the number assigned. Rows without an active set or that do
        not fit it stay unassigned for the maintenance. Runs inside the caller's transaction,
        right after the write that returned the rows. */
    virtual int assign (int engineId, const std::vector<VectorsTable::WrittenVector>& written);

    /** Packs one cluster afresh from its assignments (rows whose stored length does not fit
        the set are left out); a cluster with no row left loses its VectorClusters row. False
        only when the set cannot be loaded (nothing is written). A read that fails packs no
        row. Inside the caller's transaction. */
    bool rebuildCluster (VectorFeature feature, int engine, int centroidSet, int cluster);

    /** Repacks every dirty cluster of every engine, feature and set; the number repacked.
        Inside the caller's transaction. */
    virtual int rebuildDirtyClusters();

    /** Up to limit stored rows of the set's engine and feature above afterRowid that lack an
        assignment under it, each with its nearest cluster (-1 and a warning when it does not
        fit the set). Reads only: run it outside any transaction, so the nearest-centroid
        work never holds the write lock. */
    std::vector<PlacedRow> placeUnassignedRows (const LoadedSet& set, int limit, juce::int64 afterRowid);

    /** Writes the placement (without the dirty mark) only when the row still holds exactly
        the vector placed; whether it was written. A row rewritten meanwhile is found again
        by a later placement. */
    bool assignIfUnchanged (const LoadedSet& set, const PlacedRow& placed);

    /** One maintenance slice within the budget, stopping early when shouldStop answers true. */
    virtual Progress maintain (int engine, Budget budget, const std::function<bool()>& shouldStop);

    //==============================================================================
    /** Rows per cluster the maintenance aims at when it chooses a set's k. */
    int targetRowsPerCluster = 150;
    /** How many more rows a larger set must be able to take before the maintenance moves. */
    int moveThreshold = 300;
    /** Raised by writers that add ok rows without handing them to assign (the analysis
        write-back); the next maintenance slice takes it. Any thread. */
    std::atomic<bool> newRowsWritten{false};

protected:
    VectorsTable& vectors;
    SqliteDB& database;

private:
    std::mutex cacheLock;
    // Guarded by cacheLock. Map entries never move, so a LoadedSet stays where it is until
    // invalidateCache empties the maps.
    std::map<int, std::optional<LoadedSet>> setCache;
    std::map<std::pair<int, int>, std::optional<int>> activeSetCache;

    JUCE_DECLARE_NON_COPYABLE (VectorClusterIndex)
};
