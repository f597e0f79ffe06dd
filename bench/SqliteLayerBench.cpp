// The SQLite layer's hot paths: a batch of inserts through one cached statement in one
// transaction, the per-thread connection look-up under contention, and four writers taking
// turns on the write lock (the busy handler's 1…100 ms back-off must keep the idle gaps small).
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Three benchmarks work on a small SQLite table, and each builds its own ScratchDatabase under
// this home folder. The database is created from benchHome at construction, so it has to be built
// inside a running benchmark and not as a static object. All scratch databases share one folder
// name and clear it first, so only one may exist at a time. The insert test runs on the calling
// thread, while the other two start workers that use one shared SqliteDB and retire their
// connections before they end.
juce::File benchHome;

struct ScratchDatabase
{
    ScratchDatabase()
    {
        // Clears what an interrupted run may have left, because the plain CREATE TABLE below has
        // no IF NOT EXISTS and would fail on an old file.
        folder.deleteRecursively();
        const auto result = db.open (folder.getChildFile ("bench.db"), 1, SqliteDB::noMessage);
        if (result.failed())
            throw std::runtime_error (result.getErrorMessage().toStdString());
        // The statement is a temporary, so it is gone at the end of this line and holds nothing
        // open when the first transaction starts.
        SqlScopedStatement (db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL)")->step();
    }
    ~ScratchDatabase() { folder.deleteRecursively(); }

    const juce::File folder{benchHome.getChildFile ("databases")};
    SqliteDB db;
};

void insert100kRowsInOneTransaction (benchmark::State& state)
{
    for (auto _ : state)
    {
        // Opening and deleting the database stay untimed. The nested blocks steer this: the
        // transaction closes before the second PauseTiming, so its end is measured, while scratch
        // is destroyed after it.
        state.PauseTiming();
        {
            ScratchDatabase scratch;
            state.ResumeTiming();
            {
                SqlScopedTransaction transaction (scratch.db);
                for (int i = 0; i < 100000; ++i)
                {
                    // Built again for each row from the same text, so the cost of finding the
                    // prepared statement is part of every insert.
                    SqlScopedStatement insert (scratch.db, "INSERT INTO t(name, value) VALUES (:name, :value)");
                    // SQLite numbers named parameters from 1 in order of appearance, so 1 is :name
                    // and 2 is :value. The id is left out and SQLite assigns it.
                    insert->bind (1, juce::String ("sample ") + juce::String (i));
                    insert->bind (2, i * 0.5);
                    if (! insert->step())
                        state.SkipWithError ("insert failed");
                }
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

void getConnectionFrom8Threads (benchmark::State& state)
{
    ScratchDatabase scratch;
    constexpr int threads = 8;
    // 1,000,000 / 8 gives 125,000 calls for each thread. The item count below multiplies this
    // quotient back, so it stays true for a thread count that does not divide evenly.
    constexpr int hitsPerThread = 1000000 / threads;
    for (auto _ : state)
    {
        // The threads are new in each iteration, so their start, their first look-up and the join
        // are all inside the measured time.
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back (
                [&]
                {
                    for (int i = 0; i < hitsPerThread; ++i)
                        benchmark::DoNotOptimize (scratch.db.getConnection());
                    // Has to run on the worker itself, since it passes the current thread's id.
                    // Five iterations start 40 threads, whose connections could otherwise pile up
                    // in the database object.
                    scratch.db.retireConnection (juce::Thread::getCurrentThreadId());
                });
        for (auto& worker : workers)
            worker.join();
    }
    state.SetItemsProcessed (state.iterations() * threads * hitsPerThread);
}

void fourContendingWriters (benchmark::State& state)
{
    ScratchDatabase scratch;
    constexpr int writers = 4;
    constexpr int transactionsEach = 100;
    // These run over all iterations: the sums are divided at the end, while the maximum is the
    // single longest wait of the whole run.
    double maxWaitMs = 0, totalWaitMs = 0, totalHeldMs = 0, wallMs = 0;

    for (auto _ : state)
    {
        std::mutex statsLock;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<std::thread> workers;
        for (int w = 0; w < writers; ++w)
            workers.emplace_back (
                [&, w]
                {
                    for (int i = 0; i < transactionsEach; ++i)
                    {
                        const auto beginAt = juce::Time::getMillisecondCounterHiRes();
                        if (! scratch.db.beginTransaction())
                            return;
                        // The time from beginAt to here is the wait for the write lock, back-off
                        // sleeps included.
                        const auto lockedAt = juce::Time::getMillisecondCounterHiRes();
                        for (int row = 0; row < 50; ++row)
                        {
                            SqlScopedStatement insert (scratch.db, "INSERT INTO t(name, value) VALUES (?, ?)");
                            insert->bind (1, juce::String ("writer ") + juce::String (w));
                            insert->bind (2, (double) row);
                            insert->step();
                        }
                        scratch.db.endTransaction (false);
                        // Read after the transaction has ended, so the cost of ending it counts as
                        // time the lock was held.
                        const auto endAt = juce::Time::getMillisecondCounterHiRes();

                        // Taken only after the write lock is given up, so queueing for the
                        // statistics never lengthens the held time.
                        const std::lock_guard<std::mutex> lock (statsLock);
                        maxWaitMs = juce::jmax (maxWaitMs, lockedAt - beginAt);
                        totalWaitMs += lockedAt - beginAt;
                        totalHeldMs += endAt - lockedAt;
                    }
                    scratch.db.retireConnection (juce::Thread::getCurrentThreadId());
                });
        for (auto& worker : workers)
            worker.join();
        wallMs += juce::Time::getMillisecondCounterHiRes() - start;
    }

    const auto runs = (double) state.iterations();
    state.counters["max_wait_ms"] = maxWaitMs;
    // With three iterations this divides by 3 x 4 x 100 = 1200 transactions.
    state.counters["mean_wait_ms"] = totalWaitMs / (runs * writers * transactionsEach);
    state.counters["wall_ms"] = wallMs / runs;
    // Share of the wall time in which some writer held the lock: the rest is back-off idling.
    state.counters["lock_busy_share"] = totalHeldMs / wallMs;
}
} // namespace

BENCHMARK (insert100kRowsInOneTransaction)->Unit (benchmark::kMillisecond)->Iterations (3);
// Real time is needed here and for the writers: the main thread mostly sits in join(), so its own
// CPU time would say little about the work.
BENCHMARK (getConnectionFrom8Threads)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (fourContendingWriters)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

int main (int argc, char** argv)
{
    // Connections read the settings: the benchmarks get a home of their own.
    return runBenchmarksInPrivateHome (argc, argv, "sv-sqlite-bench", benchHome);
}
