/*
 * Checks what becomes of rows, files on disk and handles when items are renamed, moved, removed or
 * looked up. For an item with a file, disk and row have to change together: if the row cannot be
 * written, the file goes back and the call returns false. Copies of a handle share one record and
 * see a change at once, while a handle built anew from the uuid has its own record and needs a
 * refresh. The announcement tests drain earlier reports first, then act, flush and read the flags.
 */
#include "Databases/Items/CloudItem.h"

#include "ItemLibraryFixture.h"
#include "Tags/CommonTag.h"

#include <gtest/gtest.h>

class CloudItemMovesTest : public svtest::ItemLibraryTest
{
protected:
    // Counts from 1 as the file names do, whereas kickFiles counts from 0: kickFiles[0] is
    // kick1.wav.
    juce::File kickOnDisk (int number) const
    {
        return fixture.drumsOnDisk().getChildFile ("Kicks/kick" + juce::String (number) + ".wav");
    }

    juce::String rowName (const juce::Uuid& uuid) const { return library->loadItemRecord (uuid).name; }

    // Fails updates of item rows, while reading them still works. ABORT undoes the failed
    // statement, so the row keeps its old name and parent.
    void refuseUpdates()
    {
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
            library->getDatabase(), "CREATE TRIGGER refuse BEFORE UPDATE ON CLOUDITEMS BEGIN SELECT RAISE(ABORT, "
                                    "'refused by the test'); END"));
    }
};

TEST_F (CloudItemMovesTest, aRenameRenamesTheFileAndTheRowWhichRecordsTheNameOnDisk)
{
    struct Case
    {
        const char* newName;
        const char* onDisk;
    };
    // The cases build on one another: the file goes from kick1.wav to big kick.wav, boom.wav,
    // boom.wav again and louder.WAV. The third thus ends at the name the file already has.
    const Case cases[] = {
        {"big kick.wav", "big kick.wav"},
        {"boom.mp3", "boom.wav"}, // a file keeps its extension, and the row says so
        {"boom", "boom.wav"},
        {"louder.WAV", "louder.WAV"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.newName);
        const auto kick = item (fixture.kickFiles[0]);
        const auto copy = kick;
        const auto otherRecord = item (fixture.kickFiles[0]);
        const auto oldFile = juce::File (kick.getLocalFile());

        ASSERT_TRUE (kick.setFileName (c.newName));
        // The old path survives only where the old and new names agree, as in the "boom" case.
        EXPECT_EQ (oldFile.exists(), oldFile.getFileName() == c.onDisk);
        EXPECT_TRUE (oldFile.getSiblingFile (c.onDisk).existsAsFile());
        EXPECT_EQ (rowName (fixture.kickFiles[0]), c.onDisk);
        EXPECT_EQ (copy.getFileName(), c.onDisk);
        EXPECT_EQ (juce::File (copy.getLocalFile()), oldFile.getSiblingFile (c.onDisk));
        EXPECT_EQ (otherRecord.getFileName(), oldFile.getFileName()) << "another record follows after a refresh";
    }
}

TEST_F (CloudItemMovesTest, aRenameAnnouncesEveryKindOfChange)
{
    svtest::AnnouncementRecorder recorder (library->getNotifier(), {fixture.snareFiles[0]});
    // Clears out reports left from building the library, so that the flags read below belong to
    // the rename.
    ASSERT_TRUE (recorder.flush());
    recorder.reset();

    ASSERT_TRUE (item (fixture.snareFiles[0]).setFileName ("rim.wav")); // not on disk: the row alone
    ASSERT_TRUE (recorder.flush());
    // All 32 bits are set, so a listener that looks for one particular kind of change hears of a
    // rename too.
    EXPECT_EQ (recorder.flagsOf (fixture.snareFiles[0]), 0xffffffffu);
    EXPECT_EQ (rowName (fixture.snareFiles[0]), "rim.wav");
}

TEST_F (CloudItemMovesTest, aNameTakenOrUnfitForAPathChangesNothing)
{
    // The first name is taken by another file. The others are empty, stand for the folder itself
    // or its parent, or lead to another folder through either kind of separator.
    const char* refused[] = {"kick2.wav", "", ".", "..", "../escape.wav", "a/b.wav", "a\\b.wav"};
    for (const auto* name : refused)
    {
        SCOPED_TRACE (name);
        const auto kick = item (fixture.kickFiles[0]);
        EXPECT_FALSE (kick.setFileName (name));
        EXPECT_EQ (kick.getFileName(), "kick1.wav");
        EXPECT_EQ (rowName (fixture.kickFiles[0]), "kick1.wav");
        EXPECT_TRUE (kickOnDisk (1).existsAsFile());
        EXPECT_TRUE (kickOnDisk (2).existsAsFile());
    }
    EXPECT_FALSE (item (fixture.snareFiles[0]).setFileName ("snare2.wav")) << "a sibling row, not on disk";
    EXPECT_EQ (rowName (fixture.snareFiles[0]), "snare1.wav");
    EXPECT_FALSE (CloudItem().setFileName ("x.wav"));
}

