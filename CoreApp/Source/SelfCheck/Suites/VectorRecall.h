#pragma once

#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorFeature.h"

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

class SqliteDB;
class VectorSearch;

/** How the vector self-checks judge the probed cluster search: exact brute-force distances,
    rankings and their overlap, the probe count that grows with the centroid set, and the
    recall measurement over a library's rows (queries, brute force, totals). Stateless; any
    thread. */
namespace VectorRecall
{
using Distances = std::unordered_map<juce::int64, float>;
using Rowids = std::vector<juce::int64>;
using Vectors = std::vector<std::vector<float>>;

/** Rows to measure against: parallel lists, ascending row id. */
struct Rows
{
    Rowids rowids;
    Vectors vectors;
};

/** The query turned by the opposite of each shift -6..6 that the window allows (so comparing
    row and turned query is comparing the row turned by the shift with the query); shifts -6
    and 6 are the same rotation and both appear. Empty when the window allows none. */
Vectors queryTurnsWithin (const std::vector<float>& query, HarmonyVectorMaths::TransposeWindow window);

/** The query as a search compares it: a harmony query under its twelve rotations, any other
    query as it is. */
Vectors queryTurns (VectorFeature feature, const std::vector<float>& query);

/** Per row, the least squared distance between its vector and any of the turned queries,
    under its row id; +infinity for a row when there is no turned query. */
Distances bruteForce (const Rowids& rowids, const Vectors& vectors, const Vectors& turnedQueries);

/** The row ids by ascending distance, equal distances by ascending row id. */
Rowids ranked (const Distances& distances);

/** How many of the first min(n, size) of the candidate ranking are among the first
    min(n, size) of the reference ranking. */
int topOverlap (const Rowids& reference, const Rowids& candidate, int n);

/** The clusters to probe in a set of k centroids: max(1, round(k x factor / 256)), factor 32
    for harmony and 8 for rhythm, halves away from zero. */
int probeCount (int k, VectorFeature feature);

/** The usable ok rows of an engine and feature, ascending row id: their data decoded as the
    store keeps it (float32 harmony, float16 rhythm), rows of another length left out. */
Rows readMeasuredRows (SqliteDB& database, int engine, VectorFeature feature, int dimension);

/** The totals of a recall measurement. */
struct Measurement
{
    static constexpr int queries = 20;

    juce::int64 rows = 0;
    int k = 0;
    int nprobe = 0;
    double searchMs = 0.0;
    juce::int64 rowsScanned = 0;
    double bruteForceMs = 0.0;
    int hits = 0;
    /** "search failed: " and the search's description when a query failed. */
    juce::String error;

    double recall() const { return hits / (double) (queries * 10); }
    /** The share of the rows a query scored exactly, in percent (0 without rows). */
    double rowsScannedPercent() const
    {
        return rows > 0 ? ((double) rowsScanned / queries) / (double) rows * 100.0 : 0.0;
    }
    double searchMsPerQuery() const { return searchMs / queries; }
    double bruteForceMsPerQuery() const { return bruteForceMs / queries; }
    /** "<rows> rows, k <k>, nprobe <n>, rows scanned <%>%, recall@10 <r>, search <ms> ms, brute
        force <ms> ms": averages per query. */
    juce::String describe() const;
};

/** 20 queries, rows i x n div 20, each searched over the whole index with nprobe =
    probeCount(k), no exact-row minimum, as the product searches, ranked
    against brute force over the rows (timed apart from the search); stops at the first
    failed search. */
Measurement measure (VectorSearch& search, int engine, VectorFeature feature, const Rows& rows, int k);
} // namespace VectorRecall
