// Waits that the real timings make long: the 2 s retry timer with a port freed after 5 s,
// the request monitor's 5 s threshold and one-minute silence, clients that take 30 s over
// their request headers, and bodies that stop arriving.
#include "CoreLocalApi/PrivilegedCoreLocalApiHandler.h"
#include "Network/CoreEndpoints.h"
#include "Network/SlowHttpClients.h"

#include "Processes/ChildProcessRunner.h"
#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace svtest;

class CoreLocalApiSlowTest : public ::testing::Test
{
};

TEST_F (CoreLocalApiSlowTest, twoHundredClientsTricklingTheirHeadersDoNotHoldUpOtherRequests)
{
    LocalApiTestWorld world;
    world.addRoute ("/api/v1/health$",
                    [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response) { sendStatusOk (response); });
    world.server->start();
    ASSERT_EQ (world.server->getState(), CoreLocalApiServer::listening);

    HeaderTricklers tricklers ({world.server->getPort()}, 200);
    // Measuring starts only once all 200 connections are open, so that even the first request
    // meets the full load.
    ASSERT_TRUE (tricklers.awaitAllConnected (10000));

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds (30);
    int requests = 0;
    double slowestMs = 0.0;
    // Stops after 100 requests or 30 s. The pauses of 300 ms alone add up to 30 s over 100
    // requests, so time usually ends the loop. The 30 requests asked for below allow 1 s for each
    // on average, pause included.
    for (; requests < 100 && Clock::now() < end; ++requests)
    {
        const auto start = Clock::now();
        const auto reply = world.send ("GET", "/api/v1/health");
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        slowestMs = std::max (slowestMs, ms);
        EXPECT_EQ (reply.status, 200) << "request " << requests << " after " << ms << " ms";
        EXPECT_LT (ms, 2000.0) << "request " << requests;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }
    EXPECT_GE (requests, 30);
    // Without a single reconnection the clients would have held their connections for the whole
    // run, and the time-out would not have been put to the test.
    EXPECT_GT (tricklers.reconnections(), 0) << "the server's request time-out still ends a trickling connection";
    // Goes into the test report for comparison between runs and does not decide the result.
    RecordProperty ("slowest_health_ms", juce::String (slowestMs, 1).toStdString());
}

namespace
{
/** A world with the open health route and a gated route that answers the length of the body
    it reads. */
struct BodyWorld
{
    // The handler captures this to count bodies, so a BodyWorld has to stay where it was built and
    // must not be copied or moved.
    BodyWorld()
    {
        world.addRoute ("/api/v1/health$",
                        [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response) { sendStatusOk (response); });
        // Added to the server directly because the handler is wrapped: the outer one asks for the
        // server's current token, and only then does the inner one get to read the body.
        world.server->addRoute ("/api/v1/usercontent/addItems$",
                                std::make_unique<PrivilegedCoreLocalApiHandler> (
                                    std::make_unique<LambdaHandler> (
                                        [this] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
                                        {
                                            const auto body = request.readIncomingDataAsString();
                                            // Reached only after the read has returned, so a body
                                            // that is refused or given up is not counted.
                                            ++bodiesRead;
                                            response.sendSimpleResponse (200, {}, juce::String (body.length()));
                                        }),
                                    *world.server));
        world.server->start();
    }

    /** The request line and headers of a POST to the gated route declaring the length. */
    juce::String head (const juce::String& length, bool withToken) const
    {
        // The text stops after the length without a line break, so whoever sends it still has to
        // end the line and the headers.
        return "POST /api/v1/usercontent/addItems HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               juce::String (withToken ? bearer (world.server->getToken()) + "\r\n" : "") + "Content-Length: " + length;
    }

    LocalApiTestWorld world;
    std::atomic<int> bodiesRead{0};
};
} // namespace

