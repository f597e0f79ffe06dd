/*
 * Checks how a database file is created, opened, repaired, migrated or refused, and what callers
 * can observe meanwhile. To get an old or damaged file, a test creates a current one, closes it
 * and rewrites it over a plain connection before opening it again. The version is kept twice, as a
 * ledger with major and minor and as the SQLite user version with the major alone. Migrations
 * finish after the opening call has returned, so tests pump messages until the database is ready
 * or a failure has been logged. The last tests cover file counts, the search tag cache and a
 * single migration step.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/Migrations/ItemDatabaseMigrations.h"
#include "Databases/UserLibrarySearchTagCacheHook.h"
#include "ItemDatabaseTestWorld.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
const juce::String migratingPrefix{"Updating database, this may take a few minutes - "};

// The condition is pasted into the SQL as it is, so callers pass fixed text only. The result
// covers tables and indexes alike.
std::set<juce::String> schemaObjectNames (const SqliteDB& database, const juce::String& condition)
{
    std::set<juce::String> names;
    SqlScopedStatement statement (database, "select name from sqlite_master where " + condition);
    // A step succeeds at the end of the rows too, so `isDone` has to be asked as well or the loop
    // would not stop there.
    while (statement->step() && ! statement->isDone())
        names.insert (statement->getColumnString (0));
    return names;
}

// Ignores what it is told; the test only looks for its address among the notifier's listeners.
struct FakeSearchTagCache : CloudItemNotifier::Listener
{
    void cloudItemDataChanged (CloudItemNotifier&, juce::uint32) override {}
};
} // namespace

class LocalSampleDatabaseTest : public ::testing::Test
{
protected:
    juce::File library() const { return world.fileNamed ("local.db"); }

    /** A current file, then rewritten through a plain connection to look like another
        program's. */
    void makeFile (const juce::File& file, const std::function<void (SqliteDB&)>& rewrite)
    {
        // Creates the file with the current schema and closes it at once, so that no other
        // connection holds it during the rewrite.
        world.open (file).reset();
        SqliteDB plain;
        // A fatal failure inside a helper leaves only the helper; the calling test carries on.
        ASSERT_TRUE (plain.open (file, 1, SqliteDB::defaultMessage).wasOk());
        rewrite (plain);
    }

    // Writes both records of the version so that they agree: {4, 0} gives ledger 4.0 and user
    // version 4.
    static void setVersion (SqliteDB& plain, DbVersion version)
    {
        ASSERT_TRUE (plain.setLedgerVersion (version).wasOk());
        ASSERT_TRUE (plain.setUserVersion (version.major).wasOk());
    }

    bool waitUntilReady (LocalSampleDatabase& database)
    {
        // Messages have to be pumped while waiting, because a plain sleep would block the thread
        // that delivers them.
        return svtest::pumpMessagesUntil ([&database] { return database.isReady(); }, 10000);
    }

    bool waitForLogLine (const juce::String& text)
    {
        return svtest::pumpMessagesUntil ([this, text] { return ! world.logLinesWith (text).isEmpty(); }, 10000);
    }

    svtest::ItemDatabaseTestWorld world;
};

