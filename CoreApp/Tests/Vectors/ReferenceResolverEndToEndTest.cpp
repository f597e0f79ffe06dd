// The reference-file resolver against a core started by scripts/run-core, found through the
// endpoints file that core wrote into the home this test process shares with it.
#include "Vectors/CoreVectorFileResolver.h"

#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RenderedLoops.h"
#include "Support/RunCoreScript.h"
#include "Vectors/Stems/TonalStemsAnalysis.h"
#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

TEST (ReferenceResolverEndToEndTest, aRunningCoreAnalysesAFourBarLoopAndAStoppedOneIsNotResponding)
{
    SharedTestEnvironment environment;
    const auto loop = environment.getTemporaryFolder().getChildFile ("four bars.wav");
    // The resolver takes a file, not samples, so the loop has to be on disk before the first
    // resolve.
    TonalStemsAnalysis::writeWav (loop, chordLoop (2), 44100.0);

    ChildProcessRunner script (runCoreCommand (environment));
    const auto endpoints = waitForEndpoints (environment, 60000);
    // Stops the test before processId is used; the kill below must only ever get the id of a core
    // that really started.
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");

    CoreVectorFileResolver resolver (30000, CoreLocalApiClient (2000));
    struct Case
    {
        int mode;
        size_t floats;
    };
    // Mode 1 must return a vector of harmony length and mode 2 one of rhythm length, so a mix-up
    // of the two modes shows in the float count alone.
    for (const auto& c : {Case{1, 192}, Case{2, 704}})
    {
        const auto result = resolver.resolve (loop, (svsdk::SearchQuery::ZezevaruMode) c.mode,
                                          Sv::HarmonicMatchEngine::standard, 120.0, {});
        ASSERT_TRUE (result.ok) << result.message;
        EXPECT_EQ (VectorEncoding::decodeF32Base64 (result.data).size(), c.floats);
        EXPECT_EQ (result.engine, "zezevaru");
    }

    ::kill (endpoints.processId, SIGTERM);
    // The exit is awaited before the next resolve, since a core still shutting down might answer
    // it. The same resolver is used again, so its earlier successes must not hide that the core
    // has gone.
    script.waitForExit (20000);
    EXPECT_EQ (resolver.resolve (loop, (svsdk::SearchQuery::ZezevaruMode) 1, Sv::HarmonicMatchEngine::standard, 120.0, {})
                   .message,
               "Stemvault Core is not responding. Restart Stemvault and try again.");
}
