// The cluster index's hot paths: the nearest-centroid search of harmony rows (twelve rotations
// x k centroids x 192 multiply-adds a row) at k 64 and 512, the same search on the shipped
// sets (harmony and rhythm, k 64, 256 and 1024) for rows scattered around the shipped k 64
// centroids as the index benchmark's synthetic library is, the repack of one 2,000-row
// harmony cluster, the assignment of a written page of 100 rows in one transaction, and the
// placement of 1,000 unassigned rows among 100,000 stored; and the budgeted maintenance: the
// build of a k 512 set over 100,000 harmony rows in slices of {10000 rows, 5000 ms} (time per
// slice and the longest write-lock hold), and a slice on an index that is up to date.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

#include "CentroidSetTestSupport.h"
#include "BenchLibrary.h"
#include "ShippedCentroidSets.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <random>

namespace
{
juce::File home;
std::unique_ptr<LocalSampleDatabase> library; // built once, closed before the home goes
int activeHarmonySet = 0;
constexpr int storedRows = 100000;

using svtest::randomVector;

CentroidSet randomSet (int k, unsigned seed)
{
    return svtest::randomCentroidSet (VectorFeature::harmony, k, seed);
}

/** 100,000 files with an ok harmony vector each and an active k 64 set whose cluster 0 holds
    the first 2,000 rows; the rest unassigned. */
LocalSampleDatabase& theLibrary()
{
    if (library != nullptr)
        return *library;
    auto& sql = openBenchLibrary (library, home.getChildFile ("library/local.db")).getDatabase();
    auto& store = *library->getVectorsTable();
    std::mt19937 random (7);
    SqlScopedTransaction transaction (sql);
    const int engine = store.engineId (VectorsTable::serverZezevaru);
    activeHarmonySet = store.installCentroidSet (randomSet (64, 8)).centroidSet;
    for (int i = 0; i < storedRows; ++i)
    {
        juce::int64 rowId = 0;
        {
            SqlScopedStatement insert (sql, "INSERT INTO CLOUDITEMS (name, itemuuid, isDirectory, syncFlag) VALUES (?,?,0,0)");
            insert->bind (1, "file " + juce::String (i) + ".wav");
            insert->bind (2, juce::Uuid());
            insert->step();
            rowId = sql.getRowIdOfLastInsert();
        }
        SqlScopedStatement vector (sql, "INSERT INTO Vectors (itemrowid, feature, engine, itemuuid, source, status, "
                                        "digest, data, updatedAt) VALUES (?,1,?,randomblob(16),1,1,'d',?,1000)");
        vector->bind (1, rowId);
        vector->bind (2, engine);
        vector->bind (3, VectorsTable::encodeForStorage (VectorFeature::harmony, randomVector (192, random)));
        vector->step();
        if (i < 2000)
            store.setAssignment (rowId, VectorFeature::harmony, engine, activeHarmonySet, 0, i % 12, true);
    }
    library->getVectorClusterIndex()->rebuildDirtyClusters();
    return *library;
}

void nearestHarmonyRows (benchmark::State& state)
{
    const int k = (int) state.range (0);
    const auto set = randomSet (k, 1);
    const auto loaded = VectorClusterIndex::fromStored ({1, 1, VectorFeature::harmony, k, 192, set.centroids});
    std::mt19937 random (2);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 64; ++i)
        rows.push_back (randomVector (192, random));

    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (VectorClusterIndex::nearestIn (loaded, VectorFeature::harmony, rows[next]));
        next = (next + 1) % rows.size();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (nearestHarmonyRows)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

/** The nearest centroid of a shipped set (feature 1 harmony, 2 rhythm; then k) for rows made as
    the index benchmark makes its library: a shipped k 64 centroid, each value moved by up to 5 %
    of that centroid's root mean square. */
void nearestOnShippedSets (benchmark::State& state)
{
    const auto feature = (VectorFeature) state.range (0);
    const auto around = ShippedCentroidSets::read (feature, 64);
    auto set = ShippedCentroidSets::read (feature, (int) state.range (1));
    if (! around || ! set)
    {
        state.SkipWithError ("the shipped centroid sets are not built");
        return;
    }
    const auto dim = (size_t) set->dimension();
    auto loaded = VectorClusterIndex::fromStored ({1, 1, feature, set->k, (int) dim, std::move (set->centroids)});

    std::mt19937 random (322);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 256; ++i)
        rows.push_back (ShippedCentroidSets::rowNear (*around, random));

    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (VectorClusterIndex::nearestIn (loaded, feature, rows[next]));
        next = (next + 1) % rows.size();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (nearestOnShippedSets)
    ->ArgsProduct ({{1, 2}, {64, 256, 1024}})
    ->ArgNames ({"feature", "k"})
    ->Unit (benchmark::kMicrosecond);

void rebuildTwoThousandRowCluster (benchmark::State& state)
{
    auto& database = theLibrary();
    auto& index = *database.getVectorClusterIndex();
    const int engine = database.getVectorsTable()->engineId (VectorsTable::serverZezevaru);
    for (auto _ : state)
    {
        SqlScopedTransaction transaction (database.getDatabase());
        benchmark::DoNotOptimize (index.rebuildCluster (VectorFeature::harmony, engine, activeHarmonySet, 0));
    }
    state.SetItemsProcessed (state.iterations() * 2000);
}
BENCHMARK (rebuildTwoThousandRowCluster)->Unit (benchmark::kMillisecond);

void assignWrittenPage (benchmark::State& state)
{
    auto& database = theLibrary();
    auto& sql = database.getDatabase();
    auto& index = *database.getVectorClusterIndex();
    const int engine = database.getVectorsTable()->engineId (VectorsTable::serverZezevaru);
    std::mt19937 random (3);
    std::vector<VectorsTable::WrittenVector> page;
    for (int i = 0; i < 100; ++i)
        page.push_back ({(juce::int64) (50000 + i), VectorFeature::harmony, randomVector (192, random)});

    for (auto _ : state)
    {
        SqlScopedTransaction transaction (sql);
        benchmark::DoNotOptimize (index.assign (engine, page));
        state.PauseTiming();
        transaction.rollback(); // every round assigns the same rows afresh
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * 100);
}
BENCHMARK (assignWrittenPage)->Unit (benchmark::kMillisecond);

void placeThousandUnassignedRows (benchmark::State& state)
{
    auto& database = theLibrary();
    auto& index = *database.getVectorClusterIndex();
    const auto* set = index.loadSet (activeHarmonySet);
    juce::int64 after = 0;
    for (auto _ : state)
    {
        const auto placed = index.placeUnassignedRows (*set, 1000, after);
        after = placed.empty() || placed.back().rowid > storedRows - 2000 ? 0 : placed.back().rowid;
        benchmark::DoNotOptimize (placed.data());
    }
    state.SetItemsProcessed (state.iterations() * 1000);
}
BENCHMARK (placeThousandUnassignedRows)->Unit (benchmark::kMillisecond);
/** A library of its own with rows ok harmony rows and the given harmony sets installed. */
std::unique_ptr<LocalSampleDatabase> libraryWithRows (const juce::String& name, int rows, std::initializer_list<int> ks)
{
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, home.getChildFile ("library/" + name), true).failed())
        throw std::runtime_error ("cannot open the library");
    auto& sql = database->getDatabase();
    auto& store = *database->getVectorsTable();
    std::mt19937 random (11);
    SqlScopedTransaction transaction (sql);
    const int engine = store.engineId (VectorsTable::serverZezevaru);
    unsigned seed = 20;
    for (const int k : ks)
        store.installCentroidSet (randomSet (k, seed++));
    for (int i = 0; i < rows; ++i)
    {
        SqlScopedStatement insert (sql, "INSERT INTO CLOUDITEMS (name, itemuuid, isDirectory, syncFlag) VALUES (?,?,0,0)");
        insert->bind (1, "file " + juce::String (i) + ".wav");
        insert->bind (2, juce::Uuid());
        insert->step();
        SqlScopedStatement vector (sql, "INSERT INTO Vectors (itemrowid, feature, engine, itemuuid, source, status, "
                                        "digest, data, updatedAt) VALUES (?,1,?,randomblob(16),1,1,'d',?,1000)");
        vector->bind (1, sql.getRowIdOfLastInsert());
        vector->bind (2, engine);
        vector->bind (3, VectorsTable::encodeForStorage (VectorFeature::harmony, randomVector (192, random)));
        vector->step();
    }
    return database;
}

