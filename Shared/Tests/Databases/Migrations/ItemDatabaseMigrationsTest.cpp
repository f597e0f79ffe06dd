/*
 * Writes database files in old schema layouts, opens them and checks what the migration chain
 * makes of them. The chain runs on a thread of its own after opening, so the tests wait by pumping
 * messages until the database is ready or a failure line reaches the log. One set of rows, written
 * in the form of the layout at hand, must give the same tags and attributes from whichever version
 * the file starts. Further tests call single migration steps directly, or make them fail through
 * missing space, a missing table or a duplicate key, and then check that the file keeps its old
 * version.
 */
#include "Databases/Migrations/ItemDatabaseMigrations.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Migrations/DeleteOldFactoryContent.h"
#include "../ItemDatabaseTestWorld.h"
#include "Files/FreeSpaceProvider.h"
#include "Databases/LegacyItemDatabaseFile.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

using Layout = svtest::LegacyItemDatabaseFile::Layout;
using svtest::LegacyItemDatabaseFile;

namespace
{
// Prefix of the status text while a migration runs; the name of the current step follows it.
const juce::String migratingPrefix{"Updating database, this may take a few minutes - "};

// Tag uuids in blob order, so the numbering of the old tables is known.
const juce::Uuid tag1{"10000000-0000-4000-8000-000000000001"};
const juce::Uuid tag2{"20000000-0000-4000-8000-000000000002"};
const juce::Uuid tag3{"30000000-0000-4000-8000-000000000003"};
// The last twelve digits, 0123456789ab, come back in the name of this folder on disk in the
// download status test.
const juce::Uuid drums{"d0000000-0000-4000-8000-0123456789ab"};
const juce::Uuid kick{"d0000000-0000-4000-8000-00000000000a"};
const juce::Uuid snare{"d0000000-0000-4000-8000-00000000000b"};
// Gets no row in CLOUDITEMS, so tags and attributes stored for it belong to nothing.
const juce::Uuid unknownItem{"e0000000-0000-4000-8000-00000000000c"};

// Gives the uuid as an SQL literal, ready to be pasted into the statements built below.
juce::String blob (const juce::Uuid& uuid)
{
    return LegacyItemDatabaseFile::blob (uuid);
}

/** One folder with two files, three tags and three attributes, written the way the layout
    stores them. The old tables also hold a duplicate row, an empty value and rows of an item
    that does not exist; a 1.0 file holds the attributes its later steps drop. */
juce::String libraryContentSql (Layout layout)
{
    juce::String sql;
    // The order of these rows matters: the assignments of the newer layouts name items by row id,
    // with kick.wav as 3 and snare.wav as 4. That holds while one row, the root, precedes Drums.
    sql << "INSERT INTO CLOUDITEMS (name, parentuuid, itemuuid, isDirectory, syncFlag) VALUES "
        << "('Drums', " << blob (LocalSampleDatabase::rootDirUuid) << ", " << blob (drums) << ", 1, 0), "
        << "('kick.wav', " << blob (drums) << ", " << blob (kick) << ", 0, 0), "
        << "('snare.wav', " << blob (drums) << ", " << blob (snare) << ", 0, 0);";

    // Six rows for four real assignments: kick with tag1 comes twice, and the last row belongs to
    // the unknown item. The newer form in the other branch has just the four, as tag id then item
    // row, so (2, 4) puts tag2 on snare.wav. Its ids run against the uuid order, as a migration
    // would have numbered them.
    if (LegacyItemDatabaseFile::hasAppliedTags (layout))
        sql << "INSERT INTO APPLIEDTAGS VALUES (" << blob (kick) << ", " << blob (tag1) << "), (" << blob (kick) << ", "
            << blob (tag1) << "), (" << blob (kick) << ", " << blob (tag2) << "), (" << blob (snare) << ", "
            << blob (tag2) << "), (" << blob (snare) << ", " << blob (tag3) << "), (" << blob (unknownItem) << ", "
            << blob (tag1) << ");";
    else
        sql << "INSERT INTO TagIdMap VALUES (1, " << blob (tag3) << "), (2, " << blob (tag2) << "), (3, " << blob (tag1)
            << ");"
            << "INSERT INTO AssignedTags VALUES (3, 3), (2, 3), (2, 4), (1, 4);";

    if (LegacyItemDatabaseFile::hasAppliedAttributes (layout))
    {
        // Of these six rows three should survive: the second bpm of kick.wav, the NULL rating and
        // the row of the unknown item go. In the newer form below the item row comes before the
        // attribute id, the reverse of AssignedTags: (3, 2, 120) is bpm 120 on kick.wav.
        sql << "INSERT INTO APPLIEDATTRIBS VALUES (" << blob (kick) << ", 'bpm', 120), (" << blob (kick)
            << ", 'bpm', 120), (" << blob (kick) << ", 'key', 'C min'), (" << blob (snare) << ", 'bpm', 95.5), ("
            << blob (snare) << ", 'rating', NULL), (" << blob (unknownItem) << ", 'bpm', 1);";
        // The tests expect the same attributes from every layout, so these three extra names must
        // be gone by the end of the chain.
        if (layout == Layout::v1_0)
            sql << "INSERT INTO APPLIEDATTRIBS VALUES (" << blob (kick) << ", 'format', 'wav'), (" << blob (kick)
                << ", '_downloadStatus', 1), (" << blob (kick) << ", '_localFile', '/x/kick.wav');";
    }
    else
        sql << "INSERT INTO AttributeIdMap VALUES (1, 'key'), (2, 'bpm');"
            << "INSERT INTO AssignedAttributes VALUES (3, 2, 120), (3, 1, 'C min'), (4, 2, 95.5);";
    return sql;
}

/** Sorted "item:tag" pairs of the current tables. */
juce::String tagAssignments (const SqliteDB& database)
{
    // Nothing here removes duplicates, so an assignment copied twice would show up as a repeated
    // pair and fail the comparison.
    return svtest::ItemDatabaseTestWorld::firstValue (
        database, "select group_concat(pair, ';') from (select ci.name || ':' || hex(tm.taguuid) as pair "
                  "from AssignedTags a join TagIdMap tm on tm.tagId = a.tagId "
                  "join CLOUDITEMS ci on ci.rowid = a.itemrowId order by pair)");
}

/** Sorted "item:name=value/type" entries of the current tables. */
juce::String attributeAssignments (const SqliteDB& database)
{
    // The storage type is part of the entry because SQLite keeps a type per value: a 120 that
    // turned into text during the move would read "120/text" and be noticed.
    return svtest::ItemDatabaseTestWorld::firstValue (
        database, "select group_concat(entry, ';') from (select ci.name || ':' || am.attributeName || '=' || "
                  "a.value || '/' || typeof(a.value) as entry from AssignedAttributes a "
                  "join AttributeIdMap am on am.attributeId = a.attributeId "
                  "join CLOUDITEMS ci on ci.rowid = a.itemrowId order by entry)");
}

// SQLite's hex() writes capitals without dashes, while juce::Uuid::toString gives the same 32
// digits in lower case.
juce::String hex (const juce::Uuid& uuid)
{
    return uuid.toString().toUpperCase();
}

/** Answers as if the volume held exactly `shortfall` bytes fewer than the backup needs. */
struct ShortOfSpace : FreeSpaceProvider
{
    explicit ShortOfSpace (juce::int64 bytes) : shortfall (bytes) {}
    juce::int64 getBytesFree (const juce::File& location) const override
    {
        // The size is read at the time of the call. For a file of 100000 bytes and a shortfall of
        // 3172 the answer is 110000 - 3172 = 106828.
        return static_cast<juce::int64> ((double) location.getSize() * 1.1) - shortfall;
    }
    const juce::int64 shortfall;
};

/** Puts a free-space provider in place for the steps made during its lifetime. */
struct ScopedFreeSpace
{
    // The provider is static in the migration step and so reaches steps that the database creates
    // by itself. Declare this object before opening the database, because the migration thread may
    // ask for the free space soon after.
    explicit ScopedFreeSpace (std::shared_ptr<const FreeSpaceProvider> provider)
    {
        MigrationVersion3To4::setFreeSpaceProvider (std::move (provider));
    }
    // Runs on an early return from a failed ASSERT as well, so the provider does not leak into
    // later tests.
    ~ScopedFreeSpace() { MigrationVersion3To4::setFreeSpaceProvider (nullptr); }
};
} // namespace

