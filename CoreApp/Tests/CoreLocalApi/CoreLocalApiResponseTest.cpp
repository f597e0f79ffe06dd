/*
 * Pins down the replies that CoreLocalApiResponse writes, mostly as whole raw text, so a changed
 * header order or line ending fails here. The fixture registers one route for each way of
 * answering and starts the server; a test then requests its route and compares what came over the
 * wire. Error replies are also checked for the log lines they leave.
 */
#include "CoreLocalApi/CoreLocalApiResponse.h"

#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace svtest;

class CoreLocalApiResponseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.addRoute ("/api/v1/error$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r)
                        { r.sendErrorState (405, {}, "Method not allowed"); });
        world.addRoute ("/api/v1/headers$",
                        [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r) {
                            r.sendSimpleResponse (200, {"X: a\r\nY: b", "Z: c\n"}, "");
                        });
        world.addRoute ("/api/v1/json$",
                        [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r) {
                            r.sendSimpleJson ({{"status", "ok"}, {"buildId", "abc"}, {"version", "1"}}, 200, false);
                        });
        world.addRoute ("/api/v1/text$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r)
                        { r.sendText ("<SyncStatus a=\"1\"/>"); });
        world.addRoute ("/api/v1/failure$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r)
                        { r.sendErrorState (503, {}, "Engine not started"); });
        world.server->start();
    }

    // GoogleTest builds a new fixture for each test, so each has its own server and the counts of
    // log lines start from nothing.
    LocalApiTestWorld world;
};

TEST_F (CoreLocalApiResponseTest, errorStateIsPlainTextWithTheServerHeader)
{
    EXPECT_EQ (world.send ("GET", "/api/v1/error").raw,
               "HTTP/1.1 405 Method Not Allowed\r\nServer: Stemvault Core Local API\r\n\r\nMethod not allowed\r\n");
    EXPECT_EQ (world.logLines ("CoreLocalAPI: sending error 405: Method not allowed").size(), 1);
}

TEST_F (CoreLocalApiResponseTest, headerWithLineBreaksIsJoinedNeverSplit)
{
    // The CR and LF inside "X: a\r\nY: b" are taken out, which leaves the one header "X: aY: b"; Y
    // does not become a header of its own. The empty body gets no closing line break, so the reply
    // ends with the blank line after the headers.
    EXPECT_EQ (world.send ("GET", "/api/v1/headers").raw,
               "HTTP/1.1 200 OK\r\nServer: Stemvault Core Local API\r\nX: aY: b\r\nZ: c\r\n\r\n");
}

TEST_F (CoreLocalApiResponseTest, jsonMembersAreSortedOnePerLine)
{
    // The handler passes status, buildId, version; the reply lists them by name. Unlike a text
    // reply, the JSON body gets no line break at its end.
    EXPECT_EQ (world.send ("GET", "/api/v1/json").raw,
               "HTTP/1.1 200 OK\r\nServer: Stemvault Core Local API\r\nContent-Type: application/json\r\n"
               "Connection: close\r\n\r\n{\n\"buildId\": \"abc\",\n\"status\": \"ok\",\n\"version\": \"1\"\n}");
    EXPECT_EQ (CoreLocalApiResponse::toJsonText (nlohmann::json::object(), false), "{}");
    EXPECT_EQ (CoreLocalApiResponse::toJsonText ({{"a", std::string ("x\xff"
                                                                     "y")}},
                                                 false),
               "{\n\"a\": \"x\xef\xbf\xbdy\"\n}")
        << "invalid UTF-8 becomes U+FFFD";
    // With true the members are indented by four spaces; with false, as above, they start at the
    // margin.
    EXPECT_EQ (CoreLocalApiResponse::toJsonText ({{"a", 1}}, true), "{\n    \"a\": 1\n}");
}

TEST_F (CoreLocalApiResponseTest, textEndsWithALineBreak)
{
    EXPECT_EQ (world.send ("GET", "/api/v1/text").raw,
               "HTTP/1.1 200 OK\r\nServer: Stemvault Core Local API\r\nContent-Type: text/plain\r\n"
               "Connection: close\r\n\r\n<SyncStatus a=\"1\"/>\r\n");
}

TEST_F (CoreLocalApiResponseTest, serverErrorsAreLoggedTwice)
{
    // A 503 leaves two lines in different wording, "sending error 503:" and "HTTP 503 -", and each
    // is expected once.
    EXPECT_EQ (world.send ("GET", "/api/v1/failure").status, 503);
    EXPECT_EQ (world.logLines ("CoreLocalAPI: sending error 503: Engine not started").size(), 1);
    EXPECT_EQ (world.logLines ("CoreLocalAPI: HTTP 503 - Engine not started").size(), 1);
}
