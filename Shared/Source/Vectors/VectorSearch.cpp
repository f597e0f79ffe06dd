/*
 * Ranks library rows by squared distance to a query vector, for harmony taking the nearest of the
 * query's rotations. A short list of allowed rows is scored directly from stored vectors;
 * otherwise clusters are visited from the nearest centroid outwards, their packed rows are scored,
 * and the best harmony rows are scored again from full-precision vectors. search does this in one
 * go and gives unvisited rows an estimate, while rankAll sets up a Ranking whose nextSlab does the
 * work as rows are asked for. Centroid sets and packed row lists are cached in the VectorSearch,
 * which must outlive its rankings.
 */
#include "Vectors/VectorSearch.h"

#include "Vectors/VectorCodec.h"
#include "Vectors/VectorCpuFeatures.h"
#include "Vectors/VectorsTable.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"

#include <sqlite3.h>

#if SV_EIGHT_LANE_FLOATS
    #include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Summed in double so that rounding does not build up over hundreds of values; only the final sum
// is narrowed.
float squaredLength (const std::vector<float>& values)
{
    double sum = 0.0;
    for (const float v : values)
        sum += (double) v * (double) v;
    return (float) sum;
}

// Eight running sums instead of one: they are independent of each other, so the compiler
// keeps them in vector registers (a single sum would be one long chain of dependent adds).
using Lanes = float __attribute__ ((vector_size (16)));

inline Lanes loadLanes (const float* p) noexcept
{
    Lanes lanes;
    // Copied rather than cast, so p needs no particular alignment.
    std::memcpy (&lanes, p, sizeof (lanes));
    return lanes;
}

inline float addLanes (Lanes a, Lanes b) noexcept
{
    const Lanes sum = a + b;
    // Adds lanes 0 and 2, then 1 and 3, then the two halves. sumOfLanes folds in the same order,
    // but float sums depend on order, so a change to either shifts results slightly.
    return (sum[0] + sum[2]) + (sum[1] + sum[3]);
}

float dot (const float* a, const float* b, int count)
{
    Lanes low{}, high{};
    int i = 0;
    // Whole groups of eight go through the lanes and the rest one by one: a count of 20 makes two
    // groups and four single steps, while 192 and 704 leave no rest.
    for (; i + 8 <= count; i += 8)
    {
        low += loadLanes (a + i) * loadLanes (b + i);
        high += loadLanes (a + i + 4) * loadLanes (b + i + 4);
    }
    float sum = addLanes (low, high);
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

/** Every binary16 code's float, made once: decoding a packed rhythm row is then one look-up a
    value. */
const float* halfTable()
{
    // Built by the first caller, while callers on other threads wait for it. It takes 65536 * 4
    // bytes, 256 KiB, and lives until the program ends.
    static const std::vector<float> table = []
    {
        std::vector<float> values (65536);
        for (size_t code = 0; code < values.size(); ++code)
            values[code] = VectorCodec::halfToFloat ((uint16_t) code);
        return values;
    }();
    return table.data();
}

/** Packed row i of a cluster blob as floats (layout: VectorClusterIndex). */
void decodePackedRow (const uint8_t* row, bool isHarmony, size_t dim, const float* halves, float* values)
{
    // A harmony row is a four-byte float scale followed by one signed byte per value: scale 0.5
    // and code -3 give -1.5.
    if (isHarmony)
    {
        float scale;
        std::memcpy (&scale, row, sizeof (scale)); // little-endian, as the hosts we build for
        const auto* codes = reinterpret_cast<const int8_t*> (row + 4);
        for (size_t v = 0; v < dim; ++v)
            values[v] = (float) codes[v] * scale;
    }
    else
    {
        // The low byte comes first: bytes 00 3C make code 0x3C00, which is 1.0 in binary16.
        for (size_t v = 0; v < dim; ++v)
            values[v] = halves[(size_t) row[2 * v] | ((size_t) row[2 * v + 1] << 8)];
    }
}

#if SV_EIGHT_LANE_FLOATS
SV_EIGHT_LANE_FUNCTION inline float sumOfLanes (__m256 lanes) noexcept
{
    // Folds eight lanes to four by adding the upper half to the lower, then four to two, then two
    // to one.
    __m128 sum = _mm_add_ps (_mm256_castps256_ps128 (lanes), _mm256_extractf128_ps (lanes, 1));
    sum = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
    sum = _mm_add_ss (sum, _mm_shuffle_ps (sum, sum, 1));
    return _mm_cvtss_f32 (sum);
}

/** exactDistance of one query without a mask to each packed float16 row, the halves converted
    by the processor sixteen at a time; the rows whose distance is finite are appended. */
SV_EIGHT_LANE_FUNCTION juce::int64 scoreHalfRowsInEightLanes (const float* query, float queryNorm, const uint8_t* bytes,
                                                              size_t dim, const std::vector<juce::int64>& rowids,
                                                              std::vector<VectorSearch::Row>& out)
{
    // The part the sixteen-value loop can cover; a remainder is added value by value below, so dim
    // need not be a multiple of 16.
    const size_t whole = dim - dim % 16;
    juce::int64 appended = 0;
    for (size_t r = 0; r < rowids.size(); ++r)
    {
        const uint8_t* row = bytes + r * 2 * dim;
        __m256 dotLow = _mm256_setzero_ps(), dotHigh = _mm256_setzero_ps();
        __m256 squaresLow = _mm256_setzero_ps(), squaresHigh = _mm256_setzero_ps();
        size_t i = 0;
        for (; i < whole; i += 16)
        {
            // Eight halves take 16 bytes, so the upper group starts 16 bytes further on. The loads
            // are unaligned because rows follow one another without padding.
            const __m256 low = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (row + 2 * i)));
            const __m256 high = _mm256_cvtph_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (row + 2 * i + 16)));
            dotLow = _mm256_fmadd_ps (low, _mm256_loadu_ps (query + i), dotLow);
            dotHigh = _mm256_fmadd_ps (high, _mm256_loadu_ps (query + i + 8), dotHigh);
            squaresLow = _mm256_fmadd_ps (low, low, squaresLow);
            squaresHigh = _mm256_fmadd_ps (high, high, squaresHigh);
        }
        float dotSum = sumOfLanes (_mm256_add_ps (dotLow, dotHigh));
        float squares = sumOfLanes (_mm256_add_ps (squaresLow, squaresHigh));
        for (; i < dim; ++i)
        {
            const float x = VectorCodec::halfToFloat ((uint16_t) (row[2 * i] | (row[2 * i + 1] << 8)));
            dotSum += x * query[i];
            squares += x * x;
        }
        // As exactDistance: raised to 0 when negative (a NaN too), kept when finite.
        const float d = std::max (0.0f, squares + queryNorm - 2.0f * dotSum);
        // Rows without a finite distance are left out, so the returned count can be below the
        // number of row ids.
        if (std::isfinite (d))
        {
            out.push_back ({rowids[r], d});
            ++appended;
        }
    }
    return appended;
}
#endif

