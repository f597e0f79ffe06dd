/*
 * Compares the routes the server registers with a list kept here, and checks who may call them.
 * The list drives three tests: the order of registration, the refusal of gated routes without a
 * token, and an answer from each route with it. api.world.send sends a request as it stands, while
 * api.send goes through with the token. The last test checks the exact messages for wrong methods,
 * bad input and services that have not started.
 */
#include "CoreLocalApi/CoreLocalApiRouteTable.h"

#include "Support/CoreLocalApiTestRoutes.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// One expected route. The open flag tells whether it answers without a token; the others must
// refuse with 401.
struct Route
{
    const char* pattern;
    bool open;
};

// The route table in its registration order.
const Route routes[] = {
    {"/api/v1/health$", true},
    {"/api/v1/core/quit$", false},
    {"/api/v1/update/check$", false},
    {"/api/v1/options/notify$", false},
    {"/api/v1/queue/notify$", false},
    {"/api/v1/sync/trigger$", false},
    {"/api/v1/sync/active$", false},
    {"/api/v1/sync/resync$", false},
    {"/api/v1/sync/resync/pid$", false},
    {"/api/v1/sync/resync/collections$", false},
    {"/api/v1/sync/status$", true},
    {"/api/v1/core/status$", true},
    {"/api/v1/usercontent/status$", true},
    {"/api/v1/usercontent/addRoot$", false},
    {"/api/v1/usercontent/asyncAddRoot$", false},
    {"/api/v1/usercontent/replaceRootsWithParent$", false},
    {"/api/v1/usercontent/removeRoot$", false},
    {"/api/v1/usercontent/rescanRoot$", false},
    {"/api/v1/usercontent/cancelRootIndexing$", false},
    {"/api/v1/usercontent/addItems$", false},
    {"/api/v1/usercontent/prioritiseAnalysis$", false},
    {"/api/v1/usercontent/wakeWorker$", false},
    {"/api/v1/usercontent/markRootOffline$", false},
    {"/api/v1/cloudstorage/enqueueAdd$", false},
    {"/api/v1/cloudstorage/enqueueRemove$", false},
    {"/api/v1/waveform/prefetch$", false},
    {"/api/v1/waveform/clear$", false},
    {"/api/v1/userNotifications/list$", true},
    {"/api/v1/userNotifications/dismiss$", false},
    {"/api/v1/userNotifications/dismissAll$", false},
    {"/api/v1/listen/register$", false},
    {"/api/v1/listen/state$", false},
    {"/api/v1/listen/control$", false},
    {"/api/v1/listen/stateList$", false},
    {"/api/v1/listen/options$", false},
    {"/api/v1/listen/recordings$", false},
    {"/api/v1/ui/open$", false},
    {"/api/v1/clouddata/upload$", false},
    {"/api/v1/clouddata/uploadState$", false},
    {"/api/v1/vectors/analyse$", false},
    {"/api/v1/vectors/state$", false},
    {"/api/v1/vectors/shift$", false},
    {"/api/v1/vectors/transpose$", false},
};

juce::String pathOf (const Route& route)
{
    // Cuts off the closing $, which anchors the pattern and is not part of the path:
    // "/api/v1/health$" becomes "/api/v1/health". Each pattern in the list must end in $, or the
    // last letter of its path would be lost.
    return juce::String (route.pattern).dropLastCharacters (1);
}
} // namespace

class CoreLocalApiRouteTableTest : public ::testing::Test
{
protected:
    CoreLocalApiTestRoutes api;
};

TEST_F (CoreLocalApiRouteTableTest, registersTheFortyThreeRoutesInOrder)
{
    juce::StringArray expected;
    for (const auto& route : routes)
        expected.add (route.pattern);
    // The arrays are compared element by element, so a missing, added or moved route fails. A new
    // route has to be entered in the list at the position where it is registered.
    EXPECT_EQ (api.world.server->getRoutePatterns(), expected);
}

TEST_F (CoreLocalApiRouteTableTest, onlyTheFiveStatusRoutesAnswerWithoutAToken)
{
    for (const auto& route : routes)
    {
        const auto reply = api.world.send ("GET", pathOf (route));
        // An open route only has to avoid 401, since it may still report trouble of its own:
        // usercontent/status answers 503 in the last test. A gated route must give 401 even to a
        // method it does not take. GET on usercontent/addRoot is 401 here but 405 once the token
        // is sent, so the token is checked before the method.
        if (route.open)
            EXPECT_NE (reply.status, 401) << route.pattern;
        else
            EXPECT_EQ (reply.status, 401) << route.pattern;
    }
}

TEST_F (CoreLocalApiRouteTableTest, everyRouteAnswersWithTheToken)
{
    // Both methods are tried on each route because many take only one of them; 405 is then a
    // proper answer. What must not appear is 401, 404 for a route that was not found, 500 for a
    // handler that threw, or 501 for one that wrote nothing.
    for (const auto& route : routes)
        for (const auto* method : {"GET", "POST"})
        {
            // 400: the route's own parameter check answered ("{}" lacks what it needs).
            const auto status = api.send (method, pathOf (route), "{}").status;
            EXPECT_TRUE (status == 200 || status == 400 || status == 405 || status == 503)
                << method << " " << route.pattern << " " << status;
        }
}

TEST_F (CoreLocalApiRouteTableTest, pendingServicesAnswerTheirRoutesUnavailableMessage)
{
    struct Case
    {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* message;
    };
    // The cases also show which check comes first. cloudstorage/enqueueAdd without a body answers
    // 400 although its engine is not there, and enqueueRemove with "{}" gets past the body check
    // to the 503. waveform/prefetch reports 503 even with an empty body. vectors/shift takes both
    // methods but asks for different input: two objects in a POST, a path in a GET.
    for (const auto& c : {
             Case{"GET", "/api/v1/usercontent/status", "", 503, "User content engine not yet available in Core"},
             Case{"GET", "/api/v1/usercontent/addRoot", "", 405, "Method not allowed"},
             Case{"POST", "/api/v1/cloudstorage/enqueueAdd", "", 400, "Missing JSON body"},
             Case{"POST", "/api/v1/cloudstorage/enqueueRemove", "{}", 503,
                  "Cloud storage engine not yet available in Core"},
             Case{"POST", "/api/v1/waveform/prefetch", "", 503, "Waveform cache or database not started yet"},
             Case{"POST", "/api/v1/vectors/shift", "", 400, "Body must carry reference and candidate objects"},
             Case{"GET", "/api/v1/vectors/shift", "", 400, "Missing or non-absolute path"},
             Case{"GET", "/api/v1/clouddata/upload", "", 405, "Method not allowed"},
         })
    {
        const auto reply = api.send (c.method, c.path, c.body);
        EXPECT_EQ (reply.status, c.status) << c.method << " " << c.path;
        // Error bodies end in CRLF, which the response adds to the route's message.
        EXPECT_EQ (reply.body, juce::String (c.message) + "\r\n") << c.method << " " << c.path;
    }
}
