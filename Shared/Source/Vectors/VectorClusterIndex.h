#pragma once

#include "Vectors/NearestCentroidScreen.h"
#include "Vectors/VectorsTable.h"

#include <array>
#include <atomic>
#include <limits>
#include <set>
#include <tuple>
#include <functional>
#include <map>
#include <memory>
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
    /** How much one maintenance slice may do: the rows it may place (top-up and build; packing
        and dropping do not count) and the milliseconds it may run. */
    struct Budget
    {
        int rows = 0;
        int ms = 0;
    };

    /** What one maintenance slice did; all 0 or false in a slice that did nothing. */
    struct Progress
    {
        /** Rows placed into the active set by the top-up. */
        int toppedUp = 0;
        /** Rows placed into the set being built. */
        int assigned = 0;
        /** The slice stopped before the index was up to date. */
        bool unfinished = false;
        /** The slice switched the index to a new set. */
        bool moved = false;
        /** The set active before the switch, 0 when none. */
        int fromSet = 0;
        int toSet = 0;
        /** The new set's k. */
        int k = 0;
        /** Packed rows of the new set right after the switch. */
        juce::int64 rows = 0;
        /** Rows still without an assignment under the new set when its build ended. */
        juce::int64 unassignable = 0;

        /** The slice's changes, joined by "; "; empty when it did nothing. */
        juce::String describe() const;
    };

    /** The progress of the build of one set: every unassigned row up to afterRowid has been
        placed; placed counts this walk's rows, lastPlaced the previous walk's (the largest
        value until a walk has ended). */
    struct BuildWalk
    {
        juce::int64 afterRowid = 0;
        juce::int64 placed = 0;
        juce::int64 lastPlaced = std::numeric_limits<juce::int64>::max();
    };

    /** The audit of one engine, feature and centroid set. */
    struct SetReport
    {
        int engine = 0;
        VectorFeature feature = VectorFeature::harmony;
        int centroidSet = 0;
        int k = 0;
        bool active = false;
        /** Packed rows: the sum of the set's cluster counts. */
        juce::int64 rows = 0;
        /** Assignment rows under the set. */
        juce::int64 assigned = 0;
        /** Clusters with at least one packed row. */
        int clusters = 0;
        int median = 0;
        int p95 = 0;
        int largest = 0;
        /** The share of the packed rows held by the largest tenth of the clusters. */
        double topDecileShare = 0.0;
        /** Clusters whose count differs from the number of their ok assigned rows with data. */
        int mismatches = 0;
        /** Ok assigned rows with data, in a cluster 0 or above, whose cluster has no packed row. */
        juce::int64 rowsWithoutBlob = 0;
        /** The set's cluster rows marked dirty. */
        int dirty = 0;
        /** Active set only: ok rows with data that have no assignment under it. */
        juce::int64 unassigned = 0;
    };

    /** The audit: one entry per set that has packed rows or assignments, in ascending
        (engine, feature, centroidSet) order. */
    struct Report
    {
        std::vector<SetReport> sets;

        /** No active set has mismatches, rows without blob or dirty clusters; sets being
            built do not count. True for an empty report. */
        bool consistent() const;
        /** One part per set, each ending in ";"; empty for an empty report. */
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
        /** The quick first pass of nearestIn over these centroids; without it (a set put together
            by hand, or one single precision cannot bound) nearestIn sums every pair exactly. */
        std::shared_ptr<const NearestCentroidScreen> screen;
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
        /** The stored bytes the vector was decoded from, when the placement read them. */
        std::optional<juce::MemoryBlock> stored;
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

    /** The set with each centroid's norm computed, and with the screen of nearestIn unless
        withScreen is false (a reader that never places rows need not keep it). */
    static LoadedSet fromStored (VectorsTable::StoredCentroidSet&& stored, bool withScreen = true);

    /** The nearest centroid of the set: for a harmony vector of 192 values over the twelve
        rotations 0..11 of the vector, otherwise in rotation 0 only. Arithmetic in double,
        each distance rounded to float; only a strictly smaller distance wins, so ties keep
        the lower rotation, then the lower cluster; a NaN never wins. Not found (distance 0)
        when the vector does not hold exactly dim values or every distance is NaN or
        +infinity. The set's screen, when it has one, rules out most pairs before any is
        summed exactly; the answer is the same with or without it. Stateless apart from the
        set. */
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

    //==============================================================================
    // The budgeted maintenance, on the sync thread only (and the self-checks). Every write
    // runs as a series of short transactions (ShortHolds), never inside a caller's one.

    /** One slice: per feature (harmony, then rhythm) the top-up of the active set until it is
        caught up, then the build of a larger set when the library has outgrown the active
        one, its packing, the switch to it and the drop of the old set. Stops with unfinished
        set when the budget is spent, shouldStop answers true (asked between steps; one step
        always runs to its end), a transaction cannot run or an old set could not be dropped
        completely; the next slice carries on. */
    virtual Progress maintain (int engine, Budget budget, const std::function<bool()>& shouldStop);

    /** The set to build on for the engine and feature: a build under way with a larger k
        than the active set (stale partial builds are dropped on the way, each with a
        warning), else the installed set sized for targetRowsPerCluster rows per cluster when
        the active set averages more than moveThreshold rows per cluster (or there is none).
        Nothing when no set is installed, the library is empty, no move is due, or a stale
        build could not be dropped within this slice. */
    std::optional<int> chooseTarget (int engine, VectorFeature feature, const LoadedSet* active,
                                     const std::function<bool()>& shouldStop);

    /** Places up to limit unassigned rows above afterRowid into the set, one short
        transaction per cluster, each repacking its cluster; moves afterRowid to the batch's
        last row. The batch size is returned also when a transaction could not run (the
        cursor then stays). */
    int topUpBatch (const LoadedSet& set, int limit, juce::int64& afterRowid);

    /** Places up to limit unassigned rows of the walk into the set being built, 200 per short
        transaction, packing nothing; advances the walk for each chunk written. */
    int buildBatch (const LoadedSet& set, int limit, BuildWalk& walk);

    /** Removes the set's packed rows (all at once for the active set, else one per
        transaction), then its assignments 5000 per transaction. False when it stopped early. */
    bool dropSet (int engine, VectorFeature feature, int centroidSet, const std::function<bool()>& shouldStop);

    /** The audit of every set's packed rows and assignments. Reads only. */
    Report check();

    //==============================================================================
    using Clock = ShortHolds::Clock;
    using Sleep = ShortHolds::Sleep;

    /** The millisecond counter of the slices' budgets and holds, and their pause; for tests. */
    void setTimingForTesting (Clock clockToUse, Sleep sleepToUse);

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
    /** nearestIn through the set's screen; not found when the screen cannot bound this vector.
        queries holds the rotations side by side ([i][r]). */
    static Nearest nearestScreened (const LoadedSet& set, const NearestCentroidScreen& screen,
                                    const std::vector<float>& queries, size_t rotations,
                                    const std::array<double, 12>& squaredLengths);

    ShortHolds holds (const juce::String& purpose) const { return ShortHolds (database, purpose, clock, sleep); }
    double now() const;
    bool repairActiveSet (const LoadedSet& active, const std::function<bool()>& shouldStop);
    /** Packs rows just assigned to a clean packed cluster onto its blobs, as rebuildCluster
        would pack them, without reading its other members again; false (nothing written) when
        the cluster has no packed row, is dirty, its blobs do not fit its count or a row is
        packed already: then it needs rebuildCluster. Each row must carry its stored bytes. */
    bool appendToPackedCluster (const LoadedSet& set, int cluster, const std::vector<const PlacedRow*>& rows);

    Clock clock;
    Sleep sleep;

    // Used by the maintenance on the sync thread only.
    std::map<int, BuildWalk> buildWalks;
    std::set<std::pair<int, int>> caughtUp;
    std::set<std::tuple<int, int, int>> activeSetsRepaired; // engine, feature, set
    bool staleDropStopped = false;

    std::mutex cacheLock;
    // Guarded by cacheLock. Map entries never move, so a LoadedSet stays where it is until
    // invalidateCache empties the maps.
    std::map<int, std::optional<LoadedSet>> setCache;
    std::map<std::pair<int, int>, std::optional<int>> activeSetCache;

    JUCE_DECLARE_NON_COPYABLE (VectorClusterIndex)
};