TEST_F (LocalSampleDatabaseTest, aNewFileGetsTheCurrentSchemaAndIsReadyAtOnce)
{
    // Compared as a whole set, so a new table or index has to be added here, and a forgotten
    // leftover fails as well.
    const std::set<juce::String> expected{"CLOUDITEMS",
                                          "CLOUDITEMS_idx_parentuuid",
                                          "TagIdMap",
                                          "TagIdMap_uidx_taguuid",
                                          "AssignedTags",
                                          "AssignedTags_idx_tagId",
                                          "AttributeIdMap",
                                          "AttributeIdMap_uidx_attributeName",
                                          "AssignedAttributes",
                                          "AssignedAttributes_idx_itemrowId",
                                          "AssignedAttributes_idx_attributeId",
                                          "AssignedAttributes_idx_value",
                                          "AggregateTagCount",
                                          "AggregateTagCount_idx_fileuuid",
                                          "AggregateChildCount",
                                          "UserContentRootOnlineStatus",
                                          "audio_attributes",
                                          "sv_schema_version",
                                          "sv_schema_migration_log",
                                          // The similarity-vector store lives in the same file.
                                          "Vectors",
                                          "VectorAssignments",
                                          "VectorAssignments_idx_feature_engine_centroidSet_cluster",
                                          "VectorClusters",
                                          "VectorEngines",
                                          "CentroidSets",
                                          "VectorCentroids",
                                          "VectorSweeps"};
    const std::set<juce::String> withoutRowId{"TagIdMap",         "AssignedTags",      "AttributeIdMap",
                                              "AssignedAttributes", "audio_attributes", "Vectors",
                                              "VectorAssignments", "VectorClusters",    "VectorCentroids",
                                              "VectorSweeps"};
    // SQLite's own objects, such as its automatic indexes, carry this prefix and are left out.
    const auto objects = "name not like 'sqlite_%'";
    juce::String migrationLogAfterCreation;

    // The first round creates the file and the second reopens it. The database is local to the
    // loop body, so it is closed in between, and the same checks must hold both times.
    for (int opening = 0; opening < 2; ++opening)
    {
        std::unique_ptr<LocalSampleDatabase> database;
        ASSERT_TRUE (LocalSampleDatabase::create (database, library(), false).wasOk());
        ASSERT_NE (database, nullptr);
        auto& sql = database->getDatabase();

        EXPECT_TRUE (database->isReady());
        EXPECT_EQ (database->getStatus(), "");
        EXPECT_FALSE (database->migrationsRequired());
        EXPECT_EQ (sql.getUserVersion(), 5);
        // Only the ledger shows the minor version; the user version above stops at 5.
        EXPECT_EQ (sql.getLedgerVersion(), (DbVersion{5, 4}));
        EXPECT_EQ (schemaObjectNames (sql, objects), expected);
        // Finds the tables whose stored definition ends in these words, so the clause must be the
        // last thing in the `CREATE TABLE` text.
        EXPECT_EQ (schemaObjectNames (sql, "sql like '%WITHOUT ROWID'"), withoutRowId);

        // The aggregate makes the query return exactly one row, and its count proves that
        // reopening did not insert a second root.
        SqlScopedStatement root (sql, "select name, isDirectory, count(*) from CLOUDITEMS where itemuuid = ?");
        root->bind (1, LocalSampleDatabase::rootDirUuid);
        ASSERT_TRUE (root->step());
        EXPECT_EQ (root->getColumnString (0), "ROOT");
        EXPECT_EQ (root->getColumnInt (1), 1);
        EXPECT_EQ (root->getColumnInt (2), 1);
        EXPECT_EQ (database->getItemCount(), 1);

        // Joins all logged versions into one string, so that one comparison covers the entire log.
        const auto migrationLog = svtest::ItemDatabaseTestWorld::firstValue (
            sql, "select group_concat(major || '.' || minor) from sv_schema_migration_log");
        if (opening == 0)
            migrationLogAfterCreation = migrationLog;
        else
            EXPECT_EQ (migrationLog, migrationLogAfterCreation) << "reopening records nothing";
    }

    EXPECT_EQ (LocalSampleDatabase::getExpectedDbVersion(), (DbVersion{5, 4}));
    // Read by static helpers straight from the file, after both databases above have been closed.
    EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (library()), (DbVersion{5, 4}));
    EXPECT_EQ (LocalSampleDatabase::getItemCountFromFile (library()), 1);
}

// A ledger written by a newer program is refused; a file without a ledger whose user version
// counted minor steps (6 meant 5.1) is healed first and then brought up to date.
TEST_F (LocalSampleDatabaseTest, onlyFilesANewerProgramWroteAreRefused)
{
    const auto newer = world.fileNamed ("newer.db");
    makeFile (newer, [] (SqliteDB& plain) { setVersion (plain, {6, 0}); });

    // Starts with a live in-memory database, because a pointer that was empty beforehand could not
    // show that a failed create clears it.
    auto previous = world.open (juce::File());
    const auto refused = LocalSampleDatabase::create (previous, newer, false);
    EXPECT_EQ (refused.getErrorMessage(),
               "This database was written by a newer version of Stemvault (db-version=6). Please update Stemvault.");
    EXPECT_EQ (previous, nullptr) << "a failed create leaves the pointer empty";
    // The refusal leaves the file as it was, so the program that wrote it can still open it.
    EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (newer), (DbVersion{6, 0}));

    const auto ledgerless = world.fileNamed ("early.db");
    makeFile (ledgerless,
              [] (SqliteDB& plain)
              {
                  // Without its ledger a file with user version 6 is an early one; with a ledger
                  // of 6.0, like the file above, it is a newer one. Both ledger tables must go for
                  // the healing to apply.
                  ASSERT_TRUE (plain
                                   .execOnMgmntConnection ("DROP TABLE sv_schema_version; "
                                                           "DROP TABLE sv_schema_migration_log; PRAGMA user_version=6")
                                   .wasOk());
              });
    auto healed = world.open (ledgerless);
    ASSERT_NE (healed, nullptr);
    EXPECT_TRUE (waitUntilReady (*healed));
    EXPECT_EQ (healed->getDatabase().getLedgerVersion(), (DbVersion{5, 4}));
    // Healing lowers the user version from 6 to 5, since from then on it holds the major number
    // only.
    EXPECT_EQ (healed->getDatabase().getUserVersion(), 5);
    EXPECT_EQ (world.logLinesWith ("Healed early-SV8 database: user_version 6 -> ledger 5.1").size(), 1);
}

