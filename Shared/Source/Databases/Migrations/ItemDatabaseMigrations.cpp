/*
 * Brings an item database from layout 1 up to 5.2 in steps, each of which reports progress through
 * a callback and returns a juce::Result. The first two settle download states and delete
 * attributes that are no longer kept. The next two replace the tables of tag and attribute
 * assignments by numbered ones: each hands a list of SQL statements to
 * AppliedTableMigration::moveTable, which runs them in one transaction and then compacts the file.
 * The last two put unique indexes on the number maps those moves filled and rebuild the folder
 * aggregates. The order matters, because deleteAttribute works on the old attribute table, which
 * the move to version 5 drops.
 */
#include "Databases/Migrations/ItemDatabaseMigrations.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/ItemDatabaseSchema.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Files/FreeSpaceProvider.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"

#include <mutex>

namespace
{
const juce::String interruptedText{"Database upgrade interrupted; it resumes at the next start"};
constexpr int progressEveryItems = 50;
constexpr int pauseBeforeCompactingMs = 1000;
constexpr int slowStepThresholdMs = 1000;

// The caller passes its own __LINE__, since the macro used in here would log this line for every
// message.
void report (const juce::String& message, int line, SvStructuredLogger::Criticality criticality)
{
    SvError (message, __FILE__, line, criticality).raise();
}

/** Waits, returning early with false when the thread is asked to exit. */
bool pause (int milliseconds)
{
    // Sleeping in slices of 50 ms means an exit request is noticed within about one slice: a pause
    // of 1000 ms checks 20 times on the way. On a thread that is not a juce::Thread there is no
    // such request, so the full time passes.
    for (int waited = 0; waited < milliseconds; waited += 50)
    {
        if (juce::Thread::currentThreadShouldExit())
            return false;
        juce::Thread::sleep (50);
    }
    // Catches a request that arrived during the last slice.
    return ! juce::Thread::currentThreadShouldExit();
}

// Collects the whole list first, so the select is finished before the caller starts changing the
// items it names.
std::vector<juce::Uuid> readItemUuids (const SqliteDB& database)
{
    std::vector<juce::Uuid> uuids;
    SqlScopedStatement statement (database, "select itemuuid from clouditems");
    while (statement->step() && ! statement->isDone())
        uuids.push_back (statement->getColumnUuid (0));
    return uuids;
}

//==============================================================================
std::mutex freeSpaceLock;
std::shared_ptr<const FreeSpaceProvider> installedFreeSpace; // guarded by freeSpaceLock

// Creates the platform's provider on first use unless another was installed before. The shared
// pointer keeps a provider alive for a migration that holds it, even after it has been replaced
// here.
std::shared_ptr<const FreeSpaceProvider> currentFreeSpaceProvider()
{
    const std::lock_guard<std::mutex> lock (freeSpaceLock);
    if (installedFreeSpace == nullptr)
        installedFreeSpace = FreeSpaceProvider::createPlatformProvider();
    return installedFreeSpace;
}
} // namespace

//==============================================================================
MigrationVersion1To2::MigrationVersion1To2 (LocalSampleDatabase* database)
    : SqlMigration ({1, 0}, {2, 0}), owner (database)
{
}

// Derives each item's download status from the disk, then deletes the two old attributes. An exit
// request returns before those deletes, so both attributes are still there when the step runs
// again.
juce::Result MigrationVersion1To2::migrate (SqliteDB& database, std::function<void (juce::String)> progress)
{
    if (owner == nullptr)
    {
        jassertfalse; // the chain without an owner is only ever read, never run
        return juce::Result::fail ("MigrationVersion1To2 needs its item database");
    }

    {
        const SqlScopedTransaction transaction (database);
        // The floor of 1 keeps the percentage below from dividing by zero.
        const auto total = juce::jmax (juce::int64{1}, owner->getItemCount());
        // Only the user library has files on disk; user content has no recorded folder yet at
        // this version, so it counts as not downloaded.
        auto& directories = owner->getDirectoryInformationCache();
        const bool hasFilesOnDisk = owner->isUserLibraryDatabase();

        int counted = 0;
        for (const auto& uuid : readItemUuids (database))
        {
            // What this pass wrote is committed; running it again gives the same words.
            if (juce::Thread::currentThreadShouldExit())
                return juce::Result::fail (interruptedText);

            // Everything without a path ends as notDownloaded: the root, an invalid item and every
            // item of a database other than the user library. So does a path that names a folder,
            // because existsAsFile() accepts files only.
            CloudItem item (owner, uuid);
            const auto path = hasFilesOnDisk && item.isValid() && ! item.isRoot() ? directories.getLocalPath (item)
                                                                                 : juce::String();
            item.setDownloadStatus (path.isNotEmpty() && juce::File (path).existsAsFile() ? CloudItemFlags::downloaded
                                                                                          : CloudItemFlags::notDownloaded);

            // With 200 items this reports 25.0%, 50.0%, 75.0% and 100.0%; with fewer than 50 it
            // reports nothing.
            if (++counted % progressEveryItems == 0)
                progress (juce::String ((double) counted * 100.0 / (double) total, 1) + "%");
        }
    }

    // The block above has closed its transaction, so the statuses are stored before these deletes
    // run.
    MigrationVersion2To3::deleteAttribute (database, "_downloadStatus");
    MigrationVersion2To3::deleteAttribute (database, "_localFile");
    return juce::Result::ok();
}

