// The real StemvaultCore signing in to the development cloud in a private home with its own
// keyring: online, offline from its cache, with a wrong password and with no server at all.
#include "Files/SvFileLocations.h"
#include "Network/CoreEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "Processes/ChildProcessRunner.h"
#include "DevCloudServer.h"
#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

namespace
{
const juce::String user = "dev@stemvault.test";

// The tests skip themselves without these tools, since the start script needs a private bus and a
// keyring to hold the password.
bool hasTools()
{
    return juce::File ("/usr/bin/dbus-run-session").existsAsFile() &&
           juce::File ("/usr/bin/gnome-keyring-daemon").existsAsFile();
}

class SignInEndToEndTest : public ::testing::Test
{
protected:
    // The core is a separate process and can't see options held in this one's memory, so they are
    // closed here, before any start.
    SignInEndToEndTest()
    {
        auto& options = Sv::getAppOptions();
        options.setOption (Sv::optionUsername, user);
        options.setOption (Sv::optionServerSelection, 3);
        options.setOption (Sv::optionDebugLogging, true);
        Sv::shutdownAppOptions();
    }

    // A failed assertion can leave a test early, so the core is stopped here too.
    ~SignInEndToEndTest() override { stopCore(); }

    juce::File folder (const juce::String& name) const { return environment.getTemporaryFolder().getChildFile (name); }
    juce::File userFile (const juce::String& name) const { return Sv::getUserFileLocation (name, user); }

    /** Every log file of the core, joined: files are rotated between runs, so a run's lines
        are told apart by counting, not by position. */
    juce::String logs() const
    {
        juce::String text;
        for (const auto& file : environment.getFilesFolder()
                                    .getChildFile ("logs/core")
                                    .findChildFiles (juce::File::findFiles, false, "*.log"))
            text << file.loadFileAsString();
        return text;
    }

    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    static int count (const juce::String& text, const juce::String& line)
    {
        int found = 0;
        for (int at = text.indexOf (line); at >= 0; at = text.indexOf (at + 1, line))
            ++found;
        return found;
    }

    /** Whether the line was logged since the last start. */
    bool loggedThisRun (const juce::String& line) const { return count (logs(), line) > count (logsBeforeStart, line); }

    /** Starts the core in a private D-Bus session whose keyring holds the password, pointed at
        the given ports for the local server selection. */
    void startCore (const juce::String& storedPassword, int webPort, int apiPort)
    {
        // Taken before the launch as the base for loggedThisRun: a line found once here and twice
        // later was logged by the new run.
        logsBeforeStart = logs();
        // Without this, the wait below could read the process id of the previous run.
        folder ("core.pid").deleteFile();
        const auto script = folder ("session.sh");
        // The shell starts the core in the background to learn its own process id, which lets the
        // test signal the core and not the shell. The final wait hands the core's exit code on as
        // the script's. Exit code 90 marks a keyring that didn't start. User and password are
        // pasted between single quotes, so they must not contain one.
        script.replaceWithText (
            "set -u\n"
            "printf 'test-login' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || "
            "exit 90\n"
            "'" SV_CREDENTIAL_STORE_PEER "' store '" +
                user + "' '" + storedPassword +
                "' >/dev/null\n"
                "'" SV_STEMVAULT_CORE "' --server local &\n"
                "echo $! > '" +
                folder ("core.pid").getFullPathName() +
                "'\n"
                "wait $!\n",
            false, false, "\n");
        // The inherited bus address is removed and dbus-run-session supplies a new bus, which
        // keeps the core away from the desktop's own keyring.
        core = std::make_unique<ChildProcessRunner> (
            juce::StringArray{"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "SV_DEVCLOUD_WEB_PORT=" + juce::String (webPort),
                              "SV_DEVCLOUD_API_PORT=" + juce::String (apiPort), "dbus-run-session", "--", "sh",
                              script.getFullPathName()});
        // The shell creates the file before echo fills it; empty or absent text reads as 0, so the
        // wait goes on until a real id is there.
        ASSERT_TRUE (
            pumpMessagesUntil ([&] { return folder ("core.pid").loadFileAsString().trim().getIntValue() > 0; }, 20000));
        pid = folder ("core.pid").loadFileAsString().trim().getIntValue();
        // Endpoints left by an earlier run could still be on disk, so they count only once they
        // name this process.
        ASSERT_TRUE (pumpMessagesUntil (
            [&] { return CoreEndpoints::read().valid && CoreEndpoints::read().processId == pid; }, 20000))
            << logs();
    }

