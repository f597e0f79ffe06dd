/*
 * Opens one item database, brings its schema up to date and owns the caches and stores that work
 * on it. The create overloads build the object, which registers the migrations and attaches the
 * notifier, and then call open. That makes the tables, the root record and the stores, and either
 * runs the final start-up tasks at once or leaves them to the migration callback. An opened
 * database can therefore still be unready, which isReady tells from two flags set on this path.
 * The destructor stops the threads before it takes anything else apart.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/Aggregates/AggregateTableRebuilder.h"
#include "Databases/AudioAttributesTable.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Caches/SvDuplicateItemCache.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/ItemDatabaseSchema.h"
#include "Databases/Migrations/DeleteOldFactoryContent.h"
#include "Databases/Migrations/ItemDatabaseMigrations.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Databases/UserLibrarySearchTagCacheHook.h"
#include "Logging/SvError.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

namespace
{
const juce::String migratingStatusPrefix{"Updating database, this may take a few minutes - "};
// Used both as the search pattern and as the check on each file found before it is deleted, so it
// must stay specific to these backups.
const juce::String backupNamePrefix{"SafetyBackupLocal"};
constexpr int backupMaximumAgeDays = 30;

const juce::String countItemsSql{"select count(*) from clouditems"};
// The comparison with :flag demands all the given bits, not just one of them: for flag 6 a word of
// 7 counts and a word of 2 does not. A row whose syncFlag is NULL never matches.
const juce::String countFilesWithFlagsSql{
    "select count(itemuuid) from CLOUDITEMS where (syncFlag & :flag) = :flag and isDirectory = 0"};

// The line is passed in because __LINE__ used in here would name this helper instead of the place
// that reports.
SvError report (const juce::String& message, int line, SvStructuredLogger::Criticality criticality)
{
    return SvError (message, __FILE__, line, criticality);
}

/** The first value of the first row of a management query as an integer; -1 when it fails. */
juce::int64 readCount (const SqliteDB& database, const juce::String& sql)
{
    juce::int64 count = -1;
    [[maybe_unused]] auto result =
        database.execOnMgmntConnection (sql,
                                        [&count] (int columnCount, char** values, char**)
                                        {
                                            // SQLite hands a NULL column over as a null pointer;
                                            // the count then stays at -1, as it does when no row
                                            // arrives.
                                            if (columnCount > 0 && values[0] != nullptr)
                                                count = juce::String (values[0]).getLargeIntValue();
                                            return true;
                                        });
    return count;
}

// Takes the connection as a parameter so that it serves both the open database and the scratch one
// of getItemCountFromFile. A failed query gives 0, just like an empty table.
juce::int64 countItems (const SqliteDB& database)
{
    SqlScopedStatement statement (database, countItemsSql);
    return statement->step() && ! statement->isDone() ? statement->getColumnInt64 (0) : 0;
}

/** Opens an existing file on a scratch SqliteDB; false for a missing or unreadable one. */
bool openExistingFile (SqliteDB& database, const juce::File& file)
{
    // Existence is checked before the open, since opening a path with no file behind it could
    // create one.
    return file.existsAsFile() && database.open (file, 1, SqliteDB::defaultMessage).wasOk();
}
} // namespace

//==============================================================================
LocalSampleDatabase::LocalSampleDatabase (ConstructionKey, const juce::File& file, bool isUserLibrary,
                                          CloudItemNotifier& sharedNotifier)
    : LocalSampleDatabase (file, isUserLibrary, nullptr, &sharedNotifier)
{
    debugLog.debug ("LocalSampleDatabase(" + file.getFullPathName() + ", " + (isUserLibrary ? "true" : "false") +
                    "...");

    // Only the constructor with a shared notifier registers the tag cache; a database with a
    // notifier of its own does not feed it.
    if (userLibrary)
        if (auto* tagCache = UserLibrarySearchTagCacheHook::get (true))
            notifier.globalListeners.add (tagCache); // adds each listener once
}

