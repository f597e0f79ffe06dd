// The core's side of the decode connection and the analysis child behind it:
//  - the latency of one poll of the broker while 32 analysis threads poll 5,000 outstanding
//    files (the figure that matters is the p99 over all polls, printed at the end);
//  - a blacklist lookup with 1,000 and with 100,000 entries (it must not grow with the list);
//  - decoded files per second through the pipe to a real child with its ten decode threads;
//  - the child's peak resident memory while it decodes ten large files at once, with and
//    without a decode memory budget.
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "BenchSupport.h"
#include "Logging/SvLogger.h"
#include "SvProcessInstance.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>

namespace
{
// Exercises the decode broker alone and together with a real analysis child. For the poll
// latencies, main builds one shared PollWorld before the benchmarks run, the threads add their
// samples to it under a lock, and main sorts and prints them afterwards. The child benchmarks
// write WAV files, start a ChildWorld and poll its broker until every file has an outcome. All
// files go below one private folder, which main has to create before anything else runs.
class QuietLogger final : public SvLogger
{
public:
    void debug (const juce::String&) override {}
    void warn (const juce::String&) override {}
    void error (const juce::String&) override {}
    void log (const SvError&) override {}
};

// Drops every request, so no answer ever arrives and the polled files stay outstanding for the
// whole run.
class NoPipe final : public AppToProcessCommands
{
public:
    void requestSampleLoad (const SampleLoadRequestVO&) override {}
};

QuietLogger quiet;
juce::File world; // the private folder of this run

juce::File makeFolder (const juce::String& name)
{
    const auto folder = world.getChildFile (name);
    folder.createDirectory();
    return folder;
}

using benchsupport::pumpUntil;

/** A blacklist file of that many entries, each "/library/pack N/sample N.wav". */
juce::File writeBlacklist (int entries)
{
    const auto file = makeFolder ("blacklist-" + juce::String (entries)).getChildFile ("fileBlacklist.txt");
    juce::MemoryOutputStream text;
    text << SampleLoadBlacklist::header << "\r\n";
    // There are 100 samples to a pack: entry 12345 becomes "/library/pack 123/sample 12345.wav".
    for (int i = 0; i < entries; ++i)
        text << "/library/pack " << (i / 100) << "/sample " << i << ".wav\r\n";
    file.replaceWithData (text.getData(), text.getDataSize());
    return file;
}

//==============================================================================
struct PollWorld
{
    // Requests each file once, so that the timed polls meet files that are already outstanding and
    // not first requests.
    PollWorld()
    {
        const auto folder = makeFolder ("poll");
        for (int i = 0; i < 5000; ++i)
        {
            files.add (folder.getChildFile ("sample " + juce::String (i) + ".wav"));
            files.getReference (i).create();
        }
        MainProcessSampleLoadControllerOptions options;
        options.logger = &quiet;
        // The broker gets the large list, but none of the polled files is in it: they lie in the
        // private folder, not under /library.
        options.blacklistFile = writeBlacklist (100000);
        broker = std::make_unique<MainProcessSampleLoadController> (pipe, options);
        for (const auto& file : files)
            broker->requestSampleAndGetData (file);
    }

    // The broker is built on this pipe, so the pipe is declared first and destroyed last.
    NoPipe pipe;
    juce::Array<juce::File> files;
    std::unique_ptr<MainProcessSampleLoadController> broker;
    std::mutex latencyLock;
    std::vector<double> latenciesUs; // guarded by latencyLock
};
std::unique_ptr<PollWorld> pollWorld;

void brokerPollOfOutstandingFile (benchmark::State& state)
{
    // Seeding with the thread index gives each thread its own order of files, repeated identically
    // in every run.
    std::mt19937 random ((unsigned) state.thread_index());
    std::vector<double> latencies;
    // Reserving up front keeps reallocations out of the timed loop.
    latencies.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const auto& file = pollWorld->files.getReference ((int) (random() % 5000));
        const auto start = juce::Time::getHighResolutionTicks();
        auto outcome = pollWorld->broker->requestSampleAndGetData (file);
        latencies.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) *
                             1e6);
        benchmark::DoNotOptimize (outcome);
    }
    if (state.threads() == 1)
        return; // the single caller's run is the baseline; the summary is about the 32 callers
    // Samples are merged once per thread after the loop, so this lock never disturbs a measured
    // poll.
    const std::lock_guard<std::mutex> guard (pollWorld->latencyLock);
    pollWorld->latenciesUs.insert (pollWorld->latenciesUs.end(), latencies.begin(), latencies.end());
}
// Each thread makes 20,000 polls, so the summary in main rests on 640,000 samples.
BENCHMARK (brokerPollOfOutstandingFile)->Threads (32)->Iterations (20000)->UseRealTime();
BENCHMARK (brokerPollOfOutstandingFile)->Threads (1)->Iterations (200000)->UseRealTime();