// Bodies that never come hold no worker: with 64 requests that declare a body and send 3 bytes
// of it without the token, and 8 that declare more than 16 MiB, the health route answers at
// once; each of them is answered (401, 413) before any of its body is read and closed with
// its answer, long before the request time-out.
TEST_F (CoreLocalApiSlowTest, unsentBodiesAreAnsweredAtOnceAndHoldNoWorker)
{
    BodyWorld bodies;
    const auto port = bodies.world.server->getPort();
    struct Kind
    {
        // length is what the request declares and start is the part of the body that is really
        // sent.
        juce::String length, start;
        int count, status;
        juce::String answer;
    };
    // The first kind sends 3 of 1000 declared bytes. The second declares about 93 GiB, more than
    // 32 bits can hold, and sends nothing. Neither carries a token, yet the second gets 413 and
    // not 401, so the declared length is checked before the token.
    const Kind kinds[] = {{"1000", "abc", 64, 401, "Authorization header required\r\n"},
                          {"99999999999", "", 8, 413, CoreLocalApiRequest::describeBodyLimit() + "\r\n"}};
    // Holds pointers into kinds, which is declared first and so outlives it. The requests stay
    // open as long as they are in this list.
    std::vector<std::pair<const Kind*, std::unique_ptr<UnsentBody>>> unsent;
    for (const auto& kind : kinds)
        for (int i = 0; i < kind.count; ++i)
            unsent.emplace_back (&kind,
                                 std::make_unique<UnsentBody> (port, bodies.head (kind.length, false), kind.start));

    // All 72 requests are open by now, so a worker held by each of them would show up as a slow or
    // missing answer here.
    for (int i = 0; i < 10; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = bodies.world.send ("GET", "/api/v1/health");
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ (reply.status, 200) << "request " << i;
        EXPECT_LT (ms, 2000.0) << "request " << i;
    }

    double slowestMs = 0.0;
    for (auto& [kind, request] : unsent)
    {
        // Waits for half the request time-out at most, so a connection closed only by that
        // time-out would fail the test.
        const auto reply = request->awaitClose (CoreLocalApiServer::requestTimeoutMs / 2);
        EXPECT_EQ (reply.status, kind->status) << kind->length;
        EXPECT_EQ (reply.body, kind->answer) << kind->length;
        slowestMs = std::max (slowestMs, request->getMillisecondsToClose());
    }
    EXPECT_EQ (bodies.bodiesRead.load(), 0);
    RecordProperty ("slowest_unsent_body_close_ms", juce::String (slowestMs, 1).toStdString());
}

// A body that stops arriving is given up after the body time-out, well before the request
// time-out, and answered 408; one that only pauses for less is read whole.
TEST_F (CoreLocalApiSlowTest, aBodyThatStopsArrivingIsGivenUpAfterTheBodyTimeout)
{
    // Keeps the two time-outs apart. If they came close, the test could not tell which of them
    // ended the stalled request.
    static_assert (CoreLocalApiRequest::bodyTimeoutMs * 3 / 2 < CoreLocalApiServer::requestTimeoutMs);
    BodyWorld bodies;
    const auto port = bodies.world.server->getPort();

    // This request carries the token, so it passes the gate and gets as far as reading the body.
    UnsentBody stalled (port, bodies.head ("1000", true), "abc");
    const auto given = stalled.awaitClose (CoreLocalApiServer::requestTimeoutMs * 2);
    EXPECT_EQ (given.status, 408);
    EXPECT_EQ (given.body, CoreLocalApiRequest::describeBodyTimeout() + "\r\n");
    // The 50 ms allow for clocks and timers that do not agree exactly. The upper bound stays a
    // full second below the request time-out, so that cannot be what closed the connection.
    EXPECT_GE (stalled.getMillisecondsToClose(), CoreLocalApiRequest::bodyTimeoutMs - 50.0);
    EXPECT_LT (stalled.getMillisecondsToClose(), CoreLocalApiServer::requestTimeoutMs - 1000.0);
    EXPECT_EQ (bodies.bodiesRead.load(), 0);

    UnsentBody paused (port, bodies.head ("1000", true), "abc");
    std::this_thread::sleep_for (std::chrono::milliseconds (CoreLocalApiRequest::bodyTimeoutMs / 5));
    // The 3 bytes sent first and these 997 make up the declared 1000, which is the length the
    // handler answers with.
    paused.send (juce::String::repeatedString ("x", 997));
    const auto whole = paused.awaitClose (CoreLocalApiServer::requestTimeoutMs);
    EXPECT_EQ (whole.status, 200);
    EXPECT_EQ (whole.body, "1000\r\n");
    EXPECT_EQ (bodies.bodiesRead.load(), 1);
}

