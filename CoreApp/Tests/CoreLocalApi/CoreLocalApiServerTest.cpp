/*
 * Checks the life of the local API server and the guards it puts in front of its routes. Each test
 * builds its own LocalApiTestWorld, adds routes, usually starts the server, and then looks at its
 * state, the states it reported, its log lines and its replies. A start leads to listening, or to
 * retrying and from there to listening or gaveUp, and stop goes back to idle without a report. The
 * later tests cover what the server answers by itself: handlers that fail, unknown paths, bodies
 * that are too long, and requests for a foreign host.
 */
#include "CoreLocalApi/CoreLocalApiServer.h"

#include "Network/HostHeaderCases.h"
#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>

using namespace svtest;

namespace
{
// Writes nothing at all, which makes the server answer in the handler's place.
const auto noReply = [] (const CoreLocalApiRequest&, CoreLocalApiResponse&) {};
const auto okReply = [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response) { sendStatusOk (response); };

bool isLowerHexToken (const juce::String& token)
{
    // 64 hex digits stand for 32 bytes, or 256 bits.
    return token.length() == 64 && token.containsOnly ("0123456789abcdef");
}

/** Starts the server with a route /api/v1/ping that answers 200 and counts its requests. */
void startWithCountingPing (LocalApiTestWorld& world, std::atomic<int>& handled)
{
    world.addRoute ("/api/v1/ping$", [&handled] (const CoreLocalApiRequest&, CoreLocalApiResponse& response)
                    {
                        // Counted before the reply is sent, so once a client holds its reply the
                        // count includes that request. The counter is atomic because handlers run
                        // on the server's worker threads while the test reads it.
                        ++handled;
                        sendStatusOk (response);
                    });
    world.server->start();
}

CoreLocalApiServer::Options preferring (int port, bool allowAnyPort, double retryWindowMs = 30000.0)
{
    // The options take the retry window second and the fallback flag last, which is not the order
    // of the parameters here. The default of 30000 ms is the "30 s" that the retry test expects in
    // the log.
    return {port, retryWindowMs, allowAnyPort};
}
} // namespace

class CoreLocalApiServerTest : public ::testing::Test
{
};

TEST_F (CoreLocalApiServerTest, freePortListensAtOnceWithANewTokenEachStart)
{
    const auto preferred = findFreePort();
    LocalApiTestWorld world (preferring (preferred, true));
    world.addRoute ("/api/v1/ping$", okReply);
    world.server->start();

    EXPECT_EQ (world.server->getState(), CoreLocalApiServer::listening);
    EXPECT_EQ (world.server->getPort(), preferred);
    // The recorded states hold one entry: a start that succeeds at once does not pass through
    // retrying.
    EXPECT_EQ (world.states, juce::Array<int> ({CoreLocalApiServer::listening}));
    const auto firstToken = world.server->getToken();
    EXPECT_TRUE (isLowerHexToken (firstToken)) << firstToken;
    EXPECT_EQ (world.send ("GET", "/api/v1/ping").status, 200);
    EXPECT_EQ (world.logLines ("CoreLocalApiServer: listening on 127.0.0.1:" + juce::String (preferred)).size(), 1);

    world.server->stop();
    EXPECT_EQ (world.server->getState(), CoreLocalApiServer::idle);
    EXPECT_EQ (world.server->getPort(), 0);
    EXPECT_EQ (world.states.size(), 1) << "stop is silent";
    // stop deletes the routes as well, so whoever starts the server again has to add them again.
    // The second start below runs without any.
    EXPECT_TRUE (world.server->getRoutePatterns().isEmpty());

    world.server->start();
    const auto secondToken = world.server->getToken();
    EXPECT_TRUE (isLowerHexToken (secondToken));
    EXPECT_NE (secondToken, firstToken);
    // A token is good for one run only: after the restart the first one is refused.
    EXPECT_FALSE (world.server->isValidToken (firstToken));
    EXPECT_TRUE (world.server->isValidToken (secondToken));
}

