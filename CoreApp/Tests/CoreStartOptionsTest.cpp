/*
 * Checks how the command line of the core picks the server and what identity the core gives on the
 * bus. applyServerSelection() writes its choice into the global app options, so each test first
 * stores a known value and reads it back afterwards.
 */
#include "CoreStartOptions.h"

#include "Settings/SvOptions.h"
#include "Support/SharedTestEnvironment.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

namespace
{
class CoreStartOptionsTest : public ::testing::Test
{
protected:
    CoreStartOptionsTest() { environment.startLogging(); }

    juce::var storedSelection() { return Sv::getAppOptions()[Sv::optionServerSelection]; }

    svtest::SharedTestEnvironment environment;
};

// The table covers upper and lower case, aliases, an option after another argument, and a repeated
// option, where the first wins: "--server dev --server local" gives 2. "--servers" must not match
// as a prefix.
TEST_F (CoreStartOptionsTest, theFirstServerOptionWithAValueSetsTheSelection)
{
    struct Case
    {
        const char* commandLine;
        int expected; // -1: unchanged
    };
    const Case cases[] = {
        {"--server live", 0},
        {"--server STAGE", 1},
        {"--server staging", 1},
        {"--server Dev", 2},
        {"--server development", 2},
        {"--server local", 3},
        {"stemvault://search/kick --server dev", 2},
        {"--server dev --server local", 2},
        {"--server", -1},
        {"--debug", -1},
        {"--servers dev", -1},
    };

    for (const auto& c : cases)
    {
        // 7 is none of the values that the table expects, so finding it afterwards proves that
        // nothing was written.
        Sv::getAppOptions().setOption (Sv::optionServerSelection, 7);
        EXPECT_TRUE (applyServerSelection (c.commandLine).wasOk()) << c.commandLine;
        EXPECT_EQ ((int) storedSelection(), c.expected < 0 ? 7 : c.expected) << c.commandLine;
    }
}

TEST_F (CoreStartOptionsTest, anUnknownValueIsLoggedAndChangesNothing)
{
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 1);
    const auto result = applyServerSelection ("--server bogus");
    EXPECT_TRUE (result.failed());
    EXPECT_EQ ((int) storedSelection(), 1);

    // The same text must reach both the caller and the log.
    const auto expected = "Unknown --server value: bogus. Valid options: live, staging, dev, local. Exiting.";
    EXPECT_EQ (result.getErrorMessage(), expected);
    EXPECT_TRUE (environment.readCoreLog().joinIntoString ("\n").contains (expected));
}

TEST_F (CoreStartOptionsTest, theBusIdentityIsThisCoreBuildAndUser)
{
    const auto identity = makeBusIdentity ("--server dev");
    // A literal, so it has to change together with the app version.
    EXPECT_EQ (identity.version, "8.0.13");
    EXPECT_EQ (identity.buildId, Sv::getBuildId());
    EXPECT_EQ (identity.osUsername, juce::SystemStats::getLogonName());
    EXPECT_EQ (identity.processType, "core");
}
} // namespace
