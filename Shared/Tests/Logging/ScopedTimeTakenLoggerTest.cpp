/*
 * Checks that a timer object reports on its scope when it is destroyed. Each test puts the timer
 * in an inner block, so that the report is written before the log is read. Slow or failed scopes
 * give one line in core.log, quick ones give none, and a debug log passed in gets the same report.
 */
#include "Logging/ScopedTimeTakenLogger.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvDebugLogger.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class ScopedTimeTakenLoggerTest : public testing::Test
{
protected:
    void SetUp() override { env.startLogging(); }

    svtest::SharedTestEnvironment env;
};

TEST_F (ScopedTimeTakenLoggerTest, slowScopeIsReportedCompletedWithItsDurationAndFields)
{
    {
        ScopedTimeTakenLogger timer ("rebuildAggregateTables", 5);
        timer.addField ("rows", "12");
        juce::Thread::sleep (20);
    }
    const auto lines = svtest::linesContaining (env.readCoreLog(), "message=rebuildAggregateTables completed");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("criticality=INFO"));
    EXPECT_TRUE (lines[0].contains (";; array_data_rows=12")) << lines[0];
    // The sleep of 20 ms is well past the threshold of 5, and the duration is checked from below
    // only, since a busy machine may take longer.
    const auto duration = lines[0].fromFirstOccurrenceOf ("duration_ms=", false, false).getIntValue();
    EXPECT_GE (duration, 20);
}

TEST_F (ScopedTimeTakenLoggerTest, scopeWithinItsThresholdReportsNothing)
{
    {
        ScopedTimeTakenLogger timer ("search", 10000);
        timer.addField ("rows", "12");
    }
    EXPECT_TRUE (svtest::linesContaining (env.readCoreLog(), "message=search").isEmpty());
}

TEST_F (ScopedTimeTakenLoggerTest, failedScopeIsReportedWhateverItsDuration)
{
    {
        ScopedTimeTakenLogger timer ("page_download", 20000);
        // The scope ends long before its 20000 ms threshold, so the failure mark alone causes the
        // report.
        timer.markFailed ("HTTP 503");
    }
    const auto lines = svtest::linesContaining (env.readCoreLog(), "message=page_download failed");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("criticality=INFO"));
    EXPECT_TRUE (lines[0].contains (";; duration_ms=")) << lines[0];
    EXPECT_TRUE (lines[0].contains (";; additional_data=HTTP 503")) << lines[0];
}

TEST_F (ScopedTimeTakenLoggerTest, reportAlsoGoesToTheGivenDebugLog)
{
    // The option has to be on before the debug logger is created, because it is read at creation.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    SvDebugLogger debugLog ("Scan Timing");
    {
        ScopedTimeTakenLogger timer ("startScan", 0, &debugLog);
        juce::Thread::sleep (2);
    }
    // The file name is the logger's title without its space.
    const auto debugText = Sv::getLogsLocation().getChildFile ("ScanTiming.log").loadFileAsString();
    EXPECT_TRUE (debugText.contains ("startScan completed   ;; duration_ms=")) << debugText;
    EXPECT_EQ (svtest::linesContaining (env.readCoreLog(), "message=startScan completed").size(), 1);
}