// Shared base of the plain and the parameterised tests. GoogleTest builds a new object for each
// test, so folder, log and databases start afresh.
class ItemDatabaseMigrationsTest : public ::testing::Test
{
protected:
    /** A collection database over a legacy file; collections keep no aggregates, so the whole
        chain can run before those exist. */
    std::unique_ptr<LocalSampleDatabase> openLegacy (const juce::File& file, Layout layout,
                                                     const juce::String& contentSql)
    {
        // EXPECT instead of ASSERT, because the ASSERT macros return without a value and this
        // function has to return one.
        EXPECT_TRUE (LegacyItemDatabaseFile::write (file, layout, contentSql).wasOk());
        return world.open (file);
    }

    // Pumping rather than sleeping keeps messages to this thread flowing while the migration
    // works. The result is false if the limit passes first; callers then print the status, which
    // tells the step it got to.
    bool waitUntilReady (LocalSampleDatabase& database)
    {
        return svtest::pumpMessagesUntil ([&database] { return database.isReady(); }, 20000);
    }

    /** Waits for the next failure report of the migration thread and returns it. */
    juce::String waitForMigrationFailure (int failuresBefore = 0)
    {
        // The log keeps the failures of earlier openings, so the caller passes how many it has
        // already seen. With 1, the wait ends at the second failure line and that line, index 1,
        // is returned.
        const auto failures = [this] { return world.logLinesWith ("Database migration failed"); };
        svtest::pumpMessagesUntil ([&] { return failures().size() > failuresBefore; }, 20000);
        return failures()[failuresBefore];
    }

