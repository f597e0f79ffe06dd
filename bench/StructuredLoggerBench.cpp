// The structured log: how long record() keeps its caller (8 threads x 50,000 calls; p99
// target under 50 us), that callers make no write system calls, and how many lines per
// second reach the file (target at least 100,000).
#include "Logging/SvStructuredLogger.h"
#include "SvProcessInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace
{
// Two benchmarks drive the static record() call, each with a local logger that writes to its own
// subfolder here. The first times single calls from eight threads and counts the write calls those
// threads make; the second times a long run of calls together with the flush that waits for them.
// Both need their logger built before the first record(). The folder is created by main before the
// benchmarks start and removed after they have ended.
juce::File benchFolder;

/** Write system calls made so far by the calling thread. */
long long writeCallsOfThisThread()
{
    // The per-task file is read because /proc/self/io adds up all threads and would include the
    // logger's own writing. Reading it makes no write call, so the measurement does not count
    // itself.
    const auto io =
        juce::File ("/proc/self/task/" + juce::String ((int) ::syscall (SYS_gettid)) + "/io").loadFileAsString();
    // From "syscw: 12" this gives 12, as the number parser skips the blank and stops at the line
    // end. If the file cannot be read or lacks the field, the result is 0.
    return io.fromFirstOccurrenceOf ("syscw:", false, false).getLargeIntValue();
}

void recordFromEightThreads (benchmark::State& state)
{
    constexpr int threads = 8, callsPerThread = 50000;
    SvStructuredLogger logger (benchFolder.getChildFile ("latency"), "StemvaultCore", "core.log");
    std::vector<double> latencies;
    long long callerWrites = 0;

    for (auto _ : state)
    {
        // Sized before any thread starts, so the slots never move and each worker can fill its own
        // without a lock. They are read only after the join.
        std::vector<std::vector<double>> perThread (threads);
        std::vector<long long> writes (threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back (
                [&, t]
                {
                    auto& mine = perThread[(size_t) t];
                    // Reserved up front so that the vector does not reallocate between measured
                    // calls.
                    mine.reserve (callsPerThread);
                    const auto writesBefore = writeCallsOfThisThread();
                    for (int i = 0; i < callsPerThread; ++i)
                    {
                        const auto start = std::chrono::steady_clock::now();
                        SvStructuredLogger::record (__FILE__, __LINE__, SvStructuredLogger::info,
                                                    "item analysed in the background worker", {});
                        // The clock is read before push_back stores the value, so the storing is
                        // not part of the latency.
                        mine.push_back (
                            std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start)
                                .count());
                    }
                    writes[(size_t) t] = writeCallsOfThisThread() - writesBefore;
                });
        for (auto& w : workers)
            w.join();
        for (int t = 0; t < threads; ++t)
        {
            latencies.insert (latencies.end(), perThread[(size_t) t].begin(), perThread[(size_t) t].end());
            callerWrites += writes[(size_t) t];
        }
    }

    std::sort (latencies.begin(), latencies.end());
    // Picks a percentile by index from the sorted list, rounding down. With 400,000 samples, 0.99
    // x 399,999 = 395,999.01 gives index 395,999.
    const auto at = [&] (double q) { return latencies[(size_t) (q * (double) (latencies.size() - 1))]; };
    state.counters["p50_us"] = at (0.50);
    state.counters["p99_us"] = at (0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["caller_write_calls"] = (double) callerWrites;
}
BENCHMARK (recordFromEightThreads)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void writerLinesPerSecond (benchmark::State& state)
{
    constexpr int lines = 400000;
    SvStructuredLogger logger (benchFolder.getChildFile ("throughput"), "StemvaultCore", "core.log");
    // Empties the queue before the size is read, so that entries queued earlier do not count
    // towards the bytes per line.
    SvStructuredLogger::flushQueuedEntries();
    const auto sizeBefore = logger.getLogFile().getSize();

    for (auto _ : state)
    {
        for (int i = 0; i < lines; ++i)
            SvStructuredLogger::record (__FILE__, __LINE__, SvStructuredLogger::info,
                                        "item analysed in the background worker", {});
        // Part of the timed loop on purpose: without it only the queueing would be measured, not
        // the lines reaching the file.
        SvStructuredLogger::flushQueuedEntries();
    }
    state.SetItemsProcessed (state.iterations() * lines);
    state.counters["bytes_per_line"] =
        (double) (logger.getLogFile().getSize() - sizeBefore) / (double) (lines * state.iterations());
}
BENCHMARK (writerLinesPerSecond)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Sv::setProcessType (Sv::ProcessType::core);
    // An unused name is chosen, so a parallel run or an old folder does not get mixed in.
    benchFolder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sv-log-bench", "");
    benchFolder.createDirectory();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    benchFolder.deleteRecursively();
    return 0;
}