void blacklistLookup (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    SampleLoadBlacklist blacklist (writeBlacklist (entries), quiet);
    blacklist.load();
    // Looked-up paths are made beforehand, so only the lookups are timed: half listed, half not.
    std::mt19937 random (7);
    std::vector<juce::String> queries;
    for (int n = 0; n < 4096; ++n)
    {
        const auto i = (int) (random() % (unsigned) entries);
        // Even queries are listed paths. Odd ones carry a suffix, such as "sample
        // 12345.wav.missing", so a miss is as long and as similar as a hit.
        queries.push_back ("/library/pack " + juce::String (i / 100) + "/sample " + juce::String (i) + ".wav" +
                           (n % 2 == 0 ? "" : ".missing"));
    }
    // Masking with 4095 wraps the index after the last of the 4,096 queries; it works only while
    // the number of queries is a power of two and the mask is one less.
    size_t next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (blacklist.contains (queries[next++ & 4095]));
}
BENCHMARK (blacklistLookup)->Arg (1000)->Arg (10000)->Arg (100000);

//==============================================================================
/** The core's decode end in this process and a real analysis child behind it. */
struct ChildWorld
{
    // The order matters: the instance id is set first because the child receives it as an
    // argument, and the child starts only once the connection is open. The budget variable exists
    // just around the start, so that the child inherits it and later children do not. If either
    // step fails, ok stays false.
    explicit ChildWorld (juce::uint64 memoryBudget = 0)
    {
        Sv::setProcessInstanceUuid (juce::Uuid());
        MainProcessSampleLoadControllerOptions options;
        options.logger = &quiet;
        core = std::make_unique<SvAnalyseConnectionAppSide> (quiet, options);
        ::setenv ("SV_CHILD_MEMORY_BUDGET", juce::String (memoryBudget).toRawUTF8(), 1);
        if (core->initConnection())
            ok = SpawnedProcess::start (
                     {SV_ANALYSIS_CHILD_HOST, "--child", "--uuid", Sv::processInstanceUuid.toString()}, {}, child)
                     .wasOk();
        ::unsetenv ("SV_CHILD_MEMORY_BUDGET");
    }

    // The child is null if it never started. It is killed before the connection it talks to is
    // torn down.
    ~ChildWorld()
    {
        if (child != nullptr)
            child->kill();
        core.reset();
    }

    /** Asks for every file until all are decoded; false on a refusal or after a minute. */
    bool decodeAll (const juce::Array<juce::File>& files)
    {
        auto& broker = core->getSampleLoadController();
        std::vector<bool> done ((size_t) files.size(), false);
        int remaining = files.size();
        bool refused = false;
        pumpUntil (
            [&]
            {
                for (int i = 0; i < files.size(); ++i)
                {
                    // A file with an outcome is not asked for again, so it is counted down only
                    // once.
                    if (done[(size_t) i])
                        continue;
                    const auto status = broker.requestSampleAndGetData (files[i]).status;
                    if (status == SampleLoadState::kRequested)
                        continue;
                    // Any outcome other than loaded marks the whole run as refused, yet the file
                    // still counts as done. The loop can thus end early instead of waiting out the
                    // minute.
                    refused = refused || status != SampleLoadState::kLoaded;
                    done[(size_t) i] = true;
                    --remaining;
                }
                return remaining == 0;
            },
            60000);
        return remaining == 0 && ! refused;
    }

