#pragma once

#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorFeature.h"
#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SqliteDB;
class VectorsTable;

/** The nearest-vector search over one item database's vector store, for one engine and
    feature; a harmony query is compared under each of its twelve transpositions that the
    window allows. Distances are squared Euclidean distances between float vectors.

    It reads the packed clusters of the active centroid set (VectorClusterIndex) and never
    writes: clusters are probed nearest centroid first and scored exactly from their packed
    int8 or float16 rows; rows of clusters left unprobed get a coarse distance that ranks them
    after every scored row. Short candidate lists are scored from the stored vectors instead.

    Used by one thread at a time (the set cache has no lock), on that thread's connection; no
    transaction is begun, so each statement sees its own snapshot. */
class VectorSearch
{
public:
    /** A centroid set ready for centroid distances; the cluster index's form. */
    using LoadedSet = VectorClusterIndex::LoadedSet;
    using TransposeWindow = HarmonyVectorMaths::TransposeWindow;
    /** One bool per query rotation: whether it counts for a row. */
    using Mask = std::array<bool, HarmonyVectorMaths::numBlocks>;

    /** A query made ready once: twelve rotations of a 192-value harmony query (rotation j is
        the query transposed by j semitones), else the query alone; norm is its squared length. */
    struct PreparedQuery
    {
        std::vector<std::vector<float>> rotations;
        float norm = 0.0f;
    };

    /** How many of the nearest scored rows a search or a ranking's slab scores again from the
        stored vectors. */
    static constexpr int defaultRerankRows = 64;

    struct Request
    {
        int engine = 0;
        VectorFeature feature = VectorFeature::harmony;
        std::vector<float> query;
        /** When not empty, only these rows are candidates. */
        std::vector<juce::int64> allowedRowids;
        /** Probe at least this many clusters. */
        int minClusters = 0;
        /** Score at least this many rows exactly (capped at the candidate rows of the set). */
        int minRows = 0;
        /** An allowed list this short or shorter is scored from the stored vectors. */
        int smallSetLimit = 0;
        TransposeWindow window{-6, 6};
        /** This many of the nearest scored harmony rows are scored again from their stored
            float32 vectors, in double precision: the packed int8 rows cannot order neighbours
            whose distances differ by less than their rounding. 0 keeps the packed distances;
            packed rhythm rows hold their stored float16 values and are never scored again. */
        int rerankRows = defaultRerankRows;
    };

    struct Result
    {
        std::unordered_map<juce::int64, float> distances;
        juce::int64 exact = 0;
        juce::int64 coarse = 0;
        int clustersProbed = 0;
        /** The clusters were used: false for the small-set path and a failed search. */
        bool usedIndex = false;
        /** Milliseconds taken; 0 when the search failed. */
        double ms = 0.0;
        /** Empty on success. */
        juce::String error;

        /** "failed: " + error, or e.g. "index, exact 2150, coarse 61873, clusters probed 32, 18.4 ms". */
        juce::String describe() const;
    };

    struct Row
    {
        juce::int64 rowid = 0;
        float distance = 0.0f;
    };

    /** The whole active set handed out nearest first, slab by slab, probing more clusters as
        more rows are asked for. Each slab is the nearest of the rows scored so far, so a later
        slab may hold rows nearer than an earlier one's. Points into its search's set cache:
        used on the search's thread, and dropped before the search or its cache. */
    class Ranking
    {
    public:
        /** Up to n rows, nearest first; nothing for n of 0 or less or a failed ranking. */
        std::vector<Row> nextSlab (int n);
        /** True for a failed ranking; otherwise once every cluster was probed and every scored
            row handed out. */
        bool isExhausted() const;

        /** Empty unless rankAll failed ("empty query", "no active centroid set", "query
            dimension N is not the set's D"). */
        juce::String error;
        int clustersProbed = 0;
        juce::int64 scored = 0;
        /** Row ids in all packed clusters of the set. */
        juce::int64 totalRows = 0;
        /** Time spent in rankAll and every nextSlab, in milliseconds. */
        double ms = 0.0;

    private:
        friend class VectorSearch;
        explicit Ranking (VectorSearch& owner) : search (owner) {}

        VectorSearch& search;
        int engine = 0;
        VectorFeature feature = VectorFeature::harmony;
        const LoadedSet* set = nullptr;
        PreparedQuery prepared;
        TransposeWindow window;
        int minClusters = 0;
        std::vector<int> order;
        size_t next = 0;
        std::map<int, std::vector<juce::int64>> rowidsByCluster;
        std::vector<Row> pending;
        /** Rows of pending whose distance comes from their stored vector already. */
        std::unordered_set<juce::int64> rescored;
    };

    /** Touches no table. */
    VectorSearch (VectorsTable& vectors, SqliteDB& database);