LocalSampleDatabase::LocalSampleDatabase (ConstructionKey, const juce::File& file, bool isUserLibrary)
    : LocalSampleDatabase (file, isUserLibrary, std::make_unique<CloudItemNotifier> (nullptr, nullptr, nullptr),
                           nullptr)
{
    debugLog.debug ("LocalSampleDatabase(" + file.getFullPathName() + ", " + (isUserLibrary ? "true" : "false") +
                    ", internally-owned notifier...)");
}

// Both public constructors delegate here. The notifier reference is bound to the shared notifier
// if there is one and otherwise to the private one, so privateNotifier has to be declared before
// notifier: members are initialised in the order of their declaration. The file is not touched
// yet; opening it is left to open, which can return an error.
LocalSampleDatabase::LocalSampleDatabase (const juce::File&, bool isUserLibrary,
                                          std::unique_ptr<CloudItemNotifier> ownNotifier,
                                          CloudItemNotifier* sharedNotifier)
    : userLibrary (isUserLibrary), tagIdMap (database), attributeIdMap (database),
      privateNotifier (std::move (ownNotifier)),
      notifier (sharedNotifier != nullptr ? *sharedNotifier : *privateNotifier),
      directoryCache (std::make_unique<DirectoryInformationCache> (*this)),
      ancestorOnlineCache (std::make_unique<AncestorOnlineCache> (*this)),
      duplicateCache (std::make_unique<SvDuplicateItemCache> (*this)), debugLog ("database")
{
    // Registered before any file is opened, because open and setupDatabase ask the migration list
    // for the newest version it leads to.
    addMigrations (database, this);
    notifier.monitorDatabase (&database);
    // Both id maps hear how a transaction ended, whether committed or not. The callback captures
    // this object, so it must not outlive it.
    database.onTransactionEnded = [this] (bool committed)
    {
        tagIdMap.transactionEnded (committed);
        attributeIdMap.transactionEnded (committed);
    };
}

// The order is spelled out here because members are destroyed only after this body, in the reverse
// order of their declaration, which would say nothing about the threads and listeners that still
// use them.
LocalSampleDatabase::~LocalSampleDatabase()
{
    // The migration thread runs the final start-up tasks on this object: it stops first.
    database.stopMigrationThreadAndExitOnFailure();
    // The threads that work on this object stop before anything they use goes.
    oldFactoryContentPurge.reset();
    aggregateRebuilder.reset();
    duplicateCache.reset();
    ancestorOnlineCache.reset(); // writes what is still queued

    if (userLibrary)
        if (auto* tagCache = UserLibrarySearchTagCacheHook::get (false))
            notifier.globalListeners.remove (tagCache);

    // A shared notifier can outlive this object, and would be left with a pointer to a destroyed
    // connection. It is detached after the ancestor cache is gone, which had subscribed to it.
    notifier.stopMonitoringDatabase (&database);
    // The database outlives the id maps: the connections it still closes tell them nothing.
    database.onTransactionEnded = nullptr;
}

//==============================================================================
juce::Result LocalSampleDatabase::create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                          bool isUserLibrary, CloudItemNotifier& notifier)
{
    // The previous database is closed before the new one is opened, which matters when both are
    // the same file. It also means that a failed create leaves the target empty rather than
    // holding the old database.
    target.reset();
    return createAndOpen (
        target, std::make_unique<LocalSampleDatabase> (ConstructionKey(), file, isUserLibrary, notifier), file);
}

juce::Result LocalSampleDatabase::create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                          bool isUserLibrary)
{
    target.reset();
    return createAndOpen (target, std::make_unique<LocalSampleDatabase> (ConstructionKey(), file, isUserLibrary), file);
}

