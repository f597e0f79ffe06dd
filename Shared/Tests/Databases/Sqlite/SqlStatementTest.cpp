/*
 * Checks what a prepared SQL statement reports after a step, how values go in and come out, and
 * how statements cached by their SQL text are reused. A step answers true for a row, for the end
 * of the rows and for an insert skipped as a duplicate, so isDone and getNumRowsChanged tell these
 * apart. SqlScopedStatement fetches the cached statement for the test's database, and the core log
 * is read where it matters what was reported. The last test needs no database and checks error
 * texts alone.
 */
#include "Databases/Sqlite/SqlStatement.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

#include <thread>

class SqlStatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // name is UNIQUE for the duplicate test; value has no declared type, so SQLite stores what
        // is bound to it without converting it.
        ASSERT_TRUE (test.run ("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE, value)"));
    }

    svtest::SqliteTestDatabase test{{1, true}};
};

TEST_F (SqlStatementTest, duplicateInsertSucceedsWithoutChangingAnything)
{
    const juce::String insert = "INSERT INTO t(name) VALUES (:name)";
    {
        SqlScopedStatement statement (test.db, insert);
        statement->bind (1, juce::String ("kick"));
        ASSERT_TRUE (statement->step());
        EXPECT_EQ (statement->getNumRowsChanged(), 1);
    }
    SqlScopedStatement statement (test.db, insert);
    statement->bind (1, juce::String ("kick"));

    // The UNIQUE rule refuses this row, yet the step counts as a success; only the 0 changed rows
    // show that nothing went in.
    EXPECT_TRUE (statement->step());
    EXPECT_FALSE (statement->hasError());
    EXPECT_EQ (statement->getNumRowsChanged(), 0);
    // In SQLite a reset answers with the error of the step before it, so the duplicate must not
    // turn into an error here either.
    statement->reset();
    EXPECT_FALSE (statement->hasError());
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "1");
    EXPECT_TRUE (test.coreLogLinesWith ("criticality=ERROR").isEmpty());
    EXPECT_TRUE (test.coreLogLinesWith ("criticality=WARNING").isEmpty());
}

TEST_F (SqlStatementTest, aRuleOtherThanUniquenessThatRefusesTheChangeFailsTheStep)
{
    ASSERT_TRUE (test.run ("CREATE TABLE strict(value NOT NULL CHECK (value > 0))"));
    ASSERT_TRUE (test.run ("CREATE TRIGGER refuse BEFORE UPDATE ON t BEGIN SELECT RAISE(ABORT, 'no updates'); END"));
    ASSERT_TRUE (test.run ("INSERT INTO t(name) VALUES ('kick')"));

    const char* refused[] = {"UPDATE t SET value = 1", "INSERT INTO strict VALUES (NULL)",
                             "INSERT INTO strict VALUES (-1)"};
    for (const auto* sql : refused)
    {
        SCOPED_TRACE (sql);
        SqlScopedStatement statement (test.db, sql);
        EXPECT_FALSE (statement->step());
        EXPECT_TRUE (statement->hasError());
        // 19 is SQLITE_CONSTRAINT, the primary code that a duplicate gets as well, so this code
        // alone can't separate the tolerated case from these three.
        EXPECT_TRUE (statement->getLastError().startsWith ("error code 19")) << statement->getLastError();
    }
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM strict"), "0");
    EXPECT_EQ (test.firstValue ("SELECT value IS NULL FROM t"), "1");
}

TEST_F (SqlStatementTest, emptySelectIsDoneAndReadsAsEmpty)
{
    SqlScopedStatement statement (test.db, "SELECT name, value FROM t");

    EXPECT_TRUE (statement->step());
    EXPECT_TRUE (statement->isDone());
    // With no row to read, the columns answer with an empty string and a null Uuid rather than an
    // error.
    EXPECT_EQ (statement->getColumnString (0), "");
    EXPECT_TRUE (statement->getColumnUuid (1).isNull());
}

TEST_F (SqlStatementTest, varsAreStoredAsTheirNaturalSqliteTypes)
{
    struct Case
    {
        juce::var value;
        const char* storedType;
        const char* storedText;
    };
    // Booleans and a void var go in as text, not as integers or NULL. 1 << 40 doesn't fit in 32
    // bits, so it would come back wrong if the value were cut to an int.
    const Case cases[] = {
        {juce::var (true), "text", "1"},  {juce::var (false), "text", "0"},
        {juce::var(), "text", ""},        {juce::var ("snare"), "text", "snare"},
        {juce::var (7), "integer", "7"},  {juce::var ((juce::int64) 1 << 40), "integer", "1099511627776"},
        {juce::var (0.5), "real", "0.5"},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (test.run ("DELETE FROM t"));
        {
            SqlScopedStatement insert (test.db, "INSERT INTO t(value) VALUES (?)");
            insert->bind (1, c.value);
            ASSERT_TRUE (insert->step());
        }
        EXPECT_EQ (test.firstValue ("SELECT typeof(value) FROM t"), c.storedType) << c.storedText;
        EXPECT_EQ (test.firstValue ("SELECT value FROM t"), c.storedText);
    }
}

