/*
 * Tests the route that brings up the user interface: a POST is answered ok, logged with its source
 * and session, and followed by a launch, while a GET is refused and launches nothing. The launch
 * comes after the reply, so the tests pump messages before they look at the recorded calls.
 */
#include "Support/RouteCase.h"

#include <gtest/gtest.h>

using namespace svtest;

class CoreLocalApiUiHandlersTest : public ::testing::Test
{
protected:
    CoreLocalApiTestRoutes api;
};

TEST_F (CoreLocalApiUiHandlersTest, openLogsWhoAskedAndLaunchesTheApplicationWhateverTheBody)
{
    struct Case
    {
        const char* body;
        const char* logLine;
    };
    const Case cases[] = {
        {"", "ui/open: surfacing the UI (source=?)"},
        {"{\"source\": \"plugin\", \"sessionId\": \"s1\"}", "ui/open: surfacing the UI (source=plugin, sessionId=s1)"},
        {"{\"sessionId\": \"s2\"}", "ui/open: surfacing the UI (source=?, sessionId=s2)"},
        {"not json", "ui/open: surfacing the UI (source=?)"},
        {"[\"plugin\"]", "ui/open: surfacing the UI (source=?)"},
        {"{\"source\": 5}", "ui/open: surfacing the UI (source=?)"},
        // The session id is read first and kept when the source then fails.
        {"{\"sessionId\": \"s3\", \"source\": 5}", "ui/open: surfacing the UI (source=?, sessionId=s3)"},
    };
    for (const auto& c : cases)
    {
        // Empties the list, so that the wait below can ask for exactly one launch from this case.
        api.services.calls.takeCalls();
        // Several bodies produce the same line with source=?, so the count is compared with the
        // one before the request.
        const auto linesBefore = api.world.logLines (c.logLine).size();
        const auto reply = api.send ("POST", "/api/v1/ui/open", c.body);
        EXPECT_EQ (reply.status, 200) << c.body;
        EXPECT_EQ (reply.body, okJson) << c.body;
        EXPECT_TRUE (
            pumpMessagesUntil ([&] { return api.services.calls.getCalls() == juce::StringArray ("launch ''"); }, 5000))
            << c.body;
        EXPECT_EQ (api.world.logLines (c.logLine).size(), linesBefore + 1) << c.body;
    }
}

TEST_F (CoreLocalApiUiHandlersTest, aGetLaunchesNothing)
{
    expectRouteCase (api, {"GET", "/api/v1/ui/open", {}, 405, "Method not allowed"});
    // Gives a wrongly posted launch time to show up before the list is checked.
    pumpMessagesFor (50);
    EXPECT_TRUE (api.services.calls.getCalls().isEmpty());
}