// A null notifier is allowed and selects the constructor that makes a private one. The last
// argument is ignored.
juce::Result LocalSampleDatabase::create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                          bool isUserLibrary, OpenCallback callback, CloudItemNotifier* notifier, int)
{
    target.reset();
    auto database = notifier != nullptr
                        ? std::make_unique<LocalSampleDatabase> (ConstructionKey(), file, isUserLibrary, *notifier)
                        : std::make_unique<LocalSampleDatabase> (ConstructionKey(), file, isUserLibrary);
    // Set before the opening starts, so that the callback is in place throughout it.
    database->openCallback = std::move (callback);
    return createAndOpen (target, std::move (database), file);
}

// Owns the new object until open succeeds; on failure it is destroyed on return and only the error
// gets out. Success covers a migration that has merely been started, so callers still have to ask
// isReady.
juce::Result LocalSampleDatabase::createAndOpen (std::unique_ptr<LocalSampleDatabase>& target,
                                                 std::unique_ptr<LocalSampleDatabase> database, const juce::File& file)
{
    auto result = database->open (file);
    if (result.wasOk())
        target = std::move (database);
    return result;
}

//==============================================================================
juce::Result LocalSampleDatabase::open (const juce::File& file)
{
    // An empty path asks for a database in memory. juce::Uuid() makes a random uuid, which gives
    // each of them a name of its own.
    const bool inMemory = file.getFullPathName().isEmpty();
    auto result = inMemory ? database.openInMemoryDatabase (juce::Uuid().toString())
                           : database.open (file, newDatabaseUserVersion, SqliteDB::noMessage);
    if (result.failed())
        return result;

    if (result = refuseNewerDatabase(); result.failed())
        return result;

    setupDatabase();
    // Has to come before the question whether migrations are required, because it can raise the
    // version that answers it. A database in memory has just been created and has no history to
    // repair.
    if (! inMemory)
        repairVersionBehindSchema();

    // These exist before the final start-up tasks run, which check the audio attributes table. The
    // cluster index refers to the vectors table and is therefore made after it.
    audioAttributesTable = std::make_unique<AudioAttributesTable> (database);
    vectorsTable = std::make_unique<VectorsTable> (database);
    vectorClusterIndex = std::make_unique<VectorClusterIndex> (*vectorsTable, database);

    if (userLibrary && ! inMemory)
        startOldFactoryContentPurge();

    if (! inMemory && migrationsRequired())
    {
        // Cleared before the migrations start, so that isReady cannot answer true while they run.
        notMigrating = false;
        setStatus (migratingStatusPrefix);
        applyMigrations ([this] (juce::String text, bool finished) { handleMigrationProgress (text, finished); });
        // Reports success while the migration may still be going on; the final start-up tasks are
        // then run by handleMigrationProgress instead of the call below.
        return juce::Result::ok();
    }

    finalStartupTasks();
    return juce::Result::ok();
}

void LocalSampleDatabase::useVectorStoreForTesting (std::unique_ptr<VectorsTable> store,
                                                    std::unique_ptr<VectorClusterIndex> index)
{
    // The index refers to the store, so it goes first.
    vectorClusterIndex.reset();
    vectorsTable = std::move (store);
    vectorClusterIndex = std::move (index);
}

juce::Result LocalSampleDatabase::refuseNewerDatabase() const
{
    // A new file carries user version 1 until its schema is made, so 1 is never refused. A
    // file without a ledger has had its ledger derived from the user version by now (early
    // builds counted minor versions into it), so only a ledger or user version that a newer
    // program wrote is left to refuse.
    const int newestKnownMajor = database.getFinalMigrationVersion().major;
    const int userVersion = database.getUserVersion();
    const int ledgerMajor = database.getLedgerVersion().major;
    // A user version of 1 counts as 0 here, so the ledger alone decides. With 5 as the newest
    // known major, user version 1 and ledger 5 give 5 and pass, while user version 1 and ledger 6
    // give 6 and are refused.
    const int fileMajor = juce::jmax (userVersion == newDatabaseUserVersion ? 0 : userVersion, ledgerMajor);
    if (fileMajor <= newestKnownMajor)
        return juce::Result::ok();

    return juce::Result::fail ("This database was written by a newer version of Stemvault (db-version=" +
                               juce::String (fileMajor) + "). Please update Stemvault.");
}