    /** Empties the set cache; no ranking of this search may be in use. */
    void invalidateCache();

    /** The row's ok stored vector with data, or nothing. */
    std::optional<std::vector<float>> storedVector (juce::int64 rowid, int engine, VectorFeature feature);

    /** The cached set, loaded on first use; null (and remembered) when it cannot be loaded. */
    const LoadedSet* loadSet (int centroidSet);

    static PreparedQuery prepareQuery (VectorFeature feature, const std::vector<float>& query);

    /** The smallest squared distance between x (count values) and the rotations that the mask
        lets count (every one without a mask); +infinity when none counts. */
    static float exactDistance (const PreparedQuery& prepared, const float* x, int count, const bool* mask);

    /** The k centroid distances under the best rotation of each. */
    static std::vector<float> centroidDistances (const PreparedQuery& prepared, const LoadedSet& set);

    /** The allowed rows scored from their stored vectors, without the index. */
    Result searchSmallSet (const Request& request, const PreparedQuery& prepared);

    /** Scores the packed rows of one cluster (those in allowed, when given) into out; the number
        appended. A packed blob too short for its row ids scores nothing. */
    juce::int64 scoreCluster (int engine, VectorFeature feature, const LoadedSet& set, const PreparedQuery& prepared,
                              const TransposeWindow& window, int cluster, const std::vector<juce::int64>& rowids,
                              const std::unordered_set<juce::int64>* allowed, std::vector<Row>& out);

    Result search (const Request& request);

    /** A ranking of the engine's whole active set of the feature; a failed one carries its
        error and is exhausted at once. */
    std::unique_ptr<Ranking> rankAll (int engine, VectorFeature feature, const std::vector<float>& query,
                                      TransposeWindow window, int minClusters);

    /** The mask of a packed row stored under shift s: rotation j counts when the window allows
        the transposition (s - j) of the stored row; every rotation for rhythm or a window
        covering the octave (nothing is returned then). */
    static std::optional<Mask> maskFor (VectorFeature feature, const TransposeWindow& window, int shift);

private:
    /** scoreCluster on a packed data blob already read (size bytes at bytes, null for none). */
    juce::int64 scorePacked (int engine, VectorFeature feature, const LoadedSet& set, const PreparedQuery& prepared,
                             const TransposeWindow& window, int cluster, const uint8_t* bytes, size_t size,
                             const std::vector<juce::int64>& rowids, const std::unordered_set<juce::int64>* allowed,
                             std::vector<Row>& out);
    /** Every packed row of a cluster scored in eight lanes, without a mask: float16 rhythm rows
        converted by the processor, int8 harmony rows decoded eight codes at a time and met by
        every rotation at once. -1 (nothing appended) where the processor cannot, or the query's
        rotations do not fit the rows. The blob holds at least rowids.size() packed rows. */
    static juce::int64 scorePackedInEightLanes (VectorFeature feature, const PreparedQuery& prepared,
                                                const uint8_t* bytes, size_t dim,
                                                const std::vector<juce::int64>& rowids, std::vector<Row>& out);
    /** Scores the n nearest rows again from their stored vectors, read in one statement, and
        moves them to the front of rows (in no order); rows in skip keep their distance, and a
        row's id goes into skip once it is scored. Harmony only: packed rhythm rows hold their
        stored values. */
    void rerankNearest (int engine, VectorFeature feature, const PreparedQuery& prepared,
                        const TransposeWindow& window, size_t n, std::vector<Row>& rows,
                        std::unordered_set<juce::int64>* skip);
    /** The least squared distance, in double, between a stored vector and the rotations the
        mask lets count; +infinity when none counts. */
    static float storedDistance (const PreparedQuery& prepared, const std::vector<float>& x, const bool* mask);

    /** The packed clusters of an engine and feature as last read, kept while the database is
        unchanged: the same connection's data version and change count. Each cluster row is
        read whole whatever column is asked for, so a search on an unchanged index reads no
        cluster but those it probes. */
    struct PackedState
    {
        const void* connection = nullptr;
        juce::int64 dataVersion = -1;
        juce::int64 changes = -1;
        VectorsTable::PackedClusters clusters;
    };
    const VectorsTable::PackedClusters& packedClusters (int engine, VectorFeature feature);

    /** Sets up the active set of a request or ranking, or gives the error text. */
    const LoadedSet* activeSetFor (int engine, VectorFeature feature, size_t queryLength, juce::String& error);
    /** Cluster numbers sorted by centroid distance. */
    static std::vector<int> probeOrder (const std::vector<float>& distances);

    VectorsTable& vectors;
    SqliteDB& database;
    std::map<int, std::optional<LoadedSet>> setCache;
    std::map<std::pair<int, int>, PackedState> packedStates; // engine, feature

    JUCE_DECLARE_NON_COPYABLE (VectorSearch)
};
