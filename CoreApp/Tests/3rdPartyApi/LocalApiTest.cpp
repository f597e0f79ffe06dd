// The plug-in API server: its start, its route table and the dispatch of every request.
#include "3rdPartyApi/LocalApi.h"

#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiSession.h"
#include "Logging/SvLogger.h"
#include "Network/HostHeaderCases.h"
#include "Network/SlowHttpClients.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace svtest;

namespace
{
/** The local addresses ("127.0.0.1:45757") of the IPv4 sockets listening on the port. */
juce::StringArray listeningAddresses (int port)
{
    // Asks the kernel and not the server. On a system without /proc/net/tcp the list stays empty.
    juce::StringArray addresses;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());
    for (const auto& line : lines)
    {
        // Trimming removes the padding before the line number, which would otherwise yield empty
        // tokens and shift the fields. Field 1 is then the local address and field 3 the state.
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", {});
        // 0A is the state of a listening socket. Short lines and the heading drop out here as
        // well.
        if (fields.size() < 4 || fields[3] != "0A")
            continue;
        // Address and port are both in hexadecimal: "0100007F:B2BD" has the port 0xB2BD = 45757.
        const auto local = fields[1];
        if (local.fromFirstOccurrenceOf (":", false, false).getHexValue32() != port)
            continue;
        // On a little-endian machine the lowest byte is the first part of the address: 0x0100007F
        // gives 7F, 00, 00, 01 and so 127.0.0.1.
        const auto hex = (juce::uint32) local.upToFirstOccurrenceOf (":", false, false).getHexValue32();
        addresses.add (juce::String (hex & 0xff) + "." + juce::String ((hex >> 8) & 0xff) + "." +
                       juce::String ((hex >> 16) & 0xff) + "." + juce::String (hex >> 24) + ":" + juce::String (port));
    }
    return addresses;
}

/** A handler that counts its instances, to see that a refused one is deleted. */
struct CountingHandler : LocalApiUrlHandler
{
    // Shared by all tests in this program, so a test either checks that it starts at 0 or compares
    // with the value it found.
    static inline std::atomic<int> alive{0};
    CountingHandler() { ++alive; }
    ~CountingHandler() override { --alive; }
    void handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&) override
    {
        response.sendSimpleResponse (200, {}, "counted");
    }
};

const auto answerOk = [] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&)
{ response.sendSimpleResponse (200, {}, "ok"); };

/** The handshake's token, with a route /api/v1/ping that answers "route body" and counts
    its requests. */
juce::String handshakeWithCountingPing (PluginApiHarness& harness, std::atomic<int>& handled)
{
    // The handshake uses the auth route, so it does not add to the count.
    const auto token = harness.handshake();
    harness.addRoute ("/api/v1/ping$", [&handled] (const LocalApiRequest&, LocalApiResponse& response,
                                                   LocalApiSession&, SvLogger&)
                      {
                          // Counted before the answer is sent, so a client that has its reply can
                          // rely on the count including it.
                          ++handled;
                          response.sendSimpleResponse (200, {}, "route body");
                      });
    return token;
}
} // namespace

