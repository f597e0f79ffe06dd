/*
 * Checks which scope owns a transaction, what other connections see of it, and how writers on two
 * threads share the one write lock. The fixture tests begin with an empty table t; rows go in on
 * one thread and, where it matters whether they were committed, a second thread counts them. A
 * serial from the database tells whether a transaction is open: -1 means none. The in-memory test
 * stands apart from the fixture, as its transactions take no serial.
 */
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

class SqlScopedTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (test.run ("CREATE TABLE t(a)")); }

    /** What a reader on another thread sees. */
    juce::String countSeenElsewhere()
    {
        // The other thread works on a connection of its own, so rows the caller hasn't committed
        // don't count. The join comes before the return, so the local captured by reference
        // outlives the thread.
        juce::String count;
        std::thread ([&] { count = test.firstValue ("SELECT count(*) FROM t"); }).join();
        return count;
    }

    svtest::SqliteTestDatabase test;
};

TEST_F (SqlScopedTransactionTest, innerScopeJoinsTheOuterTransactionAndCommitsNothing)
{
    {
        SqlScopedTransaction outer (test.db);
        ASSERT_TRUE (outer.hasBegun());
        // A bare begin is refused too while this thread's transaction is open, and the refusal
        // leaves that transaction as it was.
        EXPECT_FALSE (test.db.beginTransaction());
        {
            SqlScopedTransaction inner (test.db);
            EXPECT_FALSE (inner.hasBegun());
            ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
        }
        // The inner scope has ended by now; had it committed, the reader would see 1 row.
        EXPECT_EQ (countSeenElsewhere(), "0");
        EXPECT_EQ (test.db.countActiveTransactions(), 1);
        EXPECT_GT (test.db.getOpenTransactionSerial(), 0);
    }
    EXPECT_EQ (countSeenElsewhere(), "1");
    EXPECT_EQ (test.db.countActiveTransactions(), 0);
    EXPECT_EQ (test.db.getOpenTransactionSerial(), -1);
}

TEST_F (SqlScopedTransactionTest, endingEarlyTellsTheOutcomeOnlyToTheScopeThatBegan)
{
    {
        SqlScopedTransaction outer (test.db);
        SqlScopedTransaction inner (test.db);
        ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
        EXPECT_FALSE (inner.commit()) << "the inner scope began nothing";
        EXPECT_EQ (test.db.countActiveTransactions(), 1);
        // Both scopes are still alive here, so their destructors run after the rollback and must
        // not commit anything: the count below stays 0.
        outer.rollback();
        EXPECT_EQ (test.db.countActiveTransactions(), 0);
    }
    EXPECT_EQ (countSeenElsewhere(), "0");

    SqlScopedTransaction scope (test.db);
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (2)"));
    EXPECT_TRUE (scope.commit());
    EXPECT_EQ (countSeenElsewhere(), "1");
    EXPECT_FALSE (scope.commit()) << "a scope ends its transaction once";
}

TEST_F (SqlScopedTransactionTest, rollbackDiscardsTheWrites)
{
    ASSERT_TRUE (test.db.beginTransaction());
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
    // true asks for a rollback; false, as in the failed commit test, asks for a commit.
    test.db.endTransaction (true);

    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "0");
    EXPECT_EQ (test.db.getOpenTransactionSerial(), -1);
}

TEST_F (SqlScopedTransactionTest, writersOfTwoThreadsTakeTurnsAndEachBeginGetsTheNextSerial)
{
    // The value starts at 0 and gets one increment per round, so 2 threads of 25 rounds must end
    // at 50.
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (0)"));
    constexpr int rounds = 25;
    std::mutex serialsLock;
    std::set<int> serials;

    auto writer = [&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            SqlScopedTransaction transaction (test.db);
            ASSERT_TRUE (transaction.hasBegun());
            {
                const std::lock_guard<std::mutex> lock (serialsLock);
                serials.insert (test.db.getOpenTransactionSerial());
            }
            // Read, pause, write: without the write lock the two threads would lose updates.
            const auto value = test.firstValue ("SELECT a FROM t").getIntValue();
            juce::Thread::sleep (1);
            SqlScopedStatement update (test.db, "UPDATE t SET a = ?");
            update->bind (1, value + 1);
            ASSERT_TRUE (update->step());
        }
        // Done while the thread still runs, because connections are found by thread id and the id
        // of an ended thread can be reused.
        test.db.retireConnection (juce::Thread::getCurrentThreadId());
    };
    std::thread first (writer), second (writer);
    first.join();
    second.join();

    EXPECT_EQ (test.firstValue ("SELECT a FROM t"), juce::String (2 * rounds));
    ASSERT_EQ ((int) serials.size(), 2 * rounds);
    // Fifty distinct serials with no gap, wherever the counter began: 4 to 53, say, gives 53 - 4 +
    // 1 = 50.
    EXPECT_EQ (*serials.rbegin() - *serials.begin() + 1, 2 * rounds);
}

