// Watching a large tree: the cost of adding ~20k folders, and how many events a copy of
// 10,000 files into the tree gives (one per changed folder per window is the target); and
// the time from one file's change to its event with the product's 3 s window (the
// self-check allows 5 s).
#include "Platform/InotifyFileWatcher.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <vector>

namespace
{
juce::File makeTree (int folders)
{
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sv-watch-bench");
    root.deleteRecursively();
    for (int i = 0; i < folders; ++i)
        root.getChildFile (juce::String (i / 100)).getChildFile (juce::String (i % 100)).createDirectory();
    return root;
}

struct CountingReceiver : tkf::SvFileWatcherCallback
{
    void fileEventCallback (tkf::FileAction, const std::string& path, const std::string&) override
    {
        ++events;
        folders.insert (path);
    }
    int events = 0;
    std::set<std::string> folders;
};

void addTreeOf20kFolders (benchmark::State& state)
{
    const auto root = makeTree (20000);
    size_t watches = 0;
    for (auto _ : state)
    {
        tkf::InotifyFileWatcher watcher (3.0, [] (std::function<void()>) {});
        if (watcher.addWatchFolder (root.getFullPathName().toStdString()) != 0)
            state.SkipWithError ("watch refused (fs.inotify.max_user_watches too low?)");
        watches = watcher.getNumWatches();
    }
    state.counters["watches"] = (double) watches;
    root.deleteRecursively();
}

void copyTenThousandFiles (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto root = makeTree (200);
    for (auto _ : state)
    {
        CountingReceiver receiver;
        tkf::InotifyFileWatcher watcher (0.5);
        watcher.setCallback (&receiver);
        watcher.addWatchFolder (root.getFullPathName().toStdString());

        for (int i = 0; i < 10000; ++i)
            root.getChildFile (juce::String ((i % 200) / 100)).getChildFile (juce::String (i % 100))
                .getChildFile ("f" + juce::String (i) + ".wav").replaceWithText ("x");

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        state.counters["events"] = receiver.events;
        state.counters["folders"] = (double) receiver.folders.size();
    }
    root.deleteRecursively();
}
/** One file written per iteration into a watched folder; the counters give the spread of the
    delays until the folder's event arrived on the message thread. */
void singleFileChangeLatency (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto root = makeTree (1);
    CountingReceiver receiver;
    tkf::InotifyFileWatcher watcher (3.0);
    watcher.setCallback (&receiver);
    if (watcher.addWatchFolder (root.getFullPathName().toStdString()) != 0)
        state.SkipWithError ("watch refused");

    std::vector<double> delaysMs;
    int change = 0;
    for (auto _ : state)
    {
        const auto before = receiver.events;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        root.getChildFile ("change" + juce::String (change++) + ".txt").replaceWithText ("x");
        while (receiver.events == before && juce::Time::getMillisecondCounterHiRes() - started < 10000.0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        delaysMs.push_back (juce::Time::getMillisecondCounterHiRes() - started);
    }
    std::sort (delaysMs.begin(), delaysMs.end());
    if (! delaysMs.empty())
    {
        state.counters["minMs"] = delaysMs.front();
        state.counters["medianMs"] = delaysMs[delaysMs.size() / 2];
        state.counters["maxMs"] = delaysMs.back();
    }
    root.deleteRecursively();
}
} // namespace

BENCHMARK (addTreeOf20kFolders)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (copyTenThousandFiles)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (singleFileChangeLatency)->Unit (benchmark::kMillisecond)->Iterations (10);

BENCHMARK_MAIN();