void LocalSampleDatabase::setupDatabase()
{
    // A failed query (-1) must never pass for a new file: that would stamp an old schema current.
    const bool isNew =
        readCount (database, "SELECT count(name) FROM sqlite_master WHERE type='table' AND name='CLOUDITEMS'") == 0;
    // A new file gets the newest version at once, since createTables makes the current schema and
    // there is nothing to migrate. The question must be asked before createTables, after which
    // every file has the table. The name is compared with its case, so it has to match the
    // spelling used there.
    if (isNew)
    {
        const auto version = database.getFinalMigrationVersion();
        [[maybe_unused]] auto userVersionSet = database.setUserVersion (version.major);
        if (auto recorded = database.setLedgerVersion (version); recorded.failed())
            report ("Recording the version of a new database failed", __LINE__, SvStructuredLogger::error)
                .withAdditionalData (recorded.getErrorMessage())
                .raise();
    }

    createTables();

    // Failures are reported by the SQLite layer; none of these stops the opening.
    for (auto* pragma : {"PRAGMA cache_size=65536", "PRAGMA synchronous=NORMAL", "PRAGMA locking_mode=NORMAL",
                         "PRAGMA foreign_keys=off"})
        [[maybe_unused]] auto pragmaResult = database.execOnMgmntConnection (pragma);

    // Needs the CLOUDITEMS table, so it follows createTables.
    createRootRecordIfAbsent();
}