#if SV_EIGHT_LANE_FLOATS
/** exactDistance over every rotation, without a mask, of each packed int8 harmony row (scale,
    then dim codes): the codes are decoded eight at a time, each group meeting all rotations
    while it is in a register. dim is a multiple of 8 and rotations at most 12. */
SV_EIGHT_LANE_FUNCTION juce::int64 scoreInt8RowsInEightLanes (const std::vector<std::vector<float>>& rotations,
                                                              float queryNorm, const uint8_t* bytes, size_t dim,
                                                              const std::vector<juce::int64>& rowids,
                                                              std::vector<VectorSearch::Row>& out)
{
    constexpr size_t most = HarmonyVectorMaths::numBlocks;
    const size_t count = std::min (most, rotations.size());
    // Slots past count stay null; the inner loop tests against count before reading through them.
    const float* turned[most] = {};
    for (size_t j = 0; j < count; ++j)
        turned[j] = rotations[j].data();
    const size_t stride = dim + 4;
    juce::int64 appended = 0;
    for (size_t r = 0; r < rowids.size(); ++r)
    {
        const uint8_t* row = bytes + r * stride;
        float scale;
        std::memcpy (&scale, row, sizeof (scale)); // little-endian, as the hosts we build for
        const __m256 scales = _mm256_set1_ps (scale);
        __m256 dots[most];
        for (size_t j = 0; j < most; ++j)
            dots[j] = _mm256_setzero_ps();
        __m256 squares = _mm256_setzero_ps();
        for (size_t i = 0; i < dim; i += 8)
        {
            // Loads exactly eight bytes, so the last group of the last row does not read past the
            // blob. The codes are sign-extended to 32 bits before they become floats.
            const __m128i codes = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (row + 4 + i));
            const __m256 values = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_cvtepi8_epi32 (codes)), scales);
            squares = _mm256_fmadd_ps (values, values, squares);
