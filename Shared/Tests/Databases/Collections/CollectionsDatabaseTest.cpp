/*
 * Checks the local index of collections: opening and upgrading its file, reading and changing
 * rows, and merging the rows a server sends. Deleting locally marks a row and raises its version,
 * and the merge compares versions to decide whether the server's row may replace the local one.
 * The merge writes in batches, and its result lists what was applied and which collections need
 * their items fetched again. That last answer also depends on whether a collection's own database
 * file exists in a separate folder, so tests create such files where they want no refill.
 */
#include "Databases/Collections/CollectionsDatabase.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "ItemDatabaseTestWorld.h"
#include "ScopedCommitFailure.h"

#include <gtest/gtest.h>

namespace
{
/** A collections index in a fresh folder, with a folder for the item databases. */
class CollectionsDatabaseTest : public ::testing::Test
{
protected:
    juce::File indexFile() const { return world.fileNamed ("localCollections.db"); }
    juce::File itemFolder() const { return world.fileNamed ("collectionDbs"); }

    // The version is a parameter so that a test can create a file with an older schema and then
    // open it with the current one.
    std::unique_ptr<CollectionsDatabase> openIndex (int version = CollectionsDatabase::currentSchemaVersion) const
    {
        return std::make_unique<CollectionsDatabase> (indexFile(), version);
    }

    // A live row as the server would send it. Tests vary the id, version and name, the parts the
    // merge results are checked by.
    static SvCollectionRow serverRow (const juce::Uuid& id, juce::int64 version, const juce::String& name = "Drums")
    {
        SvCollectionRow row;
        row.id = id;
        row.versionNumber = version;
        row.name = name;
        row.author = "alice";
        row.position = 3;
        return row;
    }

    // An empty file is enough, because the merge asks whether the item database exists and these
    // tests do not open it.
    void giveItemDatabase (const juce::Uuid& id) const
    {
        itemFolder().createDirectory();
        itemFolder().getChildFile (SvCollectionRow::getDBFileName (id)).create();
    }

    /** The serial the next write transaction on this thread's connection gets. */
    static int nextTransactionSerial (CollectionsDatabase& index)
    {
        // The index hands out its database as const, but starting a transaction changes it.
        auto& database = const_cast<SqliteDB&> (index.getDatabase());
        // Reading the serial uses one up, since it takes a real transaction. That one is rolled
        // back, so it leaves no change in the index.
        EXPECT_TRUE (database.beginTransaction());
        const auto serial = database.getOpenTransactionSerial();
        database.endTransaction (true);
        return serial;
    }

    svtest::ItemDatabaseTestWorld world;
};

TEST_F (CollectionsDatabaseTest, aNewFileNeedsAFullResyncAndGetsTheTableIndexAndForceRefreshColumn)
{
    auto index = openIndex();
    ASSERT_TRUE (index->isOpen());
    EXPECT_TRUE (index->needsFullResync());
    EXPECT_EQ (index->getDatabase().getUserVersion(), 6);

    auto& database = const_cast<SqliteDB&> (index->getDatabase());
    EXPECT_EQ (database.getColumnNames ("COLLECTION"),
               juce::StringArray ({"id", "versionNumber", "deleted", "name", "description", "author", "authorImageUrl",
                                   "imageUrl", "tags", "keywords", "userImage", "shared", "owned", "favourited",
                                   "userFavouritesList", "position", "forceRefresh"}));
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (
                   database, "select count(*) from sqlite_master where type = 'index' and name = 'COLLECTION_idx_id'"),
               "1");

    // Closes the first connection, so that the second open sees the file as a later program start
    // would.
    index.reset();
    EXPECT_FALSE (openIndex()->needsFullResync());
}

TEST_F (CollectionsDatabaseTest, anOlderSchemaLosesItsRowsAndAsksForAFullResync)
{
    const auto id = juce::Uuid();
    {
        // Version 5 creates the file with the older schema, and the row shows whether the data
        // outlives an upgrade.
        auto index = openIndex (5);
        ASSERT_TRUE (index->addCollectionRow (id, "Old"));
    }
    {
        // Opening again with the same version is the control: the row is still there, so its loss
        // below comes from the version change.
        auto sameVersion = openIndex (5);
        EXPECT_FALSE (sameVersion->needsFullResync());
        EXPECT_NE (sameVersion->getCollectionRow (id), nullptr);
    }

    // The old rows are dropped, not converted. The caller has to act on needsFullResync, or the
    // index stays empty.
    auto index = openIndex (6);
    EXPECT_TRUE (index->isOpen());
    EXPECT_TRUE (index->needsFullResync());
    EXPECT_EQ (index->getCollectionRow (id), nullptr);
    EXPECT_EQ (index->getDatabase().getUserVersion(), 6);
}

