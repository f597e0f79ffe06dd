// The core local API as a client sees it: the harness process serves it with the bus, the
// endpoints file and fake services, and the curl program asks.
#include "AuthState.h"
#include "Data/SvUuidText.h"
#include "Network/CoreEndpoints.h"
#include "SvBuildId.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Network/RawHttpClient.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// What one curl run gave back. exitStatus stays -1 until the runner writes the program's own
// status into it.
struct CurlResult
{
    int exitStatus = -1;
    juce::String output;
};

/** curl -si with the extra arguments, against the path on 127.0.0.1. */
CurlResult curl (int port, const juce::String& path, const juce::StringArray& extra = {})
{
    // -i puts the status line and headers in front of the body, which statusLineOf and bodyOf rely
    // on. -s keeps the progress meter out, and --max-time turns a server that never answers into a
    // failed check after 10 s.
    juce::StringArray arguments{"curl", "-si", "--max-time", "10"};
    arguments.addArray (extra);
    arguments.add ("http://127.0.0.1:" + juce::String (port) + path);
    CurlResult result;
    result.output = ChildProcessRunner::run (arguments, &result.exitStatus);
    return result;
}

// Takes the text before the first CRLF. If curl got no reply the output is empty, and so is the
// result, which then fails the caller's comparison.
juce::String statusLineOf (const CurlResult& result)
{
    return result.output.upToFirstOccurrenceOf ("\r\n", false, false);
}

// Cuts at the first blank line, where HTTP headers end, so a CRLF inside the body is kept, as in
// "Not found\r\n". Without a blank line the result is empty.
juce::String bodyOf (const CurlResult& result)
{
    return result.output.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
}
} // namespace

class CoreLocalApiEndToEndTest : public ::testing::Test
{
protected:
    // Starts the harness with the program's path put in front of the test's own arguments. The
    // caller owns the process through the returned pointer.
    std::unique_ptr<ChildProcessRunner> startHarness (juce::StringArray arguments = {})
    {
        arguments.insert (0, SV_CORE_API_HARNESS);
        // A test that needs a certain port passes --api-port itself; otherwise a free one is
        // picked here, so that a port already in use on the machine doesn't disturb the test.
        if (! arguments.contains ("--api-port"))
            arguments.addArray ({"--api-port", juce::String (findFreePort())});
        // No fixed bus port is asked for, so a test that joins the bus has to take the number from
        // endpoints.busPort.
        arguments.addArray ({"--bus-port", "0"});
        return std::make_unique<ChildProcessRunner> (arguments);
    }

    /** Waits for the endpoints file the harness writes once both servers listen. */
    static CoreEndpoints waitForEndpoints (const ChildProcessRunner& harness)
    {
        // EXPECT and not ASSERT, because the ASSERT macros can't be used in a function that
        // returns a value. After a timeout the file is read all the same, so callers that depend
        // on it assert endpoints.valid. The harness's lines are added to the failure message to
        // show how far it got.
        EXPECT_TRUE (harness.waitForLine ("endpoints ", 10000).isNotEmpty())
            << harness.getLines().joinIntoString ("\n");
        return CoreEndpoints::read();
    }

    // Returns the lines of the core's log file that contain the text, or none if the file doesn't
    // exist. The tests call it after waitForExit, when the harness can't write further lines.
    juce::StringArray harnessLog (const juce::String& text) const
    {
        juce::StringArray lines;
        lines.addLines (environment.getFilesFolder().getChildFile ("logs/core/core.log").loadFileAsString());
        return linesContaining (lines, text);
    }

    // googletest builds a new fixture for each test, so each gets its own environment. The harness
    // is a local of the test body and is therefore destroyed before it.
    SharedTestEnvironment environment;
};

