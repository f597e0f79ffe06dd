// The vector search over 100,000 harmony vectors grouped around 512 centres, each transposed at
// random, packed under the k 512 set of those centres: a search with minClusters 32 beside the
// exact scan of the same packed rows (every cluster probed), with recall@10 of the search
// against the exact scan of the stored floats; rankAll followed by eight nextSlab (250); the
// small-set path over 2,000 allowed rows; and one page of the ranked library search end to
// end (resolving the stored reference vector, ranking, filtering, delivering); and the rhythm
// search over 100,000 rows scattered around the shipped k 64 centroids as the index
// benchmark's synthetic library is, packed under the shipped k 1024 set and probed as its
// recall step probes (32 clusters), beside the exact scan of the stored floats.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Search/SearchRequirements.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorRankedLibrarySearch.h"
#include "Vectors/VectorSearch.h"
#include "Vectors/VectorsTable.h"

#include "CentroidSetTestSupport.h"
#include "BenchLibrary.h"
#include "ShippedCentroidSets.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <unordered_map>
#include <set>
#include <thread>

namespace
{
// Shared by both library builders, which create their databases beneath it on first use, so
// neither may run before main has handed it to runBenchmarksInPrivateHome.
juce::File home;
std::unique_ptr<LocalSampleDatabase> library; // built once, closed before the home goes
constexpr int storedRows = 100000;
// Both the number of centres the harmony rows are drawn around and the size of the set they are
// packed under. That is why a generated centre number can be stored directly as a cluster number,
// and why minClusters = k probes them all.
constexpr int k = 512;
// Filled in while a library is being built, so a benchmark must fetch its library before it reads
// this.
int engine = 0;
// Holds the floats as generated, before encodeForStorage. Entry i belongs to rowIds[i], so the two
// must grow together.
std::vector<std::vector<float>> storedFloats; // by row id - 2 (the root takes row id 1)
std::vector<juce::int64> rowIds;

// Builds the harmony library on the first call and returns the same one afterwards. Google
// Benchmark may enter a benchmark function several times while it settles the iteration count, and
// the build must not be repeated each time.
LocalSampleDatabase& theLibrary()
{
    if (library != nullptr)
        return *library;
    auto& sql = openBenchLibrary (library, home.getChildFile ("library/local.db")).getDatabase();
    auto& store = *library->getVectorsTable();
    const auto centres = svtest::randomCentroidSet (VectorFeature::harmony, k, 5);
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    // Both ends are inclusive: centres 0 to 511, transpositions 0 to 11.
    std::uniform_int_distribution<int> pick (0, k - 1), shift (0, 11);

    SqlScopedTransaction transaction (sql);
    engine = store.engineId (VectorsTable::serverZezevaru);
    const auto set = store.installCentroidSet (centres).centroidSet;
    for (int i = 0; i < storedRows; ++i)
    {
        const int cluster = pick (random);
        // The centroids lie end to end, 192 floats each: cluster 3 is the floats from 576 up to,
        // but not including, 768.
        std::vector<float> v (centres.centroids.begin() + cluster * 192, centres.centroids.begin() + (cluster + 1) * 192);
        for (auto& x : v)
            x += noise (random);
        const int transposed = shift (random);
        v = HarmonyVectorMaths::rotate (v, transposed);

        // The item goes in first because the vector row and the assignment both need its row id.
        const auto rowId = library->insertItem ("file " + juce::String (i) + ".wav", 0, LocalSampleDatabase::rootDirUuid,
                                                juce::Uuid(), false, 0x201);
        insertBenchVectorRow (sql, rowId, VectorFeature::harmony, engine,
                              VectorsTable::encodeForStorage (VectorFeature::harmony, v));
        // No nearest-centroid search runs here: the centre the row was drawn from is its cluster,
        // and the rotation is the one that undoes the transposition. A row turned by 5 is stored
        // with -5 reduced modulo the octave.
        store.setAssignment (rowId, VectorFeature::harmony, engine, set, cluster,
                             HarmonyVectorMaths::reduceModuloOctave (-transposed), true);
        rowIds.push_back (rowId);
        // Must stay the last use of v, since the move leaves it unspecified; the encoding above
        // needs it intact.
        storedFloats.push_back (std::move (v));
    }
    // Runs once after the last row, so the clusters are packed with all their rows instead of
    // again after each insert.
    library->getVectorClusterIndex()->rebuildDirtyClusters();
    return *library;
}

// Returns a copy of a stored row with fresh noise of the same spread the library rows were given.
// The row's transposition is kept, and the same row and seed give the same query. The library must
// be built already, or there is no row to copy.
std::vector<float> queryNear (size_t row, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    auto query = storedFloats[row];
    for (auto& x : query)
        x += noise (random);
    return query;
}

/** The n nearest row ids of a result. */
std::set<juce::int64> nearest (const VectorSearch::Result& result, size_t n)
{
    // The distance comes first in the pair so that sorting goes by distance, with ties settled by
    // the lower row id.
    std::vector<std::pair<float, juce::int64>> sorted;
    for (const auto& [rowId, distance] : result.distances)
        sorted.push_back ({distance, rowId});
    // The minimum keeps the middle iterator in range when the result holds fewer than n rows.
    std::partial_sort (sorted.begin(), sorted.begin() + (std::ptrdiff_t) std::min (n, sorted.size()), sorted.end());
    std::set<juce::int64> ids;
    for (size_t i = 0; i < n && i < sorted.size(); ++i)
        ids.insert (sorted[i].second);
    return ids;
}

/** The 10 nearest stored floats under every transposition. */
std::set<juce::int64> exactTen (const std::vector<float>& query)
{
    std::vector<std::pair<float, juce::int64>> all;
    // The query is prepared once and reused for all the stored rows.
    const auto prepared = VectorSearch::prepareQuery (VectorFeature::harmony, query);
    for (size_t i = 0; i < storedFloats.size(); ++i)
        all.push_back ({VectorSearch::exactDistance (prepared, storedFloats[i].data(), 192, nullptr), rowIds[i]});
    // Needs at least ten stored rows, which storedRows guarantees.
    std::partial_sort (all.begin(), all.begin() + 10, all.end());
    std::set<juce::int64> ids;
    for (size_t i = 0; i < 10; ++i)
        ids.insert (all[i].second);
    return ids;
}

/** Arg 0: minClusters 32; arg 1: every cluster probed (the exact scan of the packed rows). */
void searchHarmony (benchmark::State& state)
{
    auto& lib = theLibrary();
    VectorSearch search (*lib.getVectorsTable(), lib.getDatabase());
    VectorSearch::Request request;
    request.engine = engine;
    request.feature = VectorFeature::harmony;
    request.minClusters = state.range (0) == 0 ? 32 : k;
    // Spans a whole octave, to match exactTen, which compares under every transposition.
    request.window = {-6, 6};

    // Recall is worked out before the timed loop, so the costly exact scans do not count towards
    // the search time.
    double recall = 0.0;
    constexpr int queries = 20;
    for (int q = 0; q < queries; ++q)
    {
        // Steps of 4999 spread the 20 queries over the library: rows 0, 4999, 9998 and so on up to
        // 94981, none of them twice.
        request.query = queryNear ((size_t) q * 4999 % storedFloats.size(), (unsigned) q);
        const auto truth = exactTen (request.query);
        const auto found = nearest (search.search (request), 10);
        int hits = 0;
        for (const auto id : found)
            hits += (int) truth.count (id);
        // Each query adds its share of the mean: 9 hits out of 10 add 0.045, and 20 such queries
        // give 0.9.
        recall += hits / 10.0 / queries;
    }

    int run = 0;
    for (auto _ : state)
    {
        const int q = run++;
        // The same 20 rows come round again, but the seed grows with each run, so the noise
        // differs from round to round and from the recall queries, which use seeds 0 to 19.
        request.query = queryNear ((size_t) (q % queries) * 4999 % storedFloats.size(), 1000u + (unsigned) q);
        benchmark::DoNotOptimize (search.search (request));
    }
    state.counters["recall@10"] = recall;
}
BENCHMARK (searchHarmony)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void rankAllThenEightSlabs (benchmark::State& state)
{
    auto& lib = theLibrary();
    VectorSearch search (*lib.getVectorsTable(), lib.getDatabase());
    const auto query = queryNear (17, 3);
    for (auto _ : state)
    {
        // A new ranking each round, because nextSlab moves through it; the eight calls ask for up
        // to 2,000 rows from the start of the order.
        auto ranking = search.rankAll (engine, VectorFeature::harmony, query, {-6, 6}, 32);
        for (int i = 0; i < 8; ++i)
            benchmark::DoNotOptimize (ranking->nextSlab (250));
    }
}
BENCHMARK (rankAllThenEightSlabs)->Unit (benchmark::kMillisecond);

void smallSetOfTwoThousandRows (benchmark::State& state)
{
    auto& lib = theLibrary();
    VectorSearch search (*lib.getVectorsTable(), lib.getDatabase());
    VectorSearch::Request request;
    request.engine = engine;
    request.query = queryNear (3, 4);
    // Equal to the number of allowed rows added below; change the two together.
    request.smallSetLimit = 2000;
    // The ids are all different: the largest index is 1999 * 37 = 73963, so the modulo does not
    // wrap and no row is listed twice.
    for (int i = 0; i < 2000; ++i)
        request.allowedRowids.push_back (rowIds[(size_t) i * 37 % rowIds.size()]);
    for (auto _ : state)
        benchmark::DoNotOptimize (search.search (request));
}
BENCHMARK (smallSetOfTwoThousandRows)->Unit (benchmark::kMillisecond);

void rankedSearchFirstPage (benchmark::State& state)
{
    auto& lib = theLibrary();
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags (api, juce::File(), nullptr);
    VectorRankedLibrarySearch::Reference reference;
    // Only the row id is given, so looking up the reference vector is part of the measured time.
    reference.rowId = rowIds[42];
    int items = 0;
    for (auto _ : state)
    {
        // Made anew each round because the search takes ownership of it.
        auto requirements = std::make_unique<SearchRequirements> (tags, nullptr);
        requirements->setQueryText ("all:yes");
        VectorRankedLibrarySearch search (lib, std::move (requirements),
                                          BackgroundSearchDatabase::HiddenLogic::excludeHidden, reference);
        search.start();
        // The search finishes in the background and is polled, so a round's time includes the wait
        // until the first wake-up after completion.
        while (! search.isComplete())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        items = (int) search.getAndClearResults().size();
    }
    state.counters["items"] = items;
}
BENCHMARK (rankedSearchFirstPage)->Unit (benchmark::kMillisecond);

//==============================================================================
std::unique_ptr<LocalSampleDatabase> rhythmLibrary; // built once, closed before the home goes
std::vector<std::vector<float>> rhythmFloats;        // as stored (float16), by row
// Entry i belongs to rhythmFloats[i].
std::vector<juce::int64> rhythmRowIds;

// Builds the rhythm library once, or returns null if either shipped set cannot be read. That check
// comes before the database is opened, so a failure leaves nothing half built and a later call
// tries again.
LocalSampleDatabase* theRhythmLibrary()
{
    if (rhythmLibrary != nullptr)
        return rhythmLibrary.get();
    const auto around = ShippedCentroidSets::read (VectorFeature::rhythm, 64);
    const auto packedUnder = ShippedCentroidSets::read (VectorFeature::rhythm, 1024);
    if (! around || ! packedUnder)
        return nullptr;
    auto& sql = openBenchLibrary (rhythmLibrary, home.getChildFile ("library/rhythm.db")).getDatabase();
    auto& store = *rhythmLibrary->getVectorsTable();
    auto& index = *rhythmLibrary->getVectorClusterIndex();
    std::mt19937 random (322);

    SqlScopedTransaction transaction (sql);
    engine = store.engineId (VectorsTable::serverZezevaru);
    const auto set = store.installCentroidSet (*packedUnder).centroidSet;
    const auto* loaded = index.loadSet (set);
    for (int i = 0; i < storedRows; ++i)
    {
        const auto v = ShippedCentroidSets::rowNear (*around, random);
        const auto stored = VectorsTable::encodeForStorage (VectorFeature::rhythm, v);

        const auto rowId = rhythmLibrary->insertItem ("loop " + juce::String (i) + ".wav", 120, LocalSampleDatabase::rootDirUuid,
                                                      juce::Uuid(), false, 0x201);
        insertBenchVectorRow (sql, rowId, VectorFeature::rhythm, engine, stored);
        // Decoding what was just encoded gives the exact scan the same rounded values the database
        // holds. It has to precede the nearest-centroid search, which reads this entry through
        // back().
        rhythmFloats.push_back (VectorsTable::decodeStored (VectorFeature::rhythm, stored));
        // Unlike the harmony rows, these are scattered around one set (k 64) and packed under
        // another (k 1024), so the cluster has to be searched for.
        const auto nearestCluster = VectorClusterIndex::nearestIn (*loaded, VectorFeature::rhythm, rhythmFloats.back());
        store.setAssignment (rowId, VectorFeature::rhythm, engine, set, nearestCluster.cluster, 0, true);
        rhythmRowIds.push_back (rowId);
    }
    index.rebuildDirtyClusters();
    return rhythmLibrary.get();
}

/** The search of 20 of the library's own rows, probed as the index benchmark probes k 1024
    (32 clusters); arg 1: the exact scan of the stored floats instead (each row's distance into
    a map, as the benchmark's brute force keeps it). */
void searchRhythm (benchmark::State& state)
{
    auto* lib = theRhythmLibrary();
    if (lib == nullptr)
    {
        state.SkipWithError ("the shipped centroid sets are not built");
        return;
    }
    VectorSearch search (*lib->getVectorsTable(), lib->getDatabase());
    VectorSearch::Request request;
    request.engine = engine;
    request.feature = VectorFeature::rhythm;
    request.minClusters = 32;
    request.window = {-6, 6};

    int run = 0;
    for (auto _ : state)
    {
        // Multiplies before dividing, giving rows 0, 5000, 10000 up to 95000. The query is the
        // stored row itself, without noise.
        const auto row = (size_t) (run++ % 20) * rhythmFloats.size() / 20;
        request.query = rhythmFloats[row];
        if (state.range (0) == 0)
        {
            benchmark::DoNotOptimize (search.search (request));
            // Ends the round here for arg 0, so the scan below is timed for arg 1 alone.
            continue;
        }
        const auto prepared = VectorSearch::prepareQuery (VectorFeature::rhythm, request.query);
        std::unordered_map<juce::int64, float> distances;
        // Reserving up front avoids rehashing while the 100,000 distances go in.
        distances.reserve (rhythmFloats.size());
        // 704 is the number of floats read from each row, so it must match the length of the
        // decoded rhythm vectors.
        for (size_t i = 0; i < rhythmFloats.size(); ++i)
            distances[rhythmRowIds[i]] = VectorSearch::exactDistance (prepared, rhythmFloats[i].data(), 704, nullptr);
        benchmark::DoNotOptimize (distances);
    }
}
BENCHMARK (searchRhythm)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "vector_search_bench", home,
                                       []
                                       {
                                           // Closes the databases while the home still exists,
                                           // instead of leaving them open until static destruction
                                           // after main. If a filter kept a library from being
                                           // built, its reset does nothing.
                                           library.reset();
                                           rhythmLibrary.reset();
                                       });
}