TEST (LocalApiTest, startsWithItsOptionsInOrderOnLoopbackOnly)
{
    // Free ports are chosen at run time, so the test does not depend on fixed ports being
    // available on the machine.
    const int primary = findFreePort(), secondary = findFreePort();
    PluginApiHarness harness (primary, secondary);
    ASSERT_TRUE (harness.api().isRunning());
    EXPECT_TRUE (harness.api().hasStartedCleanly());

    const auto& options = harness.api().getStartOptions();
    // Compares the whole list, so an additional option or a changed order fails as well as a
    // missing one.
    EXPECT_EQ (options.getAllKeys(),
               juce::StringArray ({"document_root", "listening_ports", "num_threads", "request_timeout_ms",
                                   "error_log_file", "enable_auth_domain_check", "access_control_list",
                                   "access_control_allow_origin", "access_control_allow_methods",
                                   "access_control_allow_headers"}))
        << "no access log of CivetWeb's own";
    EXPECT_EQ (options["listening_ports"],
               "127.0.0.1:" + juce::String (primary) + ",127.0.0.1:" + juce::String (secondary));
    EXPECT_EQ (options["num_threads"], juce::String (LocalApi::numWorkerThreads));
    EXPECT_EQ (options["request_timeout_ms"], "20000");
    EXPECT_TRUE (options["error_log_file"].endsWith ("/LocalApiError.log"));
    EXPECT_EQ (options["enable_auth_domain_check"], "no");
    EXPECT_EQ (options["access_control_list"], "-0.0.0.0/0,+127.0.0.1");
    // The three options have to be present with an empty value. Leaving them out would bring back
    // CivetWeb's own default, "*".
    for (const auto* crossOrigin :
         {"access_control_allow_origin", "access_control_allow_methods", "access_control_allow_headers"})
        EXPECT_EQ (options[crossOrigin], "") << "no web origin is let in";

    EXPECT_EQ (listeningAddresses (primary), juce::StringArray ("127.0.0.1:" + juce::String (primary)));
    EXPECT_EQ (listeningAddresses (secondary), juce::StringArray ("127.0.0.1:" + juce::String (secondary)));

    const auto debug = harness.debugLines().joinIntoString ("\n");
    EXPECT_TRUE (debug.contains ("Starting LOCAL API on " + options["listening_ports"]));
    EXPECT_TRUE (debug.contains ("LOCAL API Started cleanly"));
    EXPECT_TRUE (debug.contains ("Adding Auth Handler to route: /api/v1/auth"));
}

TEST (LocalApiTest, withTheSecondPortTakenItRunsOnTheFirstAloneAndSaysSoOnce)
{
    const int primary = findFreePort();
    // Occupies the port for as long as it lives, so the first attempt with both ports must fail
    // and the second, with the first port alone, succeeds.
    PortBlocker blocker;
    PluginApiHarness harness (primary, blocker.getPort());

    ASSERT_TRUE (harness.api().isRunning());
    // The start options are those of the attempt that worked, not those of the first one.
    EXPECT_EQ (harness.api().getStartOptions()["listening_ports"], "127.0.0.1:" + juce::String (primary));
    EXPECT_EQ (linesContaining (harness.logMessages(), "Local API could not start, falling back to port " +
                                                           juce::String (primary) + " only fixed this.")
                   .size(),
               1);
    // A full handshake on the remaining port shows that the fallback server answers and is not
    // merely marked as running.
    EXPECT_EQ (harness.handshakeReply ("plug=elektron&instance=1").status, 200);
}

TEST (LocalApiTest, withTheFirstPortTakenNothingRunsAndEveryRouteIsRefusedAndDeleted)
{
    PortBlocker blocker;
    const int secondary = findFreePort();
    // The fallback keeps the first port and drops the second. With the first one taken both
    // attempts fail, although the other port is free.
    PluginApiHarness harness (blocker.getPort(), secondary);

    EXPECT_FALSE (harness.api().isRunning());
    EXPECT_FALSE (harness.api().hasStartedCleanly());
    // The warning names the port and why it could not be had.
    const auto warning = linesContaining (harness.logMessages(), "Local API could not start, reducing port to " +
                                                                     juce::String (blocker.getPort()) +
                                                                     " only did not fix it");
    // A fatal check, because the lines below read the first element.
    ASSERT_EQ (warning.size(), 1);
    EXPECT_TRUE (warning[0].contains ("127.0.0.1:" + juce::String (blocker.getPort()))) << warning[0];
    EXPECT_TRUE (warning[0].contains ("Address already in use")) << warning[0];

    // The counter is shared between tests, so the comparison with 0 further down is valid only if
    // nothing is left over here.
    ASSERT_EQ (CountingHandler::alive.load(), 0);
    // Both overloads take ownership even when they refuse: the raw pointer and the unique_ptr each
    // have to end in a deletion.
    EXPECT_FALSE (harness.api().addRouteHandler ("/api/v1/status$", new CountingHandler()));
    EXPECT_FALSE (harness.api().addRouteHandler ("/api/v1/tags$", std::make_unique<CountingHandler>()));
    EXPECT_EQ (CountingHandler::alive.load(), 0);
    // One message for each of the two refused routes, searched with the exact spelling that is
    // logged.
    EXPECT_EQ (linesContaining (harness.logMessages(), "Ccould not register vaultbridge route.").size(), 2);
    EXPECT_TRUE (harness.api().getRoutePatterns().isEmpty());

    // Nothing listens on the free second port either: the API is off, handshake included.
    EXPECT_EQ (sendRawHttp (secondary, "GET /api/v1/auth?plug=elektron&instance=1 HTTP/1.1\r\n\r\n", 1000).status, 0);
}