TEST_F (CollectionsDatabaseTest, aFileThatCannotBeOpenedLeavesTheIndexClosedWithOneError)
{
    // 6000 bytes of text, which SQLite cannot take for a database because its header is missing.
    ASSERT_TRUE (indexFile().replaceWithText (juce::String::repeatedString ("not a database ", 400)));
    auto index = openIndex();
    EXPECT_FALSE (index->isOpen());
    // Reading from a closed index gives an empty list, so callers that need to know the difference
    // must ask isOpen.
    EXPECT_TRUE (index->getLocalCollectionList().empty());
    EXPECT_EQ (world.logLinesWith ("could not open collections db").size(), 1);
}

TEST_F (CollectionsDatabaseTest, rowsKeepEveryFieldAndTheirEncodings)
{
    auto index = openIndex();
    SvCollectionRow row = serverRow (juce::Uuid(), 4, "Keys");
    row.description = "Warm keys";
    row.authorImageUrl = "https://pictures.example/alice.jpg";
    row.imageUrl = juce::String::repeatedString ("ab", 32);
    // Uuids are stored without dashes and joined with ";" in the order given, as the raw column
    // value below confirms.
    row.tags = {juce::Uuid ("00112233445566778899aabbccddeeff"), juce::Uuid ("ffeeddccbbaa99887766554433221100")};
    row.keywords = {"warm", "keys"};
    row.userImage = row.owned = row.favourited = row.userFavouritesList = true;
    row.shared = 2;
    row.position = 7;
    row.updatedAt = 123; // not stored
    index->rawCollectionInsertOrReplace (row);

    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (index->getDatabase(), "select tags from collection"),
               "00112233445566778899aabbccddeeff;ffeeddccbbaa99887766554433221100");
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (index->getDatabase(), "select keywords from collection"),
               "warm;keys");

    // The expected row differs from the written one just in updatedAt, which has no column and
    // reads back as 0.
    auto expected = row;
    expected.updatedAt = 0;
    const auto read = index->getCollectionRow (row.id);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (*read, expected);
    const auto list = index->getLocalCollectionList();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0], expected);

    // Booleans read true only for 1; shared outside 0 to 2 reads 1; ";" splits keywords.
    struct Case
    {
        const char* sql;
        std::function<bool (const SvCollectionRow&)> holds;
    };
    // The updates run one after another on the same row and are not undone, so each check looks at
    // the columns its own statement set. An empty text gives no keywords and no tags, but a
    // trailing ";" gives a second tag with a null uuid.
    const Case cases[] = {
        {"update collection set shared = 7", [] (const auto& r) { return r.shared == 1; }},
        {"update collection set shared = -1", [] (const auto& r) { return r.shared == 1; }},
        {"update collection set shared = 0", [] (const auto& r) { return r.shared == 0; }},
        {"update collection set owned = 2, favourited = NULL",
         [] (const auto& r) { return ! r.owned && ! r.favourited; }},
        {"update collection set keywords = 'a;b;;c'",
         [] (const auto& r) {
             return r.keywords == juce::StringArray ({"a", "b", "", "c"});
         }},
        {"update collection set keywords = '', tags = ''",
         [] (const auto& r) { return r.keywords.isEmpty() && r.tags.empty(); }},
        {"update collection set tags = '00112233445566778899aabbccddeeff;'",
         [] (const auto& r) { return r.tags.size() == 2 && r.tags[1].isNull(); }},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (index->getDatabase(), c.sql)) << c.sql;
        EXPECT_TRUE (c.holds (*index->getCollectionRow (row.id))) << c.sql;
    }
}

TEST_F (CollectionsDatabaseTest, localChangesAddUpdateAndSoftDelete)
{
    auto index = openIndex();
    const auto id = juce::Uuid();
    ASSERT_TRUE (index->addCollectionRow (id, "Mine"));
    // Adding an id that already exists succeeds but leaves the row alone, so the name stays
    // "Mine".
    EXPECT_TRUE (index->addCollectionRow (id, "Other name"));
    auto row = *index->getCollectionRow (id);
    EXPECT_EQ (row.name, "Mine");
    EXPECT_EQ (row.versionNumber, 0);
    EXPECT_TRUE (row.owned);
    EXPECT_EQ (row.position, 0);

    row.name = "Renamed";
    row.versionNumber = 2;
    row.author = "alice";
    row.userFavouritesList = true;
    EXPECT_EQ (index->updateCollectionRow (row), 1);
    // Updating does not insert: an id without a row changes 0 rows.
    EXPECT_EQ (index->updateCollectionRow (serverRow (juce::Uuid(), 1)), 0);
    EXPECT_EQ (index->getCollectionRow (id)->name, "Renamed");
    EXPECT_EQ (index->getFavouriteCollectionUuid ("alice"), id);
    EXPECT_TRUE (index->getFavouriteCollectionUuid ("bob").isNull());

    // The number returned is that of rows changed. The row is marked as deleted and its version
    // goes from 2 to 3; a second call finds no live row and returns 0.
    EXPECT_EQ (index->deleteCollectionRow (id), 1);
    EXPECT_EQ (index->deleteCollectionRow (id), 0);
    EXPECT_TRUE (index->getLocalCollectionList().empty());
    // A deleted row is hidden from the list but can still be read by id. The merge needs it there
    // to compare versions.
    const auto deleted = index->getCollectionRow (id);
    ASSERT_NE (deleted, nullptr);
    EXPECT_TRUE (deleted->deleted);
    EXPECT_EQ (deleted->versionNumber, 3);
}

