// The user-content worker and its events: the CPU an idle worker uses between its 60 s
// wake-ups (target: none measurable), a storm of 10,000 files created in one folder (target:
// one coalesced index instruction and one scan), and the archiving throughput inside the 3 s
// slices when a root of 10,000 files is removed.
#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"
#include "UserContent/Analysis/UcAnalysisPool.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UcWorkerThread.h"
#include "UserContent/UserContent.h"
#include "UserContent/UserContentQueue.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

#include <ctime>
#include <memory>

namespace
{
constexpr int stormFiles = 10000;

juce::File benchHome;

struct SilentUiEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}
};

void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpFor (10);
    }
    return true;
}

double processCpuMs()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

double threadCpuMs (const juce::Thread& thread)
{
    clockid_t clock{};
    if (pthread_getcpuclockid ((pthread_t) thread.getThreadId(), &clock) != 0)
        return -1.0;
    timespec now{};
    clock_gettime (clock, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

/** A library, archive, queue, indexer, analysis pool (no decoder) and worker in a fresh folder; the
    worker is started by the benchmark. */
struct WorkerWorld
{
    WorkerWorld()
    {
        folder = benchHome.getChildFile ("world");
        folder.deleteRecursively();
        folder.createDirectory();
        Sv::getAppOptions().setOption (Sv::optionIgnoredFiles, juce::String());
        if (LocalSampleDatabase::create (database, folder.getChildFile ("local.db"), true).failed())
            throw std::runtime_error ("cannot create the library");
        pumpUntil ([this] { return database->isReady(); }, 10000);
        archive = std::make_unique<ArchiveDatabase> (folder.getChildFile ("archive.db"));
        queue = std::make_unique<UserContentQueue> (Sv::getAppOptions(), *database, [] {});
        indexing =
            std::make_unique<UcIndexing> (nullptr, *database, Sv::getAppOptions(), *queue, logger, perf, ui, statsLock);
        pool = std::make_unique<UcAnalysisPool> (*database, *archive, logger, perf, nullptr, nullptr, nullptr, 2);
        worker = std::make_unique<UcWorkerThread> (*database, *archive, Sv::getAppOptions(), logger, *queue, *indexing,
                                                   *pool, ui, perf, events, statsLock);
    }

    ~WorkerWorld()
    {
        pool->beginShutdown();
        worker->attemptShutdown();
        worker.reset();
        pool.reset();
        indexing.reset();
        queue.reset();
        archive.reset();
        database.reset();
        Sv::getAppOptions().setOption (Sv::optionAnalysisSpeed, 1);
        folder.deleteRecursively();
    }

    void startWorker()
    {
        worker->startThread();
        worker->notify();
    }

    bool waitForStatus (user_content::Status wanted)
    {
        return pumpUntil ([&] { return worker->getStatus() == wanted; }, 30000);
    }

    juce::File folder;
    std::unique_ptr<LocalSampleDatabase> database;
    std::unique_ptr<ArchiveDatabase> archive;
    std::unique_ptr<UserContentQueue> queue;
    svtest::RecordingLogger logger;
    user_content::PerfStats perf;
    user_content::UiStats ui;
    juce::CriticalSection statsLock;
    SilentUiEvents events;
    std::unique_ptr<UcIndexing> indexing;
    std::unique_ptr<UcAnalysisPool> pool;
    std::unique_ptr<UcWorkerThread> worker;
};

/** An idle worker over an empty library, watched for 10 s: its own CPU time, and the whole
    process's (the database's threads and the analysis pool included; the message loop is not
    run, and the worker's 40 ms UI timer does nothing while it is idle). */
void BM_IdleWorkerCpu (benchmark::State& state)
{
    for (auto _ : state)
    {
        WorkerWorld world;
        world.startWorker();
        if (! world.waitForStatus (user_content::idle))
        {
            state.SkipWithError ("the worker never became idle");
            return;
        }
        pumpFor (500);
        const auto linesBefore = world.logger.getLines().size();
        const auto workerBefore = threadCpuMs (*world.worker);
        const auto processBefore = processCpuMs();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep (10000);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        state.counters["worker_cpu_ms_per_s"] = (threadCpuMs (*world.worker) - workerBefore) / seconds;
        state.counters["process_cpu_ms_per_s"] = (processCpuMs() - processBefore) / seconds;
        state.counters["worker_log_lines"] = (double) (world.logger.getLines().size() - linesBefore);
    }
}
BENCHMARK (BM_IdleWorkerCpu)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** 10,000 files created in one watched folder of a root: the index instructions the facade
    queues from the watcher's events, then the one scan they ask for. */
void BM_EventStormOfTenThousandFiles (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        WorkerWorld world;
        const auto root = world.folder.getChildFile ("Samples");
        const auto storm = root.getChildFile ("Storm");
        storm.createDirectory();
        world.indexing->startScan ({root, juce::Uuid::null(), user_content::forceScan});
        const auto rootUuid = world.database->localFileToUUID (root.getFullPathName(), nullptr);
        UserContent engine (*world.database, *world.archive, Sv::getAppOptions(), world.events, nullptr);
        if (engine.getWatcher().addWatchFolder (root) != 0)
        {
            state.SkipWithError ("the watch was refused");
            return;
        }
        state.ResumeTiming();

        const auto started = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < stormFiles; ++i)
            storm.getChildFile ("hit " + juce::String (i) + ".wav").replaceWithText ("x");
        const auto createdMs = juce::Time::getMillisecondCounterHiRes() - started;
        // The watcher coalesces over about 3 s; two more windows show that nothing else comes.
        pumpFor (10000);
        int instructions = 0, scans = 0;
        juce::int64 filesAdded = 0;
        const auto scanStarted = juce::Time::getMillisecondCounterHiRes();
        while (auto instruction = engine.getQueue().getNextIndexInstruction())
        {
            ++instructions;
            const auto before = world.perf.filesAdded.load();
            world.indexing->startScan ({instruction->folder, rootUuid, instruction->optimisation});
            ++scans;
            filesAdded += world.perf.filesAdded.load() - before;
        }
        const auto scanMs = juce::Time::getMillisecondCounterHiRes() - scanStarted;

        state.PauseTiming();
        state.counters["create_ms"] = createdMs;
        state.counters["index_instructions"] = instructions;
        state.counters["scans"] = scans;
        state.counters["files_added_by_scans"] = (double) filesAdded;
        state.counters["scan_ms"] = scanMs;
        state.ResumeTiming();
    }
}
BENCHMARK (BM_EventStormOfTenThousandFiles)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** A removed root of 10,000 files in 10 folders, archived by the worker in 3 s slices.
    Arg 0: the files carry no content hash, so they leave no archive record; Arg 1: every file
    has one and leaves a record (hash, tags, attributes). */
