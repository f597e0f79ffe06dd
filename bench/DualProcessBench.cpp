// The analysis child's keep-alive, with the product's real intervals: the time from a crash of
// the child to a relaunched child whose first heartbeat has arrived (about the 1 s restart
// delay plus the child's start-up), and the CPU time the keep-alive costs the core and the
// child while nothing else happens (it should be negligible).
#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/ProcessManager.h"
#include "AnalyseProcess/processManager/ProcessTable.h"
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

namespace
{
const juce::String childName = "SvBenchAnalysis";

using benchsupport::pumpUntil;

std::unique_ptr<ProcessManager> launchListeningChild (const juce::Uuid& uuid)
{
    auto manager = std::make_unique<ProcessManager> (childName, ProcessLogCallback(), DualProcessTiming(),
                                                     juce::File (SV_DUAL_PROCESS_HOST));
    if (! manager->launchChildProcess (uuid) ||
        ! pumpUntil ([&] { return manager->getMonitor().getHeartbeatCount() > 0; }, 10000))
        return nullptr;
    return manager;
}

double processCpuMs (int processId)
{
    // Fields 14 and 15 of /proc/<pid>/stat, after the parenthesised name.
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
    const auto ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
    return (double) ticks * 1000.0 / (double) ::sysconf (_SC_CLK_TCK);
}

void crashToReconnectedChild (benchmark::State& state)
{
    for (auto _ : state)
    {
        // A fresh manager each time, so that every crash gets the first, 1 s restart delay.
        auto manager = launchListeningChild (juce::Uuid());
        if (manager == nullptr)
        {
            state.SkipWithError ("the child did not connect");
            return;
        }
        const int crashed = manager->getChildProcessId();
        const int heartbeats = manager->getMonitor().getHeartbeatCount();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        ::kill (crashed, SIGKILL);
        const bool reconnected = pumpUntil (
            [&]
            {
                return manager->getChildProcessId() != crashed && manager->getChildProcessId() != 0 &&
                       manager->getMonitor().getHeartbeatCount() > heartbeats;
            },
            10000);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        if (! reconnected)
        {
            state.SkipWithError ("no relaunched child");
            return;
        }
        manager->terminateChildProcess (2000);
    }
}
BENCHMARK (crashToReconnectedChild)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

/** Runs the test host as a real core, with its own message loop, and samples the CPU time
    of the core and its child while they only keep each other alive. */
void keepAliveCpuCost (benchmark::State& state)
{
    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("sv-dual-process-bench", ".log");
    ::setenv ("SV_HOST_LOG", log.getFullPathName().toRawUTF8(), 1);
    ::setenv ("SV_HOST_CHILD_NAME", childName.toRawUTF8(), 1);

    std::unique_ptr<SpawnedProcess> core;
    int child = 0;
    auto table = ProcessTable::createForThisSystem();
    if (SpawnedProcess::start ({SV_DUAL_PROCESS_HOST}, {}, core).wasOk())
    {
        pumpUntil ([&] { return log.loadFileAsString().contains ("Child connected to parent successfully"); }, 10000);
        for (const auto candidate : table->listProcessIds())
        {
            int parent = 0;
            juce::int64 user = 0;
            if (table->readStatus (candidate, parent, user) && parent == core->getProcessId())
                child = candidate;
        }
    }
    if (child == 0)
    {
        state.SkipWithError ("the host's child did not connect");
        return;
    }

    for (auto _ : state)
    {
        const double coreBefore = processCpuMs (core->getProcessId()), childBefore = processCpuMs (child);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep (10000);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.SetIterationTime (seconds);
        state.counters["core_cpu_ms_per_s"] = (processCpuMs (core->getProcessId()) - coreBefore) / seconds;
        state.counters["child_cpu_ms_per_s"] = (processCpuMs (child) - childBefore) / seconds;
    }
    ::kill (core->getProcessId(), SIGTERM);
    pumpUntil ([&] { return ! core->isRunning(); }, 5000);
    core->kill();
    log.deleteFile();
}
BENCHMARK (keepAliveCpuCost)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // A private world for the pipes, links and locks.
    const auto world = benchsupport::makePrivateWorld ("sv-dual-process-bench");
    if (world == juce::File())
        return 1;

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        status = benchsupport::runBenchmarks (argc, argv);
    }
    world.deleteRecursively();
    return status;
}
