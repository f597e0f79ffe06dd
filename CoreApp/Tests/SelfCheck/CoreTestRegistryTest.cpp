#include "SelfCheck/CoreTestRegistry.h"

#include "SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (CoreTestRegistryTest, holdsTheTwentyOneSuitesInRunOrderWithTheirManualFlags)
{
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
    ASSERT_EQ (suites.size(), std::size (expected));
    for (size_t i = 0; i < suites.size(); ++i)
    {
        EXPECT_EQ (suites[i]->name(), expected[i].first) << i;
        EXPECT_EQ (suites[i]->isManual(), expected[i].second) << expected[i].first;
    }
}

TEST (CoreTestRegistryTest, placeholdersEndAsSkippedWithTheirSkipLine)
{
    svtest::RecordingCoreLogger logger;
    CoreTestRegistry registry;
    // Suites this build has in full, which no placeholder may stand in for.
    const juce::StringArray built{"LibraryFilterSuite", "VectorStoreSuite", "VectorSearchSuite", "VectorIndexBenchmarkSuite"};
    for (auto* suite : registry.allSuites())
    {
        if (dynamic_cast<PlaceholderSuite*> (suite) == nullptr)
            continue;
        EXPECT_FALSE (built.contains (suite->name())) << suite->name();
        const auto outcomes = svtest::runSuite (*suite);
        ASSERT_EQ (outcomes.size(), 1u) << suite->name();
        EXPECT_EQ (outcomes[0].status, TestStep::skipped) << suite->name();
        EXPECT_EQ (logger.takeLines(),
                   juce::StringArray ("INFO " + suite->name() + ": skipped, not in this build yet"));
    }
}
} // namespace

namespace
{
TEST (CoreTestRegistryTest, theVectorSearchSuiteIsBuiltNotAPlaceholder)
{
    CoreTestRegistry registry;
    for (auto* suite : registry.allSuites())
        if (suite->name() == "VectorSearchSuite")
        {
            EXPECT_EQ (dynamic_cast<PlaceholderSuite*> (suite), nullptr);
            EXPECT_EQ (suite->createSteps().size(), 11u);
        }
}
} // namespace