TEST_F (SqlScopedTransactionTest, aRestartLetsTheWriterThatWaitsGoFirst)
{
    SqlScopedTransaction job (test.db);
    ASSERT_TRUE (job.hasBegun());
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES ('job 1')"));

    std::thread writer (
        [this]
        {
            {
                SqlScopedTransaction transaction (test.db);
                EXPECT_TRUE (test.run ("INSERT INTO t VALUES ('writer')"));
            }
            test.db.retireConnection (juce::Thread::getCurrentThreadId());
        });
    // The restart may only come once the writer is counted as waiting; otherwise the job could
    // begin again before the writer asked, and the order would be job 1, job 2, writer.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return test.db.countWaitingWriters() == 1; }, 5000));
    juce::Thread::sleep (150); // the writer is deep in its busy waits now

    ASSERT_TRUE (job.restart());
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES ('job 2')"));
    EXPECT_EQ (test.db.countWaitingWriters(), 0);
    writer.join();

    juce::StringArray order;
    SqlScopedStatement rows (test.db, "SELECT a FROM t ORDER BY rowid");
    while (rows->step() && ! rows->isDone())
        order.add (rows->getColumnString (0));
    EXPECT_EQ (order.joinIntoString (","), "job 1,writer,job 2");
}

TEST_F (SqlScopedTransactionTest, failedCommitGivesTheWriteLockBack)
{
    ASSERT_TRUE (test.run ("PRAGMA foreign_keys=ON"));
    ASSERT_TRUE (test.run ("CREATE TABLE parent(id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE (test.run ("CREATE TABLE child(pid REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));

    ASSERT_TRUE (test.db.beginTransaction());
    ASSERT_TRUE (test.run ("INSERT INTO child VALUES (5)"));
    EXPECT_FALSE (test.db.endTransaction (false)) << "the deferred key check fails the COMMIT";

    // SQLite itself keeps a transaction open when its COMMIT fails on a deferred key, so the empty
    // table and the new begin show that endTransaction rolled it back.
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM child"), "0");
    ASSERT_TRUE (test.db.beginTransaction());
    EXPECT_TRUE (test.db.endTransaction (false));
}

TEST_F (SqlScopedTransactionTest, retiringAConnectionRollsItsTransactionBack)
{
    std::thread (
        [&]
        {
            SqlScopedConnectionManager connection (test.db, true);
            // Begun by hand and never ended: the manager goes out of scope with the transaction
            // open, and the row must go with it.
            ASSERT_TRUE (test.db.beginTransaction());
            ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
        })
        .join();

    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "0");
    EXPECT_EQ (test.db.getOpenTransactionSerial(), -1);
    SqlScopedTransaction next (test.db);
    EXPECT_TRUE (next.hasBegun());
}

TEST (SqlScopedTransactionInMemoryTest, secondBeginOnTheSameThreadAnswersAtOnce)
{
    svtest::SharedTestEnvironment environment;
    SqliteDB db;
    ASSERT_TRUE (db.openInMemoryDatabase ("nested-transactions").wasOk());
    SqlScopedStatement (db, "CREATE TABLE t(a)")->step();

    SqlScopedTransaction outer (db);
    ASSERT_TRUE (outer.hasBegun());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    SqlScopedTransaction inner (db);
    EXPECT_FALSE (inner.hasBegun());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0); // not the 100 attempts of a wait
    EXPECT_EQ (db.getOpenTransactionSerial(), 1);                           // in-memory transactions take no serial
}
