// The settings store: reads from many threads, a merging save of 500 keys (target under
// 20 ms), and how many reloads a burst of 1,000 rate-limited reload requests gives (at most
// one per 200 ms plus one trailing).
#include "AppOptions.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
juce::File benchFolder;
tkf::AppOptions* sharedStore = nullptr;
std::vector<juce::Identifier> keys;

const juce::Identifier& keyNumber (int i)
{
    return keys[(size_t) i];
}

void readFromEightThreads (benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize ((*sharedStore)[keyNumber (i++ % 500)]);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (readFromEightThreads)->Threads (8)->UseRealTime();

void saveOf500ChangedKeys (benchmark::State& state)
{
    const auto file = benchFolder.getChildFile ("save.xml");
    tkf::AppOptions store (file, false);
    store.disableBroadcastMessage();
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++round;
        for (int k = 0; k < 500; ++k)
            store.setOption (keyNumber (k), "value " + juce::String (k) + " in round " + juce::String (round));
        state.ResumeTiming();
        if (! store.save().wasOk())
            state.SkipWithError ("save failed");
    }
    state.counters["file_bytes"] = (double) file.getSize();
}
BENCHMARK (saveOf500ChangedKeys)->Unit (benchmark::kMillisecond);

// Arg 0: the 1,000 requests come back to back; arg 1: one request per message-loop turn of
// about 1 ms, so the burst spans several 200 ms windows. Each window allows one leading and
// one trailing reload.
void burstOf1000RateLimitedReloads (benchmark::State& state)
{
    const auto file = benchFolder.getChildFile ("reload.xml");
    file.replaceWithText ("<state a=\"1\"/>");
    tkf::AppOptions store (file, true);
    const bool spread = state.range (0) != 0;

    // Every reload opens and closes the file once; inotify counts the openings. Watching
    // the closings too keeps inotify from merging back-to-back openings into one event.
    const int watcher = ::inotify_init1 (IN_NONBLOCK);
    ::inotify_add_watch (watcher, file.getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE_NOWRITE);
    const auto countOpenings = [&]
    {
        int openings = 0;
        char buffer[4096];
        for (ssize_t n; (n = ::read (watcher, buffer, sizeof (buffer))) > 0;)
            for (char* p = buffer; p < buffer + n; p += sizeof (inotify_event) + ((inotify_event*) p)->len)
                if ((((inotify_event*) p)->mask & IN_OPEN) != 0)
                    ++openings;
        return openings;
    };

    double reloads = 0, windows = 0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < 1000; ++i)
        {
            store.loadRateLimited();
            if (spread)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                reloads += countOpenings();
            }
        }
        windows += std::ceil ((juce::Time::getMillisecondCounterHiRes() - start) / 200.0);
        for (int i = 0; i < 40; ++i) // the trailing reload
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            reloads += countOpenings();
        }
    }
    ::close (watcher);
    state.counters["reloads"] = reloads / (double) state.iterations();
    state.counters["windows"] = windows / (double) state.iterations();
}
BENCHMARK (burstOf1000RateLimitedReloads)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchFolder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sv-options-bench", "");
    benchFolder.createDirectory();
    ::setenv ("XDG_RUNTIME_DIR", benchFolder.getFullPathName().toRawUTF8(), 1);
    for (int k = 0; k < 500; ++k)
        keys.emplace_back ("key_" + juce::String (k));

    auto store = std::make_unique<tkf::AppOptions> (benchFolder.getChildFile ("read.xml"), true);
    for (int k = 0; k < 500; ++k)
        store->setOption (keyNumber (k), k);
    sharedStore = store.get();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    store.reset();
    benchFolder.deleteRecursively();
    return 0;
}
