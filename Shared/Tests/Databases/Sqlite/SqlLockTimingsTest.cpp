#include "Databases/Sqlite/SqlLockTimings.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

class SqlLockTimingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
        timings().setHoldCallback ([this] (const SqlLockTimings::Hold& hold) { holds.push_back (hold); });
    }

    SqlLockTimings& timings() { return test.db.getConnection()->getLockTimings(); }

    svtest::SqliteTestDatabase test;
    std::vector<SqlLockTimings::Hold> holds;
};

TEST_F (SqlLockTimingsTest, holdCarriesPurposeStatementsAndPhases)
{
    {
        SqlScopedTransaction transaction (test.db);
        timings().setPurpose ("folder-scan");
        {
            SqlLockTimings::Phase phase (timings(), "scan.insert", 3, 1024);
            ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
            ASSERT_TRUE (test.run ("INSERT INTO t VALUES (2)"));
            juce::Thread::sleep (5);
        }
        SqlLockTimings::Phase phase (timings(), "scan.insert");
        phase.setItems (1);
    }

    ASSERT_EQ (holds.size(), 1u);
    const auto& hold = holds.front();
    EXPECT_EQ (hold.purpose, "folder-scan");
    EXPECT_EQ (hold.statements, 2);
    ASSERT_EQ (hold.work.size(), 1u);
    const auto& work = hold.work.at ("scan.insert");
    EXPECT_EQ (work.calls, 2);
    EXPECT_EQ (work.items, 4);
    EXPECT_EQ (work.bytes, 1024);
    EXPECT_GE (work.ms, 5.0);
    EXPECT_GE (hold.heldMs, work.ms);
    EXPECT_NEAR (hold.otherMs, hold.heldMs - work.ms, 0.001);
}

TEST_F (SqlLockTimingsTest, purposeOutsideALockAndNestedScopesAreIgnored)
{
    timings().setPurpose ("too-early");
    {
        SqlScopedTransaction outer (test.db);
        SqlScopedTransaction inner (test.db);
    }
    ASSERT_EQ (holds.size(), 1u);
    EXPECT_EQ (holds.front().purpose, "");
}

TEST_F (SqlLockTimingsTest, workDescriptionListsPhasesInLabelOrder)
{
    {
        SqlLockTimings::Phase later (timings(), "z.last", 0, 7);
        SqlLockTimings::Phase earlier (timings(), "a.first", 2);
    }
    const auto text = timings().describeWork();
    EXPECT_TRUE (text.matchesWildcard (" | a.first ms=*.* calls=1 items=2 | z.last ms=*.* calls=1 bytes=7", false))
        << text;

    // Work outside a lock is dropped (or logged) at the next begin, never carried into the hold.
    SqlScopedTransaction transaction (test.db);
    EXPECT_EQ (timings().describeWork(), "");
}

TEST_F (SqlLockTimingsTest, withoutCallbackOrDebugLogNothingIsMeasured)
{
    timings().setHoldCallback ({});
    EXPECT_FALSE (timings().isEnabled());
    {
        SqlLockTimings::Phase phase (timings(), "ignored");
    }
    EXPECT_EQ (timings().describeWork(), "");
}
