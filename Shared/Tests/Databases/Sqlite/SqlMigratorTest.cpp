/*
 * Checks how a database's schema version is kept in a ledger and moved forward by migrations. The
 * ledger holds major and minor, the SQLite user_version follows its major part, and
 * sv_schema_migration_log gains a row for each recorded version. Tests register migrations, open
 * or initialise the ledger, and then either set versions directly or let the runner work on its
 * own thread. Runner tests collect its reports in a MigrationRun and wait for the end before they
 * read anything back.
 */
#include "Databases/Sqlite/SqlMigrator.h"

#include "Databases/Sqlite/SqlMigration.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
/** Adds a column named after its target version, or fails when asked to. */
struct AddColumnMigration : SqlMigration
{
    AddColumnMigration (DbVersion from, DbVersion to, bool fail = false) : SqlMigration (from, to), shouldFail (fail) {}

    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override
    {
        // Reported before the failure check, so a migration that fails has still announced itself.
        progress ("to " + to.toString());
        if (shouldFail)
            return juce::Result::fail ("disk on fire");
        // The column name uses the major version only, so migrations to 5.0 and 5.1 would both add
        // c5 and the second would fail. Tests that really run migrations use a different major
        // version for each step.
        SqlScopedStatement alter (database, "ALTER TABLE t ADD COLUMN c" + juce::String (to.major));
        return alter->step() ? juce::Result::ok() : juce::Result::fail (alter->getLastError());
    }

    const bool shouldFail;
};

// Nine versions give eight steps, each starting where the one before it ends. The tests using this
// list look only at versions and never start the runner.
void registerUpToFivePointFour (SqliteDB& db)
{
    const DbVersion versions[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
    for (size_t i = 0; i + 1 < std::size (versions); ++i)
        db.addMigration (new AddColumnMigration (versions[i], versions[i + 1]));
}

struct Report
{
    juce::String message;
    bool finished;
};

/** Collects the runner's callbacks, which arrive on the migration thread. */
struct MigrationRun
{
    // The callback keeps a pointer to this object, so the object has to outlive the run.
    void start (SqliteDB& db)
    {
        db.applyMigrations (
            [this] (juce::String message, bool finished)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                reports.push_back ({message, finished});
            });
    }

    std::vector<Report> waitForEnd (SqliteDB& db)
    {
        // The mutex is taken only after this call returns: the migration thread needs it to
        // deliver its reports, and holding it while waiting would block both sides.
        db.stopMigrationThreadAndExitOnFailure();
        const std::lock_guard<std::mutex> lock (mutex);
        return reports;
    }

    std::mutex mutex;
    std::vector<Report> reports;
};

juce::StringArray migrationLog (SqliteDB& db)
{
    juce::StringArray rows;
    db.execOnMgmntConnection ("SELECT major || '.' || minor, appliedAtIso FROM sv_schema_migration_log ORDER BY rowid",
                              [&rows] (int, char** values, char**)
                              {
                                  // The T separates date and time in an ISO time stamp.
                                  EXPECT_TRUE (juce::String (values[1]).containsChar ('T'));
                                  rows.add (values[0]);
                                  return true;
                              });
    return rows;
}
} // namespace

