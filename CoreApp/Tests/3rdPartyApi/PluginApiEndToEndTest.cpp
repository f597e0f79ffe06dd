// The real StemvaultCore, signed in offline in a private home with its own keyring, serving
// the plug-in API on its fixed ports with --apitest. These tests hold the fixed ports: CTest
// runs them one at a time (resource lock).
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Tags/CommonTag.h"
#include "Tags/SvTag.h"

#include "Processes/ChildProcessRunner.h"
#include "Network/RawHttpClient.h"
#include "SvTestHelpers.h"
#include "Support/PluginApiHarness.h"
#include "Support/SharedTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

using namespace svtest;

namespace
{
bool hasTools()
{
    return juce::File ("/usr/bin/dbus-run-session").existsAsFile() &&
           juce::File ("/usr/bin/gnome-keyring-daemon").existsAsFile();
}
} // namespace

class PluginApiEndToEndTest : public ::testing::Test
{
protected:
    PluginApiEndToEndTest()
    {
        // A signed-in account with a cached account document and tag tree: the core runs
        // signed in offline and its start-up steps settle.
        auto& options = Sv::getAppOptions();
        options.setOption (Sv::optionUsername, "alice");
        options.setOption (Sv::optionServerSelection, 3);
        options.setOption (Sv::optionDebugLogging, true);
        Sv::getUserFileLocation ("account_information.xml", {}, true).replaceWithText ("<account/>");
        juce::ValueTree tags ("cache");
        tags.appendChild (
            svsdk::SvTag (juce::Uuid(), CommonTag::rootTagId, "Kick", juce::Colours::red, false).serializeToValueTree(),
            nullptr);
        Sv::getUserFileLocation ("tags.cache", {}, true).replaceWithText (tags.toXmlString());
        Sv::shutdownAppOptions();

        PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());

        // A recording browser launcher first on PATH.
        const auto bin = folder ("bin");
        bin.createDirectory();
        const auto xdgOpen = bin.getChildFile ("xdg-open");
        xdgOpen.replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" +
                                     folder ("xdg-open.calls").getFullPathName() + "'\n",
                                 false, false, "\n");
        xdgOpen.setExecutePermission (true);
    }

    juce::File folder (const juce::String& name) const { return environment.getTemporaryFolder().getChildFile (name); }

    juce::String coreLog() const
    {
        return environment.getFilesFolder().getChildFile ("logs/core/core.log").loadFileAsString();
    }

    /** Starts the core inside a private D-Bus session whose keyring holds alice's password. */
    std::unique_ptr<ChildProcessRunner> startCore()
    {
        const auto script = folder ("session.sh");
        script.replaceWithText (
            "set -u\n"
            "printf 'test-login' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || "
            "exit 90\n"
            "'" SV_CREDENTIAL_STORE_PEER "' store alice secret >/dev/null\n"
            "'" SV_STEMVAULT_CORE "' --server local --apitest &\n"
            "echo $! > '" +
                folder ("core.pid").getFullPathName() +
                "'\n"
                "wait $!\n",
            false, false, "\n");
        const auto path =
            folder ("bin").getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {});
        // The local selection points at a port where nothing listens: the account fetch finds no
        // server, whatever development cloud runs on the machine, and the core stays offline.
        const auto closedPort = juce::String (svtest::findFreePort());
        return std::make_unique<ChildProcessRunner> (juce::StringArray{
            "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "PATH=" + path, "SV_DEVCLOUD_WEB_PORT=" + closedPort,
            "SV_DEVCLOUD_API_PORT=" + closedPort, "dbus-run-session", "--", "sh", script.getFullPathName()});
    }

    SharedTestEnvironment environment;
};