TEST_F (CloudItemMovesTest, aTopLevelFolderKeepsItsUuidGroupOnDiskWhenRenamed)
{
    const auto drums = item (fixture.drums);
    ASSERT_TRUE (drums.setFileName ("Beats"));
    EXPECT_FALSE (fixture.drumsOnDisk().exists());
    // Only the part before the brackets changes: the group is the last one of the folder's uuid,
    // which a rename leaves alone.
    EXPECT_TRUE (fixture.libraryFolder().getChildFile ("Beats (0123456789ab)/Kicks/kick1.wav").existsAsFile());
    EXPECT_TRUE (juce::File (item (fixture.kickFiles[0]).getLocalFile()).existsAsFile());
}

TEST_F (CloudItemMovesTest, aMoveTakesTheFileAlongCreatingTheNewFolderAndAnnouncesBothParents)
{
    svtest::AnnouncementRecorder recorder (library->getNotifier(), {fixture.kicks, fixture.snares});
    ASSERT_TRUE (recorder.flush());
    recorder.reset();

    const auto kick = item (fixture.kickFiles[0]);
    // The fixture puts only the Kicks folder on disk below Drums, so the move itself has to make
    // the Snares folder.
    ASSERT_TRUE (kick.setParent (item (fixture.snares)));

    const auto moved = fixture.drumsOnDisk().getChildFile ("Snares/kick1.wav");
    EXPECT_TRUE (moved.existsAsFile());
    EXPECT_FALSE (kickOnDisk (1).exists());
    EXPECT_EQ (library->loadItemRecord (fixture.kickFiles[0]).parentUuid, fixture.snares);
    EXPECT_EQ (kick.getParentUuid(), fixture.snares);
    EXPECT_EQ (juce::File (kick.getLocalFile()), moved);
    ASSERT_TRUE (recorder.flush());
    EXPECT_NE (recorder.flagsOf (fixture.kicks) & CloudItemNotifier::structureChanged, 0u);
    EXPECT_NE (recorder.flagsOf (fixture.snares) & CloudItemNotifier::structureChanged, 0u);

    // Not on disk: only the row moves, and both parents still hear of it.
    recorder.reset();
    ASSERT_TRUE (item (fixture.snareFiles[0]).setParent (item (fixture.kicks)));
    EXPECT_EQ (library->loadItemRecord (fixture.snareFiles[0]).parentUuid, fixture.kicks);
    EXPECT_FALSE (kickOnDisk (1).getSiblingFile ("snare1.wav").exists());
    ASSERT_TRUE (recorder.flush());
    EXPECT_NE (recorder.flagsOf (fixture.kicks) & CloudItemNotifier::structureChanged, 0u);
    EXPECT_NE (recorder.flagsOf (fixture.snares) & CloudItemNotifier::structureChanged, 0u);
}

TEST_F (CloudItemMovesTest, aMoveIntoItselfBelowItselfOrOntoATakenNameIsRefused)
{
    ASSERT_TRUE (fixture.drumsOnDisk().getChildFile ("Snares").createDirectory());
    // The copy has no row, so the name is taken on disk alone and the refusal has to come from
    // looking there.
    ASSERT_TRUE (kickOnDisk (1).copyFileTo (fixture.drumsOnDisk().getChildFile ("Snares/kick1.wav")));
    struct Case
    {
        const char* label;
        juce::Uuid moved, newParent;
    };
    // The fourth parent is a fresh uuid with no row. The root in the fifth has a row but no folder
    // on disk, which an item with a file needs.
    const Case cases[] = {
        {"into itself", fixture.drums, fixture.drums},
        {"below itself", fixture.drums, fixture.kicks},
        {"onto a file of the same name", fixture.kickFiles[0], fixture.snares},
        {"to a parent that does not exist", fixture.kickFiles[0], juce::Uuid()},
        {"on disk, to a parent with no folder on disk", fixture.kickFiles[0], LocalSampleDatabase::rootDirUuid},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto before = library->loadItemRecord (c.moved);
        EXPECT_FALSE (item (c.moved).setParent (item (c.newParent)));
        EXPECT_EQ (library->loadItemRecord (c.moved).parentUuid, before.parentUuid);
    }
    EXPECT_TRUE (kickOnDisk (1).existsAsFile());
    EXPECT_TRUE (fixture.drumsOnDisk().getChildFile ("Snares/kick1.wav").existsAsFile());
    // The five refusals together leave one such message.
    EXPECT_EQ (fixture.logLinesWith ("Could not create parent dir for moved Cloud Storage").size(), 1);
}