TEST_F (LocalSampleDatabaseTest, aVersionLeftBehindItsTablesIsRepairedThenMigratedOnTheThread)
{
    // Only the version numbers are set back; the tables stay current. That mismatch is what the
    // repair has to recognise.
    makeFile (library(), [] (SqliteDB& plain) { setVersion (plain, {4, 0}); });

    auto database = world.open (library());
    ASSERT_NE (database, nullptr);
    // Read before any messages are pumped: opening returns while the migration is still to be
    // finished.
    EXPECT_TRUE (database->getStatus().startsWith (migratingPrefix));
    ASSERT_TRUE (waitUntilReady (*database)) << database->getStatus();

    EXPECT_EQ (database->getDatabase().getLedgerVersion(), (DbVersion{5, 4}));
    EXPECT_EQ (database->getDatabase().getUserVersion(), 5);
    // The status text is not cleared afterwards, so callers must ask `isReady` and not wait for an
    // empty status.
    EXPECT_TRUE (database->getStatus().startsWith (migratingPrefix));

    // The repair goes only as far as 5.0; the remaining steps up to 5.4 are left to the ordinary
    // migrations.
    const auto repaired = world.logLinesWith ("Repaired database version 4.0 -> 5.0");
    ASSERT_EQ (repaired.size(), 1);
    EXPECT_TRUE (repaired[0].contains ("criticality=INFO"));
    EXPECT_TRUE (repaired[0].contains ("filename=" + library().getFullPathName())) << repaired[0];
}

TEST_F (LocalSampleDatabaseTest, aMigrationThatCannotRunLeavesTheFileAtItsVersionAndNeverReady)
{
    struct Case
    {
        const char* label;
        bool userLibrary;
        DbVersion version;
        juce::String extraSql;
        juce::String status;
    };
    // The first case stops before any step has reported text, so its status is the bare prefix.
    // The second drops the unique index first, since otherwise the repeated uuid could not be
    // inserted; the migration then fails when it tries to build that index again.
    const Case cases[] = {
        {"attributes of the old era without their tags",
         false,
         {3, 0},
         "CREATE TABLE APPLIEDATTRIBS (itemuuid BLOB, attribute TEXT, value)",
         ""},
        {"one tag uuid twice",
         false,
         {5, 0},
         "DROP INDEX TagIdMap_uidx_taguuid; INSERT INTO TagIdMap VALUES (1, X'01'), (2, X'01')",
         "Adding unique indexes to ID map tables"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case gets its own file named after its label, for example "one_tag_uuid_twice.db".
        const auto file = world.fileNamed (juce::String (c.label).replaceCharacter (' ', '_') + ".db");
        makeFile (file,
                  [&c] (SqliteDB& plain)
                  {
                      setVersion (plain, c.version);
                      if (c.extraSql.isNotEmpty())
                      {
                          ASSERT_TRUE (plain.execOnMgmntConnection (c.extraSql).wasOk());
                      }
                  });

        // The log is shared by the cases, so the second must wait for a new failure line and not
        // be satisfied by the one from the first.
        const auto failuresBefore = world.logLinesWith ("Database migration failed").size();
        auto database = world.open (file, c.userLibrary);
        ASSERT_NE (database, nullptr);
        ASSERT_TRUE (svtest::pumpMessagesUntil (
            [&] { return world.logLinesWith ("Database migration failed").size() > failuresBefore; }, 10000));

        EXPECT_FALSE (database->isReady());
        EXPECT_EQ (database->getStatus(), migratingPrefix + c.status);
        // Closes the database before the version is read from its file.
        database.reset();
        EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (file), c.version) << "retried at the next opening";
    }
}

