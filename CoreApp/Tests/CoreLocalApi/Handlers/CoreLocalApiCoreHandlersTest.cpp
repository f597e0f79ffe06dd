/*
 * Sends requests to the core's local HTTP API and compares the answers with exact text: health,
 * sync nudges and status, core status, update check, quit and options notify. What a handler sets
 * off behind the reply is read from the call list in api.services.calls, from log lines or from
 * messages that bus clients receive. Some of that work runs only after the reply, so tests pump
 * the message loop before they check for a call or for its absence. The sync processor does not
 * exist until a test starts it, which lets the same routes be tried in both states.
 */
#include "AppOptions.h"
#include "SvBuildId.h"

#include "Support/CoreLocalApiTestRoutes.h"
#include "Support/RouteCase.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// Compared as part of the raw reply, so a header that is added, dropped or reordered fails the
// test. There is no Content-Length: the body ends where the connection closes.
const juce::String textHeaders ("HTTP/1.1 200 OK\r\nServer: Stemvault Core Local API\r\nContent-Type: text/plain\r\n"
                                "Connection: close\r\n\r\n");

/** Records the settings keys that change, in order. */
struct OptionsChanges final : public tkf::AppOptions::Listener
{
    // A key that changes twice is listed twice, because add does not look for duplicates.
    void optionsChanged (const juce::Identifier& key) override { keys.add (key.toString()); }
    juce::StringArray keys;
};
} // namespace

class CoreLocalApiCoreHandlersTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each TEST_F, so every test starts with its own empty
    // call list.
    CoreLocalApiTestRoutes api;
};

TEST_F (CoreLocalApiCoreHandlersTest, healthAnswersAnyMethodWithoutAToken)
{
    // Matched character for character: keys in alphabetical order, one per line without indent,
    // and no line break after the brace. A new key has to go in at its sorted place.
    const auto expected = "{\n\"buildId\": \"" + Sv::getBuildId() + "\",\n\"osUsername\": \"" +
                          juce::SystemStats::getLogonName() + "\",\n\"service\": \"Stemvault Core\",\n" +
                          "\"status\": \"ok\",\n\"version\": \"" + Sv::appVersion + "\"\n}";
    for (const auto* method : {"GET", "POST", "DELETE"})
    {
        const auto reply = api.world.send (method, "/api/v1/health");
        EXPECT_EQ (reply.status, 200) << method;
        EXPECT_EQ (reply.header ("Content-Type"), "application/json");
        EXPECT_EQ (reply.body, expected) << method;
    }
}

TEST_F (CoreLocalApiCoreHandlersTest, everyRouteButHealthRefusesTheWrongMethod)
{
    // Routes that set something off take POST and are tried with GET; the two status routes only
    // read and are tried with POST.
    for (const auto* path : {"/api/v1/core/quit", "/api/v1/update/check", "/api/v1/options/notify",
                             "/api/v1/queue/notify", "/api/v1/sync/trigger", "/api/v1/sync/active",
                             "/api/v1/sync/resync", "/api/v1/sync/resync/pid", "/api/v1/sync/resync/collections"})
        EXPECT_EQ (api.send ("GET", path).status, 405) << path;
    for (const auto* path : {"/api/v1/sync/status", "/api/v1/core/status"})
        EXPECT_EQ (api.send ("POST", path).status, 405) << path;
    // A handler that posted its work in spite of the 405 would show up only once the loop has run,
    // so the empty list means something only after this wait.
    pumpMessagesFor (50);
    EXPECT_TRUE (api.services.calls.getCalls().isEmpty());
}

TEST_F (CoreLocalApiCoreHandlersTest, syncNudgesReachTheSyncProcessorOnceItExists)
{
    struct Case
    {
        const char* path;
        const char* call;
    };
    // The value of "missing" picks the call: 12 is passed on as 12, and abc reads as 0 but still
    // asks for the missing-products resync. An absent or empty value falls back to the plain pid
    // resync.
    const Case cases[] = {{"/api/v1/queue/notify", "wakeUp"},
                          {"/api/v1/sync/trigger", "triggerSync"},
                          {"/api/v1/sync/active", "noteAppActive"},
                          {"/api/v1/sync/resync", "triggerFullResync 1"},
                          {"/api/v1/sync/resync/pid?missing=12", "triggerPidResyncForMissingProducts 12"},
                          {"/api/v1/sync/resync/pid?missing=abc", "triggerPidResyncForMissingProducts 0"},
                          {"/api/v1/sync/resync/pid", "triggerPidResync"},
                          {"/api/v1/sync/resync/pid?missing=", "triggerPidResync"},
                          {"/api/v1/sync/resync/collections", "triggerCollectionsResync"}};

    for (const auto& c : cases)
        EXPECT_EQ (api.send ("POST", c.path).body, okJson) << "before the sync processor exists: " << c.path;
    // Nudges sent too early are answered ok and dropped. They are not kept for later either: the
    // final comparison allows just the nine calls of the second pass.
    EXPECT_TRUE (api.services.calls.getCalls().isEmpty());

    api.services.startSyncProcessor();
    juce::StringArray expected;
    for (const auto& c : cases)
    {
        EXPECT_EQ (api.send ("POST", c.path).body, okJson) << c.path;
        expected.add (c.call);
    }
    // No pumping here, so the calls must have been made, in request order, by the time the replies
    // are back.
    EXPECT_EQ (api.services.calls.getCalls(), expected);
}

