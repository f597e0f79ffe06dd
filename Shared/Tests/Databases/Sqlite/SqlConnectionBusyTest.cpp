/*
 * Checks how a connection behaves around a contended or long-held write lock, using real waiting
 * times. One test keeps the lock on the main thread while a second thread, already asked to exit,
 * tries twice to begin a transaction. The other holds the lock for three seconds and reads the
 * resulting report from the core log.
 */
#include "Databases/Sqlite/SqlConnection.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

// A thread that is asked to exit must not sit out the whole 60 s lock wait: 5 s, and after
// giving up once, no wait at all while it is still asked to exit.
TEST (SqlConnectionBusyTest, threadAskedToExitGivesUpAfterFiveSecondsThenAtOnce)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    ASSERT_TRUE (test.db.beginTransaction()); // the message thread holds the write lock throughout

    struct Writer : juce::Thread
    {
        explicit Writer (SqliteDB& database) : juce::Thread ("exiting writer"), db (database) {}

        void run() override
        {
            // The thread sets its own exit flag before the first attempt, so both attempts run
            // entirely under an exit request.
            signalThreadShouldExit();
            for (auto& attempt : attempts)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                attempt.began = db.beginTransaction();
                attempt.waitedMs = juce::Time::getMillisecondCounterHiRes() - start;
            }
            db.retireConnection (getThreadId());
        }

        struct Attempt
        {
            // Starts as true so that an attempt that never ran fails the check.
            bool began = true;
            double waitedMs = 0;
        };
        SqliteDB& db;
        Attempt attempts[2];
    } writer (test.db);

    writer.startThread();
    ASSERT_TRUE (writer.waitForThreadToExit (20000));
    // The lock is released only after the writer has finished; released earlier, an attempt could
    // succeed.
    test.db.endTransaction (false);

    EXPECT_FALSE (writer.attempts[0].began);
    EXPECT_GE (writer.attempts[0].waitedMs, 4900.0);
    // The upper bound leaves room for a slow machine and is still far below the full 60 s wait.
    EXPECT_LT (writer.attempts[0].waitedMs, 15000.0);
    EXPECT_FALSE (writer.attempts[1].began);
    EXPECT_LT (writer.attempts[1].waitedMs, 1000.0);
}

TEST (SqlConnectionBusyTest, writeLockHeldThreeSecondsIsReported)
{
    svtest::SqliteTestDatabase test ({1, true});
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    {
        SqlScopedTransaction transaction (test.db);
        ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
        juce::Thread::sleep (3000);
    }

    const auto reports = test.coreLogLinesWith ("message=SQLite held a write lock");
    // Read after the scope has closed, when the hold is over. The one counted statement is the
    // INSERT: CREATE TABLE ran before the transaction, and begin and commit are not counted.
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].contains ("criticality=INFO"));
    EXPECT_TRUE (reports[0].contains (";; additional_data='test.db - Message Thread'")) << reports[0];
    EXPECT_TRUE (reports[0].contains (";; array_data_sqlite_lock_held_ms_int=3")) << reports[0];
    EXPECT_TRUE (reports[0].contains (";; array_data_sqlite_statements_int=1")) << reports[0];
}
