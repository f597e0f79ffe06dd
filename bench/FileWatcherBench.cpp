// Watching a large tree: the cost of adding ~20k folders, and how many events a copy of
// 10,000 files into the tree gives (one per changed folder per window is the target).
#include "Platform/InotifyFileWatcher.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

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
} // namespace

BENCHMARK (addTreeOf20kFolders)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (copyTenThousandFiles)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
