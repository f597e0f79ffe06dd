#include "SelfCheck/CoreTestRunner.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
struct ScriptedSuite : CoreTestSuite
{
    ScriptedSuite (juce::String suiteName, bool manualSuite, int stepsToRun, bool passes)
        : name (std::move (suiteName)), manual (manualSuite), steps (stepsToRun), pass (passes)
    {
    }

    juce::String getName() const override { return name; }
    bool isManual() const override { return manual; }
    StepResult runStep() override
    {
        ++stepsRun;
        if (stepsRun < steps)
            return StepResult::more;
        return pass ? StepResult::passed : StepResult::failed;
    }

    juce::String name;
    bool manual;
    int steps, stepsRun = 0;
    bool pass;
};

class CoreTestRunnerTest : public ::testing::Test
{
protected:
    ScriptedSuite bus{"Notification Bus", false, 2, true};
    ScriptedSuite url{"URL Receiver", false, 1, true};
    ScriptedSuite bench{"Vector Index Benchmark", true, 1, true};
    std::vector<CoreTestSuite*> all{&bus, &url, &bench};
};

TEST_F (CoreTestRunnerTest, filtersByNameWithoutRegardToCaseAndLeavesManualSuitesOutByDefault)
{
    EXPECT_EQ (CoreTestRunner::filterByName (all, "bus"), std::vector<CoreTestSuite*> ({&bus}));
    EXPECT_EQ (CoreTestRunner::filterByName (all, "BENCH"), std::vector<CoreTestSuite*> ({&bench}));
    EXPECT_TRUE (CoreTestRunner::filterByName (all, "xyz").empty());
    EXPECT_EQ (CoreTestRunner::defaultSuites (all), std::vector<CoreTestSuite*> ({&bus, &url}));
}

TEST_F (CoreTestRunnerTest, runsEverySuiteToItsEndAndReportsTheStatus)
{
    for (const bool urlPasses : {true, false})
    {
        url = ScriptedSuite ("URL Receiver", false, 1, urlPasses);
        bus.stepsRun = 0;
        std::optional<int> status;
        CoreTestRunner runner ([&] (int s) { status = s; });
        runner.run ({&bus, &url});
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return status.has_value(); }, 5000));
        EXPECT_EQ (*status, urlPasses ? 0 : 1);
        EXPECT_EQ (bus.stepsRun, 2);
        EXPECT_EQ (url.stepsRun, 1);
    }
}
} // namespace