#pragma GCC unroll 12
            // Runs to the constant limit with the real count tested inside, which gives the loop a
            // fixed length that can be unrolled completely.
            for (size_t j = 0; j < most; ++j)
                if (j < count)
                    dots[j] = _mm256_fmadd_ps (values, _mm256_loadu_ps (turned[j] + i), dots[j]);
        }
        // The part of the distance common to all rotations. One query norm serves them all because
        // a rotation is taken to keep the query's length.
        const float e = sumOfLanes (squares) + queryNorm;
        float best = infinity;
        for (size_t j = 0; j < count; ++j)
        {
            // As exactDistance: raised to 0 when negative (a NaN too); a NaN never wins.
            const float d = std::max (0.0f, e - 2.0f * sumOfLanes (dots[j]));
            if (d < best)
                best = d;
        }
        if (std::isfinite (best))
        {
            out.push_back ({rowids[r], best});
            ++appended;
        }
    }
    return appended;
}
#endif

juce::String dimensionError (size_t queryLength, int dim)
{
    return "query dimension " + juce::String ((juce::int64) queryLength) + " is not the set's " + juce::String (dim);
}
} // namespace

//==============================================================================
juce::String VectorSearch::Result::describe() const
{
    // usedIndex tells whether clusters were probed or a short row list was scored directly; exact
    // and coarse count the rows of each kind.
    if (error.isNotEmpty())
        return "failed: " + error;
    return juce::String (usedIndex ? "index" : "rows") + ", exact " + juce::String (exact) + ", coarse "
           + juce::String (coarse) + ", clusters probed " + juce::String (clustersProbed) + ", "
           + juce::String (ms, 1) + " ms";
}

VectorSearch::VectorSearch (VectorsTable& vectorsToUse, SqliteDB& databaseToUse)
    : vectors (vectorsToUse), database (databaseToUse)
{
}

void VectorSearch::invalidateCache()
{
    // A Ranking keeps a pointer to a set in this cache, so no ranking may be used after this call.
    // The packed row lists are read again on next use.
    setCache.clear();
    packedStates.clear();
}

std::optional<std::vector<float>> VectorSearch::storedVector (juce::int64 rowid, int engine, VectorFeature feature)
{
    return vectors.readOkVector (rowid, engine, feature);
}

const VectorSearch::LoadedSet* VectorSearch::loadSet (int centroidSet)
{
    auto cached = setCache.find (centroidSet);
    // A set that could not be loaded is cached too, as an empty entry, so it is not looked up
    // again until invalidateCache. The returned pointer refers to the cached entry.
    if (cached == setCache.end())
    {
        std::optional<LoadedSet> loaded;
        if (auto stored = vectors.loadCentroidSet (centroidSet))
            loaded = VectorClusterIndex::fromStored (std::move (*stored), false); // places no row
        cached = setCache.emplace (centroidSet, std::move (loaded)).first;
    }
    return cached->second ? &*cached->second : nullptr;
}

VectorSearch::PreparedQuery VectorSearch::prepareQuery (VectorFeature feature, const std::vector<float>& query)
{
    PreparedQuery prepared;
    prepared.norm = squaredLength (query);
    // rotations[j] is the query turned by j, with the query itself at 0; masks are indexed the
    // same way, so this order must hold. Rhythm vectors, and harmony queries of another length,
    // get one entry only.
    if (feature == VectorFeature::harmony && query.size() == (size_t) HarmonyVectorMaths::dimension)
    {
        prepared.rotations.reserve (HarmonyVectorMaths::numBlocks);
        prepared.rotations.push_back (query);
        for (int j = 1; j < HarmonyVectorMaths::numBlocks; ++j)
            prepared.rotations.push_back (HarmonyVectorMaths::rotate (query, j));
    }
    else
    {
        prepared.rotations.push_back (query);
    }
    return prepared;
}

float VectorSearch::exactDistance (const PreparedQuery& prepared, const float* x, int count, const bool* mask)
{
    float xx = 0.0f;
    for (int i = 0; i < count; ++i)
        xx += x[i] * x[i];
    // Uses |x|² + |q|² - 2 x·q, so each rotation costs a single dot product. For q = (1, 2) and x
    // = (3, 1) that is 10 + 5 - 2 * 5 = 5, the same as (-2)² + 1².
    const float e = xx + prepared.norm;

    float best = infinity;
    for (size_t j = 0; j < prepared.rotations.size(); ++j)
    {
        // A rotation outside the transpose window is skipped. With every rotation masked the
        // result is infinity, which the callers treat as no match.
        if (mask != nullptr && ! mask[j])
            continue;
        const auto& rotation = prepared.rotations[j];
        const int n = std::min (count, (int) rotation.size());
        // Rounding can take the difference of nearly equal terms slightly below zero, hence the
        // floor at 0.
        const float d = std::max (0.0f, e - 2.0f * dot (rotation.data(), x, n));
        // A NaN never wins, so an unusable row stays at +infinity.
        if (d < best)
            best = d;
    }
    return best;
}