TEST (SqlMigratorTest, firstOpenDerivesTheLedgerFromTheUserVersion)
{
    svtest::SharedTestEnvironment environment;
    struct Case
    {
        int userVersion;
        DbVersion ledger;
        int userVersionAfter;
    };
    // Values up to 5 become that major version with minor 0. Above 5 the excess becomes the minor
    // version of 5: 6 gives 5.1 and 7 gives 5.2. 12 would give 5.7 but ends at 5.4, the last
    // registered version.
    const Case cases[] = {
        {5, {5, 0}, 5}, {3, {3, 0}, 3}, {6, {5, 1}, 5}, {7, {5, 2}, 5}, {9, {5, 4}, 5}, {12, {5, 4}, 5},
    };
    environment.startLogging();
    for (const auto& c : cases)
    {
        svtest::TemporaryFolder folder;
        const auto file = folder.getChildFile ("old.db");
        {
            // Creates the file without any migrations, so it has a user_version but no ledger
            // table, and the ledger version is read from the user_version. The scope closes this
            // database before the same file is opened again.
            SqliteDB plain;
            ASSERT_TRUE (plain.open (file, c.userVersion, SqliteDB::defaultMessage).wasOk());
            EXPECT_FALSE (plain.tableExists ("sv_schema_version"));
            EXPECT_EQ (plain.getLedgerVersion(), (DbVersion{c.userVersion, 0}));
        }
        SqliteDB db;
        registerUpToFivePointFour (db);
        // The version 1 passed here does not replace the one already stored in the file, as the
        // expected values below show.
        ASSERT_TRUE (db.open (file, 1, SqliteDB::defaultMessage).wasOk());

        EXPECT_EQ (db.getLedgerVersion(), c.ledger) << c.userVersion;
        EXPECT_EQ (db.getUserVersion(), c.userVersionAfter) << c.userVersion;
        EXPECT_EQ (migrationLog (db), juce::StringArray (c.ledger.toString()));
    }

    const auto healed = svtest::linesContaining (environment.readCoreLog(), "Healed early-SV8 database");
    // Four of the six cases start above 5 (6, 7, 9 and 12); the other two need no healing and log
    // nothing.
    ASSERT_EQ (healed.size(), 4);
    EXPECT_TRUE (healed[0].contains ("criticality=INFO"));
    EXPECT_TRUE (healed[0].contains ("message=Healed early-SV8 database: user_version 6 -> ledger 5.1")) << healed[0];
    EXPECT_TRUE (healed[3].contains ("user_version 12 -> ledger 5.4")) << healed[3];
}

TEST (SqlMigratorTest, advancingOnlyEverMovesForward)
{
    svtest::SqliteTestDatabase test ({5});
    ASSERT_TRUE (test.db.setLedgerVersion ({5, 2}).wasOk());

    // Going back is not an error: the call succeeds, changes nothing and adds no row, so the log
    // below lists only 5.2 and 6.1.
    EXPECT_TRUE (test.db.advanceLedgerTo ({5, 0}).wasOk());
    EXPECT_EQ (test.db.getLedgerVersion(), (DbVersion{5, 2}));

    EXPECT_TRUE (test.db.advanceLedgerTo ({6, 1}).wasOk());
    EXPECT_EQ (test.db.getLedgerVersion(), (DbVersion{6, 1}));
    EXPECT_EQ (test.db.getUserVersion(), 6);
    EXPECT_EQ (migrationLog (test.db), juce::StringArray ("5.2", "6.1"));
}

TEST (SqlMigratorTest, recordingInsideAnOpenTransactionBelongsToIt)
{
    svtest::SqliteTestDatabase test ({2});
    ASSERT_TRUE (test.db.setLedgerVersion ({2, 0}).wasOk());

    ASSERT_TRUE (test.db.execOnMgmntConnection ("BEGIN IMMEDIATE").wasOk());
    // Recording must not begin a transaction of its own here, since SQLite refuses a BEGIN inside
    // another one. It joins the open one, and the ROLLBACK takes the version back to 2.0.
    ASSERT_TRUE (test.db.setLedgerVersion ({3, 0}).wasOk());
    ASSERT_TRUE (test.db.execOnMgmntConnection ("ROLLBACK").wasOk());

    EXPECT_EQ (test.db.getLedgerVersion(), (DbVersion{2, 0}));
}