TEST_F (CoreLocalApiSlowTest, portFreedAfterFiveSecondsIsTakenByTheRetriesAndServesTheRoutes)
{
    // The endpoints are published by the harness, a process of its own, and read back further down
    // in this one, so both have to work in the same environment.
    SharedTestEnvironment environment;
    PortBlocker blocker;
    const auto port = blocker.getPort();
    ChildProcessRunner harness (
        {SV_CORE_API_HARNESS, "--api-port", juce::String (port), "--bus-port", "0", "--no-fallback"});
    // State 1 is retrying and state 2 listening. Port 0 means that the server is not bound to any
    // port yet.
    ASSERT_EQ (harness.waitForLine ("state ", 10000), "state 1 port 0");

    // With a retry every 2 s, the attempts at about 2 s and 4 s still find the port taken, and the
    // one at about 6 s gets it. That is why the next wait allows another 5 s.
    juce::Thread::sleep (5000);
    // A wait of 0 ms looks only at what the harness has printed so far.
    EXPECT_TRUE (harness.waitForLine ("endpoints ", 0).isEmpty()) << "nothing is published while retrying";
    blocker.release();

    EXPECT_EQ (harness.waitForLine ("state 2", 5000), "state 2 port " + juce::String (port));
    ASSERT_TRUE (harness.waitForLine ("endpoints ", 5000).isNotEmpty());
    const auto endpoints = CoreEndpoints::read();
    EXPECT_EQ (endpoints.apiPort, port);

    // The routes were added while the server was retrying.
    EXPECT_EQ (sendHttp (port, "GET", "/api/v1/health").status, 200);
    // This route is gated, so a 200 proves that the published token is the one the running server
    // accepts.
    EXPECT_EQ (sendHttp (port, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)}).status, 200);
    harness.terminate();
    // Exit code 0 means that the harness shut down in order when asked to end.
    EXPECT_EQ (harness.waitForExit (10000), 0);
}

TEST_F (CoreLocalApiSlowTest, slowRequestIsReportedOnceAMinute)
{
    LocalApiTestWorld world;
    world.addRoute ("/api/v1/usercontent/addItems$",
                    [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response)
                    {
                        // 6 s is one more than the monitor's threshold of 5 s, so the request is
                        // still running when the monitor notices it.
                        juce::Thread::sleep (6000);
                        sendStatusOk (response);
                    });
    world.server->start();

    // The two requests run one after the other and take about 12 s together, well within the
    // minute of silence that follows a report. The in-flight count expected in the report is 1 for
    // the same reason.
    for (int i = 0; i < 2; ++i)
    {
        int status = 0;
        std::thread client ([&] { status = world.send ("POST", "/api/v1/usercontent/addItems").status; });
        client.join();
        EXPECT_EQ (status, 200);
    }

    const auto reports = world.logLines ("local_api_slow_request");
    ASSERT_EQ (reports.size(), 1) << "the second slow request came within the minute";
    for (const auto* field : {"array_data_local_api_oldest_route=/api/v1/usercontent/addItems;",
                              "array_data_local_api_oldest_ms_int=", "array_data_local_api_in_flight_int=1;",
                              "additional_data=/api/v1/usercontent/addItems "})
        EXPECT_TRUE (reports[0].contains (field)) << field << " in " << reports[0];
    EXPECT_TRUE (reports[0].contains ("array_data_local_api_workers_int=" + juce::String (CoreLocalApiServer::numWorkers)))
        << reports[0];
}
