/*
 * Checks how library items come from files on disk and from other items: as user content or as
 * cloud storage, as files or as folders. The tests work on the shared library tree, create items
 * through the static CloudItem functions and compare the returned handles with the stored rows,
 * the attributes and the log. A creation that fails gives an invalid handle and leaves the item
 * count as it was. Source files need a fingerprint attribute before they can be cloned, so the
 * clone tests set one first.
 */
#include "Databases/Items/CloudItem.h"

#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

namespace
{
// Sources that are meant to pass the fingerprint check carry this text.
const juce::String fullHash{"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
}

class CloudItemCreationTest : public svtest::ItemLibraryTest
{
protected:
    /** New attribute names get their ids only inside a transaction. */
    void setAttribute (const juce::Uuid& uuid, const juce::Identifier& name, const juce::String& text)
    {
        SqlScopedTransaction transaction (library->getDatabase());
        item (uuid).setAttribute (name, text);
    }

    // Reads the stored value by row id, past the attribute functions of the handle.
    juce::var attribute (const CloudItem& of, const juce::Identifier& name)
    {
        return library->getAttribute (of.getRowId(), name);
    }

    /** A top-level cloud-storage folder that exists on disk. */
    CloudItem makeStorageFolder()
    {
        const juce::Uuid uuid;
        library->insertItem ("Storage", 0, LocalSampleDatabase::rootDirUuid, uuid, true,
                             CloudItemFlags::newCloudStorageFolder);
        auto folder = item (uuid);
        // The folder is made here explicitly, because the clone test puts a file into it.
        juce::File (folder.getLocalFile()).createDirectory();
        return folder;
    }

