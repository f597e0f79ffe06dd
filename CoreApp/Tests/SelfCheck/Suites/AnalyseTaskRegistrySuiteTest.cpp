/*
 * Runs the suite as it is built by default, then compares the step names, in order, with a fixed
 * list and expects no failures.
 */
#include "SelfCheck/Suites/AnalyseTaskRegistrySuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (AnalyseTaskRegistrySuiteTest, theRealRegistryPassesTheEightChecksInOrder)
{
    AnalyseTaskRegistrySuite suite;
    const auto outcomes = svtest::runSuite (suite, 1);
    const juce::StringArray expected{
        "a decode is hung only once it has run past its time",
        "a decode reporting progress is not hung past its start time",
        "a hung decode is handed out once",
        "a failed decode whose job returns is removed and no longer hung",
        "a decode that completes normally is removed and its reply sent",
        "no restart with nothing running",
        "restart when every running decode is hung and cancelled",
        "no restart while one running decode is within its time",
    };
    juce::StringArray names;
    for (const auto& outcome : outcomes)
        names.add (outcome.name);
    // The names are compared as one list, so a step that is missing, renamed, added or moved fails
    // here even when every step that ran has passed.
    EXPECT_EQ (names, expected);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
}
} // namespace
