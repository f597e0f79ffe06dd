// The route table and how its routes answer before and after their services start.
#include "3rdPartyApi/Core3rdPartyApiHandlers.h"

#include "3rdPartyApi/LocalApi.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "Startup/CoreStartupAgents.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>

using namespace svtest;

TEST (Core3rdPartyApiHandlersTest, registersTheFortyTwoRoutesInTableOrder)
{
    PluginApiHarness harness;
    harness.addRouteTable();

    const auto patterns = Core3rdPartyApiHandlers::getRoutePatterns();
    ASSERT_EQ (patterns.size(), 42);
    EXPECT_EQ (patterns[0], "/api/v1/status$");
    EXPECT_EQ (patterns[14], "/api/v1/item/*/addFavorite$");
    EXPECT_EQ (patterns[41], "/api/v1/searchSvSdkItem$");
    EXPECT_EQ (harness.api().getRoutePatterns(), patterns);
    for (const auto& pattern : patterns)
        EXPECT_NE (harness.api().getHandler (pattern), nullptr) << pattern;
    EXPECT_EQ (harness.api().getHandler ("/api/v1/status"), nullptr) << "patterns match exactly";
}

TEST (Core3rdPartyApiHandlersTest, routesAnswerAsBuiltOrAsNotStartedYet)
{
    PluginApiHarness harness;
    harness.addRouteTable();
    const auto token = harness.handshake();
    const auto uuid = juce::Uuid().toDashedString();

    struct Case
    {
        juce::String path;
        int status;
        juce::String body;
    };
    const Case cases[] = {
        {"/api/v1/status", 200, "{\n\"isProbablyOnline\": false\n}"},
        {"/api/v1/item/" + uuid + "/addFavorite", 410, "Method Removed - Favourites now works via Collections\r\n"},
        {"/api/v1/tags", 503, "Tag manager not started yet\r\n"},
        {"/api/v1/product/12/item/" + uuid + "/content", 503, "API, database or preview agent not started yet\r\n"},
        {"/api/v1/search", 503, "Database, tag manager, PID or API not started yet\r\n"},
        {"/api/v1/searchSvSdkItem", 503, "Database, tag manager, PID or API not started yet\r\n"},
    };
    for (const auto& c : cases)
    {
        const auto reply = harness.get (c.path + "?auth=" + token);
        EXPECT_EQ (reply.status, c.status) << c.path;
        EXPECT_EQ (reply.body, c.body) << c.path;
    }
    // An image-path route with its id left out matches no route.
    EXPECT_EQ (harness.get ("/api/v1/item/imgpath?auth=" + token).status, 404);
}

TEST (Core3rdPartyApiHandlersTest, statusIsOnlineOnlyWhenTheSyncProcessorSawASignIn)
{
    PluginApiHarness harness;
    harness.addRouteTable();
    const auto token = harness.handshake();
    const auto online = [&] { return harness.get ("/api/v1/status?auth=" + token).body.contains ("true"); };

    EXPECT_FALSE (online()) << "no sync processor";
    for (auto state : {loggedOut, loggedInOffline, notAuthenticated, authenticationFailed})
    {
        harness.context.syncProcessor = std::make_shared<svtest::CountingSyncControl> (state);
        EXPECT_FALSE (online()) << getAuthStateName (state);
    }
    harness.context.syncProcessor = std::make_shared<svtest::CountingSyncControl> (loggedIn);
    EXPECT_TRUE (online());
    harness.context.syncProcessor.reset();
}

TEST (Core3rdPartyApiHandlersTest, destroyingTheOwnerLeavesOnlyTheHandshakeAndTheTestPage)
{
    PluginApiHarness::Setup setup;
    setup.options.apiTest = true;
    setup.options.openBrowser = [] (const juce::String&) { return juce::Result::ok(); };
    PluginApiHarness harness (findFreePort(), findFreePort(), setup);
    harness.addRouteTable();
    const auto token = harness.handshake ("svTest");
    harness.removeRouteTable();

    EXPECT_EQ (harness.api().getRoutePatterns(), juce::StringArray ("/test"));
    EXPECT_EQ (harness.get ("/api/v1/status?auth=" + token).status, 404);
    EXPECT_EQ (harness.get ("/test?auth=" + token).status, 200);
    EXPECT_EQ (harness.handshakeReply ("plug=elektron&instance=1").status, 200);
}

