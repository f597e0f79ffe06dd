/*
 * Drives the database's item, tag and attribute operations directly and checks both the rows they
 * leave and the announcements they send. The fixture can build the same set of items as a user
 * library, a collection or an in-memory database, and the kind decides which changes are
 * announced. Operations take a row id beside the uuid, so tests look it up through a temporary
 * handle or keep the one an insert returned. Announcements are flushed out of the notifier before
 * they are compared, and the recorder is reset so that each check starts from nothing.
 */
#include "Databases/LocalSampleDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The recorder reports these bits per item, and the expected maps are compared exactly, so an
// extra bit fails a case just as a missing one does.
constexpr auto data = CloudItemNotifier::dataChanged;
constexpr auto structure = CloudItemNotifier::structureChanged;
} // namespace

// Holds no database of its own: each test builds the kinds it needs from the fixture, and two
// built in one test share uuids but not rows.
class LocalSampleDatabaseItemRowsTest : public ::testing::Test
{
protected:
    /** A database of the kind with a notifier of the test's own, and a recorder on it. */
    struct Subject
    {
        // The uuids listed here are the ones an expected map may name. Items inserted by the cases
        // are not among them.
        Subject (svtest::ItemLibraryFixture& fixture, const juce::String& kind)
            : database (fixture.makeDatabase (kind, &notifier)),
              recorder (notifier,
                        {LocalSampleDatabase::rootDirUuid, fixture.drums, fixture.kicks, fixture.snares,
                         fixture.kickFiles[0], fixture.kickFiles[1], fixture.snareFiles[0], fixture.snareFiles[1]})
        {
            // Building the database may already have announced something; it is delivered and
            // dropped so that the first case starts empty.
            recorder.flush();
            recorder.reset();
        }

        // Must stay the first member. Members are built in this order and destroyed in reverse, so
        // the notifier exists before the database and the recorder that use it, and outlives both.
        CloudItemNotifier notifier{nullptr, nullptr, nullptr};
        std::unique_ptr<LocalSampleDatabase> database;
        svtest::AnnouncementRecorder recorder;
    };

    svtest::ItemLibraryFixture fixture;
};

