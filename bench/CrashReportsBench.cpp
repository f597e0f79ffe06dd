// Crash reports and log upload: descriptions, one upload pass of six large files on
// loopback, and a crash from signal to process end with the sampler present.

#include "CrashReports/CoreAnalyticsSender.h"
#include "CrashReports/SvMacSystemStats.h"
#include "DevCloudServer.h"
#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

namespace
{
// Covers three separate costs of crash handling. The description benchmark queries one kind of
// system data per variant. The upload benchmark starts a local server, writes six files outside
// the timed part and then runs the sender's pass on the calling thread. The crash benchmark spawns
// a program that is told which signal to use and waits until the process has ended.
void BM_SystemDescription (benchmark::State& state, const char* type)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (SvMacSystemStats::getData (type));
}
BENCHMARK_CAPTURE (BM_SystemDescription, Hardware, "Hardware")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_SystemDescription, Displays, "Displays")->Unit (benchmark::kMillisecond);

void BM_UploadPassOfSixLargeFiles (benchmark::State& state)
{
    svtest::SharedTestEnvironment environment;
    devcloud::DevCloudServer server;
    auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
    // An empty result means success; any text is an error. The sender is built after this because
    // its address contains the port the server was given.
    if (! server.start (options).empty())
    {
        state.SkipWithError ("development cloud server did not start");
        return;
    }
    CoreAnalyticsSender sender (
        SvURL (juce::String (server.getBaseUrl (devcloud::Port::web)) + "/public/crashreport_v2.php"), "Stemvault");
    const juce::MemoryBlock chunk (1000000, true);
    const char* names[]{"logs/app/app_working.log",   "logs/core/core_working.log", "logs/app/crash_report.txt",
                        "logs/core/crash_report.txt", "logs/app/windows.dmp",       "logs/core/windows.dmp"};
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto* name : names)
        {
            auto file = Sv::getSvFilesLocation().getChildFile (name);
            file.getParentDirectory().createDirectory();
            // FileOutputStream appends to an existing file, so a file left from the previous pass
            // would grow to twice its size.
            file.deleteFile();
            // The stream closes at the end of each turn, so its buffered data is written before
            // timing resumes.
            juce::FileOutputStream out (file);
            for (int i = 0; i < 18; ++i)
                out.write (chunk.getData(), chunk.getSize());
        }
        server.clearRecordedRequests();
        state.ResumeTiming();
        sender.sendFiles_thread();
    }
    // Eighteen chunks of 1,000,000 bytes in six files make 108,000,000 bytes per pass. Change this
    // together with the chunk count or the list of names.
    state.SetBytesProcessed (state.iterations() * 6 * 18000000LL);
    server.stop();
}
// Much of a pass is spent waiting for the server, which CPU time would leave out.
BENCHMARK (BM_UploadPassOfSixLargeFiles)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_CrashToProcessEnd (benchmark::State& state)
{
    const auto logs = juce::File::createTempFile ("crashbench");
    logs.createDirectory();
    // The strings live in variables because argv needs writable pointers that stay valid for each
    // spawn.
    std::string folder = logs.getFullPathName().toStdString(), role = "core", signal = std::to_string (SIGSEGV);
    std::string program = SV_CRASHING_PROGRAM;
    char* argv[]{program.data(), folder.data(), role.data(), signal.data(), nullptr};
    for (auto _ : state)
    {
        pid_t pid = 0;
        if (::posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError ("could not start the crashing program");
            break;
        }
        // The status is not examined, since dying is what the program is for. The measured span
        // also includes starting it.
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
    logs.deleteRecursively();
}
BENCHMARK (BM_CrashToProcessEnd)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
