// The real StemvaultCore executable, headless, in a private home: its roles, its command line
// and its shutdown, as a user or a second launch meets them.
#include "Network/CoreEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "SharedTestEnvironment.h"
#include "Support/ChildProcessRunner.h"
#include "Network/RawHttpClient.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

namespace
{
juce::StringArray coreArguments (const juce::StringArray& options)
{
    juce::StringArray arguments{SV_STEMVAULT_CORE};
    arguments.addArray (options);
    return arguments;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}
} // namespace

class StemvaultCoreApplicationTest : public ::testing::Test
{
protected:
    StemvaultCoreApplicationTest() { environment.getTemporaryFolder().getChildFile ("home").createDirectory(); }

    juce::File file (const juce::String& name) const { return environment.getFilesFolder().getChildFile (name); }

    juce::String coreLog() const { return file ("logs/core/core.log").loadFileAsString(); }

    bool coreLogContains (const juce::String& text, int timeoutMs = 10000) const
    {
        return waitUntil ([&] { return coreLog().contains (text); }, timeoutMs);
    }

    /** Runs the executable to its end; the exit status. */
    static int runToEnd (const juce::StringArray& options)
    {
        int status = -1;
        ChildProcessRunner::run (coreArguments (options), &status, 20000);
        return status;
    }

    juce::String storedSelection() const
    {
        const auto xml = juce::parseXML (file ("app_options.xml"));
        return xml != nullptr ? xml->getStringAttribute ("server_selection") : juce::String();
    }

    SharedTestEnvironment environment;
};

TEST_F (StemvaultCoreApplicationTest, theSelfCheckModeWithNothingToRunEndsWithStatusOne)
{
    struct Case
    {
        juce::StringArray options;
        juce::String line;
    };
    const Case cases[] = {
        {{"--test"}, "[runner] no default suites registered - exiting with status 1"},
        {{"--test", "--suite=xyz"}, "[runner] no suites match --suite=xyz - exiting with status 1"},
        {{"--test", "--suite=\"xyz\""}, "[runner] no suites match --suite=xyz - exiting with status 1"},
        {{"--test", "--require-transpose-scorer"}, "Required transpose scorer is absent from this Core build"},
    };

    for (const auto& c : cases)
    {
        const auto before = coreLog().length();
        EXPECT_EQ (runToEnd (c.options), 1) << c.line;
        EXPECT_TRUE (coreLog().substring (before).contains (c.line)) << c.line;
    }
    EXPECT_FALSE (file ("core_endpoints.json").exists());
}

TEST_F (StemvaultCoreApplicationTest, anUnknownServerAtStartEndsTheCoreAndLeavesTheSettingsAlone)
{
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 3);
    Sv::shutdownAppOptions();
    const auto settingsBefore = file ("app_options.xml").loadFileAsString();
    ASSERT_TRUE (settingsBefore.contains ("server_selection=\"3\""));

    EXPECT_NE (runToEnd ({"--server", "bogus"}), 0);
    EXPECT_TRUE (coreLog().contains (
        "criticality=ERROR;; userData=;; appVersion=8.0.13;; "
        "message=Unknown --server value: bogus. Valid options: live, staging, dev, local. Exiting."))
        << coreLog();
    EXPECT_EQ (file ("app_options.xml").loadFileAsString(), settingsBefore);
    EXPECT_FALSE (file ("core_endpoints.json").exists());
    EXPECT_FALSE (coreLog().contains ("CoreServices"));
}

TEST_F (StemvaultCoreApplicationTest, theChildRoleWithoutAUuidEndsWithoutServices)
{
    runToEnd ({"--child"});
    EXPECT_FALSE (file ("core_endpoints.json").exists());
    EXPECT_FALSE (coreLog().contains ("CoreServices"));
}

TEST_F (StemvaultCoreApplicationTest, aRunningCoreTakesASecondLaunchsServerAndSurvivesAMistypedOne)
{
    ChildProcessRunner core (coreArguments ({"--server", "STAGE"}));
    ASSERT_TRUE (waitUntil ([&] { return file ("core_endpoints.json").existsAsFile(); }, 15000)) << coreLog();
    const auto endpoints = CoreEndpoints::read();
    ASSERT_TRUE (endpoints.valid);
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);
    EXPECT_TRUE (waitUntil ([&] { return storedSelection() == "1"; }, 5000));

    EXPECT_EQ (runToEnd ({"--server", "dev"}), 0);
    EXPECT_TRUE (coreLogContains ("Server selection changed to: 2"));
    EXPECT_TRUE (waitUntil ([&] { return storedSelection() == "2"; }, 5000));

    // A mistyped value from another launch is reported and ignored; the URL is still handed on.
    runToEnd ({"--server", "bogus", "stemvault://search/kick"});
    EXPECT_TRUE (coreLogContains ("Unknown --server value: bogus."));
    EXPECT_TRUE (coreLogContains ("no user-interface application on this system to open stemvault://search/kick"));
    EXPECT_EQ (core.waitForExit (300), -1);
    EXPECT_EQ (storedSelection(), "2");
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);

    core.terminate();
    EXPECT_EQ (core.waitForExit (15000), 0);
    EXPECT_FALSE (file ("core_endpoints.json").exists());

    const auto log = coreLog();
    const juce::StringArray order{
        "StemvaultCoreApplication: shutting down", "StemvaultCoreApplication: services stopped",
        "StemvaultCoreApplication: analysis child stopped", "StemvaultCoreApplication: settings closed"};
    int previous = -1;
    for (auto& line : order)
    {
        const auto at = log.indexOf (line);
        EXPECT_GT (at, previous) << line << "\n" << log;
        previous = at;
    }
}
