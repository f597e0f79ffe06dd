// The real core, started by scripts/run-core inside namespaces of its own (user, mount and
// network), beside an X server on display :0 whose socket folder is a tmpfs of that mount
// namespace and which listens nowhere else: no other program meets that display, and the core
// meets no other. The server ends while the core works; the core never exits mid-work.
#include "Processes/ChildProcessRunner.h"
#include "SharedTestEnvironment.h"
#include "Support/RunCoreScript.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

namespace
{
constexpr int startTimeoutMs = 60000;
constexpr const char* lostLine = "the X display :0 went away; the core goes on headless";

/** Brings up the loopback device, mounts the X socket folder, starts the server of display :0
    with its pid in $1, waits for its socket, then runs the rest of the arguments under env. The
    server ($2) is Xvfb (no lock file, no TCP, no abstract socket), "stopped" the same Xvfb
    stopped (SIGSTOP) once it listens, or "silent" a listener that takes connections and never
    answers. The server is in the script's process group, which the test's runner kills at its
    end. */
const char* const namespaceScript = R"script(set -e
ip link set lo up
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
pidfile="$1"; server="$2"; shift 2
if [ "$server" = silent ]; then
  env -u DISPLAY python3 -c '
import socket, time
listener = socket.socket(socket.AF_UNIX)
listener.bind("/tmp/.X11-unix/X0")
listener.listen(64)
taken = []
while True:
    taken.append(listener.accept()[0])
' > /dev/null 2>&1 &
else
  env -u DISPLAY Xvfb :0 -nolock -nolisten tcp -nolisten local -screen 0 640x480x24 > /dev/null 2>&1 &
fi
echo $! > "$pidfile"
i=0
while [ ! -S /tmp/.X11-unix/X0 ]; do i=$((i + 1)); [ "$i" -lt 400 ] || exit 90; sleep 0.05; done
[ "$server" != stopped ] || kill -STOP "$(cat "$pidfile")"
exec env "$@")script";

bool privateNamespacesWork()
{
    int status = -1;
    ChildProcessRunner::run ({"unshare", "-rmn", "sh", "-c",
                              "ip link set lo up && mkdir -p /tmp/.X11-unix && mount -t tmpfs tmpfs /tmp/.X11-unix"},
                             &status);
    return status == 0;
}

/** The core run by the script inside the namespaces, reached from there with curl. */
class CoreBesideAnXServer
{
public:
    CoreBesideAnXServer (SharedTestEnvironment& env, const juce::StringArray& displayArguments,
                         const juce::String& server = "xvfb")
        : environment (env), xvfbPidFile (env.getTemporaryFolder().getChildFile ("xvfb.pid")),
          script (command (displayArguments, server))
    {
    }

    juce::String output() const { return script.getLines().joinIntoString ("\n"); }
    int namespacePid() const { return script.getProcessId(); }
    int xServerPid() const { return xvfbPidFile.loadFileAsString().getIntValue(); }

    /** The status and body of a GET from inside the network namespace; 0 when nothing came. */
    std::pair<int, juce::String> get (const juce::String& url, const juce::StringArray& headers = {}) const
    {
        juce::StringArray command{"nsenter", "-t", juce::String (namespacePid()),
                                  "-U",      "-n", "--preserve-credentials",
                                  "curl",    "-s", "--max-time",
                                  "10",      "-w", "\n%{http_code}"};
        for (const auto& header : headers)
            command.addArray ({"-H", header});
        command.add (url);
        const auto reply = ChildProcessRunner::run (command, nullptr, 20000).trimEnd();
        return {reply.fromLastOccurrenceOf ("\n", false, false).getIntValue(),
                reply.upToLastOccurrenceOf ("\n", false, false)};
    }

    juce::String coreLog() const
    {
        const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
        return logs.getChildFile ("core_working.log").loadFileAsString() +
               logs.getChildFile ("core.log").loadFileAsString();
    }

    SharedTestEnvironment& environment;
    const juce::File xvfbPidFile;
    ChildProcessRunner script;

private:
    juce::StringArray command (const juce::StringArray& displayArguments, const juce::String& server) const
    {
        juce::StringArray wrapped{"unshare", "-rmn", "sh",   "-c", namespaceScript, "sh", xvfbPidFile.getFullPathName(),
                                  server};
        wrapped.addArray (displayArguments);
        wrapped.addArray (runCoreCommand (environment));
        return wrapped;
    }
};
} // namespace

