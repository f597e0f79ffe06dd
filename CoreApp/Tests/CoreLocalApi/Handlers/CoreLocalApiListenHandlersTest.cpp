/*
 * Tests the Listen routes, through which plug-in sessions register, report their state, pass on
 * commands, share options and list finished recordings. A request goes in as JSON; its effect is
 * then read back from the JSON reply, from the session list, from the registry's options or from
 * the message relayed to a bus client. The helpers of the fixture cover these paths, and a bus
 * client has to finish its hello before a relayed message is expected. Session and option state
 * lasts for the whole of a test, so the order of the cases in a table often matters.
 */
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvNames.h"
#include "SvOptionKeys.h"

#include "Support/CoreLocalApiTestRoutes.h"
#include "Support/RouteCase.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace svtest;

namespace
{

// With exceptions turned off, text that is no JSON gives a discarded value instead of throwing
// from the parse.
nlohmann::json jsonOf (const HttpReply& reply)
{
    return nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
}
} // namespace

class CoreLocalApiListenHandlersTest : public ::testing::Test
{
protected:
    /** A bus client that said hello as the given kind of process. */
    std::unique_ptr<RawBusPeer> connect (const juce::String& processType)
    {
        auto peer = std::make_unique<RawBusPeer> (api.bus.getBoundPort());
        auto identity = CoreLocalApiTestRoutes::coreIdentity();
        identity.processType = processType;
        peer->sendHello (identity);
        // The ack is taken off the connection here, so the next read by the caller gets the first
        // relayed message.
        const auto ack = peer->read (2000);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns the peer.
        EXPECT_TRUE (ack.has_value() && ack->topic == NotificationBus::Topic::helloAck);
        return peer;
    }

    /** Posts the body to the Listen route and expects its one bus message. */
    void expectRelayed (RawBusPeer& peer, const juce::String& route, const juce::String& body,
                        const juce::String& topic, const juce::String& payload, const juce::String& extra)
    {
        // The reply is checked first, then the next message on the peer's connection. Messages
        // left unread from an earlier step would be taken for this one, so each relayed request
        // needs its own call.
        EXPECT_EQ (api.send ("POST", "/api/v1/listen/" + route, body).body, okJson) << body;
        const auto message = peer.read (2000);
        // Guards the dereferences below. It leaves only this helper; the calling test goes on.
        ASSERT_TRUE (message.has_value()) << body;
        EXPECT_EQ (message->topic, topic);
        EXPECT_EQ (message->payload, payload);
        EXPECT_EQ (message->extra, extra);
    }

    // Goes through the stateList route and not the registry, so the checks see what a client would
    // see.
    nlohmann::json sessions() { return jsonOf (api.send ("GET", "/api/v1/listen/stateList"))["sessions"]; }

    // A fixture member, so it outlives the bus peers that the tests hold as local variables.
    CoreLocalApiTestRoutes api;
};

TEST_F (CoreLocalApiListenHandlersTest, wrongMethodIsRefusedBeforeAnythingChanges)
{
    struct Case
    {
        const char* method;
        const char* path;
    };
    for (const auto& c :
         {Case{"GET", "register"}, Case{"GET", "state"}, Case{"GET", "control"}, Case{"POST", "stateList"},
          Case{"POST", "recordings"}, Case{"PUT", "options"}, Case{"DELETE", "options"}})
    {
        // The body would satisfy register, state, control and options alike, so only the method
        // can be the reason for the refusal.
        const auto reply = api.send (c.method, juce::String ("/api/v1/listen/") + c.path,
                                     R"({"sessionId": "A", "command": "arm", "bars": 4})");
        EXPECT_EQ (reply.status, 405) << c.method << " " << c.path;
        EXPECT_EQ (reply.body, "Method not allowed\r\n") << c.method << " " << c.path;
    }
    EXPECT_TRUE (sessions().empty());
    // 8 is the default; a handler that had read the body before it checked the method would have
    // left 4 here.
    EXPECT_EQ (api.services.listenRegistry.getOptions().bars, 8);
}