TEST_F (CoreLocalApiServerTest, tokenCheckAcceptsOnlyTheExactCurrentToken)
{
    LocalApiTestWorld world;
    // The server's own token is still empty here, so a bare comparison of the two texts would
    // accept an empty one. The check has to refuse it explicitly.
    EXPECT_FALSE (world.server->isValidToken ("")) << "no token before the first start";
    world.server->start();
    const auto token = world.server->getToken();

    EXPECT_TRUE (world.server->isValidToken (token));
    // The near misses differ in case, in length by one either way, and in a single character. The
    // replacement at index 10 is "b" where the token has an "a" and "a" otherwise, so the result
    // cannot equal the token.
    for (const auto& wrong : {juce::String(), token.toUpperCase(), token.dropLastCharacters (1), token + "0",
                              token.replaceSection (10, 1, token[10] == 'a' ? "b" : "a")})
        EXPECT_FALSE (world.server->isValidToken (wrong)) << wrong;
}

TEST_F (CoreLocalApiServerTest, takenPortFallsBackToAnyFreePortAndSaysWhy)
{
    // The blocker holds the preferred port for the whole test, so the server can only listen
    // elsewhere.
    PortBlocker blocker;
    LocalApiTestWorld world (preferring (blocker.getPort(), true));
    world.addRoute ("/api/v1/ping$", okReply);
    world.server->start();

    ASSERT_EQ (world.server->getState(), CoreLocalApiServer::listening);
    EXPECT_NE (world.server->getPort(), blocker.getPort());
    EXPECT_GT (world.server->getPort(), 0);
    EXPECT_EQ (world.send ("GET", "/api/v1/ping").status, 200);

    const auto warnings =
        world.logLines ("CoreLocalApiServer: port " + juce::String (blocker.getPort()) + " is taken, so listening on " +
                        juce::String (world.server->getPort()) + " instead. ");
    ASSERT_EQ (warnings.size(), 1);
    // The line goes on after "instead. " with the reason. The text looked for here is the
    // placeholder for a missing reason, so its absence shows that a real one was passed on.
    EXPECT_FALSE (warnings[0].contains ("CivetWeb gave no reason."))
        << "CivetWeb's own reason is kept: " << warnings[0];
}

TEST_F (CoreLocalApiServerTest, withoutFallbackRetriesUntilThePortIsFreeAndServesRoutesAddedMeanwhile)
{
    PortBlocker blocker;
    LocalApiTestWorld world (preferring (blocker.getPort(), false));
    world.server->start();
    // The failed first attempt is handled within start itself, so the state is already retrying
    // when start returns.
    ASSERT_EQ (world.server->getState(), CoreLocalApiServer::retrying);
    EXPECT_EQ (world.states, juce::Array<int> ({CoreLocalApiServer::retrying}));
    EXPECT_EQ (world
                   .logLines ("CoreLocalApiServer: could not listen on port " + juce::String (blocker.getPort()) +
                              ", retrying for 30 s. ")
                   .size(),
               1);
    EXPECT_EQ (world.server->getToken(), "") << "no token before a start succeeded";

    // Added while nothing is listening: the route must be remembered and be in place once a retry
    // succeeds.
    world.addRoute ("/api/v1/late$", okReply);
    blocker.release();
    // The retry timer needs the message loop, so the test pumps messages instead of sleeping. The
    // 5 s limit leaves room for the 2 s between retries.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return world.server->getState() == CoreLocalApiServer::listening; }, 5000));
    EXPECT_EQ (world.states, juce::Array<int> ({CoreLocalApiServer::retrying, CoreLocalApiServer::listening}));
    EXPECT_EQ (world.server->getPort(), blocker.getPort());
    EXPECT_EQ (world.send ("GET", "/api/v1/late").status, 200);
    // The first attempt is the one in start, and the second is the first retry after the port was
    // released.
    EXPECT_EQ (world.logLines (" after 2 attempts, ").size(), 1);
}