std::vector<float> VectorSearch::centroidDistances (const PreparedQuery& prepared, const LoadedSet& set)
{
    std::vector<float> distances ((size_t) std::max (0, set.k), infinity);
    // An incomplete set leaves every distance at infinity instead of reading past the centroids: k
    // = 10 and dim = 192 need 1920 floats.
    if (set.dim < 1 || set.centroids.size() < distances.size() * (size_t) set.dim)
        return distances;
    for (size_t c = 0; c < distances.size(); ++c)
    {
        const float* centroid = set.centroids.data() + c * (size_t) set.dim;
        // All rotations count here whatever the transpose window, so a cluster may be probed early
        // on the strength of a rotation its rows are then not allowed to use.
        for (const auto& rotation : prepared.rotations)
        {
            const int n = std::min (set.dim, (int) rotation.size());
            const float d = std::max (0.0f, set.norms[c] + prepared.norm - 2.0f * dot (rotation.data(), centroid, n));
            if (d < distances[c])
                distances[c] = d;
        }
    }
    return distances;
}

std::optional<VectorSearch::Mask> VectorSearch::maskFor (VectorFeature feature, const TransposeWindow& window,
                                                         int shift)
{
    // No mask means every rotation may be used: rhythm is not transposed, and a window covering
    // the octave rules nothing out.
    if (feature != VectorFeature::harmony || window.coversOctave())
        return std::nullopt;
    Mask mask{};
    // A packed row may itself have been turned by shift, so rotation j stands for a transposition
    // of shift - j: shift 3 and j = 5 ask the window about -2.
    for (int j = 0; j < HarmonyVectorMaths::numBlocks; ++j)
        mask[(size_t) j] = window.allows (shift - j);
    return mask;
}

std::vector<int> VectorSearch::probeOrder (const std::vector<float>& distances)
{
    std::vector<int> order (distances.size());
    std::iota (order.begin(), order.end(), 0);
    // Clusters at equal distance come in no fixed order.
    std::sort (order.begin(), order.end(),
               [&distances] (int a, int b) { return distances[(size_t) a] < distances[(size_t) b]; });
    return order;
}

//==============================================================================
VectorSearch::Result VectorSearch::searchSmallSet (const Request& request, const PreparedQuery& prepared)
{
    Result result;
    // Stored vectors are not turned towards a centroid, so the mask for shift 0 fits every row
    // here.
    const auto mask = maskFor (request.feature, request.window, 0);
    for (const auto rowid : request.allowedRowids)
    {
        const auto vector = vectors.readOkVector (rowid, request.engine, request.feature);
        // Rows without a stored vector, or with one of another length, get no entry in the result
        // rather than a poor distance.
        if (! vector || vector->size() != request.query.size())
            continue;
        const float d = exactDistance (prepared, vector->data(), (int) vector->size(), mask ? mask->data() : nullptr);
        if (std::isfinite (d))
        {
            result.distances[rowid] = d;
            ++result.exact;
        }
    }
    return result;
}

juce::int64 VectorSearch::scoreCluster (int engine, VectorFeature feature, const LoadedSet& set,
                                        const PreparedQuery& prepared, const TransposeWindow& window, int cluster,
                                        const std::vector<juce::int64>& rowids,
                                        const std::unordered_set<juce::int64>* allowed, std::vector<Row>& out)
{
    // Fetches one cluster's packed data and scores it; search and nextSlab fetch many clusters at
    // once and call scorePacked directly.
    const auto blob = vectors.clusterData (engine, feature, set.centroidSet, cluster);
    return scorePacked (engine, feature, set, prepared, window, cluster, static_cast<const uint8_t*> (blob.getData()),
                        blob.getSize(), rowids, allowed, out);
}