TEST_F (LocalSampleDatabaseTest, unreadableFilesAndWrongTablesAreReportedNotOpened)
{
    const auto noise = world.fileNamed ("noise.db");
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random (16);
    juce::MemoryBlock bytes (8192);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (noise.replaceWithData (bytes.getData(), bytes.getSize()));

    std::unique_ptr<LocalSampleDatabase> database;
    EXPECT_TRUE (LocalSampleDatabase::create (database, noise, false).failed());
    EXPECT_EQ (database, nullptr);

    // The file is a sound SQLite database at the current version; only one table has a column too
    // many, which the version numbers cannot reveal.
    makeFile (
        library(), [] (SqliteDB& plain)
        { ASSERT_TRUE (plain.execOnMgmntConnection ("ALTER TABLE audio_attributes ADD COLUMN extra real").wasOk()); });
    database = world.open (library());
    // Unlike the noise file, this one does yield a database object. A pointer that is not null is
    // therefore no proof of a usable database; `isReady` has to be asked.
    ASSERT_NE (database, nullptr);
    EXPECT_FALSE (database->isReady());
    const auto errors = world.logLinesWith ("the audio attributes table is wrong - please contact support");
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].contains ("criticality=ERROR"));
}

TEST_F (LocalSampleDatabaseTest, missingFilesAreReadWithoutBeingCreated)
{
    const auto missing = world.fileNamed ("missing.db");
    EXPECT_EQ (LocalSampleDatabase::getItemCountFromFile (missing), 0);
    // A major version of -1 stands for a version that could not be read.
    EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (missing), (DbVersion{-1, 0}));
    // SQLite creates a missing file by default when it opens one, so both helpers have to prevent
    // that.
    EXPECT_FALSE (missing.exists());
}

TEST_F (LocalSampleDatabaseTest, backupsOlderThanThirtyDaysGoWhenTheLibraryOpens)
{
    const auto now = juce::Time::getCurrentTime();
    // The content is plain text and not a database, which shows that the cleanup goes by name and
    // modification time alone.
    const auto makeAged = [&] (const juce::String& name, int days)
    {
        const auto file = world.fileNamed (name);
        EXPECT_TRUE (file.replaceWithText ("backup"));
        EXPECT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::days (days)));
        return file;
    };
    const auto expired = makeAged ("SafetyBackupLocal.db", 31);
    // A numbered copy at 29 days, one day short of the limit, paired with the 31 days above to pin
    // the boundary from both sides.
    const auto recent = makeAged ("SafetyBackupLocal (1).db", 29);
    const auto otherName = makeAged ("OtherBackup.db", 40);
    // Differs from the first name only in case and is well past the limit. The test relies on a
    // file system that keeps the two apart.
    const auto otherCase = makeAged ("safetybackuplocal.db", 40);

    auto database = world.open (library());
    EXPECT_FALSE (expired.exists());
    EXPECT_TRUE (recent.exists());
    EXPECT_TRUE (otherName.exists());
    EXPECT_TRUE (otherCase.exists());
}

TEST_F (LocalSampleDatabaseTest, anEmptyFileNameGivesAReadyInMemoryDatabase)
{
    const auto expired = world.fileNamed ("SafetyBackupLocal.db");
    ASSERT_TRUE (expired.replaceWithText ("backup"));
    ASSERT_TRUE (expired.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (40)));
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    // An empty file name could be resolved against the working directory. Pointing that at the
    // folder with the expired backup would expose a cleanup that runs for in-memory databases too.
    world.folder.getFolder().setAsCurrentWorkingDirectory();

    auto database = world.open (juce::File());
    // Restored before the first fatal check, so a failure cannot leave later tests in the wrong
    // folder.
    previousFolder.setAsCurrentWorkingDirectory();

    ASSERT_NE (database, nullptr);
    EXPECT_TRUE (database->isReady());
    EXPECT_EQ (database->getDatabase().getState(), SqliteDB::openInMemory);
    EXPECT_FALSE (database->migrationsRequired());
    EXPECT_EQ (database->getItemCount(), 1);
    EXPECT_TRUE (expired.exists());

    auto second = world.open (juce::File());
    EXPECT_EQ (second->getItemCount(), 1) << "each in-memory database is its own";
}