void BM_ArchivingThroughput (benchmark::State& state)
{
    const bool hashed = state.range (0) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        WorkerWorld world;
        Sv::getAppOptions().setOption (Sv::optionAnalysisSpeed, 3);
        const auto root = world.folder.getChildFile ("Samples");
        for (int i = 0; i < stormFiles; ++i)
        {
            const auto file = root.getChildFile ("Folder " + juce::String (i / 1000))
                                  .getChildFile ("sample " + juce::String (i) + ".wav");
            if (i % 1000 == 0)
                file.getParentDirectory().createDirectory();
            file.replaceWithText (juce::String (i));
        }
        world.indexing->startScan ({root, juce::Uuid::null(), user_content::forceScan});
        const auto rootUuid = world.database->localFileToUUID (root.getFullPathName(), nullptr);
        if (hashed)
        {
            // A made-up hash per file, written as the pool writes it, so every file gets a record.
            SqlScopedTransaction transaction (world.database->getDatabase());
            const CloudItemFlags hashRequest (CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH));
            for (const auto& uuid : world.database->getItemsWithFlag (hashRequest, -1))
                CloudItem (world.database.get(), uuid).setAttribute (SvAttribs::sha256, uuid.toString());
            transaction.commit();
        }
        world.queue->deleteUserContentRoot (rootUuid);
        state.ResumeTiming();

        world.startWorker();
        if (! pumpUntil ([&] { return ! CloudItem (world.database.get(), rootUuid).isValid(); }, 600000))
        {
            state.SkipWithError ("the root was not archived");
            return;
        }

        state.PauseTiming();
        int slices = 0, records = 0;
        for (const auto& line : world.logger.getLines())
            if (line.contains ("re-added to archive queue.") || line.contains ("archival Complete."))
            {
                ++slices;
                records += line.fromFirstOccurrenceOf ("Archiving: ", false, false).getIntValue();
            }
        const auto archiving = (double) world.perf.millisSpentArchiving.load();
        state.counters["files_archived"] = (double) world.perf.filesArchived.load();
        state.counters["slices"] = slices;
        state.counters["archive_records"] = records;
        state.counters["archiving_ms"] = archiving;
        state.counters["files_per_s"] = archiving > 0 ? world.perf.filesArchived.load() * 1000.0 / archiving : 0.0;
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ArchivingThroughput)->Arg (0)->Arg (1)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-uc-worker-bench", benchHome);
}
