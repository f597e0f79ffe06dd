/*
 * Provokes prepare errors and lock wait reports on a test database and compares the text that
 * reaches the log files. The misspelt SELEKT is the trigger: with debug logging it writes the
 * connection's event trace to sql_error.log, and while the shared SqlErrorLogger lives it also
 * brings SQLite's own message there. The helpers strip the time stamps and cut out the trace, so
 * the tests can compare lines by position.
 */
#include "Databases/Sqlite/SqlConnection.h"

#include "Databases/Sqlite/SqlErrorLogger.h"
#include "Files/SvFileLocations.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File sqlErrorLog()
{
    return Sv::getLogsLocation().getChildFile ("sql_error.log");
}

/** The texts of sql_error.log, without their time stamps. */
juce::StringArray sqlErrorLogTexts()
{
    juce::StringArray lines;
    lines.addLines (sqlErrorLog().loadFileAsString());
    // With false only zero-length lines go; lines of blanks stay, so the positions within a trace
    // are kept.
    lines.removeEmptyStrings (false);
    for (auto& line : lines)
        line = line.fromFirstOccurrenceOf (" ", false, false);
    return lines;
}

/** The lines of the only connection trace in sql_error.log, header first. */
juce::StringArray onlyTrace()
{
    // Returns everything from the header to the end of the file, so the callers' size check also
    // catches lines written after the trace. Without a header the result is empty and that check
    // fails.
    const auto lines = sqlErrorLogTexts();
    EXPECT_EQ (svtest::linesContaining (lines, "CONNECTION TRACE FOR: ").size(), 1);
    for (int start = 0; start < lines.size(); ++start)
        if (lines[start].startsWith ("CONNECTION TRACE FOR: "))
            return juce::StringArray (lines.begin() + start, lines.size() - start);
    return {};
}
} // namespace

TEST (SqlConnectionTest, traceListsTheLastHundredEventsOldestFirst)
{
    svtest::SqliteTestDatabase test ({1, false, true});
    ASSERT_TRUE (test.db.getConnection()->isDebugLogging());
    for (int i = 0; i < 120; ++i) // three events each: the prepare, the row and the end
        ASSERT_TRUE (test.run ("SELECT " + juce::String (i)));

    // The failed prepare appears as the trace's reason, not as an event. The 33 statements SELECT
    // 87 to 119 make 99 events, so the hundredth and oldest one is the last step of SELECT 86.
    test.db.getCachedStatement ("SELEKT 1"); // a prepare failure writes the trace

    const auto trace = onlyTrace();
    // Three header lines, 100 events and three closing lines; event n is therefore at index n + 3.
    ASSERT_EQ (trace.size(), 106);
    EXPECT_EQ (trace[0], "CONNECTION TRACE FOR: Events list - dbUri:[" + test.file.getFullPathName() +
                             "] - thread:[Message Thread]");
    EXPECT_EQ (trace[1], "Trace Output Reason: Could not prepare statement SELEKT 1");
    EXPECT_EQ (trace[2], "---------------------");
    EXPECT_EQ (trace[3], "0. step: SELECT 86");
    EXPECT_EQ (trace[4], "1. Prepare for first use and retrieve: SELECT 87");
    EXPECT_EQ (trace[102], "99. step: SELECT 119");
    EXPECT_EQ (trace[103], "-");
    EXPECT_EQ (trace[104], "END OF CONNECTION TRACE");
    EXPECT_EQ (trace[105], "-----------------------");
}

TEST (SqlConnectionTest, traceOfAFewEventsStillHasAHundredLines)
{
    svtest::SqliteTestDatabase test ({1, false, true});
    // A plain std::thread is neither the message thread nor a JUCE thread, hence the unknown name.
    // Its trace begins with the creation of its own connection, giving four events, which fill the
    // last places 96 to 99 while the earlier ones stay blank.
    std::thread (
        [&]
        {
            test.run ("SELECT 1");
            test.db.getCachedStatement ("SELEKT 1");
        })
        .join();

    const auto trace = onlyTrace();
    ASSERT_EQ (trace.size(), 106);
    EXPECT_TRUE (trace[0].endsWith ("] - thread:[UNKNOWN THREAD]")) << trace[0];
    EXPECT_EQ (trace[3], "0. ");
    EXPECT_EQ (trace[98], "95. ");
    EXPECT_EQ (trace[99], "96. Created Connection");
    EXPECT_EQ (trace[100], "97. Prepare for first use and retrieve: SELECT 1");
    EXPECT_EQ (trace[101], "98. step: SELECT 1");
    EXPECT_EQ (trace[102], "99. step: SELECT 1");
}

TEST (SqlConnectionTest, withoutDebugLoggingNothingIsTraced)
{
    svtest::SqliteTestDatabase test;
    test.db.getCachedStatement ("SELEKT 1");
    EXPECT_FALSE (sqlErrorLog().exists());
    // The history has its 100 entries even when nothing is recorded; all are empty strings.
    EXPECT_EQ (test.db.getConnection()->getHistory(), juce::StringArray (std::vector<juce::String> (100).data(), 100));
}

TEST (SqlConnectionTest, sqliteErrorLogReachesTheFileWhileTheLoggerLives)
{
    svtest::SqliteTestDatabase test;
    {
        // The logger lives only as long as this scope, so SELEKT 2 is logged and SELEKT 3 is not.
        // Debug logging is off, so no trace adds lines to the file.
        const auto logger = SqlErrorLogger::getShared();
        test.db.getCachedStatement ("SELEKT 2");
    }
    test.db.getCachedStatement ("SELEKT 3");

    const auto lines = sqlErrorLogTexts();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("1: near \"SELEKT\": syntax error")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("SELEKT 2")) << lines[0];
}

TEST (SqlConnectionTest, onlyTheFirstTenLockWaitReportsOfTheProcessAreRaised)
{
    svtest::SqliteTestDatabase test ({1, true});
    auto* connection = test.db.getConnection();
    // The count belongs to the process, so tests that ran earlier may have used up part of the
    // ten. With 3 already counted, the loop makes reports 4 to 11 and 10 - 3 = 7 of them are
    // raised.
    const int before = SqlConnection::getLockWaitReportCount();
    ASSERT_LE (before, 10);

    for (int report = before + 1; report <= 11; ++report)
        connection->logLockWait ("SQLite still waiting for a lock", " #" + juce::String (report), 5000.4);

    const auto raised = test.coreLogLinesWith ("message=SQLite still waiting for a lock");
    ASSERT_EQ (raised.size(), 10 - before);
    EXPECT_TRUE (raised[0].contains ("criticality=WARNING"));
    EXPECT_TRUE (raised[0].contains (";; additional_data='test.db - Message Thread' #" + juce::String (before + 1)))
        << raised[0];
    EXPECT_TRUE (raised[0].contains (";; array_data_sqlite_lock_wait_ms_int=5000")) << raised[0];
    EXPECT_TRUE (test.coreLogLinesWith ("#11").isEmpty());
}
