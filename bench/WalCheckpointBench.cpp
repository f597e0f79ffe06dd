// The library's write-ahead log under the indexer's writes: the first scan of a tree of 20,000
// files (200 folders of 100), with a reader thread that reads the library all the while as
// the analysis threads do. Argument: SQLite's automatic checkpoint threshold in pages on the
// scanning connection - 1,000 (SQLite's default, which the core keeps) or 100,000 (what the
// worker thread used to set). Reports the files per second and the largest the log grew to
// (sampled every 2 ms), then the passive checkpoint that ends a batch of work.
#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Settings/SvOptions.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"
#include "UserContent/UserContentTestTree.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
constexpr int folderCount = 200;
constexpr int filesPerFolder = 100;

juce::File benchHome;

/** The tree, made on first use; the files' content is never read. */
juce::File sampleTree()
{
    const auto base = benchHome.getChildFile ("Samples");
    if (base.isDirectory())
        return base;
    const UserContentTestTree tree (base);
    for (int file = 0; file < folderCount * filesPerFolder; ++file)
        tree.text ("Folder " + juce::String (file / filesPerFolder) + "/sample " + juce::String (file) + ".wav");
    return base;
}

/** Reads the library in short statements until stopped, as the analysis threads do. */
class Reader
{
public:
    explicit Reader (LocalSampleDatabase& library)
        : thread ([this, &library]
                  {
                      while (! stop)
                      {
                          SqlScopedStatement count (library.getDatabase(), "SELECT count(*) FROM CLOUDITEMS WHERE rowid < 100");
                          count->step();
                      }
                      library.getDatabase().retireConnection (juce::Thread::getCurrentThreadId());
                  })
    {
    }
    ~Reader()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

/** The largest size the file reaches while the object lives. */
class SizeWatch
{
public:
    explicit SizeWatch (const juce::File& file)
        : thread ([this, file]
                  {
                      while (! stop)
                      {
                          largest = juce::jmax (largest.load(), file.getSize());
                          std::this_thread::sleep_for (std::chrono::milliseconds (2));
                      }
                  })
    {
    }
    ~SizeWatch() { finish(); }
    juce::int64 finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return largest;
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<juce::int64> largest{0};
    std::thread thread;
};

void BM_FirstScanWithAutomaticCheckpointAt (benchmark::State& state)
{
    const auto root = sampleTree();
    const auto pages = (int) state.range (0);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<LocalSampleDatabase> database;
        if (LocalSampleDatabase::create (database, benchHome.getChildFile ("local.db"), true).failed())
        {
            state.SkipWithError ("cannot create the library");
            return;
        }
        while (! database->isReady())
            juce::Thread::sleep (10);
        UserContentQueue queue (Sv::getAppOptions(), *database, [] {});
        svtest::RecordingLogger logger;
        user_content::PerfStats perf;
        user_content::UiStats ui;
        juce::CriticalSection statsLock;
        UcIndexing indexing (nullptr, *database, Sv::getAppOptions(), queue, logger, perf, ui, statsLock);
        auto* handle = database->getDatabase().getConnection()->getHandle();
        sqlite3_exec (handle, ("PRAGMA wal_autocheckpoint=" + juce::String (pages)).toRawUTF8(), nullptr, nullptr,
                      nullptr);
        auto reader = std::make_unique<Reader> (*database);
        SizeWatch wal (benchHome.getChildFile ("local.db-wal"));
        state.ResumeTiming();

        indexing.startScan ({root, juce::Uuid::null(), user_content::forceScan});

        state.PauseTiming();
        reader.reset();
        const auto checkpointStart = juce::Time::getMillisecondCounterHiRes();
        const bool copiedAll = database->getDatabase().checkpointPassively();
        state.counters["checkpoint_after_ms"] = juce::Time::getMillisecondCounterHiRes() - checkpointStart;
        state.counters["checkpoint_copied_all"] = copiedAll ? 1 : 0;
        state.counters["largest_wal_MiB"] = (double) wal.finish() / (1024.0 * 1024.0);
        state.counters["files_per_s"] =
            benchmark::Counter ((double) perf.filesAdded.load(), benchmark::Counter::kIsRate);
        database.reset();
        for (const auto* name : {"local.db", "local.db-wal", "local.db-shm"})
            benchHome.getChildFile (name).deleteFile();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_FirstScanWithAutomaticCheckpointAt)
    ->Arg (1000)
    ->Arg (100000)
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->Repetitions (3)
    ->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-wal-checkpoint-bench", benchHome);
}