//==============================================================================
MigrationVersion2To3::MigrationVersion2To3() : SqlMigration ({2, 0}, {3, 0}) {}

juce::Result MigrationVersion2To3::migrate (SqliteDB& database, std::function<void (juce::String)>)
{
    const SqlScopedTransaction transaction (database);
    deleteAttribute (database, "format");
    return juce::Result::ok();
}

// Needs the appliedattribs table, so it can only be used before the move to version 5 drops it.
// The outcome of the delete is not passed on: the calling migrations carry on and succeed either
// way.
void MigrationVersion2To3::deleteAttribute (SqliteDB& database, const juce::Identifier& attribute)
{
    SqlScopedStatement statement (database, "delete from appliedattribs where attribute = ?");
    statement->bind (1, attribute.toString());
    [[maybe_unused]] auto deleted = statement->step();
}

//==============================================================================
AppliedTableMigration::AppliedTableMigration (DbVersion fromVersion, DbVersion toVersion, const char* name,
                                              const char* vacuumWarning)
    : SqlMigration (fromVersion, toVersion), className (name), closingVacuumWarning (vacuumWarning)
{
}

// Runs a statement that returns no rows, for which a single step does all the work. The SQL is
// logged before the step, so the log already names a long statement while it is still running.
bool AppliedTableMigration::stepAndHandleErrors (SqlScopedStatement& statement)
{
    auto sql = statement->getExpandedSql();
    if (sql.isEmpty())
        sql = statement->getSql(); // a statement that could not be prepared expands to nothing

    SvError ("Migration Step: " + sql, __FILE__, __LINE__, SvStructuredLogger::info).raise();
    const ScopedTimeTakenLogger timer ("Completion of [" + sql + "] during " + className + ".", slowStepThresholdMs);

    if (statement->step())
        return true;

    const auto error = statement->getLastError();
    SvError ("DB Migration failure during step() on statement [" + sql + "] with error [" + error + "]", __FILE__,
             __LINE__, SvStructuredLogger::error)
        .withUserText (
            "A problem has occured during database migration, if this problem persists please contact support. " +
            error)
        .raise();
    return false;
}

// Runs the steps in the order given and stops at the first failure. The step that drops the old
// table must therefore come last: a failed copy then leaves the source data in place. A step
// without a progress text runs without a message.
juce::Result AppliedTableMigration::moveTable (SqliteDB& database, const std::function<void (juce::String)>& progress,
                                               const std::vector<CopyStep>& steps)
{
    progress ("Creating temporary tables");
    const char* failure = nullptr;
    {
        // Commits on every path: what succeeded before a failure stays, and the next run's
        // copies of the same keys are constraint violations, which count as done.
        const SqlScopedTransaction transaction (database);
        for (const auto& step : steps)
        {
            if (step.progress != nullptr)
                progress (step.progress);
            SqlScopedStatement statement (database, step.sql);
            if (! stepAndHandleErrors (statement))
            {
                // The text doubles as the failure flag, so every CopyStep needs a non-null one;
                // with a null text a failed step would pass for success.
                failure = step.failure;
                break;
            }
        }
        if (failure == nullptr)
            progress ("Cleaning up database");
    }

    if (failure != nullptr)
        return juce::Result::fail (failure);

    // SQLite refuses VACUUM inside a transaction, which is why the block above ends first. The
    // data has been moved by now, so a failure here costs only the disk space of the dropped table
    // and is merely a warning.
    if (database.execOnMgmntConnection ("VACUUM").failed())
        report (closingVacuumWarning, __LINE__, SvStructuredLogger::warning);
    progress ("Finalising..");
    return juce::Result::ok();
}

