// Folder indexing of user content: the first scan of a tree of 100,000 files in 1,000 folders
// (target about 2 minutes or less on 2 cores), the rescan of that unchanged tree with the
// folder hash (one hash walk, no database write; target under 5 s), what a root costs at
// start-up when it is unchanged or one sound was added while the core was stopped, the folder
// hash alone
// with the process's peak memory, which must not grow with the tree, and the floor that SQLite
// itself sets for the first scan's rows.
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
#include <unistd.h>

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
    // The new tree's write-back would otherwise run beside the first timed scan.
    ::sync();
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

/** What a root costs at start-up, once its watch is set up: the scan with the folder hash, on
    the tree as the last session left it (argument 0: one hash walk) or with one sound added
    or removed while the core was stopped (argument 1: the hash walk and a scan of the whole
    tree, which leaves the 100,000 known sounds as they were), followed by the scan
    of one folder the watcher had not reported yet when the core stopped. */
void BM_StartUpScanOfARoot (benchmark::State& state)
{
    buildTreeOnce();
    IndexingWorld world;
    world.indexing->startScan ({treeRoot(), juce::Uuid::null(), user_content::forceScan});
    const auto root = world.database->localFileToUUID (treeRoot().getFullPathName(), nullptr);
    const auto kept = treeRoot().getChildFile ("Group 3/Folder 345");
    const auto added = kept.getChildFile ("added while stopped.wav");

    for (auto _ : state)
    {
        state.PauseTiming();
        // Each pass finds the tree changed: the sound added, then gone again.
        if (state.range (0) == 1 && ! (added.existsAsFile() ? added.deleteFile() : added.replaceWithText ("new")))
            state.SkipWithError ("could not add or remove the sound");
        const auto filesBefore = world.perf.filesIndexed.load();
        state.ResumeTiming();

        world.indexing->startScan ({treeRoot(), root, user_content::useFolderHash});
        world.indexing->startScan ({kept, root, user_content::forceScan});

        state.PauseTiming();
        state.counters["files_looked_at"] = (double) (world.perf.filesIndexed.load() - filesBefore);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_StartUpScanOfARoot)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** What SQLite alone takes to write the rows that a first scan writes for the same tree, into
    the library's own schema: for each file its item row (a random uuid, the folder's uuid) and
    its three attribute rows, 150 to a statement as the scan writes them, and nothing else of
    the scan's work (no listing, no look-ups, no announcements). The first argument is the
    number of files per commit: 900 is about what the scan writes in its 50 ms holds, 100,000 one
    transaction for the whole tree. The second is the page cache in KiB (2,000 is SQLite's
    default, which a thread's connection has) and the third the log's length in pages at which
    the writing connection checkpoints it itself (1,000 is SQLite's default; 0 never). It gives
    the floor that the scan's own rate is measured against. */
void BM_SchemaFloorForNewFiles (benchmark::State& state)
{
    const auto filesPerCommit = (int) state.range (0);
    const auto cacheKiB = state.range (1);
    const auto checkpointPages = state.range (2);
    const auto file = benchHome.getChildFile ("floor.db");

    for (auto _ : state)
    {
        state.PauseTiming();
        for (const auto* suffix : {"", "-wal", "-shm"})
            juce::File (file.getFullPathName() + suffix).deleteFile();
        {
            std::unique_ptr<LocalSampleDatabase> schema;
            openBenchLibrary (schema, file); // makes the tables and indexes, then closes
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        {
            state.SkipWithError ("cannot open the floor database");
            sqlite3_close_v2 (db);
            return;
        }
        const auto pragmas = "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-" + juce::String (cacheKiB) +
                             "; PRAGMA wal_autocheckpoint=" + juce::String (checkpointPages);
        sqlite3_exec (db, pragmas.toRawUTF8(), nullptr, nullptr, nullptr);

        constexpr int rowsPerStatement = 150;
        juce::String attributesSql (
            "insert or replace into AssignedAttributes (itemRowId, attributeId, value) values (?, ?, ?)");
        for (int i = 1; i < rowsPerStatement; ++i)
            attributesSql << ", (?, ?, ?)";
        sqlite3_stmt* item = nullptr;
        sqlite3_stmt* attributes = nullptr;
        sqlite3_prepare_v2 (db,
                            "insert into CLOUDITEMS (name, bpm, parentuuid, itemuuid, isDirectory, syncFlag) "
                            "values (?, 0, ?, ?, 0, ?)",
                            -1, &item, nullptr);
        sqlite3_prepare_v2 (db, attributesSql.toRawUTF8(), -1, &attributes, nullptr);
        const auto nowMs = juce::Time::currentTimeMillis();
        state.ResumeTiming();

        int written = 0, pendingAttributes = 0;
        sqlite3_exec (db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int folder = 0; folder < folderCount; ++folder)
        {
            const juce::Uuid parent;
            for (int f = 0; f < filesPerFolder; ++f)
            {
                const juce::Uuid uuid;
                const auto name = "sample " + juce::String (f) + ".wav";
                sqlite3_bind_text (item, 1, name.toRawUTF8(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob (item, 2, parent.getRawData(), 16, SQLITE_TRANSIENT);
                sqlite3_bind_blob (item, 3, uuid.getRawData(), 16, SQLITE_TRANSIENT);
                sqlite3_bind_int64 (item, 4, 0x100000300);
                sqlite3_step (item);
                sqlite3_reset (item);
                const auto rowId = sqlite3_last_insert_rowid (db);
                const sqlite3_int64 values[] = {f < 10 ? 1 : 2, nowMs - 10000 + written, nowMs};
                for (int a = 0; a < 3; ++a)
                {
                    const int at = 3 * pendingAttributes++;
                    sqlite3_bind_int64 (attributes, at + 1, rowId);
                    sqlite3_bind_int64 (attributes, at + 2, a + 1);
                    sqlite3_bind_int64 (attributes, at + 3, values[a]);
                    if (pendingAttributes == rowsPerStatement)
                    {
                        sqlite3_step (attributes);
                        sqlite3_reset (attributes);
                        pendingAttributes = 0;
                    }
                }
                if (++written % filesPerCommit == 0)
                    sqlite3_exec (db, "COMMIT; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            }
        }
        sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        state.counters["files_per_s"] = benchmark::Counter ((double) written, benchmark::Counter::kIsRate);
        sqlite3_finalize (item);
        sqlite3_finalize (attributes);
        sqlite3_close_v2 (db);
        state.ResumeTiming();
    }
}
// 100,000 files: 300,000 attribute rows, a multiple of 150, so no statement is left half bound.
BENCHMARK (BM_SchemaFloorForNewFiles)
    ->Args ({900, 2000, 1000})
    ->Args ({900, 2000, 4000})
    ->Args ({900, 2000, 8000})
    ->Args ({900, 2000, 0})
    ->Args ({100000, 65536, 0})
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-uc-indexing-bench", benchHome);
}
