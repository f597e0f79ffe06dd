#include "Databases/Sqlite/SqlBackgroundCheckpoints.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"

#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 pageBytes = 4096, frameBytes = pageBytes + 24;

juce::int64 logBytes (const svtest::SqliteTestDatabase& test)
{
    return juce::File (test.file.getFullPathName() + "-wal").getSize();
}
} // namespace

// A long writer of many commits: the copier runs, the writer's next transaction starts the log
// afresh once it has reached four times its limit, so the log file never grows much beyond
// that (a copier that always lags one commit behind would let it grow with every commit), and
// every row is there afterwards with the connection's own checkpoints back.
TEST (SqlBackgroundCheckpointsTest, aLongWriterKeepsTheLogBoundedLosesNoRowAndGetsItsOwnCheckpointsBack)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a BLOB)"));
    ASSERT_EQ (test.firstValue ("PRAGMA wal_autocheckpoint"), "1000");

    constexpr int commits = 60, rowsPerCommit = 250; // a page each: about 15,000 pages in all
    juce::int64 largestLog = 0;
    int checkpointsRun = 0;
    {
        const SqlBackgroundCheckpoints checkpoints (test.db);
        ASSERT_TRUE (checkpoints.isActive());
        for (int commit = 0; commit < commits; ++commit)
        {
            SqlScopedTransaction transaction (test.db);
            ASSERT_TRUE (transaction.hasBegun());
            for (int row = 0; row < rowsPerCommit; ++row)
                ASSERT_TRUE (test.run ("INSERT INTO t VALUES (randomblob(3000))"));
            ASSERT_TRUE (transaction.commit());
            largestLog = juce::jmax (largestLog, logBytes (test));
        }
        checkpointsRun = checkpoints.getCheckpointsRun();
    }

    EXPECT_GT (checkpointsRun, 0);
    EXPECT_LE (largestLog, (4 * 1000 + 2 * (rowsPerCommit + 50)) * frameBytes)
        << "the log grew to " << largestLog / frameBytes << " frames";
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), juce::String (commits * rowsPerCommit));
    EXPECT_EQ (test.firstValue ("PRAGMA wal_autocheckpoint"), "1000");
    EXPECT_EQ (test.firstValue ("PRAGMA integrity_check"), "ok");
}

// The connection's own limit decides: none means no copier and nothing changed; another limit
// comes back as it was.
TEST (SqlBackgroundCheckpointsTest, theConnectionsOwnLimitDecidesAndComesBack)
{
    struct Case
    {
        const char* limit;
        bool copies;
    };
    for (const auto& c : {Case{"0", false}, Case{"500", true}})
    {
        SCOPED_TRACE (c.limit);
        svtest::SqliteTestDatabase test;
        ASSERT_TRUE (test.run ("CREATE TABLE t(a BLOB)"));
        ASSERT_EQ (test.firstValue (juce::String ("PRAGMA wal_autocheckpoint=") + c.limit), c.limit);
        {
            const SqlBackgroundCheckpoints checkpoints (test.db);
            EXPECT_EQ (checkpoints.isActive(), c.copies);
            for (int commit = 0; commit < 8; ++commit)
            {
                SqlScopedTransaction transaction (test.db);
                for (int row = 0; row < 200; ++row)
                    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (randomblob(3000))"));
            }
        }
        EXPECT_EQ (test.firstValue ("PRAGMA wal_autocheckpoint"), c.limit);
        EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "1600");
    }
}

TEST (SqlBackgroundCheckpointsTest, anInMemoryDatabaseGetsNoCopier)
{
    SqliteDB db;
    ASSERT_TRUE (db.openInMemoryDatabase ("background-checkpoints").wasOk());
    const SqlBackgroundCheckpoints checkpoints (db);
    EXPECT_FALSE (checkpoints.isActive());
    EXPECT_EQ (checkpoints.getCheckpointsRun(), 0);
}
