/*
 * Checks that a table described column by column turns into the right SQL, and that creating,
 * extending or dropping it twice does no harm. The definition is collected first and reaches the
 * database only with createIfNotExists. Results are then read back from SQLite's own catalogue or
 * through getColumnNames and tableExists.
 */
#include "Databases/Sqlite/SqlTable.h"

#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

TEST (SqlTableTest, definitionBecomesOneTransactionOfSql)
{
    svtest::SqliteTestDatabase test;
    SqlTable table (test.db, "T");
    table.addColumn ("a", "INTEGER", true);
    table.addColumn ("b", "TEXT", false);
    table.addConstraint ("PRIMARY KEY (a)");
    table.setWithoutRowId (true);

    EXPECT_EQ (table.getCreateSql(),
               "BEGIN TRANSACTION; CREATE TABLE IF NOT EXISTS T(a INTEGER NOT NULL,b TEXT,PRIMARY KEY (a)) WITHOUT "
               "ROWID; COMMIT;");
    ASSERT_TRUE (table.createIfNotExists().wasOk());
    // IF NOT EXISTS makes the second call succeed without touching the table.
    ASSERT_TRUE (table.createIfNotExists().wasOk());
    EXPECT_EQ (test.db.getColumnNames ("T"), juce::StringArray ("a", "b"));
}

TEST (SqlTableTest, withoutRowIdNeedsAKeyAndAFailedCreateLeavesNoTransaction)
{
    svtest::SqliteTestDatabase test;
    SqlTable table (test.db, "T");
    table.addColumn ("a", "INTEGER", true);
    table.addColumn ("b", "TEXT", false);
    table.setWithoutRowId (true);
    EXPECT_EQ (table.getCreateSql(),
               "BEGIN TRANSACTION; CREATE TABLE IF NOT EXISTS T(a INTEGER NOT NULL,b TEXT) WITHOUT ROWID; COMMIT;");

    // WITHOUT ROWID needs a primary key: the failure rolls back and leaves no open transaction.
    const auto result = table.createIfNotExists();
    EXPECT_TRUE (result.failed());
    // BEGIN fails inside an open transaction, so its success shows that the failed create left
    // none on this connection.
    EXPECT_TRUE (test.db.execOnMgmntConnection ("BEGIN IMMEDIATE; COMMIT").wasOk());
}

TEST (SqlTableTest, indexesAreNamedAfterTableAndColumns)
{
    svtest::SqliteTestDatabase test;
    SqlTable table (test.db, "T");
    table.addColumn ("a", "INTEGER", false);
    table.addColumn ("b", "TEXT", false);
    ASSERT_TRUE (table.createIfNotExists().wasOk());

    table.createIndex (juce::StringArray ("a", "b"));
    table.createIndex ("b");
    // The inner SELECT sorts the names so that the joined text can be compared as one string.
    EXPECT_EQ (
        test.firstValue (
            "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)"),
        "T_idx_a_b T_idx_b");
    EXPECT_EQ (test.firstValue ("SELECT group_concat(name, ' ') FROM pragma_index_info('T_idx_a_b')"), "a b");

    table.dropIndex ("b");
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM sqlite_master WHERE name = 'T_idx_b'"), "0");
}

TEST (SqlTableTest, addedColumnsAndDropsDoNotComplain)
{
    svtest::SqliteTestDatabase test;
    SqlTable table (test.db, "T");
    table.addColumn ("a", "INTEGER", false);
    ASSERT_TRUE (table.createIfNotExists().wasOk());

    table.addAdditionalColumn ("c", "TEXT");
    // SQLite would refuse a second column of the same name; here the repeat leaves a and c as they
    // are.
    table.addAdditionalColumn ("c", "TEXT");
    EXPECT_EQ (test.db.getColumnNames ("T"), juce::StringArray ("a", "c"));

    table.drop();
    table.drop();
    EXPECT_FALSE (test.db.tableExists ("T"));
}

TEST (SqlTableTest, tableExistsIgnoresCaseAndIsSafeWithQuotes)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE T(a)"));
    // Doubled quotes inside a quoted name stand for one, so the table is called it's "quoted".
    ASSERT_TRUE (test.run ("CREATE TABLE \"it's \"\"quoted\"\"\"(x, y)"));

    EXPECT_TRUE (test.db.tableExists ("t"));
    EXPECT_TRUE (test.db.tableExists ("T"));
    // Must be taken as a plain name; as part of the SQL text it would turn the condition true.
    EXPECT_FALSE (test.db.tableExists ("t' OR '1'='1"));
    EXPECT_TRUE (test.db.tableExists ("it's \"quoted\""));
    EXPECT_EQ (test.db.getColumnNames ("it's \"quoted\""), juce::StringArray ("x", "y"));
    EXPECT_TRUE (test.db.getColumnNames ("missing").isEmpty());
}