TEST_F (CloudItemMovesTest, aRowThatCannotBeWrittenPutsTheFileBack)
{
    refuseUpdates();
    const auto kick = item (fixture.kickFiles[0]);

    EXPECT_FALSE (kick.setFileName ("renamed.wav"));
    // Tried on the same handle after the failed rename, so it also relies on the name and the file
    // having been restored.
    EXPECT_FALSE (kick.setParent (item (fixture.snares)));

    EXPECT_TRUE (kickOnDisk (1).existsAsFile());
    EXPECT_FALSE (kickOnDisk (1).getSiblingFile ("renamed.wav").exists());
    EXPECT_FALSE (fixture.drumsOnDisk().getChildFile ("Snares/kick1.wav").exists());
    EXPECT_EQ (kick.getFileName(), "kick1.wav");
    EXPECT_EQ (kick.getParentUuid(), fixture.kicks);
    const auto row = library->loadItemRecord (fixture.kickFiles[0]);
    EXPECT_EQ (row.name, "kick1.wav");
    EXPECT_EQ (row.parentUuid, fixture.kicks);
    // The message would mean that putting a file back had failed too, leaving disk and row apart.
    EXPECT_TRUE (fixture.logLinesWith ("Could not return a file").isEmpty());
}

TEST_F (CloudItemMovesTest, followingAnOutsideMoveChangesOnlyTheRow)
{
    auto snare = item (fixture.snareFiles[0]);
    // The path need not exist: the new name is its last part, and the new parent is given
    // separately.
    snare.move (juce::File ("/elsewhere/renamed.wav"), fixture.kicks);

    EXPECT_EQ (snare.getFileName(), "renamed.wav");
    EXPECT_EQ (snare.getParentUuid(), fixture.kicks);
    const auto row = library->loadItemRecord (fixture.snareFiles[0]);
    EXPECT_EQ (row.name, "renamed.wav");
    EXPECT_EQ (row.parentUuid, fixture.kicks);
}

TEST_F (CloudItemMovesTest, removalDeletesTheRowsAndInvalidatesEveryCopy)
{
    auto kick = item (fixture.kickFiles[0]);
    const auto copy = kick;
    auto otherRecord = item (fixture.kickFiles[0]);
    // Kept because the handle is invalid after the removal, while tags, attributes and audio
    // values are looked up by row id.
    const auto rowId = kick.getRowId();
    AudioAttributesTable::AudioAttributeData audio;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        kick.setTag (juce::Uuid());
        kick.setAttribute (SvAttribs::format, "wav");
        library->getAudioAttributesTable()->setAudioAttributes (rowId, audio);
    }

    kick.removeFromLibrary();

    EXPECT_FALSE (kick.isValid());
    EXPECT_FALSE (copy.isValid());
    EXPECT_FALSE (library->contains (fixture.kickFiles[0]));
    EXPECT_TRUE (library->getTagIdsForItem (rowId).empty());
    EXPECT_FALSE (library->hasAttribute (rowId, SvAttribs::format));
    EXPECT_FALSE (library->getAudioAttributesTable()->hasAudioAttribute (rowId));
    otherRecord.refreshFromDatabase();
    EXPECT_FALSE (otherRecord.isValid());
    EXPECT_TRUE (kickOnDisk (1).existsAsFile()) << "the file is not the library's to delete";
}

