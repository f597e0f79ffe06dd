/*
 * Checks how CloudItem switches syncing on and off and which actions it puts on the server queue
 * while doing so. Every test starts from an unsynced chain of two folders and a file below the
 * root, with a RecordingServerQueueWriter to collect the actions. The tests compare two things:
 * the actions, in the order they were queued, and the SYNCED flag as stored in the library. Order
 * matters because a parent has to be queued before its child.
 */
#include "Databases/Items/CloudItem.h"

#include "ItemLibraryFixture.h"
#include "RecordingServerQueueWriter.h"
#include "ServerQueue/ServerQueueActionCreateItem.h"
#include "ServerQueue/ServerQueueActionRemoveItem.h"

#include <gtest/gtest.h>

/** Cloud storage below the fixture's library: ROOT / Storage / Album / song.wav, all unsynced. */
class CloudItemServerSyncTest : public svtest::ItemLibraryTest
{
protected:
    // The second argument of insertItem is the tempo, which returns as the bpm attribute of the
    // create action. The hash, donor path, format and tag are set on the song because the upload
    // test expects to find them in that action or to see them left out.
    void SetUp() override
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Storage", 0, LocalSampleDatabase::rootDirUuid, storage, true,
                             CloudItemFlags::newCloudStorageFolder);
        library->insertItem ("Album", 0, storage, album, true, CloudItemFlags::newCloudStorageFolder);
        library->insertItem ("song.wav", 128, album, song, false, CloudItemFlags::newCloudStorageFile);
        auto file = item (song);
        file.setAttribute (SvAttribs::sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        file.setAttribute (SvAttribs::donorFile, "/music/song.wav");
        file.setAttribute (SvAttribs::format, "wav");
        file.setTag (tag);
    }

    // Loads the record again instead of asking a CloudItem, so the tests see what was stored and
    // not the state of a handle.
    bool isSyncedInTheRow (const juce::Uuid& uuid) const
    {
        return library->loadItemRecord (uuid).flags.test (CloudItemFlags::SYNCED);
    }

    // Lists create actions in queue order and leaves out removals, which lets a test compare the
    // upload order directly.
    std::vector<juce::Uuid> createdUuids() const
    {
        std::vector<juce::Uuid> uuids;
        for (const auto* action : queue.actionsOfType<ServerQueueActionCreateItem>())
            uuids.push_back (action->getUuid());
        return uuids;
    }

    svtest::RecordingServerQueueWriter queue;
    const juce::Uuid storage, album, song, tag;
};

// Syncing the song pulls its unsynced ancestors along: Storage, then Album, then the song, and all
// three rows end up flagged. Nothing is queued for the root.
TEST_F (CloudItemServerSyncTest, aFileGoesUpAfterItsUnsyncedFoldersFromTheTopDown)
{
    item (song).setSyncEnabled (&queue);

    EXPECT_EQ (createdUuids(), (std::vector<juce::Uuid>{storage, album, song}));
    for (const auto& uuid : {storage, album, song})
        EXPECT_TRUE (isSyncedInTheRow (uuid));

    // The root is never on the server: only the two folders missing there are noted, and
    // as warnings, since everything was queued anyway.
    const auto notes = fixture.logLinesWith ("Tried to add item to server before parent item was added to server.");
    ASSERT_EQ (notes.size(), 2);
    for (const auto& line : notes)
        EXPECT_TRUE (line.contains ("criticality=WARNING")) << line;
    EXPECT_TRUE (fixture.logLinesWith ("criticality=ERROR").isEmpty());

    // The song is queued last, so back() is its action and not that of a folder.
    const auto* created = queue.actionsOfType<ServerQueueActionCreateItem>().back();
    EXPECT_EQ (created->getTypeId(), 6);
    EXPECT_EQ (created->getQueuePriority(), 8);
    EXPECT_EQ (created->getActivityDescription(), "Uploading to storage");
    EXPECT_EQ (created->getParentUuid(), album);
    EXPECT_EQ (created->getLocalFile(), juce::File ("/music/song.wav"));
    EXPECT_EQ (created->getSha256().length(), 64);
    EXPECT_EQ (created->getTags(), std::vector<juce::Uuid>{tag});
    const auto& attributes = created->getAttributes();
    EXPECT_EQ (attributes.at ("format"), "wav");
    EXPECT_EQ (attributes.at ("bpm").getDoubleValue(), 128.0);
    // Adding the two counts gives 0 only if both keys are missing.
    EXPECT_EQ (attributes.count ("fingerprint") + attributes.count ("_donorFile"), 0u);

    item (song).setSyncEnabled (&queue);
    EXPECT_EQ (queue.size(), 3u) << "an item already on the server queues nothing";
}