TEST (Core3rdPartyApiHandlersTest, aStartUpStepWhosePortIsTakenSaysSoAndNeverThatItIsReady)
{
    PortBlocker blocker;
    const int secondary = findFreePort();
    PluginApiHarness harness (findFreePort(), findFreePort()); // the private home and logs
    Core3rdPartyApiAgent agent ([&] { return std::make_unique<LocalApi> (blocker.getPort(), secondary); });

    agent.start (harness.context);
    ASSERT_NE (agent.getServer(), nullptr);
    EXPECT_FALSE (agent.getServer()->isRunning());
    const auto messages = harness.logMessages().joinIntoString ("\n");
    EXPECT_FALSE (messages.contains ("3rd-party LocalAPI ready")) << messages;
    const auto notListening = linesContaining (harness.logMessages(), "3rd-party LocalAPI is not listening");
    ASSERT_EQ (notListening.size(), 1) << messages;
    EXPECT_TRUE (notListening[0].contains ("port " + juce::String (blocker.getPort()))) << notListening[0];
    EXPECT_TRUE (notListening[0].contains ("Address already in use")) << notListening[0];
    agent.stop (harness.context);
}

// With the secondary port held by another program the server runs on the primary alone, and
// the step's ready line names that port only, with why the other is not held.
TEST (Core3rdPartyApiHandlersTest, aStartUpStepWhoseSecondaryPortIsTakenIsReadyOnThePrimaryOnly)
{
    PortBlocker blocker;
    PluginApiHarness harness (findFreePort(), findFreePort()); // the private home and logs
    // The free port found for the primary may be taken by a test beside this one before the
    // server binds it: then it is tried again on another.
    int primary = 0;
    std::unique_ptr<Core3rdPartyApiAgent> running;
    for (int attempt = 0; attempt < 5 && running == nullptr; ++attempt)
    {
        primary = findFreePort();
        auto agent = std::make_unique<Core3rdPartyApiAgent> (
            [&] { return std::make_unique<LocalApi> (primary, blocker.getPort()); });
        agent->start (harness.context);
        ASSERT_NE (agent->getServer(), nullptr);
        if (agent->getServer()->isRunning())
            running = std::move (agent);
        else
            agent->stop (harness.context);
    }
    ASSERT_NE (running, nullptr) << harness.logMessages().joinIntoString ("\n");
    auto& agent = *running;
    const auto messages = harness.logMessages().joinIntoString ("\n");
    EXPECT_FALSE (messages.contains ("canonical primary")) << messages;
    const auto ready = linesContaining (harness.logMessages(), "3rd-party LocalAPI ready");
    ASSERT_EQ (ready.size(), 1) << messages;
    EXPECT_TRUE (ready[0].startsWith ("Core3rdPartyApiAgent: 3rd-party LocalAPI ready on port " + juce::String (primary) +
                                      " only (secondary " + juce::String (blocker.getPort()) + " is not listening: "))
        << ready[0];
    EXPECT_TRUE (ready[0].contains ("Address already in use")) << ready[0];
    EXPECT_EQ (sendRawHttp (primary, "GET /api/v1/auth?plug=elektron&instance=1 HTTP/1.1\r\n\r\n").status, 200);
    agent.stop (harness.context);
}

TEST (Core3rdPartyApiHandlersTest, theStartUpStepStartsTheApiReadyAndStopsItInOrder)
{
    const int primary = findFreePort(), secondary = findFreePort();
    PluginApiHarness harness (findFreePort(), findFreePort()); // the private home and logs
    Core3rdPartyApiAgent agent ([=] { return std::make_unique<LocalApi> (primary, secondary); });

    agent.start (harness.context);
    ASSERT_NE (agent.getServer(), nullptr);
    EXPECT_TRUE (agent.getServer()->routesReady.load());
    EXPECT_EQ (agent.getServer()->getRoutePatterns().size(), 42);
    EXPECT_TRUE (harness.logMessages().contains ("Core3rdPartyApiAgent: 3rd-party LocalAPI ready (canonical primary " +
                                                 juce::String (primary) + ", secondary " + juce::String (secondary) +
                                                 ")"))
        << harness.logMessages().joinIntoString ("\n");

    const auto reply = sendRawHttp (primary, "GET /api/v1/auth?plug=elektron&instance=1&block=true HTTP/1.1\r\n\r\n");
    EXPECT_EQ (reply.status, 200);

    agent.stop (harness.context);
    EXPECT_EQ (agent.getServer(), nullptr);
    EXPECT_EQ (sendRawHttp (primary, "GET /api/v1/auth HTTP/1.1\r\n\r\n", 1000).status, 0) << "port free again";

    const auto debug = harness.debugLines().joinIntoString ("\n");
    const juce::StringArray order{"Functional Routes: added",
                                  "Removing handler for route: /api/v1/searchSvSdkItem$",
                                  "Removing handler for route: /api/v1/status$",
                                  "Local API shutdown",
                                  "Stopping CW",
                                  "CW stopped ok",
                                  "Routes removed ok"};
    int previous = -1;
    for (const auto& line : order)
    {
        const auto at = debug.indexOf (line);
        EXPECT_GT (at, previous) << line;
        previous = at;
    }
}