TEST_F (CollectionsDatabaseTest, theMergeKeepsLocalChangesUntilTheServerCatchesUp)
{
    auto index = openIndex();
    // One collection for each outcome of the merge. The local versions set up below are compared
    // with those in the server rows.
    const auto equal = juce::Uuid(), softDeleted = juce::Uuid(), forced = juce::Uuid(), newer = juce::Uuid(),
               fresh = juce::Uuid(), deletedLater = juce::Uuid(), deletedNow = juce::Uuid(), unknown = juce::Uuid();

    index->rawCollectionInsertOrReplace (serverRow (equal, 5, "Equal"));
    // With equal versions the server's row is taken. The item database exists and no refresh is
    // asked for, so this collection must not be refilled.
    giveItemDatabase (equal);
    index->rawCollectionInsertOrReplace (serverRow (softDeleted, 7));
    ASSERT_EQ (index->deleteCollectionRow (softDeleted), 1); // local version 8
    auto forcedRow = serverRow (forced, 7);
    index->rawCollectionInsertOrReplace (forcedRow);
    ASSERT_EQ (index->deleteCollectionRow (forced), 1);
    // Read again after the deletion, so the update keeps version 8 and the deletion mark and adds
    // nothing but the refresh flag.
    forcedRow = *index->getCollectionRow (forced);
    forcedRow.forceRefresh = true;
    ASSERT_EQ (index->updateCollectionRow (forcedRow), 1);
    // With an item database in place, the refresh flag alone explains why this collection is
    // refilled.
    giveItemDatabase (forced);
    index->rawCollectionInsertOrReplace (serverRow (newer, 1));
    index->rawCollectionInsertOrReplace (serverRow (deletedLater, 4));
    index->rawCollectionInsertOrReplace (serverRow (deletedNow, 3));

    auto deletion = [] (const juce::Uuid& id, juce::int64 version)
    {
        auto row = serverRow (id, version, "Gone");
        row.deleted = true;
        return row;
    };
    const std::vector<SvCollectionRow> rows{
        serverRow (equal, 5, "Equal again"),
        serverRow (softDeleted, 7),
        serverRow (forced, 7),
        serverRow (newer, 2),
        serverRow (fresh, 1),
        deletion (deletedLater, 3),
        deletion (deletedNow, 3),
        deletion (unknown, 1),
    };
    const auto result = index->writeCollectionIndexFromServer (rows, itemFolder());

    EXPECT_TRUE (result.ok);
    // The refused update is softDeleted, where local version 8 is above the server's 7. The
    // refused deletion is deletedLater, with 4 against 3.
    EXPECT_EQ (result.updatesFailed, 1);
    EXPECT_EQ (result.deletionsFailed, 1);
    // The second value is 0 for an insert or update and 1 for a deletion, in the order of the
    // server's rows. Of the eight rows two are refused, which leaves six. Deleting an unknown
    // collection still counts as a change, though it is also logged.
    const std::vector<CollectionIndexChange> changes{
        {equal, 0}, {forced, 0}, {newer, 0}, {fresh, 0}, {deletedNow, 1}, {unknown, 1},
    };
    EXPECT_EQ (result.changes, changes);
    EXPECT_EQ (result.changeCount, 6);
    // Refilled: forced (its flag), newer (no item database yet), fresh (a new row).
    EXPECT_EQ (result.collectionsToRefill, std::vector<juce::Uuid> ({forced, newer, fresh}));

    EXPECT_EQ (index->getCollectionRow (equal)->name, "Equal again");
    EXPECT_TRUE (index->getCollectionRow (softDeleted)->deleted);
    EXPECT_EQ (index->getCollectionRow (softDeleted)->versionNumber, 8);
    // The refresh flag lets the server win although its version is lower: 7 replaces the local 8,
    // and both the deletion mark and the flag are gone. If the flag stayed set, a later merge
    // would refill the collection again.
    const auto replaced = index->getCollectionRow (forced);
    EXPECT_FALSE (replaced->deleted);
    EXPECT_FALSE (replaced->forceRefresh);
    EXPECT_EQ (replaced->versionNumber, 7);
    EXPECT_EQ (index->getCollectionRow (deletedLater)->versionNumber, 4);
    // A deletion accepted from the server removes the row itself, unlike a local one, which just
    // marks it.
    EXPECT_EQ (index->getCollectionRow (deletedNow), nullptr);
    EXPECT_EQ (world
                   .logLinesWith ("Could not find row corresponding to server deletion of Collection Gone Uuid: " +
                                  unknown.toDashedString())
                   .size(),
               1);
}