TEST_F (CoreLocalApiListenHandlersTest, registerAnswersTheRegistryVersionAndSignInState)
{
    // The first session to register becomes the active recorder and counts no other instance.
    const auto reply = api.send ("POST", "/api/v1/listen/register", R"({"sessionId": "A", "pluginVersion": "8.0.13"})");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "{\n\"bars\": 8,\n\"coreVersion\": \"8.0.13\",\n\"isActiveRecorder\": true,\n"
                           "\"loggedIn\": false,\n\"otherInstanceCount\": 0,\n\"versionOk\": true\n}");

    struct Case
    {
        AuthState state;
        const char* pluginVersion;
        bool loggedIn, versionOk;
    };
    // The version must equal the core's 8.0.13 exactly: an empty one, 8.0.12 and one with a
    // trailing space all fail. Being signed in offline counts as logged in, and sign-in and
    // version are judged apart from each other.
    for (const auto& c : {Case{loggedIn, "", true, false}, Case{loggedInOffline, "8.0.12", true, false},
                          Case{notAuthenticated, "8.0.13", false, true},
                          Case{authenticationFailed, "8.0.13 ", false, false}, Case{loggedOut, "8.0.13", false, true}})
    {
        api.services.authState = c.state;
        // Session B registers again in each round, yet the count of others stays at 1, so a known
        // id is updated and not added twice. A keeps the recorder role throughout.
        const auto json =
            jsonOf (api.send ("POST", "/api/v1/listen/register",
                              R"({"sessionId": "B", "pluginVersion": ")" + juce::String (c.pluginVersion) + "\"}"));
        EXPECT_EQ (json["loggedIn"], c.loggedIn) << c.state;
        EXPECT_EQ (json["versionOk"], c.versionOk) << c.pluginVersion;
        EXPECT_EQ (json["isActiveRecorder"], false);
        EXPECT_EQ (json["otherInstanceCount"], 1);
    }
}

