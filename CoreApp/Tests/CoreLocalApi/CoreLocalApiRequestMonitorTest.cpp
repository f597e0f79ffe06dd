/*
 * Drives the slow-request monitor with a clock that the tests move by hand, so that ages of
 * seconds and minutes pass at once. Requests enter through add() or a ScopedRequest, the test
 * advances now, and reportIfSlow() says whether it reported. What was written is then read back
 * from the core log, which the fixture starts before each test.
 */
#include "CoreLocalApi/CoreLocalApiRequestMonitor.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace svtest;

class CoreLocalApiRequestMonitorTest : public ::testing::Test
{
protected:
    CoreLocalApiRequestMonitorTest() { environment.startLogging(); }

    juce::StringArray reports() const { return linesContaining (environment.readCoreLog(), "local_api_slow_request"); }

    // Order matters: monitor's clock reads now, so now is declared before it and destroyed after
    // it.
    SharedTestEnvironment environment;
    // Starts near the wrap-around, so ages are taken in wrapping arithmetic.
    std::atomic<juce::uint32> now{0xffffff00u};
    // The thread never checks on its own: the test makes every check.
    CoreLocalApiRequestMonitor monitor{4, [this] { return now.load(); }, 3600 * 1000};
};

TEST_F (CoreLocalApiRequestMonitorTest, reportsOnlyRequestsOfFiveSecondsOrMore)
{
    const auto id = monitor.add ("/api/v1/usercontent/addItems");
    // The clock starts 256 ms before the wrap, so it now reads 4743, yet the unsigned difference
    // is still 4999.
    now += 4999;
    EXPECT_FALSE (monitor.reportIfSlow());
    now += 1;
    EXPECT_TRUE (monitor.reportIfSlow());
    monitor.remove (id);
    EXPECT_EQ (reports().size(), 1);
}

TEST_F (CoreLocalApiRequestMonitorTest, reportListsEveryRequestOldestFirst)
{
    monitor.add ("/api/v1/sync/status");
    now += 6000;
    monitor.add ("/api/v1/health");
    now += 200;
    // Needs a name: an unnamed ScopedRequest would end with this statement and be missing from the
    // report.
    const CoreLocalApiRequestMonitor::ScopedRequest young (monitor, "/api/v1/core/status");
    now += 6000; // ages: 12.2 s, 6.2 s, 6.0 s
    ASSERT_TRUE (monitor.reportIfSlow());

    const auto lines = reports();
    ASSERT_EQ (lines.size(), 1);
    const auto& line = lines[0];
    EXPECT_TRUE (line.contains ("criticality=WARNING")) << line;
    EXPECT_TRUE (line.contains ("array_data_local_api_oldest_route=/api/v1/sync/status")) << line;
    EXPECT_TRUE (line.contains ("array_data_local_api_oldest_ms_int=12200")) << line;
    EXPECT_TRUE (line.contains ("array_data_local_api_in_flight_int=3")) << line;
    EXPECT_TRUE (line.contains ("array_data_local_api_workers_int=4")) << line;
    EXPECT_TRUE (line.contains ("additional_data=/api/v1/sync/status 12.2 s, /api/v1/health 6.2 s, "
                                "/api/v1/core/status 6.0 s"))
        << line;
}

TEST_F (CoreLocalApiRequestMonitorTest, atMostOneReportAMinute)
{
    monitor.add ("/api/v1/listen/state");
    now += 5000;
    ASSERT_TRUE (monitor.reportIfSlow());
    now += 59999;
    EXPECT_FALSE (monitor.reportIfSlow()) << "a second slow period within 60 s";
    // Exactly 60000 ms after the report. The refused check in between must not restart the minute.
    now += 1;
    EXPECT_TRUE (monitor.reportIfSlow()) << "still slow 60 s after the report";
    EXPECT_EQ (reports().size(), 2);
}

TEST_F (CoreLocalApiRequestMonitorTest, finishedRequestsLeaveNoTrace)
{
    {
        const CoreLocalApiRequestMonitor::ScopedRequest request (monitor, "/api/v1/health");
        now += 3000;
    }
    // If the request were still held, its age would be 13000 ms and this would report it.
    now += 10000;
    EXPECT_FALSE (monitor.reportIfSlow());
    EXPECT_TRUE (reports().isEmpty());
}