TEST_F (CollectionsDatabaseTest, aMergeCommitsEveryFiftyRows)
{
    auto index = openIndex();
    std::vector<SvCollectionRow> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back (serverRow (juce::Uuid(), 1, "Collection " + juce::String (i)));

    const auto before = nextTransactionSerial (*index);
    const auto result = index->writeCollectionIndexFromServer (rows, itemFolder());
    // 120 rows make batches of 50, 50 and 20. If the first reading is n, the merge uses n + 1 to n
    // + 3 and the second reading is n + 4, so the difference less one is 3.
    EXPECT_EQ (nextTransactionSerial (*index) - before - 1, 3);
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.changeCount, 120);
    EXPECT_EQ (result.collectionsToRefill.size(), 120u);
    EXPECT_EQ (index->getLocalCollectionList().size(), 120u);
}

TEST_F (CollectionsDatabaseTest, aBatchWhoseCommitFailsIsRolledBackAndReportedNotApplied)
{
    // Created before the index, so it is destroyed after it and stays in place for as long as the
    // connection exists.
    svtest::ScopedCommitFailure commits ("localCollections.db");
    auto index = openIndex();
    std::vector<SvCollectionRow> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back (serverRow (juce::Uuid(), 1, "Collection " + juce::String (i)));

    // Set after the index was opened, so that creating the schema does not use up the one commit
    // that may pass. The first batch is then stored and the second one fails.
    commits.failCommits (1);
    const auto result = index->writeCollectionIndexFromServer (rows, itemFolder());
    commits.allowCommits();

    EXPECT_EQ (commits.getNumFailed(), 1) << "the batch after the failed one is not tried";
    EXPECT_FALSE (result.ok);
    // The result must cover what was committed and no more: rows 0 to 49. Rows 50 to 99 were
    // rolled back and 100 to 119 not attempted, so a caller that trusted a larger count would
    // refill collections that have no row.
    EXPECT_EQ (result.changeCount, 50);
    ASSERT_EQ (result.changes.size(), 50u);
    EXPECT_EQ (result.changes.back().uuid, rows[49].id);
    EXPECT_EQ (result.collectionsToRefill.size(), 50u);
    EXPECT_EQ (index->getLocalCollectionList().size(), 50u);
    EXPECT_EQ (index->getCollectionRow (rows[50].id), nullptr);
}

TEST_F (CollectionsDatabaseTest, aMergeInsideAnOpenTransactionAppliesNothing)
{
    auto index = openIndex();
    auto& database = const_cast<SqliteDB&> (index->getDatabase());
    // The merge needs transactions of its own to commit its batches. With one already open on this
    // connection it has to give up and report failure, not write into the caller's transaction.
    ASSERT_TRUE (database.beginTransaction());
    const auto result = index->writeCollectionIndexFromServer ({serverRow (juce::Uuid(), 1)}, itemFolder());
    database.endTransaction (true);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.changeCount, 0);
    EXPECT_TRUE (index->getLocalCollectionList().empty());
}

TEST (SvCollectionRow, tagTextsRoundTripInOrder)
{
    SvCollectionRow row;
    EXPECT_EQ (row.tagsAsString(), "");
    EXPECT_TRUE (SvCollectionRow::tagStringToVector ("").empty());

    // The larger uuid comes first on purpose: sorting the tags on the way out or in would fail the
    // comparison.
    row.tags = {juce::Uuid ("ffeeddccbbaa99887766554433221100"), juce::Uuid ("00112233445566778899aabbccddeeff")};
    EXPECT_EQ (row.tagsAsString(), "ffeeddccbbaa99887766554433221100;00112233445566778899aabbccddeeff");
    EXPECT_EQ (SvCollectionRow::tagStringToVector (row.tagsAsString()), row.tags);
    // File names use the dashed lower case form, so upper case input leads to the same file.
    EXPECT_EQ (SvCollectionRow::getDBFileName (juce::Uuid ("00112233445566778899AABBCCDDEEFF")),
               "00112233-4455-6677-8899-aabbccddeeff.db");
}
} // namespace
