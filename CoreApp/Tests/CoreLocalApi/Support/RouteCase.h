#pragma once

#include "CoreLocalApiTestRoutes.h"

#include <gtest/gtest.h>

namespace svtest
{
inline const juce::String okJson ("{\n\"status\": \"ok\"\n}");

/** One request to a route and what must come of it. */
struct RouteCase
{
    RouteCase (juce::String requestMethod, juce::String requestPath, juce::String requestBody = {},
               int replyStatus = 200, juce::String replyText = okJson, juce::StringArray callTexts = {})
        : method (std::move (requestMethod)), path (std::move (requestPath)), body (std::move (requestBody)),
          status (replyStatus), reply (std::move (replyText)), calls (std::move (callTexts))
    {
    }

    juce::String method, path, body;
    int status = 200;
    /** The JSON reply of a 200, else the error message (sent with CR LF after it); a text
        ending in "..." only has to begin the reply. */
    juce::String reply;
    /** The calls the fake services record for the request, in order. */
    juce::StringArray calls;
};

/** Sends the case with the token and checks status, reply and the calls made meanwhile. */
inline void expectRouteCase (CoreLocalApiTestRoutes& api, const RouteCase& c)
{
    api.services.calls.takeCalls();
    const auto reply = api.send (c.method, c.path, c.body);
    const auto what = c.method + " " + c.path + " " + c.body;
    EXPECT_EQ (reply.status, c.status) << what;
    const auto expected = c.status == 200 ? c.reply : c.reply + "\r\n";
    if (c.reply.endsWith ("..."))
        EXPECT_TRUE (reply.body.startsWith (c.reply.dropLastCharacters (3))) << what << "\n" << reply.body;
    else
        EXPECT_EQ (reply.body, expected) << what;
    EXPECT_EQ (api.services.calls.takeCalls(), c.calls) << what;
}
} // namespace svtest