juce::int64 VectorSearch::scorePacked (int engine, VectorFeature feature, const LoadedSet& set,
                                       const PreparedQuery& prepared, const TransposeWindow& window, int cluster,
                                       const uint8_t* bytes, size_t size, const std::vector<juce::int64>& rowids,
                                       const std::unordered_set<juce::int64>* allowed, std::vector<Row>& out)
{
    const bool isHarmony = feature == VectorFeature::harmony;
    const auto dim = (size_t) std::max (0, set.dim);
    // Bytes per row: for 192 harmony values 192 + 4 = 196, for 704 rhythm values 2 * 704 = 1408.
    const size_t stride = isHarmony ? dim + 4 : 2 * dim;
    // Row i of the blob belongs to rowids[i], so data too short for the list cannot be matched up
    // and the whole cluster scores nothing.
    if (dim == 0 || bytes == nullptr || size < rowids.size() * stride)
        return 0;
    // The eight-lane path knows neither allowed lists nor masks. A negative answer means it
    // declined and appended nothing; 0 is a valid count and ends the work here.
    if (allowed == nullptr && (! isHarmony || window.coversOctave()))
        if (const auto appended = scorePackedInEightLanes (feature, prepared, bytes, dim, rowids, out); appended >= 0)
            return appended;

    // Sorted by row id: a binary search per row, no tree.
    std::vector<std::pair<juce::int64, int>> shifts;
    const bool masked = isHarmony && ! window.coversOctave();
    if (masked)
        shifts = vectors.clusterShiftsInOrder (engine, feature, set.centroidSet, cluster);

    const float* halves = isHarmony ? nullptr : halfTable();
    std::vector<float> values (dim);
    out.reserve (out.size() + rowids.size());
    juce::int64 appended = 0;
    for (size_t i = 0; i < rowids.size(); ++i)
    {
        const auto rowid = rowids[i];
        // Skipped before decoding to save the work; i still advances, so later rows keep their
        // offsets.
        if (allowed != nullptr && allowed->count (rowid) == 0)
            continue;

        decodePackedRow (bytes + i * stride, isHarmony, dim, halves, values.data());

        std::optional<Mask> mask;
        if (masked)
        {
            // INT_MIN sorts before any shift, so the search lands on the first entry for this row
            // id, if there is one. A row without an entry is treated as unshifted.
            const auto found = std::lower_bound (shifts.begin(), shifts.end(), std::make_pair (rowid, INT_MIN));
            const bool known = found != shifts.end() && found->first == rowid;
            mask = maskFor (feature, window, known ? found->second : 0);
        }
        const float d = exactDistance (prepared, values.data(), (int) dim, mask ? mask->data() : nullptr);
        if (std::isfinite (d))
        {
            out.push_back ({rowid, d});
            ++appended;
        }
    }
    return appended;
}

juce::int64 VectorSearch::scorePackedInEightLanes (VectorFeature feature, const PreparedQuery& prepared,
                                                   const uint8_t* bytes, size_t dim,
                                                   const std::vector<juce::int64>& rowids, std::vector<Row>& out)
{
#if SV_EIGHT_LANE_FLOATS
    // The eight-lane functions read dim floats from every rotation without checking lengths, so
    // any mismatch sends the caller to the plain path.
    const bool fits = ! prepared.rotations.empty() &&
                      std::all_of (prepared.rotations.begin(), prepared.rotations.end(),
                                   [dim] (const std::vector<float>& rotation) { return rotation.size() == dim; });
    if (! VectorCpuFeatures::hasEightLaneFloats() || ! fits)
        return -1;
    if (feature == VectorFeature::harmony)
    {
        // The int8 loop steps by eight values with no remainder loop and has a fixed number of
        // rotation slots, so both limits are checked before it is entered.
        if (dim % 8 != 0 || prepared.rotations.size() > (size_t) HarmonyVectorMaths::numBlocks)
            return -1;
        out.reserve (out.size() + rowids.size());
        return scoreInt8RowsInEightLanes (prepared.rotations, prepared.norm, bytes, dim, rowids, out);
    }
    // The half-precision loop takes a single query.
    if (prepared.rotations.size() != 1)
        return -1;
    out.reserve (out.size() + rowids.size());
    return scoreHalfRowsInEightLanes (prepared.rotations[0].data(), prepared.norm, bytes, dim, rowids, out);
#else
    juce::ignoreUnused (feature, prepared, bytes, dim, rowids, out);
    return -1;
#endif
}

const VectorsTable::PackedClusters& VectorSearch::packedClusters (int engine, VectorFeature feature)
{
    auto* connection = database.getConnection();
    auto* handle = connection != nullptr ? connection->getHandle() : nullptr;
    juce::int64 dataVersion = -1;
    {
        SqlScopedStatement select (database, "PRAGMA data_version");
        if (select->step() && ! select->isDone())
            dataVersion = select->getColumnInt64 (0);
    }
    const juce::int64 changes = handle != nullptr ? (juce::int64) sqlite3_total_changes64 (handle) : -1;

    // Both counters have meaning only within one connection, so the handle is remembered with them
    // and a change of connection also forces a read. The reference returned by this method points
    // into this entry, whose contents are replaced by a later call that finds a change.
    auto& state = packedStates[{engine, (int) feature}];
    // Another connection's commit moves the data version, this connection's own writes its
    // change count: while neither moved, nothing was written since the last read.
    if (handle == nullptr || dataVersion < 0 || state.connection != handle || state.dataVersion != dataVersion ||
        state.changes != changes)
    {
        state.clusters = vectors.packedClusters (engine, feature);
        state.connection = handle;
        state.dataVersion = dataVersion;
        state.changes = changes;
    }
    return state.clusters;
}