    void stopCore()
    {
        // Makes a second call harmless: a test may stop the core itself, and the destructor calls
        // this again.
        if (core == nullptr)
            return;
        ::kill (pid, SIGTERM);
        // The code comes from the core through the script and dbus-run-session, so 0 means that
        // the core ended cleanly on SIGTERM.
        EXPECT_EQ (core->waitForExit (20000), 0) << core->getLines().joinIntoString ("\n");
        core.reset();
    }

    /** The core status element, or empty text. */
    juce::String status() const
    {
        // Read afresh for each request, because a restarted core may have another port and token.
        const auto endpoints = CoreEndpoints::read();
        return sendHttp (endpoints.apiPort, "GET", "/api/v1/core/status", {bearer (endpoints.apiToken)}).body;
    }

    bool statusContains (const juce::String& text, int timeoutMs = 20000) const
    {
        return pumpMessagesUntil ([&] { return status().contains (text); }, timeoutMs);
    }

    // Signal 0 delivers nothing and just tests that the process exists. The script's wait collects
    // a core that has ended, so it doesn't linger as a process.
    bool isAlive() const { return ::kill (pid, 0) == 0; }

    SharedTestEnvironment environment;
    std::unique_ptr<ChildProcessRunner> core;
    int pid = 0;
    juce::String logsBeforeStart;
};
} // namespace

TEST_F (SignInEndToEndTest, signsInOnlineThenWorksOfflineFromItsCache)
{
    if (! hasTools())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps)";

    devcloud::DevCloudServer server;
    ASSERT_EQ (server.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)), "");
    startCore ("local-dev-password", server.getWebPort(), server.getApiPort());
    // Settling comes first; the checks below then all read one status taken after it.
    EXPECT_TRUE (statusContains ("startupSettled=\"1\"")) << status();
    const auto online = status();
    EXPECT_TRUE (online.contains ("authState=\"1\"")) << online;
    EXPECT_TRUE (online.contains ("account=\"" + user + "\"")) << online;
    EXPECT_TRUE (online.contains ("server=\"3\"")) << online;
    EXPECT_TRUE (loggedThisRun ("OAuth: login success for " + user));
    // Polled, as the tag cache may be written after the start-up has settled.
    EXPECT_TRUE (pumpMessagesUntil (
        [&] { return userFile ("tags.cache").loadFileAsString().contains ("My Favourites"); }, 10000));
    EXPECT_TRUE (userFile ("account_information.xml").loadFileAsString().contains ("<points_balance>1200"));
    stopCore();

    // The server gone, the cached account keeps the core signed in offline.
    const auto webPort = server.getWebPort(), apiPort = server.getApiPort();
    server.stop();
    // The old ports are passed again with nothing listening on them, so the core's requests fail
    // to connect.
    startCore ("local-dev-password", webPort, apiPort);
    EXPECT_TRUE (statusContains ("authState=\"2\"")) << status();
    // State 2 is already set from the cached account at launch, so the test also waits for the
    // fetch result, then checks that neither the core nor the state falls over because of it.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return loggedThisRun ("handleAuthenticationComplete: 2"); }, 20000));
    juce::Thread::sleep (1000);
    EXPECT_TRUE (isAlive());
    EXPECT_TRUE (status().contains ("authState=\"2\"")) << status();
}

TEST_F (SignInEndToEndTest, aWrongPasswordFailsTheSignInAndNoServerLeavesTheStepsUnstarted)
{
    if (! hasTools())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps)";

    devcloud::DevCloudServer server;
    ASSERT_EQ (server.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)), "");
    startCore ("not-the-password", server.getWebPort(), server.getApiPort());
    EXPECT_TRUE (statusContains ("authState=\"4\"")) << status();
    EXPECT_TRUE (loggedThisRun ("OAuth: credentials wrong for " + user));
    // This also prepares the second half: with no cached account, the next start has nothing to
    // work offline from.
    EXPECT_FALSE (userFile ("account_information.xml").exists());
    stopCore();

    const auto webPort = server.getWebPort(), apiPort = server.getApiPort();
    server.stop();
    // The password is right this time, so what keeps the core from signing in is the absent server
    // alone. State 3 must stay and no start-up step may run, unlike the offline start with a
    // cached account.
    startCore ("local-dev-password", webPort, apiPort);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return loggedThisRun ("handleAuthenticationComplete: 2"); }, 20000));
    juce::Thread::sleep (1000);
    EXPECT_TRUE (isAlive());
    const auto offline = status();
    EXPECT_TRUE (offline.contains ("authState=\"3\"")) << offline;
    EXPECT_TRUE (offline.contains ("startupSettled=\"0\"")) << offline;
    // An absence proves something only after a wait, hence the fetch result and the extra second
    // above.
    EXPECT_FALSE (loggedThisRun ("CoreStartupManager: start"));
}
