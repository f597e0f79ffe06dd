// The real core, started by scripts/run-core in a private home, handing URLs to a recording
// stand-in for the user-interface application (SV_UI_APP) and adding a plug-in's folder.
#include "3rdPartyApi/PluginClientTable.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/PluginApiHarness.h"
#include "Support/RecordingUiApp.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>

#include "Waveforms/WaveformTestSupport.h"
#include <nlohmann/json.hpp>

#include <csignal>

using namespace svtest;

namespace
{
// The plug-in API is reached at this fixed port, while the core's own API port is read from its
// endpoints, so the test needs 45757 free.
constexpr int pluginPort = 45757;

class UiHandOffEndToEndTest : public ::testing::Test
{
protected:
    // The core runs as another process and gets these settings from disk, so the secrets and the
    // option are saved before a test starts it. Debug logging is on because the keep-alive check
    // searches the debug log. EXPECT is used since gtest's ASSERT macros cannot return from a
    // constructor.
    UiHandOffEndToEndTest()
    {
        PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());
        Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
        EXPECT_TRUE (Sv::getAppOptions().save().wasOk());
        Sv::shutdownAppOptions();
    }

    // Another process makes the recording, hence the polling. The whole list is compared, so an
    // extra, missing or misplaced launch fails as well; one that arrives after the match shows up
    // at the next call.
    bool launchedAs (const juce::StringArray& expected, int timeoutMs = 15000) const
    {
        return waitUntil ([&] { return app.describeLaunches() == expected; }, timeoutMs);
    }

    // Read anew at each call so that a polling caller sees new lines; a file not yet there reads
    // as empty text.
    juce::String coreLog() const
    {
        return environment.getFilesFolder().getChildFile ("logs/core/core.log").loadFileAsString();
    }
    juce::String debugLog() const { return Sv::getLogsLocation().getChildFile ("CoreDebug.log").loadFileAsString(); }

    /** A second launch of the core with these arguments, run to its end. */
    static void launchAgain (const juce::String& argument)
    {
        // Starts at -1 so that a run which sets no exit status fails the check.
        int status = -1;
        ChildProcessRunner::run ({SV_STEMVAULT_CORE, "--server", "local", argument}, &status, 20000);
        EXPECT_EQ (status, 0) << argument;
    }

    // The token is appended with "&", so pathAndQuery must already hold a "?" and a parameter, and
    // token must have been set from pluginHandshake.
    HttpReply pluginGet (const juce::String& pathAndQuery)
    {
        return sendRawHttp (pluginPort, "GET " + pathAndQuery + "&auth=" + token + " HTTP/1.1\r\n\r\n");
    }

    // Asks for a random string and derives the token from it and the client's secret. A refusal or
    // a malformed reply gives an empty string, which the test checks before going on.
    juce::String pluginHandshake()
    {
        const auto reply = sendRawHttp (pluginPort, "GET /api/v1/auth?plug=" + juce::String (PluginApiHarness::client) +
                                                        "&instance=1 HTTP/1.1\r\n\r\n");
        // With exceptions off, a bad body gives a discarded value, for which is_object is false.
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        if (reply.status != 200 || ! json.is_object() || ! json.contains ("randomString"))
            return {};
        return PluginApiHarness::tokenFor (juce::String (json["randomString"].get<std::string>()),
                                           PluginApiHarness::clientSecret);
    }

    SharedTestEnvironment environment;
    RecordingUiApp app{environment.getTemporaryFolder().getChildFile ("ui")};
    juce::String token;
};