TEST_F (CloudItemMovesTest, nameQuestionsFollowTheNameAndTheTags)
{
    // Builds handles from a name and a uuid alone, without inserting a row, so the name has to be
    // enough for the answers.
    const auto named = [this] (const juce::String& name, const juce::Uuid& uuid = juce::Uuid())
    {
        CloudItemPreloadedData row;
        row.name = name;
        row.uuid = uuid;
        return CloudItem (library.get(), row);
    };

    EXPECT_EQ (named ("Drums", juce::Uuid ("a1b2c3d4-0000-4000-8000-123456789abc")).getMangledName(),
               "Drums (123456789abc)");

    struct Case
    {
        juce::String name, extension;
        bool svsession, audio, midi;
    };
    // Without a dot the whole name counts as the extension. The audio check accepts WAV in upper
    // case, whereas SVSESSION in upper case is not taken for a session.
    const Case cases[] = {
        {"kick", "kick", false, false, false},
        {"kick.WAV", "WAV", false, true, false},
        {"take.SVSESSION", "SVSESSION", false, false, false},
        {"take.svsession", "svsession", true, false, false},
        {"groove.mid", "mid", false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto handle = named (c.name);
        EXPECT_EQ (handle.getFileExtension(), c.extension);
        EXPECT_EQ (handle.isSvsession(), c.svsession);
        EXPECT_EQ (handle.hasAudioFileExtension (false), c.audio);
        EXPECT_EQ (handle.isMidiFormat(), c.midi);
    }
    EXPECT_FALSE (CloudItem().hasAudioFileExtension (false));
    EXPECT_FALSE (CloudItem().isMidiFormat());
    EXPECT_FALSE (CloudItem().isLoop());

    auto snare = item (fixture.snareFiles[0]);
    // The limit is exclusive: a tempo of 10.0 does not make a loop, 10.5 does.
    snare.setDoubleAttribute (SvAttribs::bpm, 10.0);
    EXPECT_FALSE (snare.isLoop()) << "a one-shot at 10";
    snare.setDoubleAttribute (SvAttribs::bpm, 10.5);
    EXPECT_TRUE (snare.isLoop());
    // Takes the tempo away as a reason, so that the tag alone has to make it a loop.
    snare.setDoubleAttribute (SvAttribs::bpm, 0.0);
    {
        SqlScopedTransaction transaction (library->getDatabase());
        snare.setTag (CommonTag::loopTag);
    }
    EXPECT_TRUE (snare.isLoop());
}

TEST_F (CloudItemMovesTest, theProductIdIsTheNearestAncestorsAndTheRootHasNone)
{
    const juce::Uuid deep, deeper, file;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Deep", 0, fixture.kicks, deep, true, 0);
        library->insertItem ("Deeper", 0, deep, deeper, true, 0);
        library->insertItem ("hit.wav", 0, deeper, file, false, 0);
        item (fixture.drums).setIntAttribute (SvAttribs::productId, 42);
        item (fixture.snareFiles[0]).setIntAttribute (SvAttribs::productId, 7);
    }

    // The search climbs from Deeper over Deep and Kicks to Drums, the first of them with an id.
    EXPECT_EQ (item (file).findProductId(), 42);
    // The item's own 7 comes before the 42 of Drums.
    EXPECT_EQ (item (fixture.snareFiles[0]).findProductId(), 7);
    // Loops and My Samples carry no id, so the climb ends at the root with -1 and, as checked
    // below, without a log line.
    EXPECT_EQ (item (fixture.loopFile).findProductId(), -1);
    EXPECT_EQ (item (LocalSampleDatabase::rootDirUuid).findProductId(), -1);
    EXPECT_TRUE (fixture.logLinesWith ("could not find product id").isEmpty());

    // A store search result: its parents are not in its database.
    std::unique_ptr<LocalSampleDatabase> results;
    // An empty file opens the database in memory.
    ASSERT_TRUE (LocalSampleDatabase::create (results, {}, false).wasOk());
    const juce::Uuid found;
    // The parent is a fresh uuid with no row, so the climb breaks off before the root. That gives
    // -1 as well, but with a log line.
    results->insertItem ("found.wav", 0, juce::Uuid(), found, false, 0);
    EXPECT_EQ (CloudItem (results.get(), found).findProductId(), -1);
    EXPECT_EQ (fixture.logLinesWith ("could not find product id for item with no link to root (store search "
                                     "result?): found.wav")
                   .size(),
               1);
}

TEST_F (CloudItemMovesTest, anItemOfAnotherDatabaseBecomesTheLibrarysWhenTheLibraryHoldsIt)
{
    // Holds the same tree under the same uuids, since the fixture keeps them as members; that is
    // what lets the library recognise the items.
    const auto collection = fixture.makeDatabase ("collection");
    const juce::Uuid onlyInCollection;
    // Goes below Snares in the collection alone, which makes Snares the folder that the library
    // does not hold whole.
    collection->insertItem ("extra.wav", 0, fixture.snares, onlyInCollection, false, 0);

    struct Case
    {
        const char* label;
        juce::Uuid uuid;
        bool upgraded;
    };
    const Case cases[] = {
        {"file the library has", fixture.kickFiles[0], true},
        {"folder the library holds whole", fixture.kicks, true},
        {"folder with a file the library lacks", fixture.snares, false},
        {"file the library lacks", onlyInCollection, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const CloudItem original (collection.get(), c.uuid);
        const auto result = CloudItem::upgradeToLocal (original, *library);
        // An item that is not upgraded comes back on its old database, not as an empty handle.
        EXPECT_EQ (result.getDatabase(), c.upgraded ? library.get() : collection.get());
        EXPECT_EQ (result.getUuid(), c.uuid);
    }
    // A handle that is already the library's comes back with the very same record.
    const auto libraryKick = item (fixture.kickFiles[0]);
    EXPECT_EQ (CloudItem::upgradeToLocal (libraryKick, *library).getSharedObject_DEBUG(),
               libraryKick.getSharedObject_DEBUG());
}