    // The wildcard covers the plain name as well as numbered ones such as
    // "SafetyBackupLocal(2).db". Subfolders are not searched.
    juce::Array<juce::File> backups() const
    {
        return world.folder.getFolder().findChildFiles (juce::File::findFiles, false, "SafetyBackupLocal*");
    }

    // Databases opened by the tests are locals of the test body, so they are closed before this
    // member and its folder go away.
    svtest::ItemDatabaseTestWorld world;
};

//==============================================================================
class EveryLegacyLayout : public ItemDatabaseMigrationsTest, public ::testing::WithParamInterface<Layout>
{
};

// Runs once per layout with the same expected values; just the number of backups depends on the
// layout.
TEST_P (EveryLegacyLayout, reachesTheCurrentSchemaWithItsTagsAndAttributes)
{
    const auto layout = GetParam();
    const auto file = world.fileNamed ("library.db");
    auto database = openLegacy (file, layout, libraryContentSql (layout));
    ASSERT_NE (database, nullptr);
    ASSERT_TRUE (waitUntilReady (*database)) << database->getStatus();

    auto& sql = database->getDatabase();
    // The ledger holds both parts of the version, while SQLite's user version carries the major
    // number alone.
    EXPECT_EQ (sql.getLedgerVersion(), (DbVersion{5, 4}));
    EXPECT_EQ (sql.getUserVersion(), 5);
    EXPECT_FALSE (sql.tableExists ("APPLIEDTAGS"));
    EXPECT_FALSE (sql.tableExists ("APPLIEDATTRIBS"));
    // Looks the unique indexes up by name; firstValue returns text, hence "2" and not a number.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (
                   sql, "select count(*) from sqlite_master where name in "
                        "('TagIdMap_uidx_taguuid', 'AttributeIdMap_uidx_attributeName')"),
               "2");

    // Duplicates, empty values and rows of unknown items are not copied; the rest all is.
    EXPECT_EQ (tagAssignments (sql), "kick.wav:" + hex (tag1) + ";kick.wav:" + hex (tag2) + ";snare.wav:" + hex (tag2) +
                                         ";snare.wav:" + hex (tag3));
    EXPECT_EQ (attributeAssignments (sql), "kick.wav:bpm=120/integer;kick.wav:key=C min/text;snare.wav:bpm=95.5/real");

    // The old tables numbered their keys from 1 in the reverse order of the distinct keys.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (
                   sql, "select group_concat(tagId || '=' || hex(taguuid), ',') from (select * from TagIdMap "
                        "order by tagId)"),
               "1=" + hex (tag3) + ",2=" + hex (tag2) + ",3=" + hex (tag1));
    EXPECT_EQ (database->getTagIdMap().getOrCreateId (tag3, false), 1) << "the id map is loaded after the migration";

    // The backup belongs to the step that moves APPLIEDTAGS. A file that no longer has this table
    // skips the step and gets no backup.
    EXPECT_EQ (backups().size(), LegacyItemDatabaseFile::hasAppliedTags (layout) ? 1 : 0);
}