TEST_F (LocalSampleDatabaseItemRowsTest, rowOperationsAnnounceWhereTheirRulesSay)
{
    const auto& f = fixture;
    const auto root = LocalSampleDatabase::rootDirUuid;
    // Chosen once and used in all three databases, which is possible because each one has its own
    // rows.
    const juce::Uuid tag, newFile, newFolder;
    using Announcements = std::map<juce::Uuid, juce::uint32>;
    struct Case
    {
        const char* label;
        std::function<void (LocalSampleDatabase&)> operation;
        Announcements inLibrary;
        Announcements elsewhere; // collections and in-memory databases
    };

    // Opens the transaction around the tag change and ends it on return, before the recorder is
    // flushed.
    const auto withTransaction = [] (LocalSampleDatabase& db, const std::function<void()>& work)
    {
        SqlScopedTransaction transaction (db.getDatabase());
        work();
    };
    // In the library, a file's insertion, move or tagging is announced on its whole chain of
    // ancestors; a move covers the old and the new chain. The same changes to folders, and all of
    // these outside the library, stay silent. Flag, attribute and deletion changes are announced
    // in every kind. The order matters because the cases build on one another: the first kick file
    // has moved to the snares by the time tags are assigned, so the tag case uses the second one,
    // which is still under the kicks.
    const Case cases[] = {
        {"a file inserted",
         [&] (LocalSampleDatabase& db) { db.insertItem ("new.wav", 0, f.kicks, newFile, false, 0); },
         {{root, structure}, {f.drums, structure}, {f.kicks, structure}},
         {}},
        {"a folder inserted",
         [&] (LocalSampleDatabase& db) { db.insertItem ("New", 0, f.kicks, newFolder, true, 0); },
         {},
         {}},
        {"a file moved",
         [&] (LocalSampleDatabase& db) { db.moveItem (f.kickFiles[0], "moved.wav", f.snares); },
         {{root, structure}, {f.drums, structure}, {f.kicks, structure}, {f.snares, structure}, {f.kickFiles[0], data}},
         {}},
        {"a tag assigned to a file",
         [&] (LocalSampleDatabase& db)
         {
             // The row id is asked of the database being tested, since an id is only meaningful
             // within its own file.
             withTransaction (
                 db, [&] { db.assignTag (CloudItem (&db, f.kickFiles[1]).getRowId(), f.kickFiles[1], tag, false); });
         },
         {{root, data}, {f.drums, data}, {f.kicks, data}, {f.kickFiles[1], data}},
         {}},
        {"a tag assigned to a folder",
         [&] (LocalSampleDatabase& db)
         { withTransaction (db, [&] { db.assignTag (CloudItem (&db, f.kicks).getRowId(), f.kicks, tag, true); }); },
         {},
         {}},
        {"a flag word written",
         [&] (LocalSampleDatabase& db)
         { db.updateItemFlags (CloudItem (&db, f.snareFiles[0]).getRowId(), f.snareFiles[0], 0x1); },
         {{f.snareFiles[0], data}},
         {{f.snareFiles[0], data}}},
        {"an attribute removed",
         [&] (LocalSampleDatabase& db)
         { db.removeAttribute (CloudItem (&db, f.snareFiles[0]).getRowId(), f.snareFiles[0], SvAttribs::format); },
         {{f.snareFiles[0], data}},
         {{f.snareFiles[0], data}}},
        {"a file deleted",
         [&] (LocalSampleDatabase& db)
         { db.deleteFromLocalDb (f.snareFiles[1], CloudItem (&db, f.snareFiles[1]).getRowId()); },
         {{root, structure}, {f.drums, structure}, {f.snares, structure}},
         {{root, structure}, {f.drums, structure}, {f.snares, structure}}},
    };

    // The cases run one after the other on the three kinds of database at once.
    std::vector<std::unique_ptr<Subject>> subjects;
    for (const auto* kind : {"library", "collection", "memory"})
        subjects.push_back (std::make_unique<Subject> (fixture, kind));

    for (const auto& c : cases)
    {
        // All three databases are changed before any recorder is read, so an announcement that
        // reached the wrong notifier would show up as an extra entry.
        for (auto& subject : subjects)
            c.operation (*subject->database);
        for (auto& subject : subjects)
        {
            // The collection and the in-memory database share one expectation; only the user
            // library has rules of its own.
            const bool isLibrary = subject->database->isUserLibraryDatabase();
            SCOPED_TRACE (juce::String (c.label) + (isLibrary ? " in the library" : " elsewhere"));
            ASSERT_TRUE (subject->recorder.flush());
            EXPECT_EQ (subject->recorder.itemFlags(), isLibrary ? c.inLibrary : c.elsewhere);
            subject->recorder.reset();
        }
    }
}