const VectorSearch::LoadedSet* VectorSearch::activeSetFor (int engine, VectorFeature feature, size_t queryLength,
                                                           juce::String& error)
{
    const auto active = packedClusters (engine, feature).active;
    const auto* set = active ? loadSet (*active) : nullptr;
    if (set == nullptr)
    {
        error = "no active centroid set";
        return nullptr;
    }
    // The distance loops stop at the shorter of two lengths, so a mismatch would yield plausible
    // but partial distances; it is refused here instead.
    if ((size_t) set->dim != queryLength)
    {
        error = dimensionError (queryLength, set->dim);
        return nullptr;
    }
    return set;
}

VectorSearch::Result VectorSearch::search (const Request& request)
{
    const double started = nowMs();
    Result result;
    if (request.query.empty())
    {
        result.error = "empty query";
        return result;
    }
    const auto prepared = prepareQuery (request.feature, request.query);

    // An empty list means no restriction, not no rows, so it goes to the index. A negative limit
    // counts as 0 and turns this path off.
    if (! request.allowedRowids.empty() && request.allowedRowids.size() <= (size_t) std::max (0, request.smallSetLimit))
    {
        result = searchSmallSet (request, prepared);
        result.ms = nowMs() - started;
        return result;
    }

    result.usedIndex = true;
    const auto* set = activeSetFor (request.engine, request.feature, request.query.size(), result.error);
    if (set == nullptr)
        return result;

    const auto dists = centroidDistances (prepared, *set);
    const auto order = probeOrder (dists);
    // Refers to the cached lists without copying them, so nothing until the end of this method may
    // refresh the same engine and feature.
    const auto& rowidsByCluster = packedClusters (request.engine, request.feature).rowids;

    const std::unordered_set<juce::int64> allowed (request.allowedRowids.begin(), request.allowedRowids.end());
    const bool restricted = ! request.allowedRowids.empty();
    const auto isCandidate = [&] (juce::int64 rowid) { return ! restricted || allowed.count (rowid) != 0; };

    std::map<int, juce::int64> inScope;
    juce::int64 total = 0;
    for (const auto& [cluster, rowids] : rowidsByCluster)
    {
        const auto count = restricted ? (juce::int64) std::count_if (rowids.begin(), rowids.end(), isCandidate)
                                      : (juce::int64) rowids.size();
        // Counts the rows that may actually be returned, which is what the minimum applies to.
        inScope[cluster] = count;
        total += count;
    }
    // Capped at what exists, so a small library can meet the minimum: minRows 500 with 120
    // candidates becomes 120.
    const auto needRows = std::min ((juce::int64) std::max (0, request.minRows), total);

    // The clusters are probed in order until enough are, as one by one would: each round takes
    // the clusters that meet both minimums if every candidate row of them scores, and scores their
    // packed data in one walk over the set's rows, in place (a look-up of a single cluster row
    // reads several rows whole on its way). A round whose rows did not all score leaves the
    // minimums unmet, and the next round goes on from there.
    std::vector<bool> probed (dists.size(), false);
    std::vector<Row> rows;
    size_t next = 0;
    while (next < order.size() && ! (result.clustersProbed >= request.minClusters && result.exact >= needRows))
    {
        std::vector<int> batch;
        juce::int64 expected = result.exact;
        // With minClusters 2, needRows 100 and clusters of 30, 50 and 40 rows, the batch takes all
        // three: two clusters give only 80. If just 95 of the 120 rows score, the next round
        // starts at the fourth cluster.
        for (; next < order.size() && ! (result.clustersProbed >= request.minClusters && expected >= needRows); ++next)
        {
            const int cluster = order[next];
            if (rowidsByCluster.find (cluster) == rowidsByCluster.end())
                continue; // no packed row: passed over
            ++result.clustersProbed;
            probed[(size_t) cluster] = true;
            expected += inScope[cluster];
            // A cluster without candidates still counts as probed, but its data need not be read.
            if (inScope[cluster] != 0)
                batch.push_back (cluster);
        }
        vectors.visitClusterData (request.engine, request.feature, set->centroidSet, batch,
                                  [&] (int cluster, const uint8_t* data, size_t size)
                                  {
                                      result.exact += scorePacked (request.engine, request.feature, *set, prepared,
                                                                   request.window, cluster, data, size,
                                                                   rowidsByCluster.at (cluster),
                                                                   restricted ? &allowed : nullptr, rows);
                                  });
    }

    // Done before the worst distance is taken below, since it changes distances in place.
    rerankNearest (request.engine, request.feature, prepared, request.window,
                   (size_t) std::max (0, request.rerankRows), rows, nullptr);

    result.distances.reserve ((size_t) total);
    float worst = 0.0f;
    for (const auto& row : rows)
    {
        result.distances[row.rowid] = row.distance;
        // The farthest scored distance is added to every estimate, so no unprobed row comes before
        // a scored one while the estimates keep their centroid order: worst 0.75 and centroid
        // distance 0.5 give 1.25.
        worst = std::max (worst, row.distance);
    }

    for (const auto& [cluster, rowids] : rowidsByCluster)
    {
        // Rows of a probed cluster are either scored already or had no usable distance; the latter
        // stay out of the result.
        if (cluster >= 0 && (size_t) cluster < probed.size() && probed[(size_t) cluster])
            continue;
        const float coarseDistance = (cluster >= 0 && (size_t) cluster < dists.size() ? dists[(size_t) cluster]
                                                                                        : infinity)
                                     + worst;
        for (const auto rowid : rowids)
        {
            if (! isCandidate (rowid))
                continue;
            result.distances[rowid] = coarseDistance;
            ++result.coarse;
        }
    }

    result.ms = nowMs() - started;
    return result;
}