TEST_F (LocalSampleDatabaseTest, filesAreCountedByTheirFlags)
{
    auto database = world.open (library());
    // The user content count takes files with bit 0x100: the first, third and fifth rows, which
    // makes 3. The second row has the bit but is a folder. The storage count also needs bit
    // 0x8000, which only 0x8100 combines with the other, so it is 1.
    const struct
    {
        juce::int64 flags;
        int isDirectory;
    } rows[] = {{0x100, 0}, {0x100, 1}, {0x8100, 0}, {0x8000, 0}, {0x100000300, 0}, {0, 0}};
    for (const auto& row : rows)
    {
        // Inserts straight into the table, so that the flag word and the folder mark are exactly
        // those listed above.
        SqlScopedStatement insert (database->getDatabase(),
                                   "INSERT INTO CLOUDITEMS (itemuuid, isDirectory, syncFlag) VALUES (?, ?, ?)");
        insert->bind (1, juce::Uuid());
        insert->bind (2, row.isDirectory);
        insert->bind (3, row.flags);
        ASSERT_TRUE (insert->step());
    }

    // The six rows above and the root.
    EXPECT_EQ (database->getItemCount(), 7);
    EXPECT_EQ (database->countUserContentFiles(), 3);
    EXPECT_EQ (database->countUserContentAndStorageFiles(), 1);
}

TEST_F (LocalSampleDatabaseTest, theLibraryFeedsTheSearchTagCacheThroughItsNotifier)
{
    FakeSearchTagCache tagCache;
    // Counts only the requests that allow the cache to be created, not those that merely ask for
    // an existing one.
    int created = 0;
    UserLibrarySearchTagCacheHook::install (
        [&] (bool createIfMissing) -> CloudItemNotifier::Listener*
        {
            created += createIfMissing ? 1 : 0;
            return &tagCache;
        });

    // Declared outside the block so that it outlives the databases and can still be examined once
    // the library is gone.
    CloudItemNotifier notifier (nullptr, nullptr, nullptr);
    {
        std::unique_ptr<LocalSampleDatabase> userLibrary;
        ASSERT_TRUE (LocalSampleDatabase::create (userLibrary, library(), true, {}, &notifier, 1).wasOk());
        EXPECT_TRUE (notifier.isMonitoring (&userLibrary->getDatabase()));
        EXPECT_TRUE (notifier.globalListeners.contains (&tagCache));
        EXPECT_EQ (created, 1);

        std::unique_ptr<LocalSampleDatabase> collection;
        // Has the shared notifier but is not a user library, while the private one below is a user
        // library without that notifier. Neither may ask for the cache, so both conditions are
        // needed.
        ASSERT_TRUE (LocalSampleDatabase::create (collection, world.fileNamed ("c.db"), false, notifier).wasOk());
        std::unique_ptr<LocalSampleDatabase> privateLibrary;
        ASSERT_TRUE (LocalSampleDatabase::create (privateLibrary, juce::File(), true).wasOk());
        EXPECT_EQ (created, 1) << "only the library with the shared notifier asks for the cache";
        EXPECT_FALSE (notifier.isMonitoring (&privateLibrary->getDatabase()));
    }
    // Closing the library has to take the listener out again, or the notifier would go on calling
    // a cache that may no longer exist.
    EXPECT_FALSE (notifier.globalListeners.contains (&tagCache));
    EXPECT_EQ (created, 1) << "leaving never creates the cache";
    // The installed function captures locals of this test by reference, so it must be removed
    // before they go out of scope.
    UserLibrarySearchTagCacheHook::install (nullptr);
}

TEST_F (LocalSampleDatabaseTest, theAggregateStepWithoutAnOwnerSucceedsAtOnce)
{
    // Never opened, so any SQL the step tried to run on it would have nothing to work with;
    // success means that the step ends early when it has no owner.
    SqliteDB unopened;
    MigrationVersion5_1To5_2 migration (nullptr);
    juce::StringArray progress;
    EXPECT_TRUE (migration.migrate (unopened, [&progress] (juce::String text) { progress.add (text); }).wasOk());
    // The progress text is still reported, exactly once, before the step returns.
    EXPECT_EQ (progress, juce::StringArray ("Creating aggregate tables..."));
}