TEST (DisplayLossEndToEndTest, anXServerThatEndsWhileTheCoreWorksNeverEndsTheCore)
{
    if (! privateNamespacesWork())
        GTEST_SKIP() << "this machine gives no private user, mount and network namespaces (unshare -rmn)";

    struct Case
    {
        const char* name;
        juce::StringArray displayArguments;
        bool usesTheDisplay;
    };
    const Case cases[] = {
        {"without DISPLAY", {"-u", "DISPLAY"}, false},
        {"with DISPLAY=:0", {"DISPLAY=:0"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SharedTestEnvironment environment;
        CoreBesideAnXServer core (environment, c.displayArguments);
        ASSERT_TRUE (core.script.isStarted());
        const auto endpoints = waitForEndpoints (environment, startTimeoutMs);
        ASSERT_TRUE (endpoints.valid) << core.output();
        const auto api = "http://127.0.0.1:" + juce::String (endpoints.apiPort) + "/api/v1/";
        const auto status = [&]
        { return core.get (api + "core/status", {"Authorization: Bearer " + endpoints.apiToken}).second; };
        ASSERT_TRUE (waitUntil ([&] { return status().contains ("startupSettled=\"1\""); }, startTimeoutMs))
            << status() << "\n"
            << core.output();
        EXPECT_TRUE (status().contains ("authState=\"1\"")) << status();
        const auto headless =
            core.coreLog().contains ("CoreTrayComponent: no menu-bar item on this system (running headless)");
        EXPECT_EQ (headless, ! c.usesTheDisplay) << "without DISPLAY the core opens no display at all\n"
                                                 << core.coreLog();

        const auto xServer = core.xServerPid();
        ASSERT_GT (xServer, 0);
        ASSERT_EQ (::kill (xServer, SIGTERM), 0);
        ASSERT_TRUE (waitUntil ([&] { return processIsGone (xServer); }, 20000));
        if (c.usesTheDisplay)
        {
            EXPECT_TRUE (waitUntil ([&] { return core.coreLog().contains (lostLine); }, 20000)) << core.coreLog();
        }

        // The core keeps serving both APIs for a while after the display went.
        const auto keepsServing = [&]
        {
            return core.get (api + "health").first == 200 &&
                   core.get ("http://127.0.0.1:45757/api/v1/auth?plug=HLContentKitbox&instance=1").first == 403;
        };
        const auto until = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < until)
        {
            ASSERT_TRUE (keepsServing()) << "the core ended when the X server did\n" << core.coreLog() << core.output();
        }

        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        EXPECT_EQ (core.script.waitForExit (30000), 0) << core.coreLog() << core.output();
        const auto log = core.coreLog();
        EXPECT_EQ (log.indexOf (lostLine), log.lastIndexOf (lostLine)) << "said once";
        EXPECT_EQ (log.contains (lostLine), c.usesTheDisplay) << log;
        EXPECT_FALSE (environment.getFilesFolder().getChildFile ("logs/core/crash_report.txt").exists())
            << environment.getFilesFolder().getChildFile ("logs/core/crash_report.txt").loadFileAsString();
    }
}

// An X server that takes the connection and never answers (stopped, or not one at all) costs
// the start a few seconds: the core says so once, runs headless and serves as usual.
TEST (DisplayLossEndToEndTest, anXServerThatNeverAnswersLeavesTheCoreHeadlessAfterAFewSeconds)
{
    if (! privateNamespacesWork())
        GTEST_SKIP() << "this machine gives no private user, mount and network namespaces (unshare -rmn)";

    constexpr const char* silentLine = "DisplayConnection: the X display :0 did not answer within 5 s; the core runs headless";
    for (const auto* server : {"stopped", "silent"})
    {
        SCOPED_TRACE (server);
        SharedTestEnvironment environment;
        CoreBesideAnXServer core (environment, {"DISPLAY=:0"}, server);
        ASSERT_TRUE (core.script.isStarted());
        const auto endpoints = waitForEndpoints (environment, startTimeoutMs);
        ASSERT_TRUE (endpoints.valid) << core.output();
        EXPECT_EQ (core.get ("http://127.0.0.1:" + juce::String (endpoints.apiPort) + "/api/v1/health").first, 200);
        EXPECT_TRUE (waitUntil ([&] { return core.coreLog().contains (silentLine); }, 20000)) << core.coreLog();
        EXPECT_TRUE (waitUntil (
            [&] { return core.coreLog().contains ("CoreTrayComponent: no menu-bar item on this system (running headless)"); },
            20000))
            << core.coreLog();

        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        EXPECT_EQ (core.script.waitForExit (30000), 0) << core.coreLog() << core.output();
        const auto log = core.coreLog();
        EXPECT_EQ (log.indexOf (silentLine), log.lastIndexOf (silentLine)) << "said once";
        EXPECT_FALSE (log.contains (lostLine)) << log;
    }
}