// As the user library the chain ends by building the folder aggregates from the migrated rows.
TEST_P (EveryLegacyLayout, asTheUserLibraryAlsoBuildsTheFolderAggregates)
{
    const auto layout = GetParam();
    const auto file = world.fileNamed ("local.db");
    ASSERT_TRUE (LegacyItemDatabaseFile::write (file, layout, libraryContentSql (layout)).wasOk());
    // The second argument opens the file as the user library, the kind that keeps aggregates,
    // unlike the collections from openLegacy.
    auto database = world.open (file, true);
    ASSERT_NE (database, nullptr);
    ASSERT_TRUE (waitUntilReady (*database)) << database->getStatus();
    // The purge works on a thread of its own. Waiting for its end keeps it from changing rows
    // while the counts are read.
    if (auto* purge = database->getOldFactoryContentPurge())
    {
        ASSERT_TRUE (purge->waitForThreadToExit (10000));
    }

    EXPECT_EQ (database->getDatabase().getLedgerVersion(), (DbVersion{5, 4}));
    // Root and Drums give equal numbers because both files lie in Drums, and the folder itself is
    // not counted as a child. tag2 is on both files and counts 2; tag1 and tag3 are on one file
    // each.
    for (const auto& folder : {LocalSampleDatabase::rootDirUuid, drums})
    {
        EXPECT_EQ (database->getAggregateTotalChildren (folder), 2);
        EXPECT_EQ (database->getAggregateTagCounts (folder), (std::map<juce::Uuid, int>{{tag1, 1}, {tag2, 2}, {tag3, 1}}));
    }
}

