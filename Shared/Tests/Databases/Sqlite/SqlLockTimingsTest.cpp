/*
 * Measures write lock holds and the labelled phases of work inside and outside them, first through
 * the hold callback and then through SqliteLockTimings.log. A SqlScopedTransaction marks the hold
 * and a Phase adds its time to its label when its scope ends, so the nesting of scopes decides
 * which hold the work belongs to. Work measured outside a lock waits until the next begin, which
 * is why some tests take an otherwise empty lock.
 */
#include "Databases/Sqlite/SqlLockTimings.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileLocations.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

class SqlLockTimingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table is made before the callback is set, so its statement cannot appear in holds.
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
        // Declared after the transaction and therefore destroyed before it, so this phase still
        // counts towards the hold. It shares the label of the first one, and the two add up: 2
        // calls, 3 + 1 = 4 items and 1024 + 0 bytes.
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
    // The other time is what remains of the hold after the phases; the tolerance only covers
    // floating-point rounding.
    EXPECT_NEAR (hold.otherMs, hold.heldMs - work.ms, 0.001);
}

TEST_F (SqlLockTimingsTest, purposeOutsideALockAndNestedScopesAreIgnored)
{
    timings().setPurpose ("too-early");
    {
        SqlScopedTransaction outer (test.db);
        // The inner scope joins the transaction that is already open, so the two scopes together
        // produce one hold.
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
    // Amounts of zero are left out: a.first shows no bytes and z.last no items. The times vary, so
    // only their form is compared.
    EXPECT_TRUE (text.matchesWildcard (" | a.first ms=*.* calls=1 items=2 | z.last ms=*.* calls=1 bytes=7", false))
        << text;

    // Work outside a lock is dropped (or logged) at the next begin, never carried into the hold.
    SqlScopedTransaction transaction (test.db);
    EXPECT_EQ (timings().describeWork(), "");
}

TEST_F (SqlLockTimingsTest, withoutCallbackOrDebugLogNothingIsMeasured)
{
    // Removes the callback set in SetUp(); with debug logging off as well, nothing is left that
    // needs the measurements.
    timings().setHoldCallback ({});
    EXPECT_FALSE (timings().isEnabled());
    {
        SqlLockTimings::Phase phase (timings(), "ignored");
    }
    EXPECT_EQ (timings().describeWork(), "");
}

//==============================================================================
namespace
{
// A log file that does not exist yet reads as empty text and gives no lines, so callers can use
// this before the first entry.
juce::StringArray lockTimingLines()
{
    juce::StringArray lines;
    lines.addLines (Sv::getLogsLocation().getChildFile ("SqliteLockTimings.log").loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

/** Holds the write lock for about the given time, measuring one phase inside when labelled. */
void holdWriteLock (svtest::SqliteTestDatabase& test, int milliseconds, const char* phaseLabel)
{
    SqlScopedTransaction transaction (test.db);
    ASSERT_TRUE (transaction.hasBegun());
    test.db.getConnection()->getLockTimings().setPurpose ("index-build");
    if (phaseLabel != nullptr)
    {
        // The phase has its own scope so that it ends before the transaction and is part of the
        // hold. The label pointer may be null, which gives a hold without phases.
        SqlLockTimings::Phase phase (test.db.getConnection()->getLockTimings(), phaseLabel);
        juce::Thread::sleep (milliseconds);
    }
    else
    {
        juce::Thread::sleep (milliseconds);
    }
}
} // namespace

TEST (SqlLockTimingsLogTest, shortHoldIsLoggedOnlyWhenItMeasuredAPhase)
{
    svtest::SqliteTestDatabase test ({1, false, true});
    holdWriteLock (test, 0, nullptr); // far under the 50 ms worth a line, even on a loaded machine
    EXPECT_TRUE (svtest::linesContaining (lockTimingLines(), "held ").isEmpty());

    // At 40 ms the hold is still below the 50 ms limit, so it is the phase that earns it a line.
    holdWriteLock (test, 40, "vector.nearest");
    const auto held = svtest::linesContaining (lockTimingLines(), "held ");
    ASSERT_EQ (held.size(), 1);
    EXPECT_TRUE (held[0].matchesWildcard ("* held 'test.db - Message Thread' purpose=index-build waited_ms=*.* "
                                          "held_ms=*.* statements=0 other_ms=*.* | vector.nearest ms=*.* calls=1",
                                          false))
        << held[0];
}

TEST (SqlLockTimingsLogTest, workOutsideLocksIsLoggedAtTheNextBeginOnlyWhenItAddsUp)
{
    svtest::SqliteTestDatabase test ({1, false, true});
    auto& timings = test.db.getConnection()->getLockTimings();
    {
        SqlLockTimings::Phase quick (timings, "cache.read");
    }
    // The hold is needed only for its begin, which settles the work collected since the last lock.
    holdWriteLock (test, 0, nullptr);
    EXPECT_TRUE (svtest::linesContaining (lockTimingLines(), "unlocked ").isEmpty());

    {
        SqlLockTimings::Phase slow (timings, "decode", 0, 4096);
        juce::Thread::sleep (8);
    }
    holdWriteLock (test, 0, nullptr);
    const auto unlocked = svtest::linesContaining (lockTimingLines(), "unlocked ");
    ASSERT_EQ (unlocked.size(), 1);
    // The line names decode alone: the quick cache.read was dropped at the previous begin and is
    // not carried along.
    EXPECT_TRUE (unlocked[0].matchesWildcard ("* unlocked 'test.db - Message Thread' total_ms=*.* | decode ms=*.* "
                                              "calls=1 bytes=4096",
                                              false))
        << unlocked[0];
}

TEST (SqlLockTimingsLogTest, withoutDebugLoggingThereIsNoTimingFile)
{
    svtest::SqliteTestDatabase test;
    // Long enough and with a phase, this hold would meet both reasons for a line; only the missing
    // debug logging prevents it.
    holdWriteLock (test, 60, "vector.nearest");
    EXPECT_FALSE (Sv::getLogsLocation().getChildFile ("SqliteLockTimings.log").exists());
}