//==============================================================================
MigrationVersion3To4::MigrationVersion3To4()
    : AppliedTableMigration ({3, 0}, {4, 0}, "MigrationVersion3To4", "Post Migration4 VACUUM failed"),
      freeSpace (currentFreeSpaceProvider())
{
}

// Affects only migrations constructed afterwards, as the constructor takes its own reference to
// the provider. Passing null brings back the platform's provider at the next use.
void MigrationVersion3To4::setFreeSpaceProvider (std::shared_ptr<const FreeSpaceProvider> provider)
{
    const std::lock_guard<std::mutex> lock (freeSpaceLock);
    installedFreeSpace = std::move (provider);
}

// The shifts round down to whole units: 1536 bytes give "1 KB" and 5500000 bytes give "5 MB".
juce::String MigrationVersion3To4::describeSpaceNeeded (juce::int64 bytes)
{
    if (bytes < 1024)
        return juce::String (bytes) + " Bytes";
    if (bytes < 1048576)
        return juce::String (bytes >> 10) + " KB";
    return juce::String (bytes >> 20) + " MB";
}

// Replaces tag uuids in the assignments by small numbers. A tag's number is one more than the
// count of temporary rows after its own, so three tags in rows 1, 2 and 3 get 3, 2 and 1. The
// assignments then find their number by joining TagIdMap on the uuid. The inner joins leave out
// assignments whose item is not in clouditems, and these go with the old table.
juce::Result MigrationVersion3To4::migrate (SqliteDB& database, std::function<void (juce::String)> progress)
{
    if (database.getState() != SqliteDB::openFile)
        return juce::Result::fail ("DB is not in state open_file.");
    if (! database.tableExists ("APPLIEDTAGS"))
        return juce::Result::fail ("No APPLIEDTAGS table to migrate");

    // The backup comes before the first change to the tables, so when it fails the tags are still
    // in their old form.
    if (auto backedUp = backUp (database, progress); backedUp.failed())
        return backedUp;

    // The assignment copy skips single bad rows (a duplicate pair) instead of letting one of
    // them abort the whole copy just before the old table is dropped.
    return moveTable (
        database, progress,
        {{nullptr, "CREATE TEMP TABLE 'TAGLISTTEMP' ('tagid' integer NOT NULL,'taguuid' BLOB NOT NULL);",
          "Create Temp Table"},
         {"Finding existing tags",
          "Insert into TAGLISTTEMP (taguuid,tagid) select distinct taguuid, ROWID as tagid from APPLIEDTAGS group by "
          "taguuid",
          "Fill TAGLISTTEMP"},
         {"Sorting defined tags",
          "Insert into TagIdMap (tagid,taguuid) select (select count(*) from taglisttemp b where a.rowID<b.rowID)+1, "
          "taguuid from taglisttemp a",
          "Fill TagIdMap"},
         {"Migrating tagged items",
          "insert or ignore into AssignedTags (itemrowid, tagid) select ci.ROWID as itemrowid, tl.tagid as tagid from "
          "appliedtags at inner join TagIdMap tl on tl.taguuid = at.taguuid inner join cloudItems ci on ci.itemuuid = "
          "at.itemuuid",
          "Fill fill AssignedTags"},
         {"Removing old data", "drop table AppliedTags", "Drop AppliedTags"}});
}

// Compacts first, so that both the size check and the copy deal with the smaller file. Unlike the
// VACUUM that closes moveTable, a failing one here ends the migration, as nothing has been moved
// yet.
juce::Result MigrationVersion3To4::backUp (SqliteDB& database, const std::function<void (juce::String)>& progress)
{
    progress ("Compacting DB before backup");
    if (! pause (pauseBeforeCompactingMs))
        return juce::Result::fail (interruptedText);

    if (database.execOnMgmntConnection ("VACUUM").failed())
    {
        report ("Pre Migration VACUUM failed", __LINE__, SvStructuredLogger::warning);
        return juce::Result::fail ("Could not compact DB prior to start.");
    }

    const juce::File file (database.getPath());
    // Picks a name not yet in use, such as "SafetyBackupLocal (2).db", so an earlier backup is
    // never overwritten, nor deleted by the cleanup below.
    const auto backup = file.getSiblingFile ("SafetyBackupLocal.db").getNonexistentSibling (true);

    // Asks for the file size plus a tenth. A 100 MB database with 80 MB free lacks 110 - 80 = 30
    // MB, which is the amount the user is told; zero or less means there is enough room.
    const auto needed = static_cast<juce::int64> ((double) file.getSize() * 1.1) - freeSpace->getBytesFree (file);
    if (needed > 0)
        return juce::Result::fail ("Insufficient space for upgrade. You need to free up an additional " +
                                   describeSpaceNeeded (needed));

    progress ("Backing up Database");
    if (database.backupToDisk (backup).failed())
    {
        [[maybe_unused]] auto removed = backup.deleteFile(); // never leave half a backup behind
        return juce::Result::fail ("Database backup failed.");
    }

    report ("Local Database backed up to " + backup.getFullPathName(), __LINE__, SvStructuredLogger::info);
    return juce::Result::ok();
}