TEST_F (UiHandOffEndToEndTest, urlsFromASecondLaunchPlugInsAndTheLocalApiReachTheApplication)
{
    // The blank in the name makes the later request depend on escaping: unescaped, it would end
    // the path in the HTTP request line.
    const auto kit = environment.getTemporaryFolder().getChildFile ("My Kit");
    kit.createDirectory();
    for (const auto* name : {"kick.wav", "snare.wav"})
        writeWav (kit.getChildFile (name), 22050);

    ChildProcessRunner script (runCoreCommand (environment, {"SV_UI_APP=" + app.getProgram().getFullPathName()}));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 30000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("3rd-party LocalAPI ready"); }, 60000)) << coreLog();
    EXPECT_TRUE (app.describeLaunches().isEmpty()) << "the start-up command line names nothing to open";

    // A second launch hands its URL on; a keep-alive only makes sure the core runs.
    launchAgain ("stemvault://product/12345");
    EXPECT_TRUE (launchedAs ({"stemvault://product/12345"})) << app.describeLaunches().joinIntoString ("\n");
    launchAgain ("stemvault://?startMinimised=true");
    EXPECT_TRUE (waitUntil (
        [&] { return debugLog().contains ("CoreUrlReceiver: keepalive URL received (stemvault://?startMinimised=true)"); },
        10000))
        << debugLog();

    // A plug-in opens a search and an item; the core local API opens the application bare.
    token = pluginHandshake();
    ASSERT_TRUE (token.isNotEmpty());
    // Each waits for its launch: launches close together may record in either order.
    juce::StringArray expected{"stemvault://product/12345"};
    // The 202 may arrive before the launch is recorded. The %26 must pass through undecoded: as a
    // plain "&" it would cut the text to kick and start another parameter.
    EXPECT_EQ (pluginGet ("/api/v1/ui/search?text=kick%26snare&tag=808").status, 202);
    expected.add ("stemvault://search?text=kick%26snare&tag=808");
    EXPECT_TRUE (launchedAs (expected)) << app.describeLaunches().joinIntoString ("\n");
    EXPECT_EQ (pluginGet ("/api/v1/ui/show?uuid=1234").status, 202);
    expected.add ("stemvault://library/1234");
    EXPECT_TRUE (launchedAs (expected)) << app.describeLaunches().joinIntoString ("\n");
    EXPECT_EQ (sendHttp (endpoints.apiPort, "POST", "/api/v1/ui/open", {bearer (endpoints.apiToken)}).status, 200);
    expected.add ("(none)");
    EXPECT_TRUE (launchedAs (expected)) << app.describeLaunches().joinIntoString ("\n");

    // The plug-in adds a folder once the user-content engine runs.
    HttpReply added;
    // A 503 means the engine is not ready, so the request is repeated; added lives outside the
    // lambda to keep the last reply for the checks below.
    ASSERT_TRUE (waitUntil (
        [&]
        {
            added = pluginGet ("/api/v1/places/addusercontent?path=" +
                               juce::URL::addEscapeChars (kit.getFullPathName(), true));
            return added.status != 503;
        },
        60000))
        << added.raw;
    EXPECT_EQ (added.status, 202) << added.raw;
    EXPECT_EQ (added.body, "Folder being added as user content.\r\n");

    const auto list = sendHttp (endpoints.apiPort, "GET", "/api/v1/userNotifications/list");
    EXPECT_TRUE (list.body.contains ("Adding Stemvault Kitbox Content")) << list.body;
    EXPECT_TRUE (list.body.contains ("Stemvault Kitbox has added a folder to your user content.")) << list.body;

    const auto libraryFile = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const auto kitRows = [&]
    {
        // Opened again for each poll, to read what the core has stored by then. An empty result
        // counts as 0, so polling goes on.
        QueueFileConnection library (libraryFile);
        const auto rows =
            library.rows ("select count(*) from CLOUDITEMS where name in ('My Kit', 'kick.wav', 'snare.wav')");
        return rows.empty() ? 0 : std::stoi (rows[0]);
    };
    // Three rows: the folder and its two files.
    EXPECT_TRUE (waitUntil ([&] { return kitRows() == 3; }, 60000)) << kitRows();

    // The signal goes to the core's process, yet the wait is on the script: exit code 0 shows that
    // the script ends after the core and reports a clean stop.
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}
} // namespace