void LocalSampleDatabase::createTables()
{
    // IF NOT EXISTS throughout: older files gain what they lack. The SQLite layer reports
    // failures itself.
    SqlTable items (database, "CLOUDITEMS");
    items.addColumn ("name", "TEXT", false);
    items.addColumn ("bpm", "REAL", false);
    items.addColumn ("parentuuid", "BLOB", false);
    // A BLOB primary key leaves the table its implicit integer row id. That row id is the number
    // which AssignedTags and AssignedAttributes hold as itemrowId, so this table must not be
    // turned into one without row ids.
    items.addColumn ("itemuuid", "BLOB PRIMARY KEY", true);
    items.addColumn ("isDirectory", "INTEGER", false);
    items.addColumn ("syncFlag", "INTEGER", false);
    [[maybe_unused]] auto itemsResult = items.createIfNotExists();
    // Serves the search for the children of a folder, which would otherwise scan the whole table.
    items.createIndex ("parentuuid");

    SqlTable tagIds (database, "TagIdMap");
    tagIds.addColumn ("tagId", "INTEGER", true);
    tagIds.addColumn ("taguuid", "BLOB", true);
    tagIds.addConstraint ("PRIMARY KEY(tagid)");
    // Without a row id the rows are stored in the primary key's own tree, so a lookup by tag id
    // needs no second step.
    tagIds.setWithoutRowId (true);
    [[maybe_unused]] auto tagIdsResult = tagIds.createIfNotExists();
    // The primary key covers only the number; this index keeps the other direction unique. It has
    // to follow the creation of its table.
    [[maybe_unused]] auto tagIndexResult = database.execOnMgmntConnection (ItemDatabaseSchema::tagIdMapUniqueIndex);

    SqlTable assignedTags (database, "AssignedTags");
    assignedTags.addColumn ("tagId", "INTEGER", true);
    assignedTags.addColumn ("itemrowId", "INTEGER", true);
    // Lets an item carry a tag only once, and with itemrowId in front it also finds the tags of
    // one item. The index on tagId below serves the opposite question, which items carry a tag.
    assignedTags.addConstraint ("PRIMARY KEY (itemrowId, tagId)");
    assignedTags.setWithoutRowId (true);
    [[maybe_unused]] auto assignedTagsResult = assignedTags.createIfNotExists();
    assignedTags.createIndex ("tagId");

    SqlTable attributeIds (database, "AttributeIdMap");
    attributeIds.addColumn ("attributeId", "INTEGER", true);
    attributeIds.addColumn ("attributeName", "TEXT", true);
    attributeIds.addConstraint ("PRIMARY KEY(attributeId)");
    attributeIds.setWithoutRowId (true);
    [[maybe_unused]] auto attributeIdsResult = attributeIds.createIfNotExists();
    [[maybe_unused]] auto attributeIndexResult =
        database.execOnMgmntConnection (ItemDatabaseSchema::attributeIdMapUniqueIndex);

    SqlTable assignedAttributes (database, "AssignedAttributes");
    assignedAttributes.addColumn ("itemrowId", "INTEGER", true);
    assignedAttributes.addColumn ("attributeId", "INTEGER", true);
    // INTEGER is only a preference in SQLite: the text "120" would be stored as the number 120,
    // while the text "abc" stays text. Values of different types can thus share this column.
    assignedAttributes.addColumn ("value", "INTEGER", true);
    assignedAttributes.addConstraint ("PRIMARY KEY (itemrowId, attributeId)");
    assignedAttributes.setWithoutRowId (true);
    [[maybe_unused]] auto assignedAttributesResult = assignedAttributes.createIfNotExists();
    for (auto* column : {"itemrowId", "attributeId", "value"})
        assignedAttributes.createIndex (column);

    SqlTable tagCounts (database, "AggregateTagCount");
    tagCounts.addColumn ("fileuuid", "BLOB", false);
    tagCounts.addColumn ("taguuid", "BLOB", false);
    tagCounts.addColumn ("count", "INTEGER", false);
    // One count for each pair of file and tag; a second plain insert for the same pair fails.
    tagCounts.addConstraint ("UNIQUE(fileuuid, taguuid)");
    [[maybe_unused]] auto tagCountsResult = tagCounts.createIfNotExists();
    tagCounts.createIndex ("fileuuid");

    SqlTable childCounts (database, "AggregateChildCount");
    childCounts.addColumn ("fileuuid", "BLOB PRIMARY KEY", true);
    childCounts.addColumn ("count", "INTEGER", false);
    [[maybe_unused]] auto childCountsResult = childCounts.createIfNotExists();

    SqlTable onlineStatus (database, "UserContentRootOnlineStatus");
    onlineStatus.addColumn ("itemuuid", "BLOB PRIMARY KEY", true);
    onlineStatus.addColumn ("online", "INTEGER", true);
    [[maybe_unused]] auto onlineStatusResult = onlineStatus.createIfNotExists();
}

void LocalSampleDatabase::createRootRecordIfAbsent()
{
    // The uuid is the program's own constant, never outside input.
    const auto rootHex = rootDirUuid.toString();
    // toString gives 32 hex digits without dashes, the form a blob literal needs. A failed count
    // of -1 goes on to the insert, where the primary key turns down a second root.
    if (readCount (database, "Select Count(itemuuid) from CloudItems where itemuuid = X'" + rootHex + "'") >= 1)
        return;

    if (database
            .execOnMgmntConnection ("INSERT INTO CLOUDITEMS (itemuuid, name, isDirectory) VALUES (X'" + rootHex +
                                    "', 'ROOT', 1)")
            .failed())
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning, "root insert failure");
}