constexpr VectorClusterIndex::Budget syncSliceBudget{10000, 5000};

/** Builds the set sized for the library (k 512 for 100,000 rows) from nothing, slice by slice,
    until a slice finishes: the mean and longest slice, and the longest write-lock hold. */
void buildLargeSetInSlices (benchmark::State& state)
{
    const int rows = (int) state.range (0);
    double slices = 0.0, longestSliceMs = 0.0, totalMs = 0.0, longestHoldMs = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto database = libraryWithRows ("build-" + juce::String (round++) + ".db", rows, {64, 512});
        auto& index = *database->getVectorClusterIndex();
        const int engine = database->getVectorsTable()->engineId (VectorsTable::serverZezevaru);
        auto& timings = database->getDatabase().getConnection()->getLockTimings();
        timings.setHoldCallback ([&longestHoldMs] (const SqlLockTimings::Hold& hold)
                                 { longestHoldMs = std::max (longestHoldMs, hold.heldMs); });
        state.ResumeTiming();

        for (bool more = true; more;)
        {
            const double started = juce::Time::getMillisecondCounterHiRes();
            more = index.maintain (engine, syncSliceBudget, [] { return false; }).unfinished;
            const double ms = juce::Time::getMillisecondCounterHiRes() - started;
            slices += 1.0;
            totalMs += ms;
            longestSliceMs = std::max (longestSliceMs, ms);
        }

        state.PauseTiming();
        timings.setHoldCallback ({});
        database.reset();
        state.ResumeTiming();
    }
    state.counters["slices"] = slices / (double) state.iterations();
    state.counters["ms_per_slice"] = slices > 0.0 ? totalMs / slices : 0.0;
    state.counters["longest_slice_ms"] = longestSliceMs;
    state.counters["longest_hold_ms"] = longestHoldMs;
    state.SetItemsProcessed (state.iterations() * rows);
}
BENCHMARK (buildLargeSetInSlices)->Arg (storedRows)->Iterations (1)->Unit (benchmark::kSecond);

/** A slice on an index that is caught up: nothing is scanned, nothing written. */
void upToDateSlice (benchmark::State& state)
{
    auto database = libraryWithRows ("caught-up.db", 10000, {64});
    auto& index = *database->getVectorClusterIndex();
    const int engine = database->getVectorsTable()->engineId (VectorsTable::serverZezevaru);
    while (index.maintain (engine, syncSliceBudget, [] { return false; }).unfinished)
    {
    }
    index.maintain (engine, syncSliceBudget, [] { return false; }); // the top-up finds nothing: caught up
    for (auto _ : state)
        benchmark::DoNotOptimize (index.maintain (engine, syncSliceBudget, [] { return false; }));
    database.reset();
}
BENCHMARK (upToDateSlice)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "vector_cluster_index_bench", home, [] { library.reset(); });
}
