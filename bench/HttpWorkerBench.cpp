// The HTTP request path over loopback against the development cloud server: many callers
// through the one worker, first-byte latency, idle wake-ups and a large download.
#include "PrivateBenchmarkHome.h"

#include "BenchDevCloud.h"
#include "Network/CurlManager.h"
#include "Network/CurlSharedPtr.h"
#include "Network/CurlWorkerThread.h"
#include "Network/SvWebInputStream.h"

#include <algorithm>
#include <dirent.h>
#include <thread>

namespace
{
// Drives the web input stream against a local scripted server. The benchmarks that transfer data
// register their answer with route(), open the URL it returns and read it to the end with drain().
// Each benchmark keeps its own CurlManager alive for its whole run, around every request and every
// use of the worker from CurlSharedPtr::peek(). The server is shared by the benchmarks and is
// stopped through the callback given in main().
juce::File home;

devcloud::DevCloudServer& getServer() { return getBenchDevCloud(); }

SvURL route (const std::string& path, const devcloud::ScriptedAnswer& answer)
{
    auto& server = getServer();
    server.setScriptedAnswer (devcloud::Port::web, path, answer);
    return SvURL (juce::String (server.getBaseUrl (devcloud::Port::web) + path));
}

// Each entry of this folder other than . and .. is one thread. Returns 0 if the folder can't be
// opened.
int countThreads()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (dir);
    }
    return count;
}

juce::int64 drain (SvWebInputStream& stream)
{
    // One 64 KiB buffer per thread, so the twenty callers can drain at once without sharing it.
    static thread_local juce::HeapBlock<char> buffer (1 << 16);
    juce::int64 total = 0;
    for (int got; (got = stream.read (buffer.getData(), 1 << 16)) > 0;)
        total += got;
    return total;
}

void BM_TwentyCallersThroughOneWorker (benchmark::State& state)
{
    const CurlManager manager;
    devcloud::ScriptedAnswer answer;
    answer.body = std::string (256 * 1024, 'b');
    const auto url = route ("/quarter", answer);
    // Taken after the manager and server are in use, so threads they have started by now are in
    // the baseline.
    const int threadsBefore = countThreads();
    int peakExtraThreads = 0;
    juce::int64 bytes = 0;

    for (auto _ : state)
    {
        std::atomic<juce::int64> received{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 20; ++t)
            callers.emplace_back (
                [&]
                {
                    for (int i = 0; i < 50; ++i)
                        if (auto stream = url.createInputStream (false))
                            received += drain (*stream);
                });
        // Gives the callers time to start before the one count of the pass; callers still running
        // are among the extra threads.
        juce::Thread::sleep (50);
        peakExtraThreads = std::max (peakExtraThreads, countThreads() - threadsBefore);
        // The callers hold received by reference, so they must end before it is read and goes out
        // of scope.
        for (auto& c : callers)
            c.join();
        bytes += received;
    }
    state.SetBytesProcessed (bytes);
    state.counters["extra_threads_with_20_callers"] = peakExtraThreads;
}
// Wall-clock time is used because the measuring thread mostly sleeps and waits in join, which
// costs it little CPU time.
BENCHMARK (BM_TwentyCallersThroughOneWorker)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

void BM_FirstByteLatency (benchmark::State& state)
{
    const CurlManager manager;
    devcloud::ScriptedAnswer answer;
    answer.body = "first";
    const auto url = route ("/first", answer);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        SvWebInputStream stream (url, false);
        stream.connect();
        // The latency is taken before the body is drained, so it covers the stream's construction
        // and connect() alone.
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        benchmark::DoNotOptimize (drain (stream));
    }
    std::sort (ms.begin(), ms.end());
    // With 200 passes these are the sorted entries 100 and 190.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}
BENCHMARK (BM_FirstByteLatency)->Unit (benchmark::kMillisecond)->Iterations (200)->UseRealTime();

void BM_IdleWorkerWakeUps (benchmark::State& state)
{
    const CurlManager manager;
    auto* worker = CurlSharedPtr::peek();
    double perSecond = 0;
    for (auto _ : state)
    {
        const auto before = worker->getNumSteps();
        juce::Thread::sleep (3000);
        // Steps counted over the 3 s sleep: 6 steps give 2 per second.
        perSecond = (double) (worker->getNumSteps() - before) / 3.0;
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK (BM_IdleWorkerWakeUps)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

void BM_OneGiBDownload (benchmark::State& state)
{
    const CurlManager manager;
    devcloud::ScriptedAnswer answer;
    answer.generatedBytes = 1LL << 30;
    const auto url = route ("/gib", answer);
    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        SvWebInputStream stream (url, false);
        // Counts what arrived rather than what was scripted, so a short transfer lowers the
        // throughput.
        bytes += drain (stream);
    }
    state.SetBytesProcessed (bytes);
}
BENCHMARK (BM_OneGiBDownload)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-http-worker-bench", home, [] { getServer().stop(); });
}