TEST_F (CoreLocalApiListenHandlersTest, bodiesThatAreNoObjectReadAsEmptyAndWrongTypesFailTheRequest)
{
    struct Case
    {
        const char* path;
        juce::String body;
        int status;
        const char* message;
    };
    // Two rules meet here. A body that does not parse or is no object is treated as an empty
    // object, so the required field is reported with 400, as is an empty sessionId. In a real
    // object a field of the wrong type gives 500, and null counts as a wrong type, not as an
    // absent field.
    const Case cases[] = {{"register", "", 400, "Missing sessionId"},
                          {"register", "not json", 400, "Missing sessionId"},
                          {"register", R"(["sessionId", "A"])", 400, "Missing sessionId"},
                          {"register", R"("A")", 400, "Missing sessionId"},
                          {"register", "null", 400, "Missing sessionId"},
                          {"register", R"({"sessionId": ""})", 400, "Missing sessionId"},
                          {"register", R"({"sessionId": 7})", 500, "Internal error"},
                          {"register", R"({"sessionId": "A", "pluginVersion": 8})", 500, "Internal error"},
                          {"state", "{", 400, "Missing sessionId"},
                          {"state", R"({"sessionId": "A", "state": "2"})", 500, "Internal error"},
                          {"state", R"({"sessionId": "A", "savedFolder": null})", 500, "Internal error"},
                          {"control", "42", 400, "Missing command"},
                          {"control", R"({"targetSessionId": "A"})", 400, "Missing command"},
                          {"control", R"({"command": "arm", "bars": "8"})", 500, "Internal error"},
                          {"control", R"({"command": "arm", "origin": ["plugin"]})", 500, "Internal error"}};
    for (const auto& c : cases)
    {
        const auto reply = api.send ("POST", juce::String ("/api/v1/listen/") + c.path, c.body);
        EXPECT_EQ (reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ (reply.body, juce::String (c.message) + "\r\n") << c.path << " " << c.body;
    }
    // Some failing bodies carry a valid sessionId "A" next to the bad field, so an empty list
    // shows that the fields are read before the session is stored.
    EXPECT_TRUE (sessions().empty()) << "nothing changes before the checks pass";
}

TEST_F (CoreLocalApiListenHandlersTest, stateReportIsStoredAndRelayedWithTheSessionAsExtra)
{
    auto peer = connect ("app");
    struct Case
    {
        const char* body;
        const char* payload;
        int storedState;
    };
    // Numbers are converted, not refused: state 9.7 is cut to 9 and barCount true becomes 1.
    // Unknown keys are ignored. The third body has no barCount and relays 0, not the 1 sent before
    // it, so the message is built from each body alone.
    for (const auto& c : {Case{R"({"sessionId": "A", "state": 2, "barCount": 8})",
                               R"(<ListenState sessionId="A" state="2" savedFolder="" barCount="8"/>)", 2},
                          Case{R"({"sessionId": "A", "state": 9.7, "barCount": true, "other": 1})",
                               R"(<ListenState sessionId="A" state="9" savedFolder="" barCount="1"/>)", 9},
                          Case{R"({"sessionId": "A", "state": 3})",
                               R"(<ListenState sessionId="A" state="3" savedFolder="" barCount="0"/>)", 3}})
    {
        expectRelayed (*peer, "state", c.body, NotificationBus::Topic::listenState, c.payload, "A");
        // Every report names session A, so the list has one entry and index 0 is that session.
        EXPECT_EQ (sessions()[0]["state"], c.storedState);
    }
    // The age depends on how fast the test runs, so only its sign is checked.
    EXPECT_EQ (sessions()[0]["completedAgeMs"].get<int>() >= 0, true) << "state 3 notes a completion";
    // The completed report named no folder, so there is nothing to list.
    EXPECT_TRUE (jsonOf (api.send ("GET", "/api/v1/listen/recordings"))["recordings"].empty());
}

TEST_F (CoreLocalApiListenHandlersTest, completedStateWithItsFolderListsTheRecording)
{
    const auto folder =
        api.world.environment.getFilesFolder().getChildFile (Sv::listenRecordingsFolder).getChildFile ("take-1");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("meta.json").replaceWithText (R"({"createdUtc": "2026-03-01", "bpm": 128})"));
    // An empty file will do: the listing asks that the audio is there, not that it can be played.
    ASSERT_TRUE (folder.getChildFile ("audio.ogg").create().wasOk());

    const auto report = [this, &folder] (int state)
    {
        // Building the body as JSON escapes the folder path, which plain string joining would not
        // do.
        nlohmann::json body{
            {"sessionId", "A"}, {"state", state}, {"savedFolder", folder.getFullPathName().toStdString()}};
        EXPECT_EQ (api.send ("POST", "/api/v1/listen/state", body.dump()).body, okJson);
    };
    // The folder with its files is already on disk, so the empty list shows that a recording
    // counts only after state 3 has been reported with it.
    report (2);
    EXPECT_TRUE (jsonOf (api.send ("GET", "/api/v1/listen/recordings"))["recordings"].empty()) << "not complete yet";
    report (3);
    const auto listed = jsonOf (api.send ("GET", "/api/v1/listen/recordings"))["recordings"];
    ASSERT_EQ (listed.size(), 1u);
    // The id is the name of the folder, while the tempo comes from meta.json. The library compares
    // numbers by value, so 128 and 128.0 are equal.
    EXPECT_EQ (listed[0]["id"], "take-1");
    EXPECT_EQ (listed[0]["bpm"], 128.0);
    EXPECT_EQ (sessions()[0]["savedFolder"], folder.getFullPathName().toStdString());
}

TEST_F (CoreLocalApiListenHandlersTest, commandsAreRelayedAndOnlyArmOpensATake)
{
    auto peer = connect ("plugin");
    // Values other than the defaults of 8 and "bar", so that a payload filled in from the stored
    // options can be told from one filled in with defaults.
    api.services.listenRegistry.setOptions ({4, "4-bar"});
    api.send ("POST", "/api/v1/listen/register", R"({"sessionId": "A"})");

    struct Case
    {
        const char* body;
        const char* payload;
        const char* armOrigin; ///< of session A afterwards
    };
    // The cases build on each other. "Arm" with a capital is relayed as it stands but opens no
    // take, so the origin stays empty. The arm aimed at A sets "app", stop leaves that alone, and
    // an arm without a target reaches A as well and sets "ui". Bars and sync mode left out of a
    // body come from the stored options.
    for (const auto& c :
         {Case{R"({"command": "Arm", "origin": "app"})",
               R"(<ListenControl targetSessionId="" command="Arm" bars="4" syncMode="4-bar" origin="app"/>)", ""},
          Case{R"({"command": "arm", "targetSessionId": "A", "bars": 16, "syncMode": "free", "origin": "app"})",
               R"(<ListenControl targetSessionId="A" command="arm" bars="16" syncMode="free" origin="app"/>)", "app"},
          Case{R"({"command": "stop"})",
               R"(<ListenControl targetSessionId="" command="stop" bars="4" syncMode="4-bar" origin=""/>)", "app"},
          Case{R"({"command": "arm", "origin": "ui"})",
               R"(<ListenControl targetSessionId="" command="arm" bars="4" syncMode="4-bar" origin="ui"/>)", "ui"}})
    {
        // Control messages carry an empty extra, unlike state reports, which carry the session id.
        expectRelayed (*peer, "control", c.body, NotificationBus::Topic::listenControl, c.payload, {});
        EXPECT_EQ (sessions()[0]["armOrigin"], c.armOrigin) << c.body;
    }
    EXPECT_EQ (api.services.listenRegistry.getOptions(), (CoreListenRegistry::Options{4, "4-bar"}))
        << "relayed options are not stored";
    // A launch would be recorded only after the loop has run, so the check for no calls has to
    // wait.
    pumpMessagesFor (50);
    EXPECT_TRUE (api.services.calls.getCalls().isEmpty()) << "no arm came from the plug-in";
}

