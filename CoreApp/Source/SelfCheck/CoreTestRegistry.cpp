/*
 * Hands out the addresses of the registry's own members, in declaration order. A suite added to
 * the class runs only once it is listed here too.
 */
#include "CoreTestRegistry.h"

std::vector<TestSuite*> CoreTestRegistry::allSuites()
{
    return {&instanceLock,       &localApiServer, &urlReceiver,  &fileWatcher,          &logViewer,
            &libraryFilter,      &mountedVolumes, &busHandshake, &rejectedUploads,      &vectorAnalysis,
            &soundMatchEngine,   &vectorStore,    &vectorSearch, &vectorIndexBenchmark, &transposeScore,
            &tonalStems,         &analysisPool,   &taskRegistry, &sampleLoader,         &decodePipe,
            &rhythmAnalysisCheck};
}