void VectorSearch::rerankNearest (int engine, VectorFeature feature, const PreparedQuery& prepared,
                                  const TransposeWindow& window, size_t n, std::vector<Row>& rows,
                                  std::unordered_set<juce::int64>* skip)
{
    n = std::min (n, rows.size());
    // Only harmony rows are refined; rhythm rows keep the distance computed from their packed
    // halves.
    if (n == 0 || feature != VectorFeature::harmony || prepared.rotations.empty())
        return;
    const auto byDistance = [] (const Row& a, const Row& b) { return a.distance < b.distance; };
    // Brings the n nearest rows to the front, in no order among themselves, without sorting the
    // rest. Callers must not expect rows to be sorted afterwards.
    std::nth_element (rows.begin(), rows.begin() + (std::ptrdiff_t) (n - 1), rows.end(), byDistance);

    // skip holds the rows already refined in earlier slabs, so their vectors are not read a second
    // time.
    std::vector<juce::int64> rowIds;
    rowIds.reserve (n);
    for (size_t i = 0; i < n; ++i)
        if (skip == nullptr || skip->count (rows[i].rowid) == 0)
            rowIds.push_back (rows[i].rowid);
    if (rowIds.empty())
        return;
    const auto stored = vectors.readOkVectors (rowIds, engine, feature);

    // A stored row lies untransposed: its mask is that of shift 0.
    const auto mask = maskFor (feature, window, 0);
    for (size_t i = 0; i < n; ++i)
    {
        // The insert also marks rows whose stored vector turns out to be absent, so they are not
        // asked for again either.
        if (skip != nullptr && ! skip->insert (rows[i].rowid).second)
            continue;
        const auto found = stored.find (rows[i].rowid);
        if (found == stored.end() || found->second.size() != prepared.rotations.front().size())
            continue; // rewritten or gone since it was packed: its packed distance stays
        const float d = storedDistance (prepared, found->second, mask ? mask->data() : nullptr);
        // When no rotation gives a finite distance, the packed one is kept.
        if (std::isfinite (d))
            rows[i].distance = d;
    }
}

float VectorSearch::storedDistance (const PreparedQuery& prepared, const std::vector<float>& x, const bool* mask)
{
    // Sums squared differences in double instead of expanding the square, which avoids the
    // rounding error of subtracting two large, nearly equal terms. This is what tells very close
    // rows apart.
    double best = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < prepared.rotations.size(); ++j)
    {
        if (mask != nullptr && ! mask[j])
            continue;
        const auto& rotation = prepared.rotations[j];
        if (rotation.size() != x.size())
            continue;
        double sum = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double difference = (double) rotation[i] - (double) x[i];
            sum += difference * difference;
        }
        best = std::min (best, sum);
    }
    return (float) best;
}