// Storage has the root as its parent, so no folder is missing above it and no warning is logged.
TEST_F (CloudItemServerSyncTest, anItemDirectlyBelowTheRootIsQueuedWithoutANote)
{
    item (storage).setSyncEnabled (&queue);

    EXPECT_EQ (createdUuids(), std::vector<juce::Uuid>{storage});
    EXPECT_TRUE (fixture.logLinesWith ("Tried to add item to server").isEmpty());
}

// Walks through three states with the same file. Without a hash nothing is queued and
// AWAITING_UPLOAD is set; with a hash but no queue the flag stays; with both, the flag is cleared,
// the row becomes synced and the create action is queued.
TEST_F (CloudItemServerSyncTest, aDirectAddSyncsOnlyOnceTheFileIsHashed)
{
    auto file = item (song);
    // Saved before the attribute is removed, since it is put back further down.
    const auto hash = file.getSHA256();
    file.removeAttribute (SvAttribs::sha256);
    file.setSyncForDirectCloudStorageAdd (&queue);
    EXPECT_EQ (queue.size(), 0u);
    EXPECT_TRUE (file.isFlagSet (CloudItemFlags::AWAITING_UPLOAD));

    file.setAttribute (SvAttribs::sha256, hash);
    file.setSyncForDirectCloudStorageAdd (nullptr);
    EXPECT_TRUE (file.isFlagSet (CloudItemFlags::AWAITING_UPLOAD)) << "without a queue nothing is switched";

    file.setSyncForDirectCloudStorageAdd (&queue);
    EXPECT_FALSE (library->loadItemRecord (song).flags.test (CloudItemFlags::AWAITING_UPLOAD));
    EXPECT_TRUE (isSyncedInTheRow (song));
    EXPECT_EQ (createdUuids().back(), song);
}

// Syncing the song first marks Storage, Album and the song. Switching Album off then clears that
// one row and queues a single removal for it. The flags of the song below and of Storage above
// stay set.
TEST_F (CloudItemServerSyncTest, switchingOffASyncedFolderQueuesOneRemovalAndLeavesItsChildrensWords)
{
    item (song).setSyncEnabled (&queue);
    const auto folder = item (album);

    folder.setSyncDisabled (&queue);
    // The repeated call must queue nothing more, as Album is no longer synced.
    folder.setSyncDisabled (&queue);

    const auto removals = queue.actionsOfType<ServerQueueActionRemoveItem>();
    ASSERT_EQ (removals.size(), 1u);
    EXPECT_EQ (removals[0]->getUuid(), album);
    EXPECT_EQ (removals[0]->getTypeId(), 9);
    EXPECT_FALSE (isSyncedInTheRow (album));
    EXPECT_TRUE (isSyncedInTheRow (song));
    EXPECT_TRUE (isSyncedInTheRow (storage));
}

// The first three calls find no parent to sync and leave the queue empty. For the song, its parent
// Album is synced, which brings Storage along first, but the song itself is neither queued nor
// flagged.
TEST_F (CloudItemServerSyncTest, onlyAnUnsyncedCloudStorageParentIsSyncedForItsChild)
{
    item (fixture.loopFile).handleParentSyncStatus (&queue); // its folder is user content
    item (storage).handleParentSyncStatus (&queue);          // its parent is the root
    CloudItem().handleParentSyncStatus (&queue);
    EXPECT_EQ (queue.size(), 0u);

    item (song).handleParentSyncStatus (&queue);
    EXPECT_EQ (createdUuids(), (std::vector<juce::Uuid>{storage, album}));
    EXPECT_FALSE (isSyncedInTheRow (song));
}

// Album has the song below it and returns true. A file, a newly inserted folder without rows below
// it and an empty handle all return false.
TEST_F (CloudItemServerSyncTest, onlyFoldersWithRowsBelowThemHaveChildren)
{
    EXPECT_TRUE (item (album).hasChildren());
    EXPECT_FALSE (item (song).hasChildren());
    // Despite its name this is a random, valid id, used for a folder with nothing in it.
    const juce::Uuid empty;
    library->insertItem ("Empty", 0, storage, empty, true, 0);
    EXPECT_FALSE (item (empty).hasChildren());
    EXPECT_FALSE (CloudItem().hasChildren());
}