//==============================================================================
MigrationVersion4To5::MigrationVersion4To5()
    : AppliedTableMigration ({4, 0}, {5, 0}, "MigrationVersion4To5", "Post Migration5 VACUUM failed")
{
}

// Numbers attribute names the way the previous step numbers tags: three names get 3, 2 and 1. In
// the first insert the alias attributeId stands on the name column, which does no harm because an
// insert fills its columns by position.
juce::Result MigrationVersion4To5::migrate (SqliteDB& database, std::function<void (juce::String)> progress)
{
    // As for tags: a duplicate or empty value skips its own row, not the whole copy.
    return moveTable (
        database, progress,
        {{nullptr,
          "CREATE TEMP TABLE 'AtrributeListTemp' ('attributeId' INTEGER NOT NULL,'attributeName' TEXT NOT NULL);",
          "Create Temp Table"},
         {"Finding existing attributes",
          "Insert into AtrributeListTemp (attributeId,attributeName) select distinct ROWID, attribute as attributeId "
          "from APPLIEDATTRIBS group by attribute",
          "Fill AtrributeListTemp"},
         {"Sorting defined attributes",
          "Insert into AttributeIdMap (attributeId, attributeName) select (select count(*) from AtrributeListTemp b "
          "where a.rowID<b.rowID)+1, attributeName from AtrributeListTemp a",
          "Fill AttributeIdMap"},
         {"Migrating item attributes",
          "insert or ignore into AssignedAttributes (itemrowid, attributeId, value) select ci.ROWID as itemrowid, "
          "am.attributeId as attributeId, aa.value as value from APPLIEDATTRIBS aa inner join AttributeIdMap am on "
          "am.attributeName = aa.attribute inner join cloudItems ci on ci.itemuuid = aa.itemuuid",
          "Fill fill AssignedAttributes"},
         {"Removing old data", "drop table APPLIEDATTRIBS", "Drop AppliedAttributes"}});
}

//==============================================================================
juce::Result MigrationVersion5_0To5_1::migrate (SqliteDB& database, std::function<void (juce::String)> progress)
{
    progress ("Adding unique indexes to ID map tables");

    // Indexes of earlier builds under other names; the unique ones replace them.
    [[maybe_unused]] auto tagIndex = database.execOnMgmntConnection ("DROP INDEX IF EXISTS TagIdMap_idx_taguuid");
    // IF EXISTS makes a missing index a success, and the results are ignored because the unique
    // indexes below do not depend on these being gone.
    [[maybe_unused]] auto attributeIndex =
        database.execOnMgmntConnection ("DROP INDEX IF EXISTS AttributeIdMap_idx_attributeName");

    // SQLite refuses a unique index when the column already holds duplicates, so two rows for one
    // tag would fail the step here. The move to version 4 groups by taguuid and so writes one row
    // per tag.
    if (database.execOnMgmntConnection (ItemDatabaseSchema::tagIdMapUniqueIndex).failed())
        return juce::Result::fail ("Could not create unique index on TagIdMap(taguuid)");

    if (database.execOnMgmntConnection (ItemDatabaseSchema::attributeIdMapUniqueIndex).failed())
        return juce::Result::fail ("Could not create unique index on AttributeIdMap(attributeName)");

    return juce::Result::ok();
}

juce::Result MigrationVersion5_1To5_2::migrate (SqliteDB&, std::function<void (juce::String)> progress)
{
    progress ("Creating aggregate tables...");
    // Without an owner there is nothing to rebuild from, and the step counts as done, whereas the
    // step from version 1 to 2 fails in that case.
    if (owner == nullptr)
        return juce::Result::ok();

    progress ("Populating aggregate tables...");
    // A rebuild that returns false has to fail the step, since reporting success would let the
    // database pass as upgraded with incomplete aggregates.
    if (! owner->rebuildAggregateTables())
    {
        SvError ("MigrationVersion5_1To5_2: rebuild cancelled - will retry on next startup", __FILE__, __LINE__,
                 SvStructuredLogger::info)
            .raise();
        return juce::Result::fail ("Aggregate table rebuild was cancelled");
    }
    return juce::Result::ok();
}
