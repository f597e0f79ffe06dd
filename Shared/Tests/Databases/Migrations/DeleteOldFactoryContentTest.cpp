/*
 * Checks the purge that removes old factory content when the user library is opened. The
 * constructor writes a fixed table of rows, with a tag and an attribute for each, into a database
 * file, and openLibrary then opens that file as the user library and waits for the purge thread. A
 * marker file records a finished purge and stops later ones, so the tests delete or write it to
 * choose whether an opening purges. The database has to be closed before it is opened again. The
 * tests cover a normal run, a failed run that is repeated, and the folder aggregates afterwards.
 */
#include "Databases/Migrations/DeleteOldFactoryContent.h"

#include "../ItemDatabaseTestWorld.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include <gtest/gtest.h>

namespace
{
// One item with its expected fate. Names serve as keys and must be unique, and a parent must stand
// earlier in the table than its children.
struct Row
{
    const char* name;
    const char* parent; ///< null for the root
    juce::int64 flags;
    // False when the flags contain 0x4 and the row has a parent in the table. So 0x104 and 0x20004
    // go, 0x100000100 stays, and Factory stays as a top folder despite its 0x4.
    bool stays;
};

// Old factory content (0x4) goes, with its tags and attributes, wherever it lies below a top
// folder; a top folder carrying the bit stays, and so does everything without it.
const Row rows[] = {
    {"Factory", nullptr, 0x4, true},         {"old.wav", "Factory", 0x4, false},    {"new.wav", "Factory", 0x0, true},
    {"Sub", "Factory", 0x5, false},          {"deep.wav", "Sub", 0x104, false},     {"Mine", nullptr, 0x0, true},
    {"mine.wav", "Mine", 0x100000100, true}, {"stray.wav", "Mine", 0x20004, false},
};
} // namespace

class DeleteOldFactoryContentTest : public ::testing::Test
{
protected:
    DeleteOldFactoryContentTest()
    {
        // Made as a collection, which never purges, so the rows are in place before the
        // library opens.
        auto collection = world.open (library);
        auto& sql = collection->getDatabase();
        std::map<juce::String, juce::Uuid> uuids;
        int number = 0;
        for (const auto& row : rows)
        {
            uuids[row.name] = juce::Uuid();
            // Written with plain SQL to set the flags exactly. isDirectory is 0 even for rows with
            // children, so the expected result rests on parents and flags.
            SqlScopedStatement insert (sql, "INSERT INTO CLOUDITEMS (itemuuid, parentuuid, name, isDirectory, "
                                            "syncFlag) VALUES (?, ?, ?, 0, ?)");
            insert->bind (1, uuids[row.name]);
            // Indexing the map with a parent not yet inserted would silently create a random uuid
            // and leave the row without a real parent.
            insert->bind (2, row.parent == nullptr ? LocalSampleDatabase::rootDirUuid : uuids[row.parent]);
            insert->bind (3, row.name);
            insert->bind (4, row.flags);
            EXPECT_TRUE (insert->step());

            // Read before the tag and attribute inserts, which would replace the last insert's row
            // id.
            const auto rowId = juce::String (sql.getRowIdOfLastInsert());
            ++number;
            // AssignedTags takes the item's row id as its second value, AssignedAttributes as its
            // first. The running number gives every row a tag and an attribute value of its own.
            EXPECT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "INSERT INTO AssignedTags VALUES (" +
                                                                      juce::String (number) + ", " + rowId + ")"));
            EXPECT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "INSERT INTO AssignedAttributes VALUES (" + rowId +
                                                                      ", 1, " + juce::String (number) + ")"));
        }
        // A marker left by an earlier test would keep the purge from starting.
        marker().deleteFile();
    }

    static juce::File marker() { return LocalSampleDatabase::DeleteOldFactoryContent::getFlagFile(); }

    /** Opens the user library and waits for the purge it starts, if any. */
    std::unique_ptr<LocalSampleDatabase> openLibrary()
    {
        auto database = world.open (library, true);
        if (auto* purge = database != nullptr ? database->getOldFactoryContentPurge() : nullptr)
        {
            // The purge runs on its own thread, so results are read after it has ended. A wait of
            // more than ten seconds fails the test.
            EXPECT_TRUE (purge->waitForThreadToExit (10000));
        }
        return database;
    }

    /** Names of the rows left, and of the rows whose tag and attribute are left, in table order. */
    juce::StringArray remaining (const SqliteDB& sql, const juce::String& join)
    {
        juce::StringArray names;
        for (const auto& row : rows)
            if (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from CLOUDITEMS ci " + join +
                                                                    " where ci.name = '" + row.name + "'") != "0")
                names.add (row.name);
        return names;
    }

    static juce::StringArray expectedToStay()
    {
        juce::StringArray names;
        for (const auto& row : rows)
            if (row.stays)
                names.add (row.name);
        return names;
    }

    svtest::ItemDatabaseTestWorld world;
    // Every opening within a test uses this one file, which is how rows and purge results carry
    // over.
    const juce::File library = world.fileNamed ("local.db");
};