    void refuseStatements (const juce::String& event)
    {
        // ABORT fails the statement and undoes its changes, so callers meet a failing database
        // with its rows intact. The trigger stays for the rest of the test: with "INSERT", the
        // rows a test needs have to exist before this call.
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
            library->getDatabase(), "CREATE TRIGGER refuse BEFORE " + event +
                                        " ON CLOUDITEMS BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
};

TEST_F (CloudItemCreationTest, filesAndFoldersBecomeRowsWithTheirWordsAndFileFacts)
{
    const auto samples = fixture.samplesFolder().getChildFile ("Loops");
    const auto wav = samples.getChildFile ("new.wav");
    // Twelve characters and no line end, hence the size of "12" expected below.
    ASSERT_TRUE (wav.replaceWithText ("twelve bytes"));
    ASSERT_TRUE (samples.getChildFile ("Fills").createDirectory());
    const auto loops = item (fixture.loops);
    const auto storage = makeStorageFolder();

    const auto before = juce::Time::currentTimeMillis();
    const auto userFile = CloudItem::createUserContentFromFile (library.get(), wav, loops);
    const auto userFolder = CloudItem::createUserContentFromFile (library.get(), samples.getChildFile ("Fills"), loops);
    // A given name replaces the name on disk, and an empty one falls back to it: "Nice Loop" here,
    // "Fills" for the folder below.
    const auto storageFile = CloudItem::createCloudStorageFromFile (library.get(), wav, storage, "Nice Loop");
    const auto storageFolder =
        CloudItem::createCloudStorageFromFile (library.get(), samples.getChildFile ("Fills"), storage, {});
    const auto after = juce::Time::currentTimeMillis();

    struct Case
    {
        const char* label;
        CloudItem created;
        juce::String name;
        juce::uint64 word;
    };
    // The file words need more than 32 bits, hence the 64-bit field. They are the folder words
    // with further bits: 0x100000300 is 0x100 plus 0x100000200, and 0x100018000 is 0x8000 plus
    // 0x100010000.
    const Case cases[] = {
        {"user file", userFile, "new.wav", 0x100000300},
        {"user folder", userFolder, "Fills", 0x100},
        {"storage file", storageFile, "Nice Loop", 0x100018000},
        {"storage folder", storageFolder, "Fills", 0x8000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (c.created.isValid());
        const auto row = library->loadItemRecord (c.created.getUuid());
        EXPECT_EQ (row.name, c.name);
        EXPECT_EQ (row.flags.toUInt64(), c.word);
        EXPECT_EQ (c.created.getFlags().toUInt64(), c.word) << "the record holds the stored word";
        EXPECT_EQ (row.rowId, c.created.getRowId());
        const auto added = (juce::int64) attribute (c.created, SvAttribs::addedDate);
        EXPECT_GE (added, before);
        EXPECT_LE (added, after);
    }

    EXPECT_EQ (userFile.getParentUuid(), fixture.loops);
    EXPECT_EQ (attribute (userFile, SvAttribs::fileSize).toString(), "12");
    // The date is the file's own, whereas a user-content clone is stamped with a time derived from
    // its creation.
    EXPECT_EQ ((juce::int64) attribute (userFile, SvAttribs::lastModifiedDate),
               wav.getLastModificationTime().toMilliseconds());
    // User content stays where it is, so the handle's path is the source file itself; the storage
    // file only notes the source as its donor.
    EXPECT_EQ (userFile.getLocalFile(), wav.getFullPathName());
    EXPECT_EQ (attribute (storageFile, SvAttribs::donorFile).toString(), wav.getFullPathName());
    EXPECT_EQ (storageFile.getDownloadStatus(), CloudItemFlags::notDownloaded);
    EXPECT_FALSE (storageFolder.hasAttribute (SvAttribs::donorFile));
}

TEST_F (CloudItemCreationTest, aRowThatCannotBeInsertedGivesAnEmptyHandleAndAWarning)
{
    // Without a fingerprint the clone would be refused before it reached the insert, and the
    // insert error expected below would not appear.
    setAttribute (fixture.kickFiles[0], SvAttribs::sha256, fullHash);
    const auto kick = item (fixture.kickFiles[0]);
    const auto count = library->getItemCount();
    refuseStatements ("INSERT");

    const auto wav = fixture.drumsOnDisk().getChildFile ("Kicks/kick1.wav");
    EXPECT_FALSE (CloudItem::createUserContentFromFile (library.get(), wav, item (fixture.loops)).isValid());
    EXPECT_FALSE (CloudItem::createCloudStorageFromFile (library.get(), wav, item (fixture.loops), {}).isValid());
    EXPECT_FALSE (CloudItem::createUserContentClone (library.get(), kick, item (fixture.loops), {}).isValid());

    EXPECT_EQ (library->getItemCount(), count);
    // Both functions that start from a file report under one name, hence 2; the clone reports
    // under another.
    EXPECT_EQ (fixture.logLinesWith ("Database insert error (CloudItemSharedObject::createFromFile)").size(), 2);
    EXPECT_EQ (fixture.logLinesWith ("Database insert error (CloudItemSharedObject::cloneItemToNewParent)").size(), 1);
}

TEST_F (CloudItemCreationTest, itemsThatMayNotBeCopiedGiveEmptyHandles)
{
    // kick1 and kick2 are on disk; the snares are synced but not on disk.
    const auto loops = item (fixture.loops);
    const juce::Uuid missingFile;
    library->insertItem ("gone.wav", 0, fixture.loops, missingFile, false, 0x300);
    // All five get a full fingerprint first, so that a case is refused for the reason in its label
    // and not for a missing fingerprint.
    for (const auto& uuid :
         {fixture.kickFiles[0], fixture.kickFiles[1], fixture.kickFiles[2], fixture.snareFiles[0], missingFile})
        setAttribute (uuid, SvAttribs::sha256, fullHash);

    item (fixture.kickFiles[0]).setFlagState (CloudItemFlags::ANALYSE_HASH, true);
    item (fixture.kickFiles[1]).setFlagState (CloudItemFlags::PURCHASABLE, true);
    // Replaces the full fingerprint set in the loop above.
    setAttribute (fixture.kickFiles[2], SvAttribs::sha256, "123456789");

    struct Case
    {
        const char* label;
        juce::Uuid source, parent;
        bool loopError;
    };
    const Case cases[] = {
        {"awaiting analysis", fixture.kickFiles[0], fixture.loops, false},
        {"purchasable", fixture.kickFiles[1], fixture.loops, false},
        {"fingerprint of 9 characters", fixture.kickFiles[2], fixture.loops, false},
        {"missing and not synced", missingFile, fixture.kicks, false},
        {"folder into itself", fixture.drums, fixture.drums, true},
        {"folder into a folder below it", fixture.drums, fixture.kicks, true},
    };
    // Taken after gone.wav was inserted, so that only rows added by the clones could change it.
    const auto count = library->getItemCount();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The log grows through the loop, so a case is judged by the difference: 2 for a folder
        // loop, one from each clone function, and 0 for the other refusals.
        const auto loopErrorsBefore = fixture.logLinesWith ("Loop in cloud storage detected").size();
        EXPECT_FALSE (CloudItem::createUserContentClone (library.get(), item (c.source), item (c.parent), {}).isValid());
        EXPECT_FALSE (
            CloudItem::createCloudStorageClone (library.get(), item (c.source), item (c.parent), {}).isValid());
        const auto loopErrors = fixture.logLinesWith ("Loop in cloud storage detected. Folder has been added to itself");
        EXPECT_EQ (loopErrors.size() - loopErrorsBefore, c.loopError ? 2 : 0);
        if (c.loopError)
        {
            EXPECT_TRUE (loopErrors[loopErrors.size() - 1].contains ("criticality=ERROR"));
        }
    }
    EXPECT_EQ (library->getItemCount(), count);

    // A folder needs no fingerprint, a synced file need not be on disk, and a folder may go
    // beside itself.
    EXPECT_TRUE (CloudItem::createUserContentClone (library.get(), item (fixture.snares), loops, {}).isValid());
    EXPECT_TRUE (CloudItem::createUserContentClone (library.get(), item (fixture.snareFiles[0]), loops, {}).isValid());
    // Drums is the parent of Kicks and not below it, so no loop arises.
    EXPECT_TRUE (CloudItem::createUserContentClone (library.get(), item (fixture.kicks), item (fixture.drums), "Kicks 2")
                     .isValid());
}

TEST_F (CloudItemCreationTest, aUserContentCloneCopiesTheSourceAndStampsItsTimes)
{
    auto kick = item (fixture.kickFiles[0]);
    const juce::Uuid tagA, tagB;
    AudioAttributesTable::AudioAttributeData audio;
    audio[svsdk::AudioAttributeId::analysisVersion] = 3;
    audio[svsdk::AudioAttributeId::swing] = 0.25;
    {
        // The block ends the transaction before the clone reads the source.
        SqlScopedTransaction transaction (library->getDatabase());
        kick.setAttribute (SvAttribs::sha256, fullHash);
        kick.setAttribute (SvAttribs::format, "wav");
        kick.setAttribute (SvAttribs::fileSize, "4096");
        kick.setTag (tagB);
        kick.setTag (tagA);
        library->getAudioAttributesTable()->setAudioAttributes (kick.getRowId(), audio);
    }

    const auto before = juce::Time::currentTimeMillis();
    const auto copy = CloudItem::createUserContentClone (library.get(), kick, item (fixture.loops), {});
    const auto folderCopy = CloudItem::createUserContentClone (library.get(), item (fixture.snares), item (fixture.loops), "Snare Copy");
    const auto after = juce::Time::currentTimeMillis();

    ASSERT_TRUE (copy.isValid());
    EXPECT_NE (copy.getUuid(), kick.getUuid());
    EXPECT_EQ (copy.getFileName(), "kick1.wav");
    EXPECT_EQ (copy.getParentUuid(), fixture.loops);
    // The source's word, 0x201, is not taken over: the copy gets 0x300.
    EXPECT_EQ (library->loadItemRecord (copy.getUuid()).flags.toUInt64(), 0x300u);
    // 120 is the value the fixture passed when it inserted the kick.
    EXPECT_EQ (copy.getDoubleAttribute (SvAttribs::bpm), 120.0);
    EXPECT_EQ (copy.getSHA256(), fullHash);
    EXPECT_EQ (copy.getAttribute (SvAttribs::format), "wav");
    // The file on disk is empty, so 4096 has to come from the copied attribute.
    EXPECT_EQ (copy.getSize(), 4096);
    EXPECT_TRUE (copy.hasAttribute (SvAttribs::displayName)) << "a missing attribute is copied as empty text";
    EXPECT_EQ (copy.getSelectedTagIds(), kick.getSelectedTagIds());
    EXPECT_EQ (copy.getAudioAttributes().values, audio.values);

    const auto stamped = (juce::int64) attribute (copy, SvAttribs::lastModifiedDate);
    // The modification time lies 500 ms after the added date: a copy added at 1000 is stamped
    // 1500, so both bounds shift by 500.
    EXPECT_GE (stamped, before + 500);
    EXPECT_LE (stamped, after + 500);
    EXPECT_EQ (stamped, (juce::int64) attribute (copy, SvAttribs::addedDate) + 500);

    ASSERT_TRUE (folderCopy.isValid());
    EXPECT_EQ (folderCopy.getFileName(), "Snare Copy");
    EXPECT_TRUE (folderCopy.isDirectory());
    EXPECT_FALSE (folderCopy.hasAttribute (SvAttribs::lastModifiedDate));
    EXPECT_TRUE (folderCopy.getAudioAttributes().isNoData());
}

TEST_F (CloudItemCreationTest, aCloudStorageCloneRemembersItsDonorAndReadsItsDownloadStatusFromDisk)
{
    setAttribute (fixture.kickFiles[0], SvAttribs::sha256, fullHash);
    const auto kick = item (fixture.kickFiles[0]);
    const auto storage = makeStorageFolder();
    // The file has to be there before the clone is made, because its presence decides the word
    // that is stored.
    ASSERT_TRUE (juce::File (storage.getLocalFile()).getChildFile ("kick1.wav").create());

    const auto present = CloudItem::createCloudStorageClone (library.get(), kick, storage, {});
    const auto absent = CloudItem::createCloudStorageClone (library.get(), kick, storage, "other.wav");

    ASSERT_TRUE (present.isValid());
    ASSERT_TRUE (absent.isValid());
    EXPECT_EQ (attribute (present, SvAttribs::donorFile).toString(), kick.getLocalFile());
    // 0x8200 with a file of that name in the storage folder, 0x8000 without: the two clones differ
    // in 0x200 alone.
    EXPECT_EQ (library->loadItemRecord (present.getUuid()).flags.toUInt64(), 0x8000u | 0x200u);
    EXPECT_EQ (library->loadItemRecord (absent.getUuid()).flags.toUInt64(), 0x8000u);
    EXPECT_FALSE (present.hasAttribute (SvAttribs::lastModifiedDate)) << "only user-content copies get one";
}