TEST (SqlMigratorTest, runnerAppliesEachMigrationInTurnThenReportsComplete)
{
    svtest::SqliteTestDatabase test ({2});
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    // Registered out of order on purpose: the runner picks each step by the version it starts
    // from. The step from 1.0 lies behind the ledger's 2.0 and is never run, so column c2 is
    // missing below.
    test.db.addMigration (new AddColumnMigration ({1, 0}, {2, 0}));
    test.db.addMigration (new AddColumnMigration ({3, 0}, {4, 0}));
    test.db.addMigration (new AddColumnMigration ({2, 0}, {3, 0}));
    // The fixture opened the database before the migrations were added, so the ledger is set up
    // explicitly. This also writes the first log row, 2.0.
    test.db.ensureLedgerInitialised();
    ASSERT_TRUE (test.db.migrationsRequired());

    MigrationRun run;
    run.start (test.db);
    const auto reports = run.waitForEnd (test.db);

    ASSERT_EQ (reports.size(), 3u);
    EXPECT_EQ (reports[0].message, "to 3.0");
    EXPECT_EQ (reports[1].message, "to 4.0");
    EXPECT_FALSE (reports[1].finished);
    EXPECT_EQ (reports[2].message, "Complete");
    EXPECT_TRUE (reports[2].finished);
    EXPECT_EQ (test.db.getLedgerVersion(), (DbVersion{4, 0}));
    EXPECT_EQ (test.db.getUserVersion(), 4);
    EXPECT_EQ (migrationLog (test.db), juce::StringArray ("2.0", "3.0", "4.0"));
    EXPECT_EQ (test.db.getColumnNames ("t"), juce::StringArray ("a", "c3", "c4"));
    EXPECT_FALSE (test.db.migrationsRequired());
}

TEST (SqlMigratorTest, failedMigrationStopsTheRunAndKeepsTheLedger)
{
    svtest::SqliteTestDatabase test ({2, true});
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    test.db.addMigration (new AddColumnMigration ({2, 0}, {3, 0}));
    test.db.addMigration (new AddColumnMigration ({3, 0}, {4, 0}, true));
    test.db.ensureLedgerInitialised();

    MigrationRun run;
    run.start (test.db);
    const auto reports = run.waitForEnd (test.db);

    // The two reports are the announcements of both steps; the failing one is the last, and no
    // "Complete" follows.
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_FALSE (reports.back().finished);
    // The successful step to 3.0 is kept, so a later run would start again at the one that failed.
    EXPECT_EQ (test.db.getLedgerVersion(), (DbVersion{3, 0}));
    EXPECT_EQ (test.db.getUserVersion(), 3);
    EXPECT_TRUE (test.db.migrationsRequired());
    const auto failures =
        test.coreLogLinesWith ("Database migration failed. If this error persists please contact support.");
    ASSERT_EQ (failures.size(), 1);
    EXPECT_TRUE (failures[0].contains ("criticality=ERROR"));
    EXPECT_TRUE (failures[0].contains (";; additional_data=From [3.0] To: [4.0]. ResultMessage:disk on fire"))
        << failures[0];
}

TEST (SqlMigratorTest, newFileStartsAtItsUserVersionWithFinalVersionKnown)
{
    svtest::SharedTestEnvironment environment;
    svtest::TemporaryFolder folder;
    SqliteDB db;
    registerUpToFivePointFour (db);
    EXPECT_EQ (db.getFinalMigrationVersion(), (DbVersion{5, 4}));
    EXPECT_EQ (db.getMigrationFrom ({5, 2})->to, (DbVersion{5, 3}));
    // Nothing starts from the final version, and a null pointer says so.
    EXPECT_EQ (db.getMigrationFrom ({5, 4}), nullptr);

    ASSERT_TRUE (db.open (folder.getChildFile ("new.db"), 5, SqliteDB::defaultMessage).wasOk());
    // A new file takes the version passed to open(), not the final registered one: 5.0 although
    // migrations up to 5.4 are known.
    EXPECT_EQ (db.getLedgerVersion(), (DbVersion{5, 0}));
    // Without registered migrations the final version is -1.0, which lies below every version used
    // here.
    EXPECT_EQ (SqliteDB().getFinalMigrationVersion(), (DbVersion{-1, 0}));
}
