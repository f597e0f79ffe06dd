// The plug-in API under clients that take their time, with its real time-outs: clients that
// take 30 s over their request headers on both ports.
#include "Network/SlowHttpClients.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace svtest;

TEST (PluginApiSlowTest, twoHundredClientsTricklingTheirHeadersDoNotHoldUpPluginRequests)
{
    const int primary = findFreePort(), secondary = findFreePort();
    PluginApiHarness harness (primary, secondary);
    harness.addRouteTable();
    const auto token = harness.handshake();
    ASSERT_TRUE (token.isNotEmpty());

    HeaderTricklers tricklers ({primary, secondary}, 200);
    ASSERT_TRUE (tricklers.awaitAllConnected (10000));

    // Past the request time-out, so that the tricklers' connections are dropped and made anew.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (LocalApi::requestTimeoutMs + 10000);
    int requests = 0;
    double slowestMs = 0.0;
    for (; requests < 200 && Clock::now() < end; ++requests)
    {
        const auto port = requests % 2 == 0 ? primary : secondary;
        const auto start = Clock::now();
        const auto reply = sendHttp (port, "GET", "/api/v1/status?auth=" + token);
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        slowestMs = std::max (slowestMs, ms);
        EXPECT_EQ (reply.status, 200) << "request " << requests << " on " << port << " after " << ms << " ms";
        EXPECT_TRUE (reply.body.contains ("\"isProbablyOnline\"")) << "request " << requests << ": " << reply.body;
        EXPECT_LT (ms, 2000.0) << "request " << requests << " on " << port;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }
    EXPECT_GE (requests, 30);
    EXPECT_GT (tricklers.reconnections(), 0) << "the server's request time-out still ends a trickling connection";
    RecordProperty ("slowest_status_ms", juce::String (slowestMs, 1).toStdString());
}