TEST_F (LocalSampleDatabaseItemRowsTest, attributeValuesKeepTheirTypeAndEveryItemHasTheAudioAttributes)
{
    auto database = fixture.makeDatabase ("collection");
    auto& sql = database->getDatabase();
    // The handle is needed only for the lookup; the row id stays valid after it is gone.
    const auto rowId = CloudItem (database.get(), fixture.kickFiles[0]).getRowId();

    struct Case
    {
        const char* name;
        juce::var stored;
        // A pointer to one of the type tests of `juce::var`, so that each case can name the type
        // it expects back, which for the bool differs from the one stored.
        bool (juce::var::*hasType)() const noexcept;
    };
    const Case cases[] = {
        {"an_integer", (juce::int64) 1234, &juce::var::isInt64},
        {"a_double", 2.5, &juce::var::isDouble},
        {"a_text", "wav", &juce::var::isString},
        {"a_bool", true, &juce::var::isInt64}, // stored as its text "1", which SQLite keeps as a number
    };
    {
        SqlScopedTransaction transaction (sql);
        for (const auto& c : cases)
            database->setAttribute (sql, rowId, c.name, c.stored);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = database->getAttribute (rowId, c.name);
        EXPECT_TRUE ((read.*c.hasType)()) << read.toString();
        // Comparing text lets the bool case pass as well: true and the integer 1 both print as
        // "1".
        EXPECT_EQ (read.toString(), c.stored.toString());
    }

    // A BLOB written by someone else reads as empty text.
    {
        SqlScopedTransaction transaction (sql);
        // The insert below bypasses `setAttribute`, so the id for the name has to be created by
        // hand first; true asks for that.
        const auto id = database->getAttributeIdMap().getOrCreateId ("a_blob", true);
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (sql, "insert into AssignedAttributes values (" +
                                                                  juce::String (rowId) + ", " + juce::String (id) +
                                                                  ", X'0102')"));
    }
    // The result has to be a string that is empty, not a void value, hence the separate type
    // check.
    EXPECT_TRUE (database->getAttribute (rowId, "a_blob").isString());
    EXPECT_EQ (database->getAttribute (rowId, "a_blob").toString(), "");

    // Merges the item's assigned attributes with the columns of the audio attributes table, whose
    // names carry the prefix checked below.
    const auto all = database->getAllItemAttributes (rowId);
    int audioEntries = 0;
    for (const auto& [name, value] : all)
        if (name.startsWith (SvAttribs::audioAttributePrefix))
        {
            ++audioEntries;
            EXPECT_TRUE (value.isDouble()) << name;
            // Nothing here has written any audio values, yet each one reads as a number: 0.0,
            // except for the analysis version. That one defaults to the lowest double, so it
            // compares below any real version.
            EXPECT_EQ ((double) value, name == "audio_analysisVersion" ? std::numeric_limits<double>::lowest() : 0.0)
                << name;
        }
    EXPECT_EQ (audioEntries, 22);
    EXPECT_EQ (all.at ("a_double").toString(), "2.5");
    // The 22 audio entries plus five assigned ones: the four cases above and the blob.
    EXPECT_EQ (all.size(), 22u + 5u);
}

TEST_F (LocalSampleDatabaseItemRowsTest, unknownNamesAndTagsCreateNoIdsAndRowIdZeroWritesNothing)
{
    auto database = fixture.makeDatabase ("library");
    auto& sql = database->getDatabase();
    const CloudItem kick (database.get(), fixture.kickFiles[0]);
    const juce::Uuid tag, unknownTag;
    // Counts the assigned attribute rows of all items, so a write under a wrong row id would be
    // noticed too.
    const auto attributeRows = [&sql]
    { return svtest::ItemDatabaseTestWorld::firstValue (sql, "select count(*) from AssignedAttributes"); };

    EXPECT_EQ (database->getAttribute (kick.getRowId(), "never_stored").toString(), "");
    EXPECT_FALSE (database->hasAttribute (kick.getRowId(), "never_stored"));
    // Neither reading nor testing for the unknown name may have added it to the id map, or lookups
    // would slowly fill that table with names nobody stored.
    EXPECT_EQ (database->getAttributeIdMap().getOrCreateId ("never_stored", false), -1);

    const auto rowsBefore = attributeRows();
    {
        SqlScopedTransaction transaction (sql);
        // Row id 0 means that there is no item, so the write is dropped; the count is compared
        // after the transaction has ended.
        database->setAttribute (sql, 0, "written_nowhere", 1);
        // The result says whether anything changed: true for the first assignment, false for the
        // repeat, which must not add a second entry.
        EXPECT_TRUE (database->assignTag (kick.getRowId(), kick.getUuid(), tag, false));
        EXPECT_FALSE (database->assignTag (kick.getRowId(), kick.getUuid(), tag, false)) << "already assigned";
    }
    EXPECT_EQ (attributeRows(), rowsBefore);
    EXPECT_EQ (database->getTagIdsForItem (kick.getRowId()), std::vector<juce::Uuid>{tag});

    EXPECT_FALSE (database->unassignTag (kick.getRowId(), kick.getUuid(), unknownTag, false));
    // Removing a tag that was never seen must not create an id for it either.
    EXPECT_EQ (database->getTagIdMap().getOrCreateId (unknownTag, false), -1);
    EXPECT_TRUE (database->unassignTag (kick.getRowId(), kick.getUuid(), tag, false));
    EXPECT_FALSE (database->unassignTag (kick.getRowId(), kick.getUuid(), tag, false)) << "already gone";
    EXPECT_TRUE (database->getTagIdsForItem (kick.getRowId()).empty());
}

