/*
 * Holds the self-check suites as plain members, so that creating one registry builds them all and
 * destroying it ends them all. allSuites gives the runner pointers to these members, so the
 * registry must outlive every use of that list.
 */
#pragma once

#include "Suites/AnalyseDecodePipeSuite.h"
#include "Suites/AnalyseSampleLoaderSuite.h"
#include "Suites/AnalyseTaskRegistrySuite.h"
#include "Suites/CoreInstanceLockSuite.h"
#include "Suites/CoreLocalApiServerSuite.h"
#include "Suites/FileWatcherSuite.h"
#include "Suites/LibraryFilterSuite.h"
#include "Suites/MountedVolumeListChangeDetectorSuite.h"
#include "Suites/CoreUrlReceiverSuite.h"
#include "Suites/NotificationBusHandshakeSuite.h"
#include "Suites/RejectedUploadsSuite.h"
#include "Suites/RhythmAnalysisCheckSuite.h"
#include "Suites/SoundMatchVectorEngineSuite.h"
#include "Suites/SvDebugLogViewerSuite.h"
#include "Suites/TonalStemsSuite.h"
#include "Suites/TransposeScoreSuite.h"
#include "Suites/UcAnalysisPoolSuite.h"
#include "Suites/VectorAnalysisSuite.h"
#include "Suites/VectorIndexBenchmarkSuite.h"
#include "Suites/VectorSearchSuite.h"
#include "Suites/VectorStoreSuite.h"

#include <vector>

/** Owns every self-check suite, constructed in the fixed run order and destroyed in the
    reverse order. Owned by the application in the --test mode; message thread. */
class CoreTestRegistry
{
public:
    /* Needed because the macro below declares a copy constructor, which stops the compiler from
       supplying a default one. */
    CoreTestRegistry() = default;

    /** Every suite, in run order, not owned. */
    std::vector<TestSuite*> allSuites();

private:
    /* C++ constructs members in the order they are declared, whatever allSuites says. The list
       there repeats this order by hand, so a suite that is moved or added has to change in both
       places. */
    CoreInstanceLockSuite instanceLock;
    CoreLocalApiServerSuite localApiServer;
    CoreUrlReceiverSuite urlReceiver;
    FileWatcherSuite fileWatcher;
    SvDebugLogViewerSuite logViewer;
    LibraryFilterSuite libraryFilter;
    MountedVolumeListChangeDetectorSuite mountedVolumes;
    NotificationBusHandshakeSuite busHandshake;
    RejectedUploadsSuite rejectedUploads;
    VectorAnalysisSuite vectorAnalysis;
    SoundMatchVectorEngineSuite soundMatchEngine;
    VectorStoreSuite vectorStore;
    VectorSearchSuite vectorSearch;
    VectorIndexBenchmarkSuite vectorIndexBenchmark;
    TransposeScoreSuite transposeScore;
    TonalStemsSuite tonalStems;
    UcAnalysisPoolSuite analysisPool;
    AnalyseTaskRegistrySuite taskRegistry;
    AnalyseSampleLoaderSuite sampleLoader;
    AnalyseDecodePipeSuite decodePipe;
    RhythmAnalysisCheckSuite rhythmAnalysisCheck;

    /* Pointers from allSuites refer to this one object's members; a copy would hold a second set
       of suites. */
    JUCE_DECLARE_NON_COPYABLE (CoreTestRegistry)
};
