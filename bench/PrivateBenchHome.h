#pragma once

#include "Settings/SvOptions.h"
#include "SvProcessInstance.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

/** Runs the registered benchmarks as the core, with JUCE set up and a home of their own
    (HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a fresh temporary folder, never the user's),
    which is removed afterwards. `home` names the folder while they run. */
inline int runBenchmarksInPrivateHome (int argc, char** argv, const juce::String& name, juce::File& home)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Sv::setProcessType (Sv::ProcessType::core);
    home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "");
    home.createDirectory();
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        ::setenv (variable, home.getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Sv::shutdownAppOptions();
    home.deleteRecursively();
    return 0;
}