TEST (LocalApiTest, registeringAPatternTwiceKeepsTheFirstAndDeletesTheSecond)
{
    PluginApiHarness harness;
    // Taken as the starting point, since the checks below count relative to it.
    const auto before = CountingHandler::alive.load();
    EXPECT_TRUE (harness.api().addRouteHandler ("/api/v1/x$", new CountingHandler()));
    // The pattern text is the key of the route table. The second handler is deleted at once and
    // the first stays in charge.
    EXPECT_FALSE (harness.api().addRouteHandler ("/api/v1/x$", new CountingHandler()));
    // A null handler is refused even for a pattern that is still free, and it gets a log message
    // of its own.
    EXPECT_FALSE (harness.api().addRouteHandler ("/api/v1/y$", nullptr));
    // Two instances were created and one is left, the registered one.
    EXPECT_EQ (CountingHandler::alive.load(), before + 1);
    EXPECT_EQ (linesContaining (harness.logMessages(), "Route with non-null handler exists for route.").size(), 1);
    EXPECT_EQ (linesContaining (harness.logMessages(), "tried to register null handler for route: /api/v1/y$").size(),
               1);

    // Removing the route deletes its handler. A second removal finds nothing, returns false and
    // leaves a debug line.
    EXPECT_TRUE (harness.api().removeHandler ("/api/v1/x$"));
    EXPECT_EQ (CountingHandler::alive.load(), before);
    EXPECT_FALSE (harness.api().removeHandler ("/api/v1/x$"));
    EXPECT_TRUE (
        harness.debugLines().joinIntoString ("\n").contains ("Attempt failed to remove handler for route: /api/v1/x$"));
}

TEST (LocalApiTest, aTokenThatFindsNoSessionGets401AndTheHandlerIsNotCalled)
{
    PluginApiHarness harness;
    std::atomic<int> calls{0};
    harness.addRoute ("/api/v1/thing$",
                      [&calls] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                      {
                          // Counted on entry, so a handler that ran shows up even if the client
                          // got a different status.
                          ++calls;
                          response.sendSimpleResponse (200, {}, "ok");
                      });

    // Four ways to have no usable token: no query, an empty value, an unknown token and a name
    // without "=". All of them must look the same to the client.
    for (const auto* path :
         {"/api/v1/thing", "/api/v1/thing?auth=", "/api/v1/thing?auth=abc123", "/api/v1/thing?other=1&auth"})
    {
        const auto reply = harness.get (path);
        EXPECT_EQ (reply.status, 401) << path;
        EXPECT_EQ (reply.header ("WWW-Authenticate"), "custom") << path;
        EXPECT_EQ (reply.body, "Authentication Failed or Timed out\r\n") << path;
        EXPECT_EQ (reply.header ("Content-Length"), "") << path;
    }
    EXPECT_EQ (calls.load(), 0);

    const auto token = harness.handshake();
    ASSERT_TRUE (token.isNotEmpty());
    // The counterpart to the refusals: the same route with a real token is answered, so the 401s
    // above were caused by the token.
    EXPECT_EQ (harness.get ("/api/v1/thing?auth=" + token).status, 200);
    EXPECT_EQ (calls.load(), 1);

    // A parameter with a NUL is refused, never read as the text before it; "%2500" is no NUL.
    for (const auto& query : {"auth=" + token + "%00junk", "auth=" + token + "&q=a%00b", "%00=1&auth=" + token})
    {
        // Each of these queries contains the valid token. The NUL stands once after the token,
        // once in another parameter and once in a name, and each place is enough for a 400.
        const auto reply = harness.get ("/api/v1/thing?" + query);
        EXPECT_EQ (reply.status, 400) << query;
        EXPECT_EQ (reply.body, "Invalid request, a parameter holds a NUL character.\r\n") << query;
    }
    EXPECT_EQ (calls.load(), 1);
    // "%25" decodes to a percent sign, so the value is the three characters "%00". Decoding twice
    // would turn it into a NUL and refuse the request.
    EXPECT_EQ (harness.get ("/api/v1/thing?q=%2500&auth=" + token).status, 200);
    EXPECT_EQ (calls.load(), 2);
}