// The successful quit has to come last, since it ends the process that the other requests need.
TEST_F (CoreLocalApiEndToEndTest, healthIsOpenAndQuitNeedsTheTokenThenEndsTheProcess)
{
    auto harness = startHarness();
    const auto endpoints = waitForEndpoints (*harness);
    ASSERT_TRUE (endpoints.valid);
    const auto port = endpoints.apiPort;

    const auto health = curl (port, "/api/v1/health");
    // The complete reply is compared, so header order, key order and line breaks are all fixed by
    // this text. The version is written out as well and has to change along with the one the core
    // reports.
    EXPECT_EQ (health.output,
               "HTTP/1.1 200 OK\r\nServer: Stemvault Core Local API\r\nContent-Type: application/json\r\n"
               "Connection: close\r\n\r\n{\n\"buildId\": \"" +
                   Sv::getBuildId() + "\",\n\"osUsername\": \"" + juce::SystemStats::getLogonName() +
                   "\",\n\"service\": \"Stemvault Core\",\n\"status\": \"ok\",\n\"version\": \"8.0.13\"\n}");

    struct Case
    {
        juce::StringArray arguments;
        const char* statusLine;
        const char* body;
    };
    // The rows go through the refusals: no header and a wrong scheme give 401, even when the
    // scheme carries the right token; a wrong Bearer token gives 403. The last row has the right
    // token but no -X POST, so curl sends a GET and gets 405.
    for (const auto& c : {Case{{"-X", "POST"}, "HTTP/1.1 401 Unauthorized", "Authorization header required\r\n"},
                          Case{{"-X", "POST", "-H", "Authorization: Basic " + endpoints.apiToken},
                               "HTTP/1.1 401 Unauthorized",
                               "Invalid authorization scheme\r\n"},
                          Case{{"-X", "POST", "-H", "Authorization: Bearer " + juce::String::repeatedString ("0", 64)},
                               "HTTP/1.1 403 Forbidden",
                               "Invalid or expired token\r\n"},
                          Case{{"-H", "Authorization: Bearer " + endpoints.apiToken},
                               "HTTP/1.1 405 Method Not Allowed",
                               "Method not allowed\r\n"}})
    {
        const auto reply = curl (port, "/api/v1/core/quit", c.arguments);
        EXPECT_EQ (statusLineOf (reply), c.statusLine) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (bodyOf (reply), c.body) << c.arguments.joinIntoString (" ");
    }
    // A timeout of 0 asks without waiting, and -1 means the process hasn't exited. This shows that
    // none of the four refused requests stopped it.
    EXPECT_EQ (harness->waitForExit (0), -1) << "still running";

    const auto quit =
        curl (port, "/api/v1/core/quit", {"-X", "POST", "-H", "Authorization: Bearer " + endpoints.apiToken});
    EXPECT_EQ (statusLineOf (quit), "HTTP/1.1 200 OK");
    EXPECT_EQ (bodyOf (quit), "{\n\"status\": \"ok\"\n}");
    // The exit has to be awaited before the next two checks: the reply to quit arrives while the
    // process is still shutting down, when the endpoints file may still be there.
    EXPECT_EQ (harness->waitForExit (10000), 0);
    EXPECT_FALSE (CoreEndpoints::getFile().exists()) << "the endpoints file goes with the process";
    // One line for five requests to the quit route: the refused ones are not logged as quits.
    EXPECT_EQ (harnessLog ("Quit requested via local API").size(), 1);
}

