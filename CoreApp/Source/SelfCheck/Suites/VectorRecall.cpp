/*
 * Measures how well and how fast the cluster search finds the nearest rows, with an exhaustive
 * comparison as the reference. Rows read from the database supply both the sample queries and the
 * vectors to compare. For each query, measure runs the search, then brute force over the same
 * rows, ranks both distance maps and adds the overlap of their first ten to the totals. The
 * functions share no state, so the result travels in the returned Measurement.
 */
#include "VectorRecall.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/VectorCodec.h"
#include "Vectors/VectorSearch.h"
#include "Vectors/VectorsTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace VectorRecall
{
Vectors queryTurnsWithin (const std::vector<float>& query, HarmonyVectorMaths::TransposeWindow window)
{
    Vectors turns;
    // Thirteen shifts cover twelve rotations, since both ends are the same turn; a shift of 2 adds
    // the query rotated by -2.
    for (int shift = -6; shift <= 6; ++shift)
        if (window.allows (shift))
            turns.push_back (HarmonyVectorMaths::rotate (query, -shift));
    return turns;
}

Vectors queryTurns (VectorFeature feature, const std::vector<float>& query)
{
    if (feature != VectorFeature::harmony)
        return {query};
    Vectors turns;
    for (int s = 0; s < HarmonyVectorMaths::numBlocks; ++s)
        turns.push_back (HarmonyVectorMaths::rotate (query, s));
    return turns;
}

Distances bruteForce (const Rowids& rowids, const Vectors& vectors, const Vectors& turnedQueries)
{
    Distances distances;
    distances.reserve (rowids.size());
    // The shorter list sets the limit, so a surplus row id gets no entry.
    const auto count = std::min (rowids.size(), vectors.size());
    for (size_t j = 0; j < count; ++j)
    {
        // Without turned queries the infinity stays, which ranks the row last.
        auto best = std::numeric_limits<float>::infinity();
        for (const auto& turned : turnedQueries)
            best = std::min (best, HarmonyVectorMaths::squaredL2 (vectors[j], turned));
        distances[rowids[j]] = best;
    }
    return distances;
}

Rowids ranked (const Distances& distances)
{
    std::vector<std::pair<float, juce::int64>> order;
    order.reserve (distances.size());
    for (const auto& [rowid, distance] : distances)
        order.emplace_back (distance, rowid);
    // The map yields its entries in no defined order; sorting pairs by distance, then row id,
    // makes the ranking repeatable.
    std::sort (order.begin(), order.end());
    Rowids rowids;
    rowids.reserve (order.size());
    for (const auto& entry : order)
        rowids.push_back (entry.second);
    return rowids;
}

int topOverlap (const Rowids& reference, const Rowids& candidate, int n)
{
    // A negative n becomes 0 before the cast, which would otherwise turn it into a huge size.
    const auto take = [n] (const Rowids& ranking) { return std::min (ranking.size(), (size_t) std::max (0, n)); };
    const std::unordered_set<juce::int64> top (reference.begin(),
                                               reference.begin() + (std::ptrdiff_t) take (reference));
    // With reference 5, 2, 9, candidate 2, 7, 5 and n = 2, only row 2 counts, giving 1.
    return (int) std::count_if (candidate.begin(), candidate.begin() + (std::ptrdiff_t) take (candidate),
                                [&top] (juce::int64 rowid) { return top.count (rowid) != 0; });
}

int probeCount (int k, VectorFeature feature)
{
    const double factor = feature == VectorFeature::harmony ? 32.0 : 8.0;
    // For k = 1024 this gives 128 for harmony and 32 for rhythm; for k = 4 rhythm rounds 0.125 to
    // 0, and the maximum lifts it to 1.
    return std::max (1, (int) std::round (k * factor / 256.0));
}

Rows readMeasuredRows (SqliteDB& database, int engine, VectorFeature feature, int dimension)
{
    Rows rows;
    SqlScopedStatement select (database, "SELECT itemrowid, data FROM Vectors WHERE engine=? AND feature=? AND "
                                         "status=? AND data IS NOT NULL ORDER BY itemrowid");
    select->bind (1, engine);
    select->bind (2, (int) feature);
    select->bind (3, 1);
    while (select->step() && ! select->isDone())
    {
        const auto data = select->getColumnBytes (1);
        auto floats = feature == VectorFeature::harmony ? VectorCodec::decodeFloat32 (data.getData(), data.getSize())
                                                        : VectorCodec::decodeFloat16 (data.getData(), data.getSize());
        // Skipped before either push, so both lists stay parallel and every vector kept has the
        // expected length.
        if ((int) floats.size() != dimension)
            continue;
        rows.rowids.push_back (select->getColumnInt64 (0));
        rows.vectors.push_back (std::move (floats));
    }
    return rows;
}

juce::String Measurement::describe() const
{
    return juce::String (rows) + " rows, k " + juce::String (k) + ", nprobe " + juce::String (nprobe) +
           ", rows scanned " + juce::String (rowsScannedPercent(), 1) + "%, recall@10 " + juce::String (recall(), 3) +
           ", search " + juce::String (searchMsPerQuery(), 1) + " ms, brute force " +
           juce::String (bruteForceMsPerQuery(), 1) + " ms";
}

Measurement measure (VectorSearch& search, int engine, VectorFeature feature, const Rows& rows, int k)
{
    Measurement measurement;
    measurement.rows = (juce::int64) rows.rowids.size();
    measurement.k = k;
    measurement.nprobe = probeCount (k, feature);
    // Without rows there is no vector to use as a query; the totals stay 0 and the error empty.
    if (rows.rowids.empty())
        return measurement;

    for (int i = 0; i < Measurement::queries; ++i)
    {
        // Multiplying first spreads the queries evenly: 100 rows give 0, 5, up to 95. Fewer than
        // 20 rows repeat some, but the index stays below the row count.
        const auto q = (size_t) ((juce::int64) i * measurement.rows / Measurement::queries);
        VectorSearch::Request request;
        request.engine = engine;
        request.feature = feature;
        request.query = rows.vectors[q];
        request.allowedRowids = {};
        request.minClusters = measurement.nprobe;
        request.minRows = 0;
        request.smallSetLimit = 2000;
        // The full window matches the twelve rotations queryTurns gives brute force for harmony,
        // so both sides compare the same turns.
        request.window = {-6, 6};
        const auto result = search.search (request);
        // The totals then cover only the earlier queries while the averages still divide by 20, so
        // callers must look at error first.
        if (result.error.isNotEmpty())
        {
            measurement.error = "search failed: " + result.describe();
            return measurement;
        }
        measurement.searchMs += result.ms;
        measurement.rowsScanned += result.exact;

        // The clock covers turning the query and computing distances, but not the ranking.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto brute = bruteForce (rows.rowids, rows.vectors, queryTurns (feature, request.query));
        measurement.bruteForceMs += juce::Time::getMillisecondCounterHiRes() - started;
        // Recall divides by ten hits per query, so 7 rows can reach at most 0.7.
        measurement.hits += topOverlap (ranked (brute), ranked (result.distances), 10);
    }
    return measurement;
}
} // namespace VectorRecall