TEST (LocalApiTest, handlerOutcomesBecomeTheRightAnswers)
{
    PluginApiHarness harness;
    // Returns without sending anything. The dispatcher notices that and answers for it with 501,
    // so the client is not left with an empty reply.
    harness.addRoute ("/api/v1/silent$",
                      [] (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&, SvLogger&) {});
    // Throws while nothing has been sent, so the server can still choose the status: 500.
    harness.addRoute ("/api/v1/throwsEarly$", [] (const LocalApiRequest&, LocalApiResponse&, LocalApiSession&,
                                                  SvLogger&) { throw std::runtime_error ("broken before"); });
    harness.addRoute ("/api/v1/throwsLate$",
                      [] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                      {
                          // By the time of the throw the 202 header and part of the body are on
                          // their way, so no error status can follow. An int is thrown to cover
                          // exceptions that do not derive from std::exception.
                          response.setHeaderAndContentType ("text/plain", 202);
                          response.sendRaw ("partial");
                          throw 42;
                      });
    const auto token = harness.handshake();

    const auto silent = harness.get ("/api/v1/silent?auth=" + token);
    EXPECT_EQ (silent.status, 501);
    // The message names the path of the route without the "$" that ends its pattern.
    EXPECT_EQ (silent.body, "Internal error, No content was set by handling function. Route: /api/v1/silent\r\n");

    const auto early = harness.get ("/api/v1/throwsEarly?auth=" + token);
    EXPECT_EQ (early.status, 500);
    // The client gets a general text. What the exception said goes to the log alone, as checked
    // below.
    EXPECT_EQ (early.body, "Internal error\r\n");

    const auto late = harness.get ("/api/v1/throwsLate?auth=" + token);
    EXPECT_EQ (late.status, 202);
    // The answer ends where the handler stopped, with no error text added to it.
    EXPECT_EQ (late.body, "partial");
    EXPECT_EQ (late.raw.indexOf ("HTTP/1.1"), late.raw.lastIndexOf ("HTTP/1.1")) << "one header only";

    const auto log = harness.logMessages();
    // Two throws, two lines: the late one is logged too, even though the client saw a 202.
    EXPECT_EQ (linesContaining (log, "Local API handler threw").size(), 2);
    EXPECT_TRUE (log.contains ("Internal error")) << "answers of 500 and above are warnings";
    const auto all = harness.environment.readCoreLog().joinIntoString ("\n");
    // The log names the route by its pattern, with the "$", followed by the exception's text. For
    // the thrown int there is no text to give.
    EXPECT_TRUE (all.contains ("/api/v1/throwsEarly$: broken before"));
    EXPECT_TRUE (all.contains ("/api/v1/throwsLate$: unknown exception"));
}

