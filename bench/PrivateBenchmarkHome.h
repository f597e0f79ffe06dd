#pragma once

#include "Settings/SvOptions.h"
#include "SvProcessInstance.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>

/** Gives a benchmark program a home of its own, never the user's: HOME, XDG_DATA_HOME and
    XDG_RUNTIME_DIR point at a fresh temporary folder and the process type is the core's; at
    the end the settings store closes and the folder goes. Make it first in main, after JUCE. */
class PrivateBenchmarkHome
{
public:
    explicit PrivateBenchmarkHome (const juce::String& name)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, ""))
    {
        Sv::setProcessType (Sv::ProcessType::core);
        folder.createDirectory();
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            ::setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateBenchmarkHome()
    {
        Sv::shutdownAppOptions();
        folder.deleteRecursively();
    }

    const juce::File& getFolder() const noexcept { return folder; }

private:
    const juce::File folder;
};

/** Runs the registered benchmarks as the core, with JUCE set up and a private home;
    `home` names the folder while they run. `beforeHomeGoes` releases what the benchmarks kept
    open in the folder (a database) before the settings close and the folder is deleted. */
inline int runBenchmarksInPrivateHome (int argc, char** argv, const juce::String& name, juce::File& home,
                                       const std::function<void()>& beforeHomeGoes = {})
{
    juce::ScopedJuceInitialiser_GUI juce;
    const PrivateBenchmarkHome privateHome (name);
    home = privateHome.getFolder();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeHomeGoes)
        beforeHomeGoes();
    return 0;
}