// Sends one POST to each route and accepts any status that shows the route exists, then looks
// closer at paths that share a prefix and at paths that don't exist.
TEST_F (CoreLocalApiEndToEndTest, everyRouteAnswersTheTokenAndUnknownPathsGet404)
{
    auto harness = startHarness ({"--sync"});
    const auto endpoints = waitForEndpoints (*harness);
    // The header's place in this list matters: withToken[3] is used further down to send the token
    // without -X POST.
    const juce::StringArray withToken{"-X", "POST", "-H", "Authorization: Bearer " + endpoints.apiToken};

    // One curl for all of them; it ends each reply with a line "@@<status> <url>".
    juce::StringArray arguments{"curl", "-s", "--max-time", "10", "-w", "\n@@%{http_code} %{url_effective}\n"};
    // The method and header apply to all URLs of the command, so a route that takes only GET
    // answers 405 here. That still proves the path is known.
    arguments.addArray (withToken);
    const juce::String base = "http://127.0.0.1:" + juce::String (endpoints.apiPort) + "/api/v1/";
    const juce::StringArray routes{"health",
                                   "update/check",
                                   "options/notify",
                                   "queue/notify",
                                   "sync/trigger",
                                   "sync/active",
                                   "sync/resync",
                                   "sync/resync/pid",
                                   "sync/resync/collections",
                                   "sync/status",
                                   "core/status",
                                   "usercontent/status",
                                   "usercontent/addRoot",
                                   "usercontent/asyncAddRoot",
                                   "usercontent/replaceRootsWithParent",
                                   "usercontent/removeRoot",
                                   "usercontent/rescanRoot",
                                   "usercontent/cancelRootIndexing",
                                   "usercontent/addItems",
                                   "usercontent/prioritiseAnalysis",
                                   "usercontent/wakeWorker",
                                   "usercontent/markRootOffline",
                                   "cloudstorage/enqueueAdd",
                                   "cloudstorage/enqueueRemove",
                                   "waveform/prefetch",
                                   "waveform/clear",
                                   "userNotifications/list",
                                   "userNotifications/dismiss",
                                   "userNotifications/dismissAll",
                                   "listen/register",
                                   "listen/state",
                                   "listen/control",
                                   "listen/stateList",
                                   "listen/options",
                                   "listen/recordings",
                                   "ui/open",
                                   "clouddata/upload",
                                   "clouddata/uploadState",
                                   "vectors/analyse",
                                   "vectors/state",
                                   "vectors/shift",
                                   "vectors/transpose"};
    // curl fetches the URLs in the order given and writes one marker line after each.
    for (const auto& route : routes)
        arguments.add (base + route);
    // The replies' bodies are in the same output, so only the marker lines are kept. The line
    // break at the start of the -w format puts the marker on a line of its own even after a body
    // that doesn't end with one.
    juce::StringArray statuses;
    statuses.addLines (ChildProcessRunner::run (arguments));
    statuses = linesContaining (statuses, "@@");
    ASSERT_EQ (statuses.size(), routes.size()) << statuses.joinIntoString ("\n");
    // 404 is left out on purpose: it would mean the path isn't routed. 401 and 403 would mean the
    // token was refused, and curl prints 000 when it got no reply; these fail too.
    for (const auto& line : statuses)
        EXPECT_TRUE (line.startsWith ("@@200 ") || line.startsWith ("@@400 ") || line.startsWith ("@@405 ") ||
                     line.startsWith ("@@503 "))
            << line;
    // Quit, the 43rd, only with the wrong method, so the harness stays up.
    EXPECT_EQ (statusLineOf (curl (endpoints.apiPort, "/api/v1/core/quit", {"-H", withToken[3]})),
               "HTTP/1.1 405 Method Not Allowed");

    // A number is passed on, text that isn't a number becomes 0, and without the parameter the
    // plain resync is called.
    for (const auto& [query, call] : std::vector<std::pair<juce::String, juce::String>>{
             {"?missing=12", "sync triggerPidResyncForMissingProducts 12"},
             {"?missing=abc", "sync triggerPidResyncForMissingProducts 0"},
             {"", "sync triggerPidResync"}})
    {
        // The plain call is expected twice because the run over all routes already made it once.
        // The count must be of whole lines: the two triggerPidResyncForMissingProducts lines begin
        // with the same words and would otherwise make it 4.
        curl (endpoints.apiPort, "/api/v1/sync/resync/pid" + query, withToken);
        // The harness's line may reach this process a moment after the answer did.
        const int expected = call == "sync triggerPidResync" ? 2 : 1;
        // Polls until the line is there, up to 10 s, so the test goes on at once in the usual
        // case.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (harness->countLines (call) < expected && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        EXPECT_EQ (harness->countLines (call), expected) << call;
    }
    // sync/resync is a prefix of sync/resync/pid and sync/resync/collections, which were called
    // too. If paths were matched by prefix, those calls would add to this count.
    EXPECT_EQ (harness->countLines ("sync triggerFullResync 1"), 1) << "route 8 only for its own path";

    // The right token is sent, so a 404 can't be confused with a refusal. /api/v1/health/x shows
    // that a known path with something added is unknown.
    for (const auto* path : {"/", "/api", "/api/v1/nothing", "/api/v1/health/x", "/svcore_api"})
    {
        const auto reply = curl (endpoints.apiPort, path, withToken);
        EXPECT_EQ (statusLineOf (reply), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ (bodyOf (reply), "Not found\r\n") << path;
    }
    // Being terminated counts as an orderly end, with exit status 0, just as after the quit route.
    harness->terminate();
    EXPECT_EQ (harness->waitForExit (10000), 0);
}

// The port asked for is occupied, so the API has to listen elsewhere, and clients can learn the
// new port from the endpoints file.
TEST_F (CoreLocalApiEndToEndTest, takenPortMovesTheApiAndTheEndpointsFileFollows)
{
    // An existing legacy token file is put in place before the start, to check below that the
    // harness leaves its content alone.
    const auto legacyTokenFile = CoreEndpoints::getLegacyTokenFile();
    ASSERT_TRUE (legacyTokenFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (legacyTokenFile.replaceWithText ("token-of-an-earlier-core"));

    // Must exist before the harness starts and stay until the end of the test, or the harness
    // could get the port it asks for.
    PortBlocker blocker;
    auto harness = startHarness ({"--api-port", juce::String (blocker.getPort())});
    const auto endpoints = waitForEndpoints (*harness);
    ASSERT_TRUE (endpoints.valid);
    EXPECT_NE (endpoints.apiPort, blocker.getPort());
    // With a timeout of 0 only lines already received count, so the harness has to print its state
    // line before the endpoints line awaited above.
    EXPECT_EQ (harness->waitForLine ("state ", 0), "state 2 port " + juce::String (endpoints.apiPort));
    EXPECT_EQ (statusLineOf (curl (endpoints.apiPort, "/api/v1/health")), "HTTP/1.1 200 OK");
    EXPECT_EQ (legacyTokenFile.loadFileAsString(), "token-of-an-earlier-core");

    harness->terminate();
    ASSERT_EQ (harness->waitForExit (10000), 0);
    EXPECT_EQ (harnessLog ("CoreLocalApiServer: port " + juce::String (blocker.getPort()) +
                           " is taken, so listening on " + juce::String (endpoints.apiPort) + " instead.")
                   .size(),
               1);
}

// Both runs use the same port, so the first token is refused because it is old and not because the
// request went to another address.
TEST_F (CoreLocalApiEndToEndTest, eachStartHasItsOwnTokenAndTheOldOneIsRefused)
{
    const auto port = findFreePort();
    juce::String firstToken;
    {
        auto first = startHarness ({"--api-port", juce::String (port)});
        firstToken = waitForEndpoints (*first).apiToken;
        // The first process must be gone before the second starts. Otherwise the port would be
        // taken, the second would move to another one, and the port assertion below would fail.
        first->terminate();
        ASSERT_EQ (first->waitForExit (10000), 0);
    }
    auto second = startHarness ({"--api-port", juce::String (port)});
    const auto endpoints = waitForEndpoints (*second);
    ASSERT_EQ (endpoints.apiPort, port);

    // Both checks are needed: containsOnly is also true for an empty string, which is what a
    // failed read could leave.
    for (const auto& token : {firstToken, endpoints.apiToken})
    {
        EXPECT_EQ (token.length(), 64);
        EXPECT_TRUE (token.containsOnly ("0123456789abcdef")) << token;
    }
    EXPECT_NE (firstToken, endpoints.apiToken);
    // The same request is sent twice with different tokens, so the token alone decides between 403
    // and 200.
    EXPECT_EQ (
        statusLineOf (curl (port, "/api/v1/sync/trigger", {"-X", "POST", "-H", "Authorization: Bearer " + firstToken})),
        "HTTP/1.1 403 Forbidden");
    EXPECT_EQ (statusLineOf (curl (port, "/api/v1/sync/trigger",
                                   {"-X", "POST", "-H", "Authorization: Bearer " + endpoints.apiToken})),
               "HTTP/1.1 200 OK");
}

TEST_F (CoreLocalApiEndToEndTest, listenRoutesServeTheRegistryAndLaunchTheUiForAPluginArm)
{
    // The harness takes the login state as a number, hence the cast. Being logged in but offline
    // still counts as logged in: the register reply below has loggedIn true.
    auto harness = startHarness ({"--auth-state", juce::String ((int) loggedInOffline)});
    const auto endpoints = waitForEndpoints (*harness);
    // Sends a JSON body with the token. No Content-Type is given, so curl labels the body as form
    // data; the routes have to parse it as JSON regardless.
    const auto post = [&] (const char* path, const char* body)
    {
        return curl (endpoints.apiPort, juce::String ("/api/v1/listen/") + path,
                     {"-X", "POST", "-H", "Authorization: Bearer " + endpoints.apiToken, "--data-binary", body});
    };

    // The first session to register becomes the active recorder, and otherInstanceCount leaves out
    // the caller itself, hence 0.
    const auto registered = post ("register", R"({"sessionId": "A", "pluginVersion": "8.0.13"})");
    EXPECT_EQ (statusLineOf (registered), "HTTP/1.1 200 OK");
    EXPECT_EQ (bodyOf (registered), "{\n\"bars\": 8,\n\"coreVersion\": \"8.0.13\",\n\"isActiveRecorder\": true,\n"
                                    "\"loggedIn\": true,\n\"otherInstanceCount\": 0,\n\"versionOk\": true\n}");
    // A sessionId that is a number is rejected and adds no session: the stateList reply below
    // holds just A.
    EXPECT_EQ (bodyOf (post ("register", R"({"sessionId": 1})")), "Internal error\r\n");
    // Comes after the registration of A. The values sent here, state 2 and barCount 8, are the
    // ones stateList has to return.
    EXPECT_EQ (bodyOf (post ("state", R"({"sessionId": "A", "state": 2, "barCount": 8})")), "{\n\"status\": \"ok\"\n}");
    EXPECT_EQ (bodyOf (curl (endpoints.apiPort, "/api/v1/listen/stateList",
                             {"-H", "Authorization: Bearer " + endpoints.apiToken})),
               "{\n\"activeRecorderId\": \"A\",\n\"sessions\": [\n{\n\"armOrigin\": \"\",\n\"barCount\": 8,\n"
               "\"completedAgeMs\": -1,\n\"isActiveRecorder\": true,\n\"pluginVersion\": \"8.0.13\",\n"
               "\"savedFolder\": \"\",\n\"sessionId\": \"A\",\n\"state\": 2,\n\"versionOk\": true\n}\n]\n}");

    // Arming from the plugin needs the interface, and no peer has joined the bus in this test, so
    // the core launches it. The harness just prints the launch.
    EXPECT_EQ (statusLineOf (post ("control", R"({"command": "arm", "origin": "plugin"})")), "HTTP/1.1 200 OK");
    EXPECT_TRUE (harness->waitForLine ("launch ''", 5000).isNotEmpty()) << "no App on the bus";
    harness->terminate();
    EXPECT_EQ (harness->waitForExit (10000), 0);
}

// Follows requests through to the fake services by the lines the harness prints, then follows what
// the services report back, as notifications over HTTP and as messages on the bus.
TEST_F (CoreLocalApiEndToEndTest, featureRoutesReachTheirServicesAndTheInterfaceHearsOfIt)
{
    auto harness = startHarness ({"--engines"});
    const auto endpoints = waitForEndpoints (*harness);
    ASSERT_TRUE (endpoints.valid);
    // The peer joins before the first request so that it is already listening when the services
    // report. It introduces itself as the app with the same version, build id and user name, and
    // helloAck has to be the first message it gets.
    RawBusPeer peer (endpoints.busPort);
    peer.sendHello ({Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), "app"});
    ASSERT_EQ (peer.read (5000)->topic, NotificationBus::Topic::helloAck);

    const auto bearerHeader = "Authorization: Bearer " + endpoints.apiToken;
    // A path that this test never creates, so adding it as a root makes the fake engine report a
    // missing folder.
    const auto missingFolder = environment.getTemporaryFolder().getChildFile ("gone").getFullPathName();
    const auto item = juce::Uuid().toDashedString();
    struct Case
    {
        juce::String method, path, body;
        const char* statusLine;
        juce::String replyBody;
        juce::String harnessLine; ///< a line the harness prints for the call, if any
    };
    const juce::String ok ("{\n\"status\": \"ok\"\n}");
    // Expected results per request. A roots list of nothing but commas counts as missing, and a
    // sha of 66 characters is refused. Absent JSON fields reach the service as "invalid" or [],
    // while the policy "Skip" arrives as 2. A value of the wrong type returns the JSON library's
    // own message, so a change of its wording would show here.
    const Case cases[] = {
        {"POST",
         "/api/v1/usercontent/replaceRootsWithParent?folder=/music&roots=,,,",
         {},
         "HTTP/1.1 400 Bad Request",
         "Missing 'roots' param\r\n",
         {}},
        {"POST",
         "/api/v1/usercontent/asyncAddRoot?folder=" + missingFolder,
         {},
         "HTTP/1.1 200 OK",
         ok,
         "asyncAddNewUserContentRoot " + missingFolder},
        {"POST", "/api/v1/usercontent/addItems", "{\"target\": \"" + item + "\"}", "HTTP/1.1 200 OK", ok,
         "addItemsToUserContent " + item + " []"},
        {"POST", "/api/v1/cloudstorage/enqueueAdd", "{\"policy\": \"Skip\"}", "HTTP/1.1 200 OK", ok,
         "enqueueStorageAdd invalid [] 2"},
        {"POST",
         "/api/v1/cloudstorage/enqueueRemove",
         "{\"uuids\": [1]}",
         "HTTP/1.1 400 Bad Request",
         "Invalid JSON body: [json.exception.type_error.302] type must be string, but is number\r\n",
         {}},
        {"POST",
         "/api/v1/waveform/prefetch?uuid=" + item + "&sha=" + juce::String::repeatedString ("ab", 33),
         {},
         "HTTP/1.1 400 Bad Request",
         "Invalid sha\r\n",
         {}},
        {"POST", "/api/v1/waveform/clear", {}, "HTTP/1.1 200 OK", ok, "clearCache"},
        {"POST", "/api/v1/ui/open", {}, "HTTP/1.1 200 OK", ok, "launch ''"},
        {"GET", "/api/v1/ui/open", {}, "HTTP/1.1 405 Method Not Allowed", "Method not allowed\r\n", {}},
        {"POST",
         "/api/v1/userNotifications/dismiss?id=xyz",
         {},
         "HTTP/1.1 400 Bad Request",
         "Invalid uuid: xyz\r\n",
         {}},
    };
    for (const auto& c : cases)
    {
        juce::StringArray arguments{"-X", c.method, "-H", bearerHeader};
        if (c.body.isNotEmpty())
            arguments.addArray ({"-H", "Content-Type: application/json", "--data-binary", c.body});
        const auto reply = curl (endpoints.apiPort, c.path, arguments);
        EXPECT_EQ (statusLineOf (reply), c.statusLine) << c.path;
        EXPECT_EQ (bodyOf (reply), c.replyBody) << c.path;
        if (c.harnessLine.isNotEmpty())
        {
            // waitForLine finds the line and returns all of it, so comparing it with the expected
            // text also catches anything extra, such as a further argument.
            EXPECT_EQ (harness->waitForLine (c.harnessLine, 5000), c.harnessLine) << c.path;
        }
    }
    EXPECT_EQ (harness->countLines ("launch ''"), 1) << "the GET launched nothing";

    // The fake engine reported the missing folder, which is now a notification.
    const auto list = bodyOf (curl (endpoints.apiPort, "/api/v1/userNotifications/list"));
    // The list was requested with a plain GET and no token, so reading notifications is open,
    // while the dismissal below sends one.
    EXPECT_TRUE (list.contains ("\"type\": \"userContent.missingFolder\"")) << list;
    EXPECT_TRUE (list.contains ("\"body\": \"" + missingFolder + "\"")) << list;
    // The reply is ignored; the empty list requested next shows whether the dismissal worked.
    curl (endpoints.apiPort, "/api/v1/userNotifications/dismissAll", {"-X", "POST", "-H", bearerHeader});
    EXPECT_EQ (bodyOf (curl (endpoints.apiPort, "/api/v1/userNotifications/list")), "{\n\"entries\": []\n}");

    // A rescan makes the fake engine report its status; the interface gets it on the bus.
    curl (endpoints.apiPort, "/api/v1/usercontent/rescanRoot?uuid=" + item, {"-X", "POST", "-H", bearerHeader});
    std::optional<NotificationBus::Notification> status;
    // Other topics may arrive first, for example because of the requests above, so they are
    // skipped. Each read waits up to 5 s, and an empty result ends the loop and leaves status
    // unset for the assertion below.
    for (auto message = peer.read (5000); message.has_value(); message = peer.read (5000))
        if (message->topic == NotificationBus::Topic::usercontent)
        {
            status = message;
            break;
        }
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->payload, "2,1500,20,0,0,-1,0,0");
    // Only the form of the id is checked, not that it equals the item sent.
    EXPECT_TRUE (Sv::isProbablyUuid (status->extra)) << status->extra;
}
