// Folder indexing of user content: the first scan of a tree of 100,000 files in 1,000 folders
// (target about 2 minutes or less on 2 cores), the rescan of that unchanged tree with the
// folder hash (one hash walk, no database write; target under 5 s), and the folder hash alone
// with the process's peak memory, which must not grow with the tree.
#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlLockTimings.h"
#include "Settings/SvOptions.h"
#include "UserContent/IndexHashStream.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"

#include "BenchIndexing.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <memory>

namespace
{
constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;

juce::File benchHome;

juce::File treeRoot()
{
    return benchHome.getChildFile ("Samples");
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

/** 1,000 folders (10 groups of 100) of 100 small files each; content is not read. */
void buildTreeOnce()
{
    if (treeRoot().isDirectory())
        return;
    for (int folder = 0; folder < folderCount; ++folder)
    {
        const auto dir = treeRoot()
                             .getChildFile ("Group " + juce::String (folder / 100))
                             .getChildFile ("Folder " + juce::String (folder));
        dir.createDirectory();
        for (int file = 0; file < filesPerFolder; ++file)
            dir.getChildFile ("sample " + juce::String (file) + ".wav").replaceWithText (juce::String (file));
    }
}

/** The library, queue and indexer over one database file; the scans run on this thread. */
struct IndexingWorld : BenchIndexing
{
    IndexingWorld() : BenchIndexing (benchHome.getChildFile ("local.db"))
    {
        database->getDatabase().getConnection()->getLockTimings().setHoldCallback (
            [this] (const SqlLockTimings::Hold& hold) { longestHoldMs = juce::jmax (longestHoldMs, hold.heldMs); });
    }

    ~IndexingWorld()
    {
        database->getDatabase().getConnection()->getLockTimings().setHoldCallback ({});
        indexing.reset();
        queue.reset();
        database.reset();
        benchHome.getChildFile ("local.db").deleteFile();
        benchHome.getChildFile ("local.db-wal").deleteFile();
        benchHome.getChildFile ("local.db-shm").deleteFile();
    }

    double longestHoldMs = 0.0;
};

void BM_FolderHash (benchmark::State& state)
{
    buildTreeOnce();
    const auto before = peakMemoryMiB();
    for (auto _ : state)
        benchmark::DoNotOptimize (IndexHashStream::generateHashForDirectory (treeRoot()));
    state.counters["entries"] = folderCount + folderCount / 100 + folderCount * filesPerFolder;
    state.counters["peak_rss_growth_MiB"] = peakMemoryMiB() - before;
}
// Runs before the scans so that its peak-memory growth is its own.
BENCHMARK (BM_FolderHash)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
void BM_FirstScanOfNewRoot (benchmark::State& state)
{
    buildTreeOnce();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto world = std::make_unique<IndexingWorld>();
        state.ResumeTiming();

        world->indexing->startScan ({treeRoot(), juce::Uuid::null(), user_content::forceScan});

        state.PauseTiming();
        state.counters["files_added"] = (double) world->perf.filesAdded.load();
        state.counters["files_per_s"] =
            benchmark::Counter ((double) world->perf.filesAdded.load(), benchmark::Counter::kIsRate);
        state.counters["longest_hold_ms"] = world->longestHoldMs;
        state.counters["peak_rss_MiB"] = peakMemoryMiB();
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_FirstScanOfNewRoot)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

void BM_RescanUnchangedWithFolderHash (benchmark::State& state)
{
    buildTreeOnce();
    IndexingWorld world;
    world.indexing->startScan ({treeRoot(), juce::Uuid::null(), user_content::forceScan});
    const auto root = world.database->localFileToUUID (treeRoot().getFullPathName(), nullptr);
    auto* handle = world.database->getDatabase().getConnection()->getHandle();

    for (auto _ : state)
    {
        const auto changesBefore = sqlite3_total_changes (handle);
        world.indexing->startScan ({treeRoot(), root, user_content::useFolderHash});
        state.counters["rows_written"] = (double) (sqlite3_total_changes (handle) - changesBefore);
    }
}
BENCHMARK (BM_RescanUnchangedWithFolderHash)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-uc-indexing-bench", benchHome);
}