TEST_F (SqlStatementTest, columnsReadBackWhatWasBound)
{
    const juce::Uuid uuid;
    {
        SqlScopedStatement insert (test.db, "INSERT INTO t(name, value) VALUES (?, ?)");
        insert->bind (1, juce::String (L"h\u00e9 \u2603"));
        insert->bind (2, uuid);
        ASSERT_TRUE (insert->step());
    }
    SqlScopedStatement select (test.db, "SELECT name, value, id, 2.5, NULL FROM t");
    ASSERT_TRUE (select->step());
    ASSERT_FALSE (select->isDone());

    EXPECT_EQ (select->getColumnString (0), juce::String (L"h\u00e9 \u2603"));
    EXPECT_EQ (select->getColumnUuid (1), uuid);
    EXPECT_TRUE (select->getColumnUuid (0).isNull()); // not 16 bytes
    EXPECT_TRUE (select->getColumnVar (2).isInt64());
    EXPECT_EQ (select->getColumnVar (3), juce::var (2.5));
    EXPECT_EQ (select->getColumnVar (1), juce::var (juce::String())); // BLOB
    EXPECT_EQ (select->getColumnVar (4), juce::var (juce::String())); // NULL
    // An INTEGER PRIMARY KEY is the rowid itself, so column id must match the last insert.
    EXPECT_EQ (select->getColumnInt64 (2), test.db.getRowIdOfLastInsert());
}

TEST_F (SqlStatementTest, cachedStatementKeepsItsEarlierBindings)
{
    const juce::String insert = "INSERT INTO t(name, value) VALUES (?, ?)";
    {
        SqlScopedStatement statement (test.db, insert);
        statement->bind (1, juce::String ("first"));
        statement->bind (2, 99);
        ASSERT_TRUE (statement->step());
    }
    {
        SqlScopedStatement statement (test.db, insert);
        // Parameter 2 isn't bound this time and keeps the 99 from the first use, since SQLite
        // clears no bindings on reset. Code that reuses a statement has to bind every parameter
        // whose old value it doesn't want.
        statement->bind (1, juce::String ("second"));
        ASSERT_TRUE (statement->step());
    }
    EXPECT_EQ (test.firstValue ("SELECT value FROM t WHERE name = 'second'"), "99");
    EXPECT_EQ (test.db.getCachedStatement (insert), test.db.getCachedStatement (insert));
}

TEST_F (SqlStatementTest, syntaxErrorFailsEveryStepButIsReportedOnce)
{
    const juce::String broken = "SELEKT * FROM t";
    auto* statement = test.db.getCachedStatement (broken);

    for (int run = 0; run < 3; ++run)
    {
        SqlScopedStatement scoped (test.db, broken);
        EXPECT_EQ (scoped.get(), statement);
        EXPECT_FALSE (scoped->step());
        EXPECT_TRUE (scoped->hasError());
        EXPECT_TRUE (scoped->getLastError().contains ("syntax error")) << scoped->getLastError();
    }
    const auto reports = test.coreLogLinesWith ("message=sql error - contact support");
    // Three failed steps, one log line: the caller sees the error each time, the log only once.
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].contains (";; additional_data=SELEKT * FROM t near \"SELEKT\": syntax error"))
        << reports[0];
}

TEST_F (SqlStatementTest, statementThatFailedToPrepareIsPreparedAgainAtItsNextUse)
{
    const juce::String select = "SELECT count(*) FROM later";
    {
        SqlScopedStatement statement (test.db, select);
        EXPECT_FALSE (statement->step());
        EXPECT_TRUE (statement->getLastError().contains ("no such table")) << statement->getLastError();
    }
    ASSERT_TRUE (test.run ("CREATE TABLE later(id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE (test.run ("INSERT INTO later(id) VALUES (7)"));

    // Same SQL text as the failed use above. The cache must not hold on to that failure, as the
    // table exists by now.
    SqlScopedStatement statement (test.db, select);
    ASSERT_TRUE (statement->step()) << statement->getLastError();
    EXPECT_FALSE (statement->hasError());
    EXPECT_EQ (statement->getColumnInt (0), 1);
}

TEST_F (SqlStatementTest, failedStepKeepsSqlitesReason)
{
    // The positive counterpart, 9223372036854775808, doesn't fit in 64 bits signed. The SQL is
    // valid, so the error comes from the step and not from preparing.
    SqlScopedStatement statement (test.db, "SELECT abs(-9223372036854775808)");
    EXPECT_FALSE (statement->step());
    EXPECT_TRUE (statement->hasError());
    EXPECT_TRUE (statement->getLastError().startsWith ("error code 1 statement : integer overflow"))
        << statement->getLastError();
    EXPECT_EQ (statement->getColumnString (0), "");
}

TEST_F (SqlStatementTest, threadThatInsertedNothingHasNoLastRowId)
{
    ASSERT_TRUE (test.run ("INSERT INTO t(name) VALUES ('a')"));
    EXPECT_EQ (test.db.getRowIdOfLastInsert(), 1);

    // Starts at -1 so that the 0 below can only come from the call. The last row id belongs to a
    // connection, and the new thread's has inserted nothing.
    juce::int64 otherThreadsRowId = -1;
    std::thread ([&] { otherThreadsRowId = test.db.getRowIdOfLastInsert(); }).join();
    EXPECT_EQ (otherThreadsRowId, 0);
}

TEST (SqlStatementErrorTextTest, successCodesAreOkOthersNameWhatFailed)
{
    // 0, 100 and 101 are SQLITE_OK, SQLITE_ROW and SQLITE_DONE, none of them a failure.
    EXPECT_TRUE (convertErrorToResult (0, "x", nullptr).wasOk());
    EXPECT_TRUE (convertErrorToResult (100, "x", nullptr).wasOk());
    EXPECT_TRUE (convertErrorToResult (101, "x", nullptr).wasOk());
    EXPECT_TRUE (
        convertErrorToResult (1, "statement", nullptr).getErrorMessage().startsWith ("error code 1 statement : "));
}