TEST_F (PluginApiEndToEndTest, theRunningCoreServesThePluginApiAndFreesItsPortsOnSigterm)
{
    if (! hasTools())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps)";

    auto core = startCore();
    const auto readyLine = "Core3rdPartyApiAgent: 3rd-party LocalAPI ready (canonical primary 45757, secondary 52274)";
    ASSERT_TRUE (waitUntil ([&] { return coreLog().contains (readyLine); }, 30000)) << coreLog();
    EXPECT_TRUE (waitUntil ([&] { return coreLog().contains ("CoreStartupManager: all agents ready"); }, 5000));
    EXPECT_EQ (coreLog().indexOf (readyLine), coreLog().lastIndexOf (readyLine));

    EXPECT_TRUE (waitUntil ([&] { return folder ("xdg-open.calls").loadFileAsString().endsWith ("\n"); }, 5000));
    EXPECT_EQ (folder ("xdg-open.calls").loadFileAsString(),
               "1|http://127.0.0.1:45757/api/v1/auth?plug=svTest&instance=1\n");

    const auto handshake = sendRawHttp (45757, "GET /api/v1/auth?plug=svTest&instance=1&block=true HTTP/1.1\r\n\r\n");
    ASSERT_EQ (handshake.status, 200) << handshake.raw;
    const auto json = nlohmann::json::parse (handshake.body.toStdString());
    const auto token = PluginApiHarness::tokenFor (juce::String (json["randomString"].get<std::string>()),
                                                   PluginApiHarness::secretFor ("svTest"));
    EXPECT_EQ (juce::String (json["hiddenKey"].get<std::string>()), token);

    // This build has no sync processor yet, so the core is never probably online.
    const auto status = sendRawHttp (52274, "GET /api/v1/status?auth=" + token + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ (status.status, 200);
    EXPECT_EQ (status.body, "{\n\"isProbablyOnline\": false\n}");
    EXPECT_EQ (sendRawHttp (45757, "GET /test?auth=" + token + " HTTP/1.1\r\n\r\n").status, 200);

    const auto pid = folder ("core.pid").loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    ::kill (pid, SIGTERM);
    EXPECT_EQ (core->waitForExit (20000), 0);

    const auto log = coreLog();
    const juce::StringArray order{"StemvaultCoreApplication: shutting down",
                                  "StemvaultCoreApplication: services stopped",
                                  "StemvaultCoreApplication: settings closed"};
    int previous = -1;
    for (const auto& line : order)
    {
        const auto at = log.indexOf (line);
        EXPECT_GT (at, previous) << line;
        previous = at;
    }
    const auto debug = environment.getFilesFolder().getChildFile ("logs/core/LocalAPI.log").loadFileAsString();
    EXPECT_LT (debug.indexOf ("Removing handler for route: /api/v1/status$"), debug.indexOf ("Local API shutdown"));
    EXPECT_LT (debug.indexOf ("Local API shutdown"), debug.indexOf ("CW stopped ok"));
    const auto coreDebug = environment.getFilesFolder().getChildFile ("logs/core/CoreDebug.log").loadFileAsString();
    EXPECT_TRUE (coreDebug.contains ("Core3rdPartyApiAgent: 3rd-party LocalAPI stopped"));

    // The catalogue reader opened the local selection's file, which has no table until the sync
    // thread's first product pass fills it: at most one warning, whichever comes first, and no error.
    EXPECT_TRUE (coreDebug.contains ("CorePidReaderAgent: product information database reader started"));
    EXPECT_TRUE (coreDebug.contains ("CorePidReaderAgent: stopped"));
    EXPECT_TRUE (environment.getFilesFolder().getChildFile ("pid_local.db").existsAsFile());
    const auto logLines = juce::StringArray::fromLines (log);
    EXPECT_LE (svtest::linesContaining (logLines, "message=product info db error").size(), 1u);
    EXPECT_EQ (svtest::linesContaining (logLines, "criticality=ERROR").joinIntoString ("\n"), "");

    for (int port : {45757, 52274})
    {
        PortBlocker probe (port);
        EXPECT_EQ (probe.getPort(), port) << "port " << port << " is free again";
    }
}
