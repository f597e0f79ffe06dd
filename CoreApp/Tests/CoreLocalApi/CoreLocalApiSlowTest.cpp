// Waits that the real timings make long: the 2 s retry timer with a port freed after 5 s,
// the request monitor's 5 s threshold and one-minute silence, and clients that take 30 s
// over their request headers.
#include "Network/CoreEndpoints.h"
#include "notification_bus/BusSocket.h"

#include "Support/ChildProcessRunner.h"
#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace svtest;

class CoreLocalApiSlowTest : public ::testing::Test
{
};

namespace
{
/** Loopback connections that send their request header one byte a second and never finish
    it; a connection the server drops is opened again at the next tick. One thread drives
    them all until destroyed. */
class HeaderTricklers
{
public:
    HeaderTricklers (int port, int count) : sockets ((size_t) count, -1), sent ((size_t) count, 0)
    {
        thread = std::thread (
            [this, port]
            {
                while (! stopped)
                {
                    for (size_t i = 0; i < sockets.size(); ++i)
                        tick (i, port);
                    for (int slept = 0; slept < 1000 && ! stopped; slept += 50)
                        std::this_thread::sleep_for (std::chrono::milliseconds (50));
                }
            });
    }

    ~HeaderTricklers()
    {
        stopped = true;
        thread.join();
        for (const auto fd : sockets)
            if (fd >= 0)
                ::close (fd);
    }

    int reconnections() const { return reopened; }

private:
    void tick (size_t i, int port)
    {
        auto& fd = sockets[i];
        if (fd >= 0 && serverClosed (fd))
        {
            ::close (fd);
            fd = -1;
            ++reopened;
        }
        if (fd < 0)
        {
            if ((fd = BusSocket::connectToLoopback (port, 1000)) < 0)
                return;
            sent[i] = 0;
        }
        // The header is longer than the test runs in seconds, so it is never complete.
        static const std::string header =
            "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string (200, 'a') + "\r\n\r\n";
        ::send (fd, header.data() + (sent[i]++ % (header.size() - 4)), 1, MSG_NOSIGNAL);
    }

    /** Anything to read (an error reply, the end of the stream) means the server gave up. */
    static bool serverClosed (int fd)
    {
        pollfd readable{fd, POLLIN, 0};
        return ::poll (&readable, 1, 0) > 0;
    }

    std::vector<int> sockets;
    std::vector<size_t> sent;
    std::atomic<bool> stopped{false};
    std::atomic<int> reopened{0};
    std::thread thread;
};
} // namespace

TEST_F (CoreLocalApiSlowTest, fiftyClientsTricklingTheirHeadersDoNotHoldUpOtherRequests)
{
    LocalApiTestWorld world;
    world.addRoute ("/api/v1/health$",
                    [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response) { sendStatusOk (response); });
    world.server->start();
    ASSERT_EQ (world.server->getState(), CoreLocalApiServer::listening);

    HeaderTricklers tricklers (world.server->getPort(), 50);
    std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // every trickler has its connection

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds (30);
    int requests = 0;
    double slowestMs = 0.0;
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
    EXPECT_GT (tricklers.reconnections(), 0) << "the server's request time-out still ends a trickling connection";
    RecordProperty ("slowest_health_ms", juce::String (slowestMs, 1).toStdString());
}

TEST_F (CoreLocalApiSlowTest, portFreedAfterFiveSecondsIsTakenByTheRetriesAndServesTheRoutes)
{
    SharedTestEnvironment environment;
    PortBlocker blocker;
    const auto port = blocker.getPort();
    ChildProcessRunner harness (
        {SV_CORE_API_HARNESS, "--api-port", juce::String (port), "--bus-port", "0", "--no-fallback"});
    ASSERT_EQ (harness.waitForLine ("state ", 10000), "state 1 port 0");

    juce::Thread::sleep (5000);
    EXPECT_TRUE (harness.waitForLine ("endpoints ", 0).isEmpty()) << "nothing is published while retrying";
    blocker.release();

    EXPECT_EQ (harness.waitForLine ("state 2", 5000), "state 2 port " + juce::String (port));
    ASSERT_TRUE (harness.waitForLine ("endpoints ", 5000).isNotEmpty());
    const auto endpoints = CoreEndpoints::read();
    EXPECT_EQ (endpoints.apiPort, port);

    // The routes were added while the server was retrying.
    EXPECT_EQ (sendHttp (port, "GET", "/api/v1/health").status, 200);
    EXPECT_EQ (sendHttp (port, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)}).status, 200);
    harness.terminate();
    EXPECT_EQ (harness.waitForExit (10000), 0);
}

TEST_F (CoreLocalApiSlowTest, slowRequestIsReportedOnceAMinute)
{
    LocalApiTestWorld world;
    world.addRoute ("/api/v1/usercontent/addItems$",
                    [] (const CoreLocalApiRequest&, CoreLocalApiResponse& response)
                    {
                        juce::Thread::sleep (6000);
                        sendStatusOk (response);
                    });
    world.server->start();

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
                              "array_data_local_api_workers_int=64", "additional_data=/api/v1/usercontent/addItems "})
        EXPECT_TRUE (reports[0].contains (field)) << field << " in " << reports[0];
}