TEST_F (CoreLocalApiServerTest, portKeptTakenPastTheRetryWindowGivesUp)
{
    PortBlocker blocker;
    // The window of 100 ms is shorter than the 2 s between retries. It has passed by the first
    // retry, which is why the server gives up after exactly 2 attempts.
    LocalApiTestWorld world (preferring (blocker.getPort(), false, 100.0));
    world.server->start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return world.server->getState() == CoreLocalApiServer::gaveUp; }, 5000));
    EXPECT_EQ (world.states, juce::Array<int> ({CoreLocalApiServer::retrying, CoreLocalApiServer::gaveUp}));
    EXPECT_EQ (world
                   .logLines ("CoreLocalApiServer: gave up listening on port " + juce::String (blocker.getPort()) +
                              " after 2 attempts. ")
                   .size(),
               1);
}

TEST_F (CoreLocalApiServerTest, stopOnAServerThatNeverListenedDeletesItsRoutesSilently)
{
    PortBlocker blocker;
    LocalApiTestWorld world (preferring (blocker.getPort(), false));
    world.addRoute ("/api/v1/ping$", okReply);
    // start was not called, so there is nothing to shut down, but the routes must still be deleted
    // and no state may be reported.
    world.server->stop();
    EXPECT_TRUE (world.server->getRoutePatterns().isEmpty());
    EXPECT_EQ (world.server->getState(), CoreLocalApiServer::idle);
    EXPECT_TRUE (world.states.isEmpty());
}

