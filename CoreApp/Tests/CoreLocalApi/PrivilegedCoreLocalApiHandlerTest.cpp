/*
 * Sends HTTP requests to a route whose inner handler is wrapped in a bearer token check, and tells
 * from the status, the body and a call counter whether the check stopped a request or let it
 * through. Each test gets a fresh fixture, so the counter starts at zero and the token comes from
 * that test's own server. One test goes through refused headers, the other shows what the current
 * token lets through.
 */
#include "CoreLocalApi/PrivilegedCoreLocalApiHandler.h"

#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>

using namespace svtest;

class PrivilegedCoreLocalApiHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.server->addRoute ("/api/v1/core/quit$",
                                std::make_unique<PrivilegedCoreLocalApiHandler> (
                                    std::make_unique<LambdaHandler> (
                                        [this] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
                                        {
                                            // Counted before the method check, so a GET with the
                                            // current token counts too although it ends in 405.
                                            ++innerCalls;
                                            if (requirePost (request, response))
                                                sendStatusOk (response);
                                        }),
                                    *world.server));
        world.server->start();
        token = world.server->getToken();
    }

    LocalApiTestWorld world;
    juce::String token;
    std::atomic<int> innerCalls{0};
};

TEST_F (PrivilegedCoreLocalApiHandlerTest, refusesRequestsWithoutTheCurrentBearerToken)
{
    struct Case
    {
        juce::String authorization;
        int status;
        juce::String body;
    };
    const juce::String required ("Authorization header required\r\n"), scheme ("Invalid authorization scheme\r\n"),
        invalid ("Invalid or expired token\r\n");
    // "Bearer" with no blank after it fails as a scheme (401), while "Bearer " passes that step
    // and fails as a token (403). Scheme and token are both case-sensitive, and the token must
    // match as a whole, not just at its end.
    for (const auto& c :
         {Case{{}, 401, required}, Case{"Authorization: ", 401, required},
          Case{"Authorization: bearer " + token, 401, scheme}, Case{"Authorization: Bearer", 401, scheme},
          Case{"Authorization: Basic " + token, 401, scheme}, Case{"Authorization: Bearer ", 403, invalid},
          Case{"Authorization: Bearer " + token.toUpperCase(), 403, invalid},
          Case{"Authorization: Bearer x" + token, 403, invalid}})
    {
        const auto reply =
            world.send ("POST", "/api/v1/core/quit",
                        c.authorization.isEmpty() ? juce::StringArray() : juce::StringArray (c.authorization));
        EXPECT_EQ (reply.status, c.status) << c.authorization;
        EXPECT_EQ (reply.body, c.body) << c.authorization;
        EXPECT_EQ (reply.header ("WWW-Authenticate"), c.status == 401 ? "Bearer" : "") << c.authorization;
    }
    EXPECT_EQ (innerCalls.load(), 0);
}

TEST_F (PrivilegedCoreLocalApiHandlerTest, currentTokenReachesTheRoute)
{
    EXPECT_EQ (world.send ("POST", "/api/v1/core/quit", {"Authorization: Bearer " + token + "  "}).status, 200)
        << "blanks after the token are ignored";
    const auto wrongMethod = world.send ("GET", "/api/v1/core/quit", {bearer (token)});
    EXPECT_EQ (wrongMethod.status, 405);
    EXPECT_EQ (wrongMethod.body, "Method not allowed\r\n");
    EXPECT_EQ (world.send ("GET", "/api/v1/core/quit").status, 401) << "the token check comes before the method";
    // The POST and the GET with the token make two; the GET without one never got this far.
    EXPECT_EQ (innerCalls.load(), 2);
}