TEST_F (DeleteOldFactoryContentTest, oldFactoryContentGoesOnceExceptTopFolders)
{
    auto database = openLibrary();
    ASSERT_NE (database, nullptr);
    ASSERT_NE (database->getOldFactoryContentPurge(), nullptr);
    EXPECT_EQ (database->getOldFactoryContentPurge()->getThreadName(), "sv delete rofc");

    auto& sql = database->getDatabase();
    // Four of the eight rows: Factory, new.wav, Mine and mine.wav.
    const auto staying = expectedToStay();
    EXPECT_EQ (remaining (sql, ""), staying);
    EXPECT_EQ (remaining (sql, "join AssignedTags t on t.itemrowId = ci.rowid"), staying);
    EXPECT_EQ (remaining (sql, "join AssignedAttributes a on a.itemrowId = ci.rowid"), staying);
    // The joins above start from existing items and cannot show assignments whose item is gone, so
    // the whole table is counted as well.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from AssignedTags"),
               juce::String (staying.size()))
        << "no assignment of a purged row is left";
    EXPECT_EQ (marker().loadFileAsString(), "done");

    // Closes the file first; the assignment alone would open the second database while the first
    // was still alive.
    database.reset();
    database = openLibrary();
    EXPECT_EQ (database->getOldFactoryContentPurge(), nullptr) << "the marker stops a second run";

    // A collection does not get a purge, whatever the marker says.
    auto collection = world.open (world.fileNamed ("collection.db"));
    EXPECT_EQ (collection->getOldFactoryContentPurge(), nullptr);
}

// A purge that fails part-way is rolled back whole and leaves no marker, so it runs again.
TEST_F (DeleteOldFactoryContentTest, aFailedPurgeKeepsEveryRowAndRunsAgainAtTheNextOpening)
{
    {
        // A bare SqliteDB opens the file without starting a purge. SQLite accepts a trigger that
        // names a table which does not exist, and the error comes with the delete from CLOUDITEMS.
        // The block closes this connection before the library opens.
        SqliteDB plain;
        ASSERT_TRUE (plain.open (library, 1, SqliteDB::defaultMessage).wasOk());
        ASSERT_TRUE (plain
                         .execOnMgmntConnection ("CREATE TRIGGER broken BEFORE DELETE ON CLOUDITEMS "
                                                 "BEGIN INSERT INTO missing_table VALUES (1); END")
                         .wasOk());
    }

    auto database = openLibrary();
    ASSERT_NE (database, nullptr);
    const auto all = remaining (database->getDatabase(), "");
    // All eight rows are still there, including the four that should have gone.
    EXPECT_EQ (all.size(), (int) std::size (rows));
    EXPECT_EQ (remaining (database->getDatabase(), "join AssignedTags t on t.itemrowId = ci.rowid"), all)
        << "the tag deletes before the failure were rolled back";
    EXPECT_FALSE (marker().exists());
    EXPECT_EQ (world.logLinesWith ("Old factory content could not be removed").size(), 1);

    // With the trigger gone, the next opening can purge. The failed run left no marker, so nothing
    // else needs resetting.
    ASSERT_TRUE (database->getDatabase().execOnMgmntConnection ("DROP TRIGGER broken").wasOk());
    database.reset();
    database = openLibrary();
    ASSERT_NE (database->getOldFactoryContentPurge(), nullptr);
    EXPECT_EQ (remaining (database->getDatabase(), ""), expectedToStay());
    EXPECT_TRUE (marker().existsAsFile());
}

// The purge deletes rows behind the folder aggregates' back; they are rebuilt before the
// purge counts as done.
TEST_F (DeleteOldFactoryContentTest, thePurgeLeavesTheFolderAggregatesAsARebuildWouldHaveThem)
{
    const juce::Uuid pack, oldFile, keptFile, tag;
    // Written in advance so that the first opening does not purge and the pack can be built with
    // its old content still in it.
    ASSERT_TRUE (marker().replaceWithText ("done"));
    {
        auto database = openLibrary();
        ASSERT_NE (database, nullptr);
        SqlScopedTransaction transaction (database->getDatabase());
        // The pack carries 0x4 itself but is a top folder, so it stays and its aggregates can be
        // read after the purge.
        database->insertItem ("Pack", 0, LocalSampleDatabase::rootDirUuid, pack, true, 0x4);
        database->insertItem ("old.wav", 0, pack, oldFile, false, 0x4);
        database->insertItem ("kept.wav", 0, pack, keptFile, false, 0x0);
        // Both files get the same tag, so the pack's count for it has to fall from 2 to 1 when
        // old.wav goes.
        CloudItem (database.get(), oldFile).setTag (tag);
        CloudItem (database.get(), keptFile).setTag (tag);
        EXPECT_EQ (database->getAggregateTotalChildren (pack), 2);
    }
    // The block above has closed the library; without the marker the next opening purges.
    ASSERT_TRUE (marker().deleteFile());

    auto database = openLibrary();
    ASSERT_NE (database, nullptr);
    EXPECT_EQ (database->getAggregateTotalChildren (pack), 1);
    EXPECT_EQ (database->getAggregateTagCounts (pack), (std::map<juce::Uuid, int>{{tag, 1}}));
    EXPECT_TRUE (marker().existsAsFile());

    // Must be taken before the rebuild, which replaces the tables. Empty differences then mean the
    // purge had already left the values that a full rebuild works out.
    const auto afterPurge = database->snapshotAggregateTables();
    ASSERT_TRUE (database->rebuildAggregateTables());
    const auto diff = LocalSampleDatabase::diffSnapshots (afterPurge, database->snapshotAggregateTables());
    EXPECT_TRUE (diff.childCountDiffs.empty());
    EXPECT_TRUE (diff.tagCountDiffs.empty());
}