TEST_F (CoreLocalApiServerTest, handlerThatWritesNothingOrThrowsGetsTheServersAnswer)
{
    LocalApiTestWorld world;
    world.addRoute ("/api/v1/silent$", noReply);
    world.addRoute ("/api/v1/throws$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse&)
                    { throw std::runtime_error ("disk on fire"); });
    // An int is not a std::exception and carries no message, so the log line below says "unknown
    // exception". A server that caught only std::exception would let it escape.
    world.addRoute ("/api/v1/throwsOther$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse&) { throw 42; });
    world.addRoute ("/api/v1/throwsLate$",
                    [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response)
                    {
                        // The reply is complete before the throw, so the server may only log the
                        // exception. A 500 written now would land behind the 202 already sent.
                        response.sendSimpleResponse (202, {}, "accepted");
                        throw std::runtime_error ("after the reply");
                    });
    world.server->start();

    const auto silent = world.send ("GET", "/api/v1/silent?x=1");
    EXPECT_EQ (silent.status, 501);
    // The message names the path without its query: "?x=1" is gone.
    EXPECT_EQ (silent.body, "No content set by handler for: /api/v1/silent\r\n");

    for (const auto* path : {"/api/v1/throws", "/api/v1/throwsOther"})
    {
        const auto reply = world.send ("GET", path);
        EXPECT_EQ (reply.status, 500) << path;
        // The client gets the same general text for both exceptions; the reason goes to the log
        // only.
        EXPECT_EQ (reply.body, "Internal error\r\n") << path;
    }
    const auto late = world.send ("GET", "/api/v1/throwsLate");
    EXPECT_EQ (late.status, 202);
    EXPECT_EQ (late.body, "accepted\r\n") << "nothing is added to a reply already sent";

    // The log names the route by its pattern, with the closing $, and not by the path that was
    // requested.
    EXPECT_EQ (world.logLines ("CoreLocalApiServer: handler for /api/v1/throws$ threw: disk on fire").size(), 1);
    EXPECT_EQ (world.logLines ("CoreLocalApiServer: handler for /api/v1/throwsOther$ threw: unknown exception").size(),
               1);
    EXPECT_EQ (world.logLines ("CoreLocalApiServer: handler for /api/v1/throwsLate$ threw: after the reply").size(), 1);
}

TEST_F (CoreLocalApiServerTest, patternsAreAnchoredAndUnmatchedPathsGet404WithoutServingFiles)
{
    LocalApiTestWorld world;
    // This route is registered before the longer one. Without the anchor it would also take
    // "/api/v1/sync/resync/pid" and "/api/v1/sync/resyncx".
    world.addRoute ("/api/v1/sync/resync$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r)
                    { r.sendSimpleResponse (200, {}, "resync"); });
    world.server->start();
    world.addRoute ("/api/v1/sync/resync/pid$", [] (const CoreLocalApiRequest&, CoreLocalApiResponse& r)
                    { r.sendSimpleResponse (200, {}, "pid"); });

    // A file in the document root must stay unreachable, and the root itself unlisted.
    const auto root = CoreLocalApiServer::getDocumentRoot();
    ASSERT_TRUE (root.getChildFile ("secret.txt").replaceWithText ("token"));

    EXPECT_EQ (world.send ("GET", "/api/v1/sync/resync").body, "resync\r\n");
    EXPECT_EQ (world.send ("GET", "/api/v1/sync/resync/pid").body, "pid\r\n") << "a route added while running";
    // The root folder, the file just written, a trailing slash, one extra letter and an unknown
    // route all get the same 404, so the reply does not tell which of them exists.
    for (const auto* path : {"/", "/secret.txt", "/api/v1/sync/resync/", "/api/v1/sync/resyncx", "/api/v1/unknown"})
    {
        const auto reply = world.send ("GET", path);
        EXPECT_EQ (reply.status, 404) << path;
        EXPECT_EQ (reply.body, "Not found\r\n") << path;
    }

    struct stat info;
    // lstat looks at the entry itself. With stat, a link to a private folder would pass as well.
    ASSERT_EQ (::lstat (root.getFullPathName().toRawUTF8(), &info), 0);
    // Masked to the permission bits: only the owner may read, write or enter the folder.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_TRUE (root.isAChildOf (world.environment.getFilesFolder()));
}

TEST_F (CoreLocalApiServerTest, documentRootThatIsALinkIsRefused)
{
    // The port is free and no other may be used, so the failure below can come only from the
    // document root.
    LocalApiTestWorld world (preferring (findFreePort(), false));
    const auto elsewhere = world.environment.getTemporaryFolder().getChildFile ("planted");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto root = CoreLocalApiServer::getDocumentRoot();
    ASSERT_TRUE (root.getParentDirectory().createDirectory());
    // The link has to be in place before start, which is when the server prepares its document
    // root. The parent folder is made by hand for the same reason.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), root.getFullPathName().toRawUTF8()), 0);

    world.server->start();
    // A refused document root is treated like a taken port: the server keeps retrying instead of
    // stopping for good.
    EXPECT_EQ (world.server->getState(), CoreLocalApiServer::retrying);
    EXPECT_TRUE (world.server->describeStartFailure().contains ("not a folder (or a symbolic link)"))
        << world.server->describeStartFailure();
}

TEST_F (CoreLocalApiServerTest, bodyOverTheLimitIsRefusedWith413)
{
    LocalApiTestWorld world;
    std::atomic<int> handled{0};
    world.addRoute ("/api/v1/body$",
                    [&] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
                    {
                        const auto body = request.readIncomingDataAsString();
                        // Counted after the body was read, so a request that is refused, before or
                        // during the read, leaves the count alone.
                        ++handled;
                        response.sendSimpleResponse (200, {}, juce::String (body.length()));
                    });
    world.server->start();

    // Exactly 16777216 characters of one byte each, which is 16 MiB: the limit itself is still
    // allowed, and one more byte is not.
    const juce::String atLimit = juce::String::repeatedString ("a", (int) CoreLocalApiRequest::maxBodyBytes);
    EXPECT_EQ (world.send ("POST", "/api/v1/body", {}, atLimit).body,
               juce::String (CoreLocalApiRequest::maxBodyBytes) + "\r\n");

    const auto overLimit = world.send ("POST", "/api/v1/body", {}, atLimit + "a");
    EXPECT_EQ (overLimit.status, 413);
    EXPECT_EQ (overLimit.body, "Request body too large: the limit is 16777216 bytes\r\n");

    // Without a length the limit holds while reading.
    juce::String chunked ("POST /api/v1/body HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // One chunk holds 1 << 20 = 1048576 bytes, written as 100000 in the hexadecimal size line. 17
    // chunks make 17 MiB, one more than the limit, although no header announces it.
    const juce::String piece = juce::String::repeatedString ("b", 1 << 20);
    for (int i = 0; i < 17; ++i)
        chunked << "100000\r\n" << piece << "\r\n";
    chunked << "0\r\n\r\n";
    EXPECT_EQ (sendRawHttp (world.server->getPort(), chunked).status, 413);
    // Only the body at the limit was read to its end.
    EXPECT_EQ (handled.load(), 1);
}

TEST_F (CoreLocalApiServerTest, onlyRequestsForALoopbackHostAreAnsweredAndNoWebOriginIsLetIn)
{
    LocalApiTestWorld world;
    std::atomic<int> handled{0};
    startWithCountingPing (world, handled);
    const auto port = world.server->getPort();

    int answeredCases = 0;
    for (const auto& c : hostHeaderCases (port))
    {
        answeredCases += c.answered ? 1 : 0;
        // The unknown path shows that the host is checked before the route is looked up: a foreign
        // host gets 421 on both paths, and 404 appears only for an accepted host.
        for (const juce::String path : {"/api/v1/ping", "/api/v1/unknown"})
        {
            // Sent as raw text because the Host line is what varies; an empty header means a
            // request with no Host line at all.
            const auto reply = sendRawHttp (port, "GET " + path + " HTTP/1.1\r\n" +
                                                      (c.header.isNotEmpty() ? c.header + "\r\n" : "") + "\r\n");
            const auto expected = ! c.answered ? 421 : path == "/api/v1/ping" ? 200 : 404;
            EXPECT_EQ (reply.status, expected) << c.header << " " << path << "\n" << reply.raw;
        }
    }
    // Of the two paths only ping has a counting route, so each answered case adds one.
    EXPECT_EQ (handled.load(), answeredCases) << "a refused request never reaches its route";

    const auto preflight = world.send ("OPTIONS", "/api/v1/ping", crossOriginPreflightHeaders());
    EXPECT_NE (preflight.status, 0);
    EXPECT_TRUE (crossOriginAllowances (preflight.headers).isEmpty()) << preflight.raw;
    const auto read = world.send ("GET", "/api/v1/ping", {"Origin: http://evil.example"});
    // The request itself is served despite its foreign Origin. It is the lack of allowing headers
    // that makes a browser keep the reply from the page that asked.
    EXPECT_EQ (read.status, 200);
    EXPECT_TRUE (crossOriginAllowances (read.headers).isEmpty()) << read.raw;
}

TEST_F (CoreLocalApiServerTest, anAbsoluteTargetMustNameALoopbackHostAndNoFloodOfHeadersOrPreflightReachesARoute)
{
    LocalApiTestWorld world;
    std::atomic<int> handled{0};
    startWithCountingPing (world, handled);
    const auto port = world.server->getPort();

    int passed = 0;
    for (const auto& c : requestHeadCases (port, "/api/v1/ping"))
    {
        // A refusal of 0 marks a request that must reach the route and get 200; any other value is
        // the status the server must answer with.
        passed += c.refusal == 0 ? 1 : 0;
        // The head ends with its last header line, and this CRLF adds the blank line that closes
        // it.
        const auto reply = sendRawHttp (port, c.head + "\r\n");
        EXPECT_EQ (reply.status, c.refusal == 0 ? 200 : c.refusal) << c.head << "\n" << reply.raw;
    }
    EXPECT_EQ (handled.load(), passed);

    const auto preflight = world.send ("OPTIONS", "/api/v1/ping", crossOriginPreflightHeaders());
    // The server answers OPTIONS itself and names the methods it takes, so the count of handled
    // requests stays as it was.
    EXPECT_EQ (preflight.status, 405) << preflight.raw;
    EXPECT_EQ (preflight.header ("Allow"), "GET, POST");
    EXPECT_EQ (handled.load(), passed) << "the route never sees a preflight";
}