    /** A field of /proc/<child>/status in kB, such as "VmHWM". */
    juce::int64 childMemoryKb (const juce::String& field) const
    {
        // A line reads like "VmHWM:   123456 kB"; the number parser stops at the blank and gives
        // 123456. Including the colon in the comparison demands the complete field name. If the
        // process is gone or the field is absent, the result is -1.
        for (const auto& line : juce::StringArray::fromLines (
                 juce::File ("/proc/" + juce::String (child->getProcessId()) + "/status").loadFileAsString()))
            if (line.startsWith (field + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return -1;
    }

    std::unique_ptr<SvAnalyseConnectionAppSide> core;
    std::unique_ptr<SpawnedProcess> child;
    bool ok = false;
};

juce::Array<juce::File> writeWavFiles (const juce::String& folderName, int count, double seconds)
{
    const auto folder = makeFolder (folderName);
    juce::Array<juce::File> files;
    const auto frames = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> audio (2, frames);
    // A sawtooth of 400 samples between -0.25 and just under 0.25, the same in both channels.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i, (float) (i % 400 - 200) / 800.0f);
    juce::WavAudioFormat wav;
    for (int n = 0; n < count; ++n)
    {
        const auto file = folder.getChildFile ("take " + juce::String (n) + ".wav");
        // The writer takes over the released stream. It is destroyed at the end of each turn,
        // which completes the file before a decoder can be asked for it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        files.add (file);
    }
    return files;
}

void decodedFilesPerSecondThroughThePipe (benchmark::State& state)
{
    const auto files = writeWavFiles ("throughput", 200, 2.0);
    ChildWorld child;
    if (! child.ok)
    {
        state.SkipWithError ("no child");
        return;
    }
    for (auto _ : state)
        if (! child.decodeAll (files))
        {
            state.SkipWithError ("not every file was decoded");
            return;
        }
    // A rate counter is divided by the elapsed time, so the total number of files over all
    // iterations is passed in.
    state.counters["files_per_s"] =
        benchmark::Counter ((double) state.iterations() * files.size(), benchmark::Counter::kIsRate);
}
BENCHMARK (decodedFilesPerSecondThroughThePipe)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void childPeakMemoryWithTenLargeFiles (benchmark::State& state)
{
    const auto budgetBytes = (juce::uint64) state.range (0) * 1024 * 1024;
    const auto files = writeWavFiles ("large", 10, 120.0);
    for (auto _ : state)
    {
        // A new child for each iteration, because VmHWM is the highest value of a process's whole
        // life and never falls.
        ChildWorld child (budgetBytes);
        // A positive VmRSS shows that the process exists and has memory of its own; until then the
        // field reads as -1 or 0.
        if (! child.ok || ! pumpUntil ([&] { return child.childMemoryKb ("VmRSS") > 0; }, 5000))
        {
            state.SkipWithError ("no child");
            return;
        }
        juce::Thread::sleep (500); // the child's start-up, before the baseline is taken
        const auto baselineKb = child.childMemoryKb ("VmRSS");
        if (! child.decodeAll (files))
        {
            state.SkipWithError ("not every file was decoded");
            return;
        }
        // Has to be read while the child is alive, since its /proc entry disappears after the
        // destructor has killed it.
        const auto peakKb = child.childMemoryKb ("VmHWM");
        state.counters["baseline_MiB"] = (double) baselineKb / 1024.0;
        state.counters["peak_MiB"] = (double) peakKb / 1024.0;
        state.counters["peak_above_baseline_MiB"] = (double) (peakKb - baselineKb) / 1024.0;
        state.counters["budget_MiB"] = (double) state.range (0);
        // 120 s of 44,100 frames in 2 channels at 6 bytes come to 63,504,000 bytes, or about 60.6
        // MiB. Three such files fit into a budget of 192 MiB, a fourth does not.
        state.counters["reserved_per_file_MiB"] = 120.0 * 44100 * 2 * 6 / 1048576.0;
    }
}
// 0: the default budget (half the machine's memory), which ten of these files never reach.
BENCHMARK (childPeakMemoryWithTenLargeFiles)
    ->Arg (0)
    ->Arg (192)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    world = benchsupport::makePrivateWorld ("sv-decode-connection-bench");
    // An empty File means that no private folder could be made; nothing has been started yet, so
    // returning at once is enough.
    if (world == juce::File())
        return 1;
    Sv::setProcessType (Sv::ProcessType::core);

    // Declared outside the block so that the result survives it: JUCE is shut down at the closing
    // brace, and only then is the folder deleted.
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        pollWorld = std::make_unique<PollWorld>();
        status = benchsupport::runBenchmarks (argc, argv);

        auto& latencies = pollWorld->latenciesUs;
        // A filter on the command line can leave out the 32-thread run. Without this check, size()
        // - 1 would wrap around on an empty vector.
        if (! latencies.empty())
        {
            std::sort (latencies.begin(), latencies.end());
            // Takes the nearest lower rank without interpolating: with 640,000 samples, p99 is
            // index 633,599 of the sorted list.
            const auto at = [&] (double fraction)
            { return latencies[(size_t) (fraction * (double) (latencies.size() - 1))]; };
            std::printf (
                "broker poll over %zu polls by 32 threads: p50 %.2f us, p99 %.2f us, p99.9 %.2f us, max %.2f us\n",
                latencies.size(), at (0.5), at (0.99), at (0.999), latencies.back());
        }
        // The broker must go while JUCE is still initialised, not later when the globals are
        // destroyed.
        pollWorld.reset();
    }
    world.deleteRecursively();
    return status;
}