// Turns the parameter into the readable end of the test name, such as ".../v3_0" instead of a bare
// index.
std::string layoutName (const ::testing::TestParamInfo<Layout>& info)
{
    const char* names[] = {"v1_0", "v3_0", "v4_0", "v5_0", "v5_1"};
    // The enum value is the index, so the names must stand in the order in which Layout declares
    // its values. A new layout needs an entry here before it is added to the list below, or this
    // reads past the end of the array.
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (ItemDatabaseMigrationsTest, EveryLegacyLayout,
                          ::testing::Values (Layout::v1_0, Layout::v3_0, Layout::v4_0, Layout::v5_0, Layout::v5_1),
                          layoutName);

//==============================================================================
// The pass runs on a current library here, so its progress and its writes can be watched
// on their own.
TEST_F (ItemDatabaseMigrationsTest, theDownloadStatusPassReadsTheDiskAndReportsEveryFiftyItems)
{
    // The pass looks for files below this folder, so the option has to be set before the pass
    // runs.
    const auto libraryFolder = world.fileNamed ("Library");
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, libraryFolder.getFullPathName());
    // On disk the folder carries its name plus the last twelve digits of its uuid in brackets,
    // here those of drums.
    const auto drumsOnDisk = libraryFolder.getChildFile ("Drums (0123456789ab)");
    ASSERT_TRUE (drumsOnDisk.createDirectory().wasOk());
    // Sits where "../escape.wav" would lead from the Drums folder. If the pass followed that name,
    // the item would come out as present on disk, with 0x200 set.
    ASSERT_TRUE (libraryFolder.getChildFile ("escape.wav").replaceWithText ("outside"));

    auto database = world.open (world.fileNamed ("local.db"), true);
    ASSERT_NE (database, nullptr);
    if (auto* purge = database->getOldFactoryContentPurge())
    {
        ASSERT_TRUE (purge->waitForThreadToExit (10000));
    }
    auto& sql = database->getDatabase();

    struct Item
    {
        juce::String name;
        juce::uint64 flags;
        bool onDisk;
        juce::uint64 expectedFlags;
    };
    // The outcome depends on the disk and not on the old status: a file that is there ends with
    // 0x200 set and 0x400 clear, a missing one with both clear. For 0x100000600 this removes
    // 0x600, adds 0x200 and leaves the high bit, giving 0x100000200.
    const Item table[] = {
        {"downloading.wav", 0x400, true, 0x200},
        {"vanished.wav", 0x200, false, 0},
        {"failed.wav", 0x100000600, true, 0x100000200}, // only the status bits change
        {"../escape.wav", 0, false, 0},                 // never looked up outside the library
    };
    // Writes the row with plain SQL so that the flag word is stored exactly as given. The ASSERT
    // inside leaves the lambda alone, not the test, though it still marks the test as failed.
    const auto insertItem = [&sql] (const juce::Uuid& uuid, const juce::Uuid& parent, const juce::String& name,
                                    bool isDirectory, juce::uint64 flags)
    {
        SqlScopedStatement insert (sql, "INSERT INTO CLOUDITEMS (itemuuid, parentuuid, name, isDirectory, syncFlag) "
                                        "VALUES (?, ?, ?, ?, ?)");
        insert->bind (1, uuid);
        insert->bind (2, parent);
        insert->bind (3, name);
        insert->bind (4, isDirectory ? 1 : 0);
        insert->bind (5, (juce::int64) flags);
        ASSERT_TRUE (insert->step());
    };

    insertItem (drums, LocalSampleDatabase::rootDirUuid, "Drums", true, 0);
    std::vector<juce::Uuid> uuids;
    for (const auto& item : table)
    {
        // A default juce::Uuid is a new random one. It is kept at the same index as its table
        // entry, for reading the flags back later.
        uuids.push_back (juce::Uuid());
        insertItem (uuids.back(), drums, item.name, false, item.flags);
        if (item.onDisk)
        {
            ASSERT_TRUE (drumsOnDisk.getChildFile (item.name).replaceWithText ("audio"));
        }
    }
    // Filler up to 120 rows with the root, each second file on disk.
    int fillersOnDisk = 0;
    // Starting from the current count gives 120 rows however many the new library already had. The
    // number of fillers on disk is therefore counted along the way and not written as a constant.
    for (int i = (int) database->getItemCount(); i < 120; ++i)
    {
        const auto name = "filler" + juce::String (i) + ".wav";
        insertItem (juce::Uuid(), drums, name, false, 0);
        if (i % 2 == 0)
        {
            ASSERT_TRUE (drumsOnDisk.getChildFile (name).replaceWithText ("audio"));
            ++fillersOnDisk;
        }
    }
    ASSERT_EQ (database->getItemCount(), 120);
    // A current library no longer has this table, so it is made by hand. X'01' is no item's uuid,
    // which shows that the two status attributes are dropped by name, whoever they belong to.
    ASSERT_TRUE (sql.execOnMgmntConnection (
                        "CREATE TABLE APPLIEDATTRIBS (itemuuid BLOB NOT NULL, attribute TEXT NOT NULL, value);"
                        "INSERT INTO APPLIEDATTRIBS VALUES (X'01', '_downloadStatus', 1), (X'01', '_localFile', 'x'), "
                        "(X'01', 'bpm', 120)")
                     .wasOk());

    juce::StringArray progress;
    MigrationVersion1To2 pass (database.get());
    ASSERT_TRUE (pass.migrate (sql, [&progress] (juce::String text) { progress.add (text); }).wasOk());

    // With 120 items, reports come after 50 and 100: 50/120 is 41.7% and 100/120 is 83.3%. The
    // last 20 items do not fill another step, so no "100.0%" follows.
    EXPECT_EQ (progress, juce::StringArray ({"41.7%", "83.3%"}));
    for (size_t i = 0; i < std::size (table); ++i)
    {
        SCOPED_TRACE (table[i].name.toStdString());
        SqlScopedStatement flags (sql, "select syncFlag from CLOUDITEMS where itemuuid = ?");
        flags->bind (1, uuids[i]);
        ASSERT_TRUE (flags->step());
        EXPECT_EQ ((juce::uint64) flags->getColumnInt64 (0), table[i].expectedFlags);
    }
    // 512 is 0x200, the bit for a file on disk. The fillers began with 0, so the pass itself must
    // have set it.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (
                   sql, "select count(*) from CLOUDITEMS where name like 'filler%' and syncFlag = 512"),
               juce::String (fillersOnDisk));
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select group_concat(attribute) from APPLIEDATTRIBS"),
               "bpm");
}