TEST_F (CoreLocalApiCoreHandlersTest, syncStatusIsOneLineOfXmlEvenBeforeTheProcessorExists)
{
    const auto before = api.world.send ("GET", "/api/v1/sync/status");
    EXPECT_EQ (before.raw, textHeaders + "<SyncStatus completedFirstSync=\"0\" progress=\"0.0\" timestamp=\"0\" "
                                         "statusMessage=\"\"/>\r\n");

    // Filled in field order: first sync done, progress, timestamp, message. The timestamp does not
    // fit in 32 bits, and the quotes in the message must come out as &quot; inside the attribute.
    api.services.startSyncProcessor()->status = {true, 0.25, 1712345678901, "Syncing \"library\""};
    EXPECT_EQ (api.world.send ("GET", "/api/v1/sync/status").body,
               "<SyncStatus completedFirstSync=\"1\" progress=\"0.25\" timestamp=\"1712345678901\" "
               "statusMessage=\"Syncing &quot;library&quot;\"/>\r\n");
}

TEST_F (CoreLocalApiCoreHandlersTest, coreStatusIsTheServicesSnapshotAsText)
{
    // The account holds an ampersand to prove escaping, and a feature without a reason must still
    // carry an empty reason attribute.
    api.services.coreStatus = {1, true, {{"sound-match", true, {}}, {"zezevaru", false, "no licence"}}, "a&b", 2, 1};
    const auto reply = api.world.send ("GET", "/api/v1/core/status");
    EXPECT_EQ (reply.raw, textHeaders +
                              "<CoreStatus authState=\"1\" startupSettled=\"1\" account=\"a&amp;b\" server=\"2\" "
                              "localApi=\"1\"><OptionalFeatures><Feature id=\"sound-match\" available=\"1\" "
                              "reason=\"\"/><Feature id=\"zezevaru\" available=\"0\" reason=\"no licence\"/>"
                              "</OptionalFeatures></CoreStatus>\r\n");
}

TEST_F (CoreLocalApiCoreHandlersTest, updateCheckIsPostedWithTheFrameworksWindow)
{
    EXPECT_EQ (api.send ("POST", "/api/v1/update/check").body, okJson);
    // The reply does not wait for the check, so the call is awaited for up to two seconds.
    EXPECT_TRUE (
        pumpMessagesUntil ([&] { return api.services.calls.getCalls() == juce::StringArray ("checkNow 0"); }, 2000));
}

TEST_F (CoreLocalApiCoreHandlersTest, quitAnswersBeforeTheProcessGoes)
{
    EXPECT_EQ (api.send ("POST", "/api/v1/core/quit").body, okJson);
    EXPECT_EQ (api.world.logLines ("Quit requested via local API").size(), 1);
}

TEST_F (CoreLocalApiCoreHandlersTest, optionsNotifyReloadsTheSettingsThenTellsEveryBusClient)
{
    auto& options = Sv::getAppOptions();
    OptionsChanges changes;
    options.addListener (&changes);

    RawBusPeer first (api.bus.getBoundPort()), second (api.bus.getBoundPort());
    auto appIdentity = CoreLocalApiTestRoutes::coreIdentity();
    appIdentity.processType = "app";
    for (auto* peer : {&first, &second})
    {
        // Waiting for each helloAck makes sure both clients have joined before the notify is sent;
        // one that joined later could miss the broadcast.
        peer->sendHello (appIdentity);
        ASSERT_EQ (peer->read (2000)->topic, NotificationBus::Topic::helloAck);
    }

    { // another process of the product changes the shared settings file
        // A second AppOptions object on the same file stands in for the other process. Its own
        // broadcast is off, so the notice has to come from the route.
        tkf::AppOptions otherProcess (options.getFile(), false);
        otherProcess.disableBroadcastMessage();
        otherProcess.setOption ("libraryLocation", "/music");
        ASSERT_TRUE (otherProcess.save().wasOk());
    }

    EXPECT_EQ (api.send ("POST", "/api/v1/options/notify?origin=ui").body, okJson);
    for (auto* peer : {&first, &second})
    {
        const auto message = peer->read (2000);
        ASSERT_TRUE (message.has_value());
        EXPECT_EQ (message->topic, NotificationBus::Topic::options);
        EXPECT_EQ (message->payload, "");
        EXPECT_EQ (message->extra, "ui");
    }
    // Both clients have their message by now, so the listener must already have heard of the key.
    EXPECT_TRUE (changes.keys.contains ("libraryLocation")) << "the reload came before the broadcast";
    EXPECT_EQ (options["libraryLocation"].toString(), "/music");
    EXPECT_EQ (api.services.calls.getCalls(), juce::StringArray ("recheckAccount"));
    options.removeListener (&changes);
}