void LocalSampleDatabase::repairVersionBehindSchema()
{
    // Some builds wrote the 5.x tables but left the version behind; the migrations to 4.0 and
    // 5.0 would then look for tables that no longer exist.
    const auto version = database.getLedgerVersion();
    // Only the step to 5.0 is skipped over: a file whose ledger says 3.0 is set to 5.0 and still
    // goes through the migrations from 5.0 onwards.
    const DbVersion repaired{5, 0};
    if (version >= repaired)
        return;
    // Both old tables must be gone and both new ones present, otherwise the normal migrations
    // decide. As createTables has already run, the new tables are normally there in any file, so
    // it is the absence of the old ones that marks the case.
    if (database.tableExists ("APPLIEDTAGS") || database.tableExists ("APPLIEDATTRIBS") ||
        ! database.tableExists ("AssignedTags") || ! database.tableExists ("AssignedAttributes"))
        return;

    if (auto advanced = database.advanceLedgerTo (repaired); advanced.failed())
    {
        report ("Could not repair the database version", __LINE__, SvStructuredLogger::error)
            .withAdditionalData (advanced.getErrorMessage())
            .raise();
        return;
    }

    report ("Repaired database version " + version.toString() + " -> " + repaired.toString(), __LINE__,
            SvStructuredLogger::info)
        .withFilename (database.getPath())
        .raise();
}

//==============================================================================
void LocalSampleDatabase::handleMigrationProgress (const juce::String& text, bool finished)
{
    if (! finished)
    {
        // Reached from the migration's callback, possibly while another thread calls getStatus,
        // hence the locked setter.
        setStatus (migratingStatusPrefix + text);
        return;
    }

    // Ready only once the final tasks have run, so nothing that waits for readiness sees the
    // id maps still loading.
    finalStartupTasks();
    notMigrating = true;
}

// Runs either inside open or at the end of the migrations, never before them, because they may
// still change the tables that are checked and cached here.
void LocalSampleDatabase::finalStartupTasks()
{
    checkAudioAttributesTableIsCorrect();
    attributeIdMap.initCache();
    tagIdMap.initCache();

    ancestorOnlineCache->subscribeToNotifier();

    // A database in memory has no folder of its own in which backups could lie.
    if (database.getState() == SqliteDB::openFile)
        eraseOldBackups();
}

// A passed check is what sets the flag that isReady asks for. A failed one is logged and leaves
// the flag as it was; opening still succeeds, so the result of create does not show it.
void LocalSampleDatabase::checkAudioAttributesTableIsCorrect()
{
    if (audioAttributesTable != nullptr && audioAttributesTable->isDatabaseCorrect())
    {
        audioAttributesCorrect = true;
        return;
    }
    report ("the audio attributes table is wrong - please contact support", __LINE__, SvStructuredLogger::error)
        .raise();
}

// An existing flag file means there is nothing to start. The purge works on this object from its
// own thread and is kept in a member so that the destructor can end it first.
void LocalSampleDatabase::startOldFactoryContentPurge()
{
    if (DeleteOldFactoryContent::getFlagFile().exists())
        return;

    oldFactoryContentPurge = std::make_unique<DeleteOldFactoryContent> (*this);
    oldFactoryContentPurge->startThread();
}

void LocalSampleDatabase::eraseOldBackups()
{
    const auto folder = juce::File (database.getPath()).getParentDirectory();
    // The limit is a moment, not a number of files: with 30 days, a backup last modified 31 days
    // ago is deleted and one from 29 days ago stays, however many there are.
    const auto oldest = juce::Time::getCurrentTime() - juce::RelativeTime::days (backupMaximumAgeDays);

    // The search does not descend into subfolders, so only files next to the database are
    // considered.
    for (const auto& backup : folder.findChildFiles (juce::File::findFiles, false, backupNamePrefix + "*"))
    {
        // Repeats the prefix test because the wildcard search ignores case on some platforms,
        // whereas startsWith does not. Only names in the exact spelling are deleted.
        if (! backup.getFileName().startsWith (backupNamePrefix) || backup.getLastModificationTime() >= oldest)
            continue;
        if (! backup.deleteFile())
            report ("could not delete old DB file " + backup.getFullPathName(), __LINE__, SvStructuredLogger::warning)
                .raise();
    }
}

//==============================================================================
bool LocalSampleDatabase::isReady()
{
    // Both are needed: the migrations must be over and the audio attributes table must have passed
    // its check. During a migration the second is settled first, as part of the final start-up
    // tasks.
    return notMigrating && audioAttributesCorrect;
}

