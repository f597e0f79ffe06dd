#include "Databases/Sqlite/SqlConnection.h"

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
            bool began = true;
            double waitedMs = 0;
        };
        SqliteDB& db;
        Attempt attempts[2];
    } writer (test.db);

    writer.startThread();
    ASSERT_TRUE (writer.waitForThreadToExit (20000));
    test.db.endTransaction (false);

    EXPECT_FALSE (writer.attempts[0].began);
    EXPECT_GE (writer.attempts[0].waitedMs, 4900.0);
    EXPECT_LT (writer.attempts[0].waitedMs, 15000.0);
    EXPECT_FALSE (writer.attempts[1].began);
    EXPECT_LT (writer.attempts[1].waitedMs, 1000.0);
}