TEST_F (LocalSampleDatabaseItemRowsTest, rowsReadBackAsStoredAndUnreadableValuesReadNeutral)
{
    auto database = fixture.makeDatabase ("collection");
    auto& sql = database->getDatabase();

    const auto kick = database->loadItemRecord (fixture.kickFiles[1]);
    EXPECT_EQ (kick.name, "kick2.wav");
    EXPECT_EQ (kick.bpm, 120.0);
    EXPECT_EQ (kick.parentUuid, fixture.kicks);
    EXPECT_FALSE (kick.isDirectory);
    EXPECT_EQ (kick.flags, CloudItemFlags (0x201));
    // Looks the item up the other way round, by row id, and must arrive at the same uuid.
    EXPECT_EQ (database->loadItemRecord (kick.rowId).uuid, fixture.kickFiles[1]);

    // A random uuid matches no row. The record comes back with neutral values instead of an error,
    // so callers recognise a miss by row id 0.
    const auto missing = database->loadItemRecord (juce::Uuid());
    EXPECT_TRUE (missing.name.isEmpty() && missing.uuid.isNull() && missing.parentUuid.isNull());
    EXPECT_EQ (missing.rowId, 0);
    EXPECT_EQ (missing.flags, CloudItemFlags());
    EXPECT_FALSE (database->contains (juce::Uuid()));

    // SQLite lets a column hold text where a number is expected, so the tempo can really be a
    // word. The cast keeps the zero byte inside the name, between "kick" and "x".
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql, "update clouditems set bpm = 'fast', name = CAST(X'6B69636B0078' AS TEXT) where rowid = " +
                 juce::String (kick.rowId)));
    const auto rewritten = database->loadItemRecord (kick.rowId);
    EXPECT_EQ (rewritten.bpm, 0.0);
    // The literal is seven characters long: a backslash and a 0 stand where the single zero byte
    // was.
    EXPECT_EQ (rewritten.name, "kick\\0x") << "a stored NUL is shown, never cut off";

    EXPECT_EQ (database->getDirectChildCount (fixture.drums), 2);
    // Both direct children are folders, which the file count leaves out.
    EXPECT_EQ (database->getDirectFileCount (fixture.drums), 0);
    EXPECT_EQ (database->getDirectFileCount (fixture.kicks), 3);
}

TEST_F (LocalSampleDatabaseItemRowsTest, aUuidAlreadyPresentIsNotInsertedAgain)
{
    auto database = fixture.makeDatabase ("library");
    const auto countBefore = database->getItemCount();
    // Returns 0 instead of a row id when the uuid is taken; the new name and parent are ignored,
    // not applied to the existing row.
    EXPECT_EQ (database->insertItem ("again.wav", 0, fixture.snares, fixture.kickFiles[0], false, 0), 0);
    EXPECT_EQ (database->getItemCount(), countBefore);
    EXPECT_EQ (CloudItem (database.get(), fixture.kickFiles[0]).getParentUuid(), fixture.kicks);
    // The aggregate must stay at 2 as well: raising it before the insert is known to have worked
    // would leave the count wrong for good.
    EXPECT_EQ (database->getAggregateTotalChildren (fixture.snares), 2);
}

