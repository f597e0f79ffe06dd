#pragma once

#include "Suites/AnalyseTaskRegistrySuite.h"
#include "Suites/CoreInstanceLockSuite.h"
#include "Suites/CoreUrlReceiverSuite.h"
#include "Suites/NotificationBusHandshakeSuite.h"
#include "Suites/PlaceholderSuite.h"
#include "Suites/RejectedUploadsSuite.h"

#include <vector>

/** Owns every self-check suite, constructed in the fixed run order and destroyed in the
    reverse order. Suites whose components are not in this build yet keep their places as
    placeholders. Owned by the application in the --test mode; message thread. */
class CoreTestRegistry
{
public:
    CoreTestRegistry() = default;

    /** Every suite, in run order, not owned. */
    std::vector<TestSuite*> allSuites();

private:
    CoreInstanceLockSuite instanceLock;
    PlaceholderSuite localApiServer{"CoreLocalApiServerSuite", false};
    CoreUrlReceiverSuite urlReceiver;
    PlaceholderSuite fileWatcher{"FileWatcherSuite", false};
    PlaceholderSuite logViewer{"SvDebugLogViewerSuite", false};
    PlaceholderSuite libraryFilter{"LibraryFilterSuite", false};
    PlaceholderSuite mountedVolumes{"MountedVolumeListChangeDetectorSuite", true};
    NotificationBusHandshakeSuite busHandshake;
    RejectedUploadsSuite rejectedUploads;
    PlaceholderSuite vectorAnalysis{"VectorAnalysisSuite", false};
    PlaceholderSuite soundMatchEngine{"SoundMatchVectorEngineSuite", false};
    PlaceholderSuite vectorStore{"VectorStoreSuite", false};
    PlaceholderSuite vectorSearch{"VectorSearchSuite", false};
    PlaceholderSuite vectorIndexBenchmark{"VectorIndexBenchmarkSuite", true};
    PlaceholderSuite transposeScore{"TransposeScoreSuite", false};
    PlaceholderSuite tonalStems{"TonalStemsSuite", false};
    PlaceholderSuite analysisPool{"UcAnalysisPoolSuite", false};
    AnalyseTaskRegistrySuite taskRegistry;
    PlaceholderSuite sampleLoader{"AnalyseSampleLoaderSuite", false};
    PlaceholderSuite decodePipe{"AnalyseDecodePipeSuite", false};
    PlaceholderSuite rhythmAnalysisCheck{"RhythmAnalysisCheckSuite", true};

    JUCE_DECLARE_NON_COPYABLE (CoreTestRegistry)
};
