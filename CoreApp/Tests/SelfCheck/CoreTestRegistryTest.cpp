/*
 * Pins what the self-check registry hands out: the suites in run order, which of them are manual,
 * and the step count of one suite. The expected values are written out by hand, so adding, moving
 * or re-flagging a suite means changing the table here as well.
 */
#include "SelfCheck/CoreTestRegistry.h"

#include "SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (CoreTestRegistryTest, holdsTheTwentyOneSuitesInRunOrderWithTheirManualFlags)
{
    // Each row pairs a suite name with its manual flag. Position matters, because row i is
    // compared with suite i.
    const std::pair<const char*, bool> expected[] = {
        {"CoreInstanceLockSuite", false},
        {"CoreLocalApiServerSuite", false},
        {"CoreUrlReceiverSuite", false},
        {"FileWatcherSuite", false},
        {"SvDebugLogViewerSuite", false},
        {"LibraryFilterSuite", false},
        {"MountedVolumeListChangeDetectorSuite", true},
        {"NotificationBusHandshakeSuite", false},
        {"RejectedUploadsSuite", false},
        {"VectorAnalysisSuite", false},
        {"SoundMatchVectorEngineSuite", false},
        {"VectorStoreSuite", false},
        {"VectorSearchSuite", false},
        {"VectorIndexBenchmarkSuite", true},
        {"TransposeScoreSuite", false},
        {"TonalStemsSuite", false},
        {"UcAnalysisPoolSuite", false},
        {"AnalyseTaskRegistrySuite", false},
        {"AnalyseSampleLoaderSuite", false},
        {"AnalyseDecodePipeSuite", false},
        {"RhythmAnalysisCheckSuite", true},
    };

    CoreTestRegistry registry;
    const auto suites = registry.allSuites();
    // Has to be an assertion that stops the test: the loop below indexes the table by the
    // registry's size, so a longer registry would read past its end.
    ASSERT_EQ (suites.size(), std::size (expected));
    for (size_t i = 0; i < suites.size(); ++i)
    {
        EXPECT_EQ (suites[i]->name(), expected[i].first) << i;
        EXPECT_EQ (suites[i]->isManual(), expected[i].second) << expected[i].first;
    }
}
} // namespace

namespace
{
TEST (CoreTestRegistryTest, theVectorSearchSuiteHasItsElevenSteps)
{
    CoreTestRegistry registry;
    for (auto* suite : registry.allSuites())
        if (suite->name() == "VectorSearchSuite")
        {
            // Steps are only created and counted here, not started.
            EXPECT_EQ (suite->createSteps().size(), 11u);
        }
}
} // namespace