//==============================================================================
std::unique_ptr<VectorSearch::Ranking> VectorSearch::rankAll (int engine, VectorFeature feature,
                                                              const std::vector<float>& query, TransposeWindow window,
                                                              int minClusters)
{
    const double started = nowMs();
    // Callers get an object in every case and must check error. After a failed set look-up, set is
    // null, so nextSlab gives nothing and isExhausted is true.
    std::unique_ptr<Ranking> ranking (new Ranking (*this));
    ranking->engine = engine;
    ranking->feature = feature;
    ranking->window = window;
    ranking->minClusters = minClusters;

    if (query.empty())
    {
        ranking->error = "empty query";
        return ranking;
    }
    ranking->set = activeSetFor (engine, feature, query.size(), ranking->error);
    if (ranking->set == nullptr)
        return ranking;

    ranking->prepared = prepareQuery (feature, query);
    ranking->order = probeOrder (centroidDistances (ranking->prepared, *ranking->set));
    // Copied, unlike in search: the ranking lives across many calls, during which the cached lists
    // may be replaced.
    ranking->rowidsByCluster = packedClusters (engine, feature).rowids;
    for (const auto& entry : ranking->rowidsByCluster)
        ranking->totalRows += (juce::int64) entry.second.size();
    ranking->ms = nowMs() - started;
    return ranking;
}

std::vector<VectorSearch::Row> VectorSearch::Ranking::nextSlab (int n)
{
    if (n <= 0 || set == nullptr)
        return {};
    const double started = nowMs();

    // As in search: the clusters that could still be needed are fetched together, each batch
    // in one walk over the set's rows.
    std::map<int, juce::MemoryBlock> fetched;
    // clustersProbed counts over all slabs, so the cluster minimum weighs mainly on the first one.
    // Later slabs first use rows left in pending, and probe further only when fewer than n remain.
    while (next < order.size() && ! (clustersProbed >= minClusters && pending.size() >= (size_t) n))
    {
        // The batch assumes that every row scores, so it is used up before the loop can end early.
        // If some rows did not score, it runs empty with the minimums unmet and another batch is
        // fetched.
        if (fetched.empty())
        {
            std::vector<int> batch;
            int clusters = clustersProbed;
            auto rows = pending.size();
            // Walks ahead on local counters only; next and clustersProbed move when a cluster is
            // really scored.
            for (size_t i = next; i < order.size() && ! (clusters >= minClusters && rows >= (size_t) n); ++i)
                if (const auto packed = rowidsByCluster.find (order[i]); packed != rowidsByCluster.end())
                {
                    ++clusters;
                    rows += packed->second.size();
                    batch.push_back (order[i]);
                }
            fetched = search.vectors.clusterDataOf (engine, feature, set->centroidSet, batch);
        }

        const int cluster = order[next++];
        const auto packed = rowidsByCluster.find (cluster);
        if (packed == rowidsByCluster.end())
            continue;
        ++clustersProbed;
        const auto blob = fetched.find (cluster);
        // A cluster whose data was not found passes null, which scorePacked turns into no rows; it
        // still counts as probed.
        const auto* data = blob != fetched.end() ? static_cast<const uint8_t*> (blob->second.getData()) : nullptr;
        scored += search.scorePacked (engine, feature, *set, prepared, window, cluster, data,
                                      blob != fetched.end() ? blob->second.getSize() : 0, packed->second, nullptr,
                                      pending);
        // Frees each blob once scored, and lets the empty map signal that a new batch is due.
        if (blob != fetched.end())
            fetched.erase (blob);
    }

    // The nearest of the rows so far get their stored vectors' distance before the slab is
    // taken, so that the slab holds the truly nearest of them.
    search.rerankNearest (engine, feature, prepared, window, std::max ((size_t) n, (size_t) defaultRerankRows),
                          pending, &rescored);
    const auto m = std::min ((size_t) n, pending.size());
    const auto byDistance = [] (const Row& a, const Row& b) { return a.distance < b.distance; };
    // Only the first m rows are put in order; the others stay in pending unsorted for later slabs.
    // Order holds within a slab, but a later slab can contain a nearer row from a cluster probed
    // since.
    std::partial_sort (pending.begin(), pending.begin() + (std::ptrdiff_t) m, pending.end(), byDistance);
    std::vector<Row> slab (pending.begin(), pending.begin() + (std::ptrdiff_t) m);
    pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) m);
    // These rows have left pending and will not be refined again, so the set keeps only rows still
    // waiting.
    for (const auto& row : slab)
        rescored.erase (row.rowid);

    ms += nowMs() - started;
    return slab;
}

bool VectorSearch::Ranking::isExhausted() const
{
    if (set == nullptr)
        return true;
    // The remaining clusters may hold no packed rows, so false does not promise another row: the
    // next slab can come back empty.
    if (next < order.size())
        return false;
    return pending.empty();
}