//==============================================================================
TEST_F (ItemDatabaseMigrationsTest, theBackupTakesTheFirstFreeNameBesideTheDatabase)
{
    // Takes the plain backup name, so the migration has to move on to "(2)" and leave this file as
    // it is.
    const auto earlier = world.fileNamed ("SafetyBackupLocal.db");
    ASSERT_TRUE (earlier.replaceWithText ("an earlier backup"));

    const auto file = world.fileNamed ("library.db");
    auto database = openLegacy (file, Layout::v3_0, libraryContentSql (Layout::v3_0));
    ASSERT_NE (database, nullptr);
    ASSERT_TRUE (waitUntilReady (*database)) << database->getStatus();

    EXPECT_EQ (earlier.loadFileAsString(), "an earlier backup");
    const auto backup = world.fileNamed ("SafetyBackupLocal(2).db");
    ASSERT_TRUE (backup.existsAsFile());
    SqliteDB copy;
    ASSERT_TRUE (copy.open (backup, 1, SqliteDB::defaultMessage).wasOk());
    // Six is the count that libraryContentSql wrote, including the duplicate and the row of the
    // unknown item. A copy taken after the move would have no such table.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (copy, "select count(*) from APPLIEDTAGS"), "6")
        << "the backup holds the file as it was before the move";

    const auto reports = world.logLinesWith ("Local Database backed up to " + backup.getFullPathName());
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].contains ("criticality=INFO"));
}