juce::String LocalSampleDatabase::getStatus()
{
    // The text is copied under the lock, so the caller's string is unaffected by a later
    // setStatus.
    const juce::ScopedLock lock (statusLock);
    return statusText;
}

void LocalSampleDatabase::setStatus (const juce::String& text)
{
    const juce::ScopedLock lock (statusLock);
    statusText = text;
}

//==============================================================================
juce::int64 LocalSampleDatabase::getItemCount() const
{
    return countItems (database);
}

int LocalSampleDatabase::countUserContentFiles() const
{
    return countFilesWithFlags ((juce::int64) CloudItemFlags::bit (CloudItemFlags::USER_CONTENT));
}

// The two bits are combined into one mask and the query demands both, so this counts files that
// are user content and cloud storage at once, not the sum of the two groups.
int LocalSampleDatabase::countUserContentAndStorageFiles() const
{
    return countFilesWithFlags ((juce::int64) (CloudItemFlags::bit (CloudItemFlags::USER_CONTENT) |
                                               CloudItemFlags::bit (CloudItemFlags::CLOUD_STORAGE)));
}

int LocalSampleDatabase::countFilesWithFlags (juce::int64 flags) const
{
    // ":flag" appears twice but names one parameter.
    SqlScopedStatement statement (database, countFilesWithFlagsSql);
    statement->bind (1, flags);
    if (statement->step() && ! statement->isDone())
        return statement->getColumnInt (0);

    SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                     "failure in countUserContentFiles " + statement->getLastError());
    // Also 0 after a failure, so only the log tells that apart from a library without such files.
    return 0;
}

// Works on any file without a LocalSampleDatabase, and so without creating tables or running
// migrations in it. The scratch connection ends with the call.
juce::int64 LocalSampleDatabase::getItemCountFromFile (const juce::File& file)
{
    SqliteDB scratch;
    return openExistingFile (scratch, file) ? countItems (scratch) : 0;
}

// A major version of -1 stands for a missing or unreadable file, which keeps it apart from a
// ledger version of 0.
DbVersion LocalSampleDatabase::readDbVersionFromFile (const juce::File& file)
{
    SqliteDB scratch;
    return openExistingFile (scratch, file) ? scratch.getLedgerVersion() : DbVersion{-1, 0};
}

// Derives the answer from the same list that real databases use, so a migration added there is
// reflected here without a second constant. No file is opened and no migration runs, which is why
// the owner may be null.
DbVersion LocalSampleDatabase::getExpectedDbVersion()
{
    SqliteDB scratch;
    addMigrations (scratch, nullptr);
    return scratch.getFinalMigrationVersion();
}

//==============================================================================
void LocalSampleDatabase::addMigrations (SqliteDB& db, LocalSampleDatabase* owner)
{
    // Listed from the oldest step to the newest, each starting at the version where the one before
    // it ends; a new step belongs at the end. Two of them are given the owner, which is null when
    // the list is only built to learn the final version.
    db.addMigration (new MigrationVersion1To2 (owner));
    db.addMigration (new MigrationVersion2To3());
    db.addMigration (new MigrationVersion3To4());
    db.addMigration (new MigrationVersion4To5());
    db.addMigration (new MigrationVersion5_0To5_1());
    db.addMigration (new MigrationVersion5_1To5_2 (owner));
    db.addMigration (new MigrationVersion5_2To5_3());
    db.addMigration (new MigrationVersion5_3To5_4());
}

// The state is tested first, so a database in memory is never migrated, whatever its version says.
bool LocalSampleDatabase::migrationsRequired() const
{
    return database.getState() != SqliteDB::openInMemory && database.migrationsRequired();
}

// The callback receives a progress text and whether the work is finished. As open passes one that
// uses this object, the destructor stops the migration thread before anything else.
void LocalSampleDatabase::applyMigrations (std::function<void (juce::String, bool)> callback)
{
    database.applyMigrations (callback);
}