TEST (LocalApiTest, everyDebugLineOfARequestCarriesItsFourDigitId)
{
    PluginApiHarness harness;
    harness.addRoute ("/api/v1/chatty$",
                      [] (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger& logger)
                      {
                          // The logger passed to the handler belongs to this request, so a
                          // handler's own lines get the same id as those of the dispatcher.
                          logger.debug ("handler line");
                          response.sendErrorState (404, {}, "nothing here");
                      });
    const auto token = harness.handshake();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (harness.get ("/api/v1/chatty?auth=" + token).status, 404);

    juce::StringArray ids;
    for (const auto& line : harness.debugLines())
    {
        // Drops the start of the line up to the first space, which leaves the text beginning with
        // the id.
        const auto text = line.fromFirstOccurrenceOf (" ", false, false);
        // The line about adding the route also contains the path but belongs to no request and has
        // no id, so it is skipped. Lines from the handshake do not match and fall out too.
        if (text.contains ("Adding Handler") || (! text.contains ("/api/v1/chatty") &&
                                                 ! text.contains ("handler line") && ! text.contains ("nothing here")))
            continue;
        const auto id = text.substring (0, 4);
        // The expected shape is four lower-case hex digits, a colon and a space, as in "01af:
        // handler line".
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef") && text.substring (4, 6) == ": ") << line;
        // Repeats are ignored, so three requests must leave three ids. More would mean that lines
        // of one request differ, fewer that two requests shared an id.
        ids.addIfNotAlreadyThere (id);
    }
    // Four lines per request: new request, handler, error answer, time taken.
    EXPECT_EQ (ids.size(), 3) << harness.debugLines().joinIntoString ("\n");
}

TEST (LocalApiTest, routePatternsMatchOnePathShapeOnly)
{
    PluginApiHarness harness;
    std::atomic<int> calls{0};
    // The star stands for one path segment, which getUriWildcard (0) returns, and the "$" demands
    // that the path ends after "info".
    harness.addRoute ("/api/v1/item/*/info$",
                      [&calls] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                      {
                          ++calls;
                          response.sendSimpleResponse (200, {}, request.getUriWildcard (0));
                      });
    const auto token = harness.handshake();

    const auto match = harness.get ("/api/v1/item/abc/info?auth=" + token);
    EXPECT_EQ (match.status, 200);
    EXPECT_EQ (match.body, "abc\r\n");
    // Something after the end, two segments where one is allowed, and an empty segment. The token
    // is valid in each case, so the failure comes from the path.
    for (const auto* path : {"/api/v1/item/abc/info/more", "/api/v1/item/a/b/info", "/api/v1/item//info"})
    {
        const auto reply = harness.get (juce::String (path) + "?auth=" + token);
        EXPECT_NE (reply.status, 200) << path;
    }
    // The three mismatches did not reach the handler, not even with an error as the result.
    EXPECT_EQ (calls.load(), 1);
}

TEST (LocalApiTest, garbageRequestsGetCivetWebsAnswerAndTheServerKeepsServing)
{
    PluginApiHarness harness;
    harness.addRoute ("/api/v1/ok$", answerOk);
    // In turn: control characters, a request line without a target, an unknown HTTP version and a
    // header line without a colon.
    for (const auto* garbage : {"\x01\x02\x03\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n",
                                "GET /api/v1/ok HTTP/1.1\r\nBad Header Without Colon\r\n\r\n"})
    {
        const auto reply = sendRawHttp (harness.port(), garbage, 3000);
        // CivetWeb may close the connection without a word, which gives status 0, or answer with
        // an error. Neither counts as a failure, but a success status would.
        EXPECT_TRUE (reply.status == 0 || (reply.status >= 400 && reply.status <= 505)) << reply.raw;
    }

    // Thousands of parameters reach the handler.
    const auto token = harness.handshake();
    // The token comes first, with 1500 parameters from "&p0=0" to "&p1499=1499" behind it.
    juce::String manyParameters ("/api/v1/ok?auth=" + token);
    for (int i = 0; i < 1500; ++i)
        manyParameters << "&p" << i << "=" << i;
    EXPECT_EQ (harness.get (manyParameters).status, 200);
    // An ordinary request at the end shows that the server still works after the broken ones and
    // the very long one.
    EXPECT_EQ (harness.get ("/api/v1/ok?auth=" + token).status, 200);
}