TEST_F (LocalSampleDatabaseItemRowsTest, aStaleRowIdDeletesNothingOfTheItemThatNowHasIt)
{
    Subject subject (fixture, "library");
    auto& database = *subject.database;
    auto& sql = database.getDatabase();
    const juce::Uuid gone, successor, tag;

    // The newest row is deleted, so SQLite hands its row id to the next insert.
    const auto staleRowId = database.insertItem ("gone.wav", 0, fixture.snares, gone, false, 0);
    database.deleteFromLocalDb (gone, staleRowId);
    {
        SqlScopedTransaction transaction (sql);
        // Fatal if the id is not reused, because the checks below would then prove nothing about a
        // stale id.
        ASSERT_EQ (database.insertItem ("successor.wav", 0, fixture.snares, successor, false, 0), staleRowId);
        database.assignTag (staleRowId, successor, tag, false);
        database.setAttribute (sql, staleRowId, SvAttribs::format, "wav");
    }
    // Drops the announcements made while setting up, leaving only those of the two stale
    // deletions.
    subject.recorder.flush();
    subject.recorder.reset();

    // The uuid has no row any more, and the row id now belongs to `successor`. Deleting by row id
    // alone would strip the tag and the format from the wrong item.
    database.deleteFromLocalDb (gone, staleRowId);
    database.deleteFromLocalDb (fixture.kickFiles[0], staleRowId); // a live item, the wrong row

    EXPECT_EQ (database.getTagIdsForItem (staleRowId), std::vector<juce::Uuid>{tag});
    EXPECT_EQ (database.getAttribute (staleRowId, SvAttribs::format).toString(), "wav");
    EXPECT_TRUE (database.contains (fixture.kickFiles[0]));
    // The refused deletion must not lower the parent's count either, so it stays at 3.
    EXPECT_EQ (database.getAggregateTotalChildren (fixture.kicks), 3);
    // Two deletions with a mismatched row id, but just one line is expected in the log.
    EXPECT_EQ (fixture.logLinesWith ("deleteFromLocalDb: row id " + juce::String (staleRowId)).size(), 1);

    ASSERT_TRUE (subject.recorder.flush());
    // Listeners are told of a structure change even though the deletion was refused.
    EXPECT_EQ (subject.recorder.flagsOf (fixture.kicks), (juce::uint32) structure) << "still announced";
    EXPECT_EQ (subject.recorder.globalFlags(), (juce::uint32) structure) << "the unknown item too";
}

TEST_F (LocalSampleDatabaseItemRowsTest, aFolderIsOwnedWhenTheLibraryHoldsEverythingInIt)
{
    auto library = fixture.makeDatabase ("library");
    auto collection = fixture.makeDatabase ("collection");
    const juce::Uuid emptyFolder, deepFolder, missingFile;
    // Exists only in the collection, yet counts as owned: ownership is about the files inside, and
    // an empty folder has none that the library lacks.
    collection->insertItem ("Empty", 0, LocalSampleDatabase::rootDirUuid, emptyFolder, true, 0);

    EXPECT_TRUE (library->isOwned (CloudItem (collection.get(), fixture.drums)));
    EXPECT_TRUE (library->isOwned (CloudItem (collection.get(), emptyFolder)));
    EXPECT_TRUE (library->isOwned (CloudItem (collection.get(), fixture.kickFiles[0])));

    // Puts the file the library lacks two folders below the kicks' parent level, inside "Deep", so
    // the check on the top folder has to descend through every level to find it.
    collection->insertItem ("Deep", 0, fixture.kicks, deepFolder, true, 0);
    collection->insertItem ("missing.wav", 0, deepFolder, missingFile, false, 0);
    EXPECT_FALSE (library->isOwned (CloudItem (collection.get(), fixture.drums)));
    EXPECT_FALSE (library->isDirectoryOwned (CloudItem (collection.get(), deepFolder)));
    EXPECT_FALSE (library->isOwned (CloudItem (collection.get(), missingFile)));
}
