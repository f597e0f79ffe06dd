// The hot paths of the item rows: building a library of 100,000 files in 2,020 folders with
// the folder aggregates kept up to date (transactions of 500 files, two tags each), the full
// rebuild of the aggregates over it while another thread keeps writing (its longest wait for
// the write lock shows that the rebuild commits folder by folder; target under 10 s), and a
// million local-path look-ups that all hit the directory cache (and run no SQL).
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Settings/SvOptions.h"
#include "Databases/SqlStatementCounter.h"
#include "SvOptionKeys.h"

#include "BenchFolderTree.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace
{
// files must be a multiple of batchSize, since buildLibrary fills each batch without checking for
// the end. Here 100,000 / 500 gives 200 transactions.
constexpr int files = 100000;
constexpr int batchSize = 500;
constexpr int distinctTags = 50, tagsPerFile = 2;

juce::File benchHome;

juce::File libraryFile()
{
    return benchHome.getChildFile ("library").getChildFile ("local.db");
}

// Throws on failure, so callers can use the returned pointer without a check.
std::unique_ptr<LocalSampleDatabase> openLibrary()
{
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, libraryFile(), true).failed())
        throw std::runtime_error ("cannot open the library");
    return database;
}

// Returns only the leaves of the tree, which are the folders that buildLibrary puts files into.
// All folders are inserted in one transaction.
std::vector<juce::Uuid> makeFolders (LocalSampleDatabase& database)
{
    SqlScopedTransaction transaction (database.getDatabase());
    return BenchFolderTree::make (database, LocalSampleDatabase::rootDirUuid, 0).leaves;
}

/** A fresh library: the folders, then the files in transactions of 500, each with its tags. */
void buildLibrary (int tagsOfEachFile = tagsPerFile)
{
    // Starts from nothing: the second run of the build benchmark would otherwise add its files to
    // the library of the first.
    libraryFile().getParentDirectory().deleteRecursively();
    auto database = openLibrary();
    const std::vector<juce::Uuid> tags (distinctTags);
    const auto leaves = makeFolders (*database);
    for (int first = 0; first < files; first += batchSize)
    {
        SqlScopedTransaction transaction (database->getDatabase());
        for (int i = first; i < first + batchSize; ++i)
        {
            const juce::Uuid file;
            // The files go round the leaf folders in turn, so the leaves end up with equal numbers
            // of files, give or take one. The row id returned here is needed to assign the tags.
            const auto rowId = database->insertItem ("file " + juce::String (i) + ".wav", 120,
                                                     leaves[(size_t) (i % (int) leaves.size())], file, false, 0x300);
            for (int t = 0; t < tagsOfEachFile; ++t)
                database->assignTag (rowId, file, tags[(size_t) ((i * 7 + t * 13) % distinctTags)], false);
        }
    }
    // The root's aggregate must equal the number of files inserted. This catches a file that the
    // upkeep missed or counted twice, and folders are not part of the expected total.
    if (database->getAggregateTotalChildren (LocalSampleDatabase::rootDirUuid) != files)
        throw std::runtime_error ("the root does not count every file");
}

std::unique_ptr<LocalSampleDatabase> openBuiltLibrary()
{
    // When a filter leaves out the build benchmark there is no file yet, so it is built here with
    // the default of two tags per file.
    if (! libraryFile().existsAsFile())
        buildLibrary();
    return openLibrary();
}

// The argument is the number of tags per file, 0 or 2, so the difference between the two runs is
// the cost of tagging. Deleting the old library and opening the new one are part of the time.
void buildLibraryWithAggregateUpkeep (benchmark::State& state)
{
    for (auto _ : state)
        buildLibrary ((int) state.range (0));
    // Divides the files of one build by the measured time. That is right only while the benchmark
    // is registered with a single iteration.
    state.counters["files_per_s"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate);
}

/** Writes one flag word per transaction, as fast as it can, and keeps the longest wait. */
struct ConcurrentWriter : juce::Thread
{
    ConcurrentWriter (LocalSampleDatabase& db, juce::int64 row)
        : juce::Thread ("bench writer"), database (db), rowId (row)
    {
    }