TEST_F (CoreLocalApiListenHandlersTest, armFromThePluginLaunchesTheUiOnlyWhenNoAppIsOnTheBus)
{
    const auto arm = [this] {
        EXPECT_EQ (api.send ("POST", "/api/v1/listen/control", R"({"command": "arm", "origin": "plugin"})").body,
                   okJson);
    };
    // A plug-in is on the bus during the first arm, which shows that the kind of client counts and
    // not merely that one is connected.
    auto plugin = connect ("plugin");
    arm();
    // The launch follows the reply, so it is awaited; the comparison below needs it in the list.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return api.services.calls.getCalls().size() == 1; }, 2000));
    EXPECT_EQ (api.services.calls.getCalls(), juce::StringArray ("launch ''")) << "with no argument";
    EXPECT_EQ (
        api.world.logLines ("listen/control: plugin-initiated arm with no App connected - launching the UI").size(), 1);

    // Held in a local variable so that the connection stays open during the second arm.
    auto app = connect ("app");
    arm();
    // That something does not happen can only be shown by waiting a fixed time; the one call is
    // the launch from before.
    pumpMessagesFor (100);
    EXPECT_EQ (api.services.calls.getCalls().size(), 1) << "the App is connected";
}

TEST_F (CoreLocalApiListenHandlersTest, optionsTakeOnlyKnownValuesAndAlwaysWriteTheSetting)
{
    auto& settings = Sv::getAppOptions();
    struct Case
    {
        const char* method;
        const char* body;
        // These are the values in force after the request, not the ones it sent.
        int bars;
        const char* syncMode;
    };
    // Each row starts from the values the last one left. Bars 6 is refused and 4 stays, while
    // "bar" in the same body is taken, so the fields are judged separately. 8.5 is cut to 8, and
    // "Bar" is refused for its capital. An empty body or an array changes nothing, and a GET
    // ignores its body.
    for (const auto& c : {Case{"GET", "", 8, "bar"}, Case{"POST", R"({"bars": 4, "syncMode": "4-bar"})", 4, "4-bar"},
                          Case{"POST", R"({"bars": 6, "syncMode": "bar"})", 4, "bar"},
                          Case{"POST", R"({"bars": 8.5, "syncMode": "Bar"})", 8, "bar"}, Case{"POST", "", 8, "bar"},
                          Case{"POST", "[4]", 8, "bar"}, Case{"POST", R"({"bars": 4})", 4, "bar"},
                          Case{"GET", R"({"bars": 8})", 4, "bar"}})
    {
        // Set to a marker before each request, so that a POST which leaves bars unchanged can
        // still be seen to write the setting.
        settings.setOption (Sv::optionListenBars, "unset");
        const auto reply = api.send (c.method, "/api/v1/listen/options", c.body);
        EXPECT_EQ (reply.status, 200) << c.method << " " << c.body;
        EXPECT_EQ (jsonOf (reply), nlohmann::json ({{"bars", c.bars}, {"syncMode", c.syncMode}}))
            << c.method << " " << c.body;
        if (juce::String (c.method) == "POST")
            EXPECT_EQ (settings[Sv::optionListenBars].toString(), juce::String (c.bars)) << c.body;
        else
            EXPECT_EQ (settings[Sv::optionListenBars].toString(), "unset") << "a GET writes nothing";
    }
}