TEST_F (ItemDatabaseMigrationsTest, tooLittleFreeSpaceStopsTheMoveBeforeAnyBackup)
{
    // 3172 bytes are missing, which is told as 3 KB because the remainder of 100 is cut off. Being
    // declared before the database, the provider stays in place until the database is gone.
    const ScopedFreeSpace lowSpace (std::make_shared<ShortOfSpace> (3 * 1024 + 100));
    const auto file = world.fileNamed ("library.db");
    auto database = openLegacy (file, Layout::v3_0, libraryContentSql (Layout::v3_0));
    ASSERT_NE (database, nullptr);

    const auto failure = waitForMigrationFailure();
    EXPECT_TRUE (failure.contains ("Insufficient space for upgrade. You need to free up an additional 3 KB"))
        << failure;
    EXPECT_FALSE (database->isReady());
    // After a failure the status stays at the last step reported, so it shows where the migration
    // stopped.
    EXPECT_EQ (database->getStatus(), migratingPrefix + "Compacting DB before backup");
    EXPECT_TRUE (backups().isEmpty());

    // Closes the database first, so that the version is read from a file nobody holds open. It is
    // still 3.0, so the next opening starts with the same step.
    database.reset();
    EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (file), (DbVersion{3, 0}));
}

TEST_F (ItemDatabaseMigrationsTest, theSpaceStillNeededIsToldInWholeUnits)
{
    // Values on both sides of each unit change: 1048575 is one byte short of 1 MB and gives 1023
    // KB, since the division drops the rest.
    const struct
    {
        juce::int64 bytes;
        const char* text;
    } cases[] = {
        {1, "1 Bytes"},       {1023, "1023 Bytes"}, {1024, "1 KB"},
        {1048575, "1023 KB"}, {1048576, "1 MB"},    {5 * 1048576 + 7, "5 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (MigrationVersion3To4::describeSpaceNeeded (c.bytes), c.text) << c.bytes;
}

//==============================================================================
TEST_F (ItemDatabaseMigrationsTest, tagsCannotMoveWithoutTheirTableOrFromMemory)
{
    const auto file = world.fileNamed ("library.db");
    // The content SQL runs after the schema, so this leaves a file that claims version 3.0 but
    // lacks the table this version should have.
    auto database = openLegacy (file, Layout::v3_0, "DROP TABLE APPLIEDTAGS");
    ASSERT_NE (database, nullptr);
    EXPECT_TRUE (waitForMigrationFailure().contains ("ResultMessage:No APPLIEDTAGS table to migrate"));
    EXPECT_FALSE (database->isReady());
    EXPECT_TRUE (backups().isEmpty());

    // The random name keeps this database apart from others in memory. The schema is valid, so the
    // step can fail just because there is no file behind the database.
    SqliteDB inMemory;
    ASSERT_TRUE (inMemory.openInMemoryDatabase (juce::Uuid().toString()).wasOk());
    ASSERT_TRUE (inMemory.execOnMgmntConnection (LegacyItemDatabaseFile::getSchemaSql (Layout::v3_0)).wasOk());
    MigrationVersion3To4 step;
    EXPECT_EQ (step.migrate (inMemory, [] (juce::String) {}).getErrorMessage(), "DB is not in state open_file.");
}

TEST_F (ItemDatabaseMigrationsTest, aMapHoldingAUuidTwiceNeverGetsItsIndexAndIsTriedAtEveryOpening)
{
    const auto file = world.fileNamed ("library.db");
    // Ids 1 and 2 share one uuid, which a 5.0 file permits because its map has no unique index
    // yet.
    ASSERT_TRUE (
        LegacyItemDatabaseFile::write (file, Layout::v5_0,
                                       "INSERT INTO TagIdMap VALUES (1, " + blob (tag1) + "), (2, " + blob (tag1) + ")")
            .wasOk());

    for (int opening = 0; opening < 2; ++opening)
    {
        auto database = world.open (file);
        ASSERT_NE (database, nullptr);
        EXPECT_TRUE (waitForMigrationFailure (opening).contains (
            "ResultMessage:Could not create unique index on TagIdMap(taguuid)"));
        EXPECT_FALSE (database->isReady());
        database.reset();
        EXPECT_EQ (LocalSampleDatabase::readDbVersionFromFile (file), (DbVersion{5, 0}));
    }
}
