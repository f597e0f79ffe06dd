// Waits that the real timings make long: the 2 s retry timer with a port freed after 5 s,
// and the request monitor's 5 s threshold and one-minute silence.
#include "Network/CoreEndpoints.h"

#include "Support/ChildProcessRunner.h"
#include "Support/LocalApiTestWorld.h"

#include <gtest/gtest.h>

#include <thread>

using namespace svtest;

class CoreLocalApiSlowTest : public ::testing::Test
{
};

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
                              "array_data_local_api_workers_int=4", "additional_data=/api/v1/usercontent/addItems "})
        EXPECT_TRUE (reports[0].contains (field)) << field << " in " << reports[0];
}
