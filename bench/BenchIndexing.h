#pragma once

#include "AnalyseProcess/RecordingLogger.h"
#include "BenchLibrary.h"
#include "Databases/LocalSampleDatabase.h"
#include "Settings/SvOptions.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"

#include <juce_core/juce_core.h>

#include <memory>

/** A library database file with the user-content queue and indexer over it, wired as the core
    wires them; the scans run on the thread that starts them. Throws when the library cannot
    be made. */
struct BenchIndexing
{
    explicit BenchIndexing (const juce::File& databaseFile)
    {
        openBenchLibrary (database, databaseFile);
        while (! database->isReady())
            juce::Thread::sleep (10);
        queue = std::make_unique<UserContentQueue> (Sv::getAppOptions(), *database, [] {});
        indexing =
            std::make_unique<UcIndexing> (nullptr, *database, Sv::getAppOptions(), *queue, logger, perf, ui, statsLock);
    }

    std::unique_ptr<LocalSampleDatabase> database;
    std::unique_ptr<UserContentQueue> queue;
    svtest::RecordingLogger logger;
    user_content::PerfStats perf;
    user_content::UiStats ui;
    juce::CriticalSection statsLock;
    std::unique_ptr<UcIndexing> indexing;
};