    void run() override
    {
        // The uuid is read once, before the loop, because each flag update needs it along with the
        // row id.
        juce::Uuid uuid = database.loadItemRecord (rowId).uuid;
        while (! threadShouldExit())
        {
            // The clock starts before the transaction is opened and stops after its block has
            // closed, so the wait for the lock and the end of the transaction are both included.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            {
                SqlScopedTransaction transaction (database.getDatabase());
                // Alternates between two values, so each write changes the stored word and never
                // repeats the one before.
                database.updateItemFlags (rowId, uuid, (juce::uint64) (writes % 2 == 0 ? 0x300 : 0x301));
            }
            const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
            // Loading and then storing is enough here because only this thread writes the value.
            // It is atomic so that the benchmark's thread can read it.
            longestMs = juce::jmax (longestMs.load(), waited);
            ++writes;
            juce::Thread::sleep (1);
        }
        // Connections are retired by thread id, so this runs on the writer's own thread as its
        // last step.
        database.getDatabase().retireConnection (getCurrentThreadId());
    }

    LocalSampleDatabase& database;
    const juce::int64 rowId;
    std::atomic<double> longestMs{0.0};
    std::atomic<int> writes{0};
};

// Runs the rebuild and the writer side by side, with a new writer for each iteration. The reported
// wait is the longest over all iterations, while the writes are added up.
void rebuildAggregateTablesWithAConcurrentWriter (benchmark::State& state)
{
    auto database = openBuiltLibrary();
    double longest = 0.0;
    int writes = 0;
    for (auto _ : state)
    {
        // Uses half the item count as a row id. The folders were inserted before the files, so
        // with row ids given out in order this one belongs to a file.
        ConcurrentWriter writer (*database, database->getItemCount() / 2);
        writer.startThread();
        if (! database->rebuildAggregateTables())
            state.SkipWithError ("the rebuild did not complete");
        // Waits up to ten seconds for the writer to finish its current write, so that write is
        // included in the figures read next.
        writer.stopThread (10000);
        longest = juce::jmax (longest, writer.longestMs.load());
        writes += writer.writes;
    }
    state.counters["writer_max_wait_ms"] = longest;
    state.counters["writer_writes"] = writes;
}

void millionLocalPathHits (benchmark::State& state)
{
    auto database = openBuiltLibrary();
    std::vector<CloudItem> items;
    // Takes the last 1,000 row ids below the item count. Files were inserted after all the
    // folders, so these are files.
    for (juce::int64 rowId = database->getItemCount() - 1000; rowId < database->getItemCount(); ++rowId)
        items.emplace_back (database.get(), rowId);
    auto& cache = database->getDirectoryInformationCache();
    // This pass fills the cache as well as checking the paths, so the timed loop finds every entry
    // in memory.
    for (const auto& item : items)
        if (cache.getLocalPath (item).isEmpty())
            state.SkipWithError ("a file without a path");

    // Created after the warm-up pass, whose look-ups may run SQL and must not be counted.
    svtest::SqlStatementCounter statements (*database->getDatabase().getConnection());
    size_t length = 0;
    for (auto _ : state)
        for (int i = 0; i < 1000000; ++i)
            length += (size_t) cache.getLocalPath (items[(size_t) (i % (int) items.size())]).length();

    benchmark::DoNotOptimize (length);
    state.counters["statements"] = statements.getCount();
    if (statements.getCount() != 0)
        state.SkipWithError ("a hit ran SQL");
}
} // namespace

// The last build (with tags) is the library the other two use.
BENCHMARK (buildLibraryWithAggregateUpkeep)
    ->ArgName ("tagsPerFile")
    ->Arg (0)
    ->Arg (tagsPerFile)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
// Real time includes the periods in which the rebuild waits for the writer's lock, which CPU time
// would leave out.
BENCHMARK (rebuildAggregateTablesWithAConcurrentWriter)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (millionLocalPathHits)->Unit (benchmark::kMillisecond)->Iterations (3);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const PrivateBenchmarkHome home ("sv-item-rows-bench");
    benchHome = home.getFolder();
    // Set before the benchmarks open a library, so that the library folder lies inside the private
    // home too.
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation,
                                   benchHome.getChildFile ("Samples").getFullPathName());

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