TEST (LocalApiTest, aBodyOverSixteenMebibytesGets413AndTheServerKeepsServing)
{
    PluginApiHarness harness;
    std::atomic<int> calls{0};
    harness.addRoute ("/api/v1/body$",
                      [&calls] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                      {
                          ++calls;
                          // Answers with the length it could read, so a successful reply also
                          // proves that the body arrived.
                          response.sendSimpleResponse (200, {}, juce::String (request.readIncomingDataAsString().length()));
                      });
    const auto token = harness.handshake();
    const auto path = "/api/v1/body?auth=" + token;

    // Refused by its declared length, before the handler runs or anything is read.
    const juce::String seventeenMebibytes = juce::String::repeatedString ("a", 17 << 20);
    const auto declared = sendHttp (harness.port(), "POST", path, {}, seventeenMebibytes);
    EXPECT_EQ (declared.status, 413);
    EXPECT_EQ (declared.body, "Request body too large: the limit is 16777216 bytes\r\n");
    EXPECT_EQ (calls.load(), 0);
    // The limit comes before authentication and routing, so a request without a token is held to
    // it as well.
    EXPECT_EQ (sendHttp (harness.port(), "POST", "/api/v1/auth?plug=elektron&instance=1", {}, seventeenMebibytes).status,
               413)
        << "the handshake too";

    // Without a length the limit holds while the handler reads.
    juce::String chunked ("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // 1 << 20 bytes is 100000 in hexadecimal, the form in which a chunk states its size. Seventeen
    // of them exceed the limit during the last one.
    const juce::String piece = juce::String::repeatedString ("b", 1 << 20);
    for (int i = 0; i < 17; ++i)
        chunked << "100000\r\n" << piece << "\r\n";
    // A chunk of size zero ends the body, so the request is complete and well formed apart from
    // its size.
    chunked << "0\r\n\r\n";
    // The handler does run this time, since no length was declared. It goes on to send a 200, yet
    // the client must get the 413.
    EXPECT_EQ (sendRawHttp (harness.port(), chunked).status, 413);
    EXPECT_EQ (calls.load(), 1);

    // A small body afterwards shows that the oversized ones left nothing behind: "small" has 5
    // characters.
    const auto next = sendHttp (harness.port(), "POST", path, {}, "small");
    EXPECT_EQ (next.status, 200);
    EXPECT_EQ (next.body, "5\r\n");

    // A declared body that never comes: the answer and the close come at once, not after the
    // request time-out spent waiting for the body.
    UnsentBody unsent (harness.port(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999", "");
    // The declared 99,999,999,999 bytes do not fit into 32 bits and must be recognised as too
    // large, not wrapped to a small number. Waiting for a quarter of the request time-out tells a
    // prompt close from one that the time-out caused.
    const auto refused = unsent.awaitClose (LocalApi::requestTimeoutMs / 4);
    EXPECT_EQ (refused.status, 413);
    EXPECT_EQ (refused.body, "Request body too large: the limit is 16777216 bytes\r\n");
    // The chunked and the small request are the two calls. The three with a declared length over
    // the limit did not count.
    EXPECT_EQ (calls.load(), 2);
}

TEST (LocalApiTest, removingARouteWaitsForItsRunningRequestWhichEndsOnceStopping)
{
    PluginApiHarness harness;
    std::atomic<bool> entered{false};
    harness.addRoute (
        "/api/v1/slow$",
        [&entered] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            // Tells the test that the request is inside the handler. From here on it stays there
            // until the server is marked as stopping.
            entered = true;
            while (! request.isServerStopping())
                juce::Thread::sleep (5);
            response.sendErrorState (503, {}, "stopping");
        });
    const auto token = harness.handshake();

    HttpReply reply;
    // The request needs its own thread, as it does not return before the handler ends.
    std::thread client ([&] { reply = harness.get ("/api/v1/slow?auth=" + token); });
    // Without this wait the route could be removed before the request arrives, and nothing would
    // be left to wait for.
    while (! entered)
        juce::Thread::sleep (5);

    // removeHandler blocks this thread until the handler is done, so another thread has to set the
    // stop mark. The 100 ms give the removal time to start waiting first.
    std::thread stopper (
        [&]
        {
            juce::Thread::sleep (100);
            harness.api().markStopping();
        });
    EXPECT_TRUE (harness.api().removeHandler ("/api/v1/slow$"));
    // Shows that the removal waited: had it returned at once, the mark, set 100 ms later, would
    // still be missing.
    EXPECT_TRUE (harness.api().isStopping());
    stopper.join();
    // The reply is written by the client thread, so it may be read only after this join.
    client.join();
    EXPECT_EQ (reply.status, 503);
    // Being marked as stopping does not close the server. It still answers, but the route is gone.
    EXPECT_EQ (harness.get ("/api/v1/slow?auth=" + token).status, 404) << "unregistered: no handler reached";
}

TEST (LocalApiTest, theAccessLogKeepsOnlyTheStartOfEachToken)
{
    PluginApiHarness harness;
    harness.addRoute ("/api/v1/ok$", answerOk);
    const auto token = harness.handshake();
    // The token stands between two other parameters, so the log has to shorten it without losing
    // the "&y=2" that follows.
    EXPECT_EQ (harness.get ("/api/v1/ok?x=1&auth=" + token + "&y=2").status, 200);

    const auto log = juce::File (harness.environment.getFilesFolder().getChildFile ("logs/core/LocalApiAccess.log"))
                         .loadFileAsString();
    // The complete token must not appear anywhere in the file.
    EXPECT_FALSE (log.contains (token));
    // The first four characters stay, so that lines of one client can be matched. An ellipsis,
    // given here as its three UTF-8 bytes, replaces the rest.
    EXPECT_TRUE (log.contains ("\"GET /api/v1/ok?x=1&auth=" + token.substring (0, 4) +
                               juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")) + "&y=2\" 200"))
        << log;
    // The handshake carries no token yet, so its line keeps the whole query.
    EXPECT_TRUE (log.contains ("\"GET /api/v1/auth?plug=HLContentKitbox&instance=1\" 200")) << log;
}

TEST (LocalApiTest, withoutDebugLoggingThereIsNoAccessLog)
{
    PluginApiHarness::Setup setup;
    // The one change from the default setup. The access log depends on this switch.
    setup.debugLogging = false;
    PluginApiHarness harness (findFreePort(), findFreePort(), setup);
    // Makes a request that would have been logged, so the missing file does not just mean that
    // nothing happened.
    harness.handshake();
    EXPECT_FALSE (harness.environment.getFilesFolder().getChildFile ("logs/core/LocalApiAccess.log").exists());
}

TEST (LocalApiTest, onlyRequestsForALoopbackHostAreAnsweredAndNoWebOriginIsLetIn)
{
    PluginApiHarness harness;
    std::atomic<int> handled{0};
    const auto token = handshakeWithCountingPing (harness, handled);
    ASSERT_TRUE (token.isNotEmpty());

    // Counts the cases that must be answered. Each of them reaches the counting route once, by its
    // first path.
    int answeredCases = 0;
    for (const auto& c : hostHeaderCases (harness.port()))
    {
        answeredCases += c.answered ? 1 : 0;
        // A route that needs a token, the handshake, which needs none, and a path without a route:
        // the host check must treat all three alike.
        for (const auto& path : juce::StringArray{"/api/v1/ping?auth=" + token,
                                                  "/api/v1/auth?plug=elektron&instance=1", "/api/v1/unknown"})
        {
            // A case with an empty header sends a request without any Host line.
            const auto reply = sendRawHttp (harness.port(), "GET " + path + " HTTP/1.1\r\n" +
                                                                (c.header.isNotEmpty() ? c.header + "\r\n" : "") +
                                                                "\r\n");
            // The host is checked before the route is looked up, so a refused host gets 421 even
            // for the unknown path, which otherwise gives 404.
            const auto expected = ! c.answered ? 421 : path.startsWith ("/api/v1/unknown") ? 404 : 200;
            EXPECT_EQ (reply.status, expected) << c.header << " " << path << "\n" << reply.raw;
        }
    }
    EXPECT_EQ (handled.load(), answeredCases) << "a refused request never reaches its route";

    // The status is left open here, as long as there is an answer. What matters is that no header
    // in it grants access to another origin.
    for (const juce::String path : {"/api/v1/auth", "/api/v1/ping"})
    {
        juce::String preflight = "OPTIONS " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& header : crossOriginPreflightHeaders())
            preflight << header << "\r\n";
        const auto reply = sendRawHttp (harness.port(), preflight + "\r\n");
        EXPECT_NE (reply.status, 0) << path;
        EXPECT_TRUE (crossOriginAllowances (reply.headers).isEmpty()) << path << "\n" << reply.raw;
    }
    // The Host is a loopback one, so a request with a foreign Origin is answered. Without an
    // allowing header a browser will not let the page read that answer.
    const auto read =
        sendRawHttp (harness.port(), "GET /api/v1/auth?plug=elektron&instance=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Origin: http://evil.example\r\n\r\n");
    EXPECT_EQ (read.status, 200);
    EXPECT_TRUE (crossOriginAllowances (read.headers).isEmpty()) << read.raw;
}

TEST (LocalApiTest, anAbsoluteTargetMustNameALoopbackHostAndNoFloodOfHeadersOrPreflightReachesARoute)
{
    PluginApiHarness harness;
    std::atomic<int> handled{0};
    const auto token = handshakeWithCountingPing (harness, handled);
    ASSERT_TRUE (token.isNotEmpty());

    // Counts the heads that must be let through, for comparison with the number of times the route
    // ran.
    int passed = 0;
    for (const auto& c : requestHeadCases (harness.port(), "/api/v1/ping?auth=" + token))
    {
        // A refusal of 0 marks a head that should be answered with 200. Any other value is the
        // exact status expected.
        passed += c.refusal == 0 ? 1 : 0;
        // The head ends after its last header line, so the empty line that closes it is added
        // here.
        const auto reply = sendRawHttp (harness.port(), c.head + "\r\n");
        EXPECT_EQ (reply.status, c.refusal == 0 ? 200 : c.refusal) << c.head << "\n" << reply.raw;
    }
    EXPECT_EQ (handled.load(), passed);

    // Both paths would succeed as a GET, one of them with a valid token, so the 405 is due to the
    // method.
    for (const auto& path : juce::StringArray{"/api/v1/auth?plug=elektron&instance=1", "/api/v1/ping?auth=" + token})
    {
        juce::String preflight = "OPTIONS " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& header : crossOriginPreflightHeaders())
            preflight << header << "\r\n";
        const auto reply = sendRawHttp (harness.port(), preflight + "\r\n");
        EXPECT_EQ (reply.status, 405) << path << "\n" << reply.raw;
        // The refusal has to come with a body of its own and must not carry anything the route
        // would have answered.
        EXPECT_FALSE (reply.body.contains ("route body") || reply.body.contains ("randomString")) << reply.raw;
    }
    EXPECT_EQ (handled.load(), passed) << "the route never sees a preflight";
}
