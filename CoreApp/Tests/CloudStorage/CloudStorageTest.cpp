/*
 * Drives the cloud-storage engine through CloudStorageWorld, where a recording writer takes the
 * place of the server queue, and compares the database rows with the actions queued. A test
 * prepares rows or outside files, sets the quota or the download function if it needs to, and then
 * queues a job and waits for the engine to be idle. Items are read again from the database after a
 * job, because the engine works on its own objects. Most expectations pair a change that must
 * happen with one that must not, such as a row kept or an action left out.
 */
#include "CloudStorage/CloudStorage.h"

#include "CloudStorageWorld.h"
#include "ServerQueue/ServerQueueActionCreateItem.h"
#include "ServerQueue/ServerQueueActionRemoveItem.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"
#include "SvAttribs.h"

#include <thread>

using svtest::CloudStorageWorld;

namespace
{
// Values as typeIds() returns them, in the order of queueing. Comparing the whole vector also
// catches an action too many.
constexpr int createType = 6, moveType = 7, removeType = 9;
}

// The names clash without regard to case, and the suggestion keeps the spelling that was asked
// for.
TEST (CloudStorageTest, suggestedNamesPutCopyBeforeTheExtension)
{
    CloudStorageWorld world;
    world.cloudFile (world.album, "kick.wav", 1, false);
    world.cloudFile (world.album, "Loops", 1, false);
    world.cloudFile (world.album, "snare.wav", 1, false);
    world.cloudFile (world.album, "Snare(copy).wav", 1, false);
    const CloudItem album (world.database.get(), world.album);

    // For "snare.wav" the first try, "snare(copy).wav", clashes with the existing
    // "Snare(copy).wav", so the suffix is added a second time. "Loops" has no extension and gets
    // the suffix at its end, and "hat.wav" is free and comes back unchanged.
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {{"Kick.wav", "Kick(copy).wav"},
                 {"snare.wav", "snare(copy)(copy).wav"},
                 {"Loops", "Loops(copy)"},
                 {"hat.wav", "hat.wav"}};
    for (const auto& c : cases)
        EXPECT_EQ (CloudStorage::suggestNonDuplicateName (album, c.name), c.expected) << c.name;
}

// The drag holds one file that clashes with an old child and two files that clash only with each
// other, so the policy is tested against both old and newly added names.
TEST (CloudStorageTest, duplicatePoliciesDecideWhatIsAddedAndWhatIsReplaced)
{
    const struct
    {
        CloudStorageControl::DuplicatePolicy policy;
        juce::StringArray names;
        bool oldKickStays;
        // With replace, the old kick.wav gives one remove and its successor a create, followed by
        // creates for new.wav and new(copy).wav. A file added by the same drag is therefore not
        // replaced but kept beside the second one.
        std::vector<int> actionTypes;
    } cases[] = {
        // Skip keeps the first of two dragged files of one name that clash with no child.
        {CloudStorageControl::skip, {"kick.wav", "new.wav"}, true, {createType}},
        {CloudStorageControl::replace,
         {"kick.wav", "new(copy).wav", "new.wav"},
         false,
         {removeType, createType, createType, createType}},
        {CloudStorageControl::keepBoth,
         {"kick(copy).wav", "kick.wav", "new(copy).wav", "new.wav"},
         true,
         {createType, createType, createType}},
    };
    for (const auto& c : cases)
    {
        // A new world for each policy, so that neither rows nor recorded actions carry over.
        CloudStorageWorld world;
        const auto oldKick = world.cloudFile (world.album, "kick.wav", 10, true);
        const auto kick = world.userFile ("Drums/kick.wav");
        // Two source folders are needed to have two files with the same name in one drag.
        const auto first = world.userFile ("A/new.wav"), second = world.userFile ("B/new.wav");

        world.add (world.album,
                   {CloudStorageWorld::dragged (kick), CloudStorageWorld::dragged (first),
                    CloudStorageWorld::dragged (second)},
                   c.policy);

        // childNames() sorts, so the expected lists are in alphabetical order and not in the order
        // of adding.
        EXPECT_EQ (world.childNames (world.album), c.names) << c.policy;
        // The old row is looked up by uuid, because after a replacement the name kick.wav exists
        // again under a new row.
        EXPECT_EQ (CloudItem (world.database.get(), oldKick.getUuid()).isValid(), c.oldKickStays) << c.policy;
        EXPECT_EQ (world.writer.typeIds(), c.actionTypes) << c.policy;
    }
}

// Replacing means removing first, so the check for space has to come before the removal; otherwise
// a refusal would cost the user the old file.
TEST (CloudStorageTest, aReplacementRefusedForSpaceLeavesTheOldItem)
{
    // The quota is full; an old item frees room for its replacement only when it has a size.
    for (const juce::int64 oldSize : {juce::int64 (0), juce::int64 (100000)})
    {
        CloudStorageWorld world;
        // Used equals limit, so there is no free byte. Removing an old item of size 0 leaves 1000
        // of 1000 used, while one of 100000 bytes makes room.
        world.quota.limit = 1000;
        world.quota.used = 1000;
        const auto old = world.cloudFile (world.album, "kick.wav", oldSize, true);
        const auto kick = world.userFile ("kick.wav");

        world.add (world.album, {CloudStorageWorld::dragged (kick)}, CloudStorageControl::replace);

        // Built anew from the uuid so that it reflects the database after the job.
        const CloudItem stillThere (world.database.get(), old.getUuid());
        if (oldSize == 0)
        {
            EXPECT_TRUE (stillThere.isValid());
            // No remove was queued either, so the server's copy stays as well.
            EXPECT_TRUE (world.writer.typeIds().empty());
            EXPECT_EQ (world.events.getNotices().size(), 1);
        }
        else
        {
            EXPECT_FALSE (stillThere.isValid());
            // The order counts: the old item is removed before the new one is created under the
            // same name.
            EXPECT_EQ (world.writer.typeIds(), (std::vector<int>{removeType, createType}));
            EXPECT_EQ (world.childNames (world.album), juce::StringArray ("kick.wav"));
            EXPECT_TRUE (world.events.getNotices().isEmpty());
        }
    }
}

// The drag mixes a library item with an outside file to show that the job ends before the outside
// file is looked at.
TEST (CloudStorageTest, aFullQuotaEndsTheJobWithOneNotice)
{
    // limit 0 (no account document yet) counts as full.
    CloudStorageWorld world;
    world.quota.limit = 0;
    world.add (world.album, {CloudStorageWorld::dragged (world.userFile ("a.wav")),
                             CloudStorageWorld::dragged (world.outside.audio ("b.wav"))});

    EXPECT_TRUE (world.childNames (world.album).isEmpty());
    // Comparing with a list of one entry checks both the text and that two refused files do not
    // give two notices.
    EXPECT_EQ (world.events.getNotices(), juce::StringArray ("0"));
    EXPECT_EQ (world.outsideCallbacks.load(), 0);
}

// The first block mixes library and outside files, the second drags one outside folder. They
// differ in whether the pass over outside files is reached at all.
TEST (CloudStorageTest, aQuotaFillingUpStopsAtTheNextLibraryItemOrRejectsTheRestOfTheOutsidePass)
{
    {
        CloudStorageWorld world;
        const auto a = world.userFile ("a.wav"), b = world.userFile ("b.wav");
        // The limit is exactly the size of the first file, so that one still fits and nothing
        // after it does. FixedQuota keeps reporting 0 bytes used, so the refusal of b.wav cannot
        // come from the provider's figure alone.
        world.quota.limit = a.getSize();
        world.add (world.album, {CloudStorageWorld::dragged (a), CloudStorageWorld::dragged (b),
                                 CloudStorageWorld::dragged (world.outside.audio ("c.wav"))});

        EXPECT_EQ (world.childNames (world.album), juce::StringArray ("a.wav"));
        EXPECT_EQ (world.events.getNotices().size(), 1);
        EXPECT_EQ (world.outsideCallbacks.load(), 0) << "outside files of the drag are not added";
    }
    {
        CloudStorageWorld world;
        const auto first = world.outside.audio ("Kit/1.wav");
        world.outside.audio ("Kit/2.wav");
        world.outside.audio ("Kit/3.wav");
        // Room for 1.wav alone; the two files after it are turned away.
        world.quota.limit = first.getSize();
        world.add (world.album, {CloudStorageWorld::dragged (world.outside["Kit"])});

        const auto kit = world.database->findItemWithNameAndParent (world.album, "Kit");
        EXPECT_EQ (world.childNames (kit), juce::StringArray ("1.wav"));
        // Two files were refused in this pass, yet the user is told once.
        EXPECT_EQ (world.events.getNotices().size(), 1);
        // The outside pass ran and added something, so its callback comes even though the quota
        // filled up on the way.
        EXPECT_EQ (world.outsideCallbacks.load(), 1);
    }
}

// The moved file clashes with a child of the target except for case, so the run with a synced item
// also shows the new name travelling in the same action as the new parent.
TEST (CloudStorageTest, movesQueueAnUpdateOnlyForSyncedItems)
{
    for (const bool synced : {true, false})
    {
        CloudStorageWorld world;
        juce::Uuid other;
        {
            SqlScopedTransaction transaction (world.database->getDatabase());
            // A second folder beside Album, so that the drag is a move inside Cloud Storage and
            // not an add.
            world.database->insertItem ("Other", 0, world.storage, other, true, CloudItemFlags::newCloudStorageFolder);
        }
        world.cloudFile (world.album, "kick.wav", 5, false);
        const auto moved = world.cloudFile (other, "Kick.wav", 5, synced);

        world.add (world.album, {CloudStorageWorld::dragged (moved)});

        const CloudItem item (world.database.get(), moved.getUuid());
        EXPECT_EQ (item.getParentUuid(), world.album) << synced;
        // The writer is asked for updates by class, which gives access to the parent and the name
        // they carry.
        const auto updates = world.writer.actionsOfType<ServerQueueActionUpdateItem>();
        if (synced)
        {
            // An assertion that ends the test here, because the next lines index the first
            // element.
            ASSERT_EQ (updates.size(), 1);
            EXPECT_EQ (updates[0]->getParentUuid(), world.album);
            EXPECT_EQ (updates[0]->getFileName(), "Kick(copy).wav");
            EXPECT_EQ (item.getFileName(), "Kick(copy).wav");
        }
        else
        {
            // The server does not know an unsynced item yet, so there is nothing to update there.
            EXPECT_TRUE (world.writer.typeIds().empty());
            EXPECT_EQ (item.getFileName(), "Kick.wav");
        }
    }
}

// Folders can be created on the server at once, but a file's create needs its hash, which comes
// later from the analysis. The test follows one file through both stages.
TEST (CloudStorageTest, anOutsideTreeMakesFolderRowsWithCreatesAndFileRowsThatWaitForTheirHash)
{
    CloudStorageWorld world;
    const auto kit = world.outside.folder ("Kit");
    const auto a = world.outside.audio ("Kit/a.wav");
    world.outside.audio ("Kit/Sub/b.wav");
    // A hidden file and a text file lie beside the audio, and neither may turn up among the rows.
    world.outside.text ("Kit/.hidden.wav");
    world.outside.text ("Kit/readme.txt");
    // The link points back to Kit from inside it. Following it would walk the same tree without
    // end.
    const auto loop = world.outside.link ("Kit/Sub/backUp", kit);

    world.add (world.album, {CloudStorageWorld::dragged (kit)});

    const auto kitUuid = world.database->findItemWithNameAndParent (world.album, "Kit");
    const auto subUuid = world.database->findItemWithNameAndParent (kitUuid, "Sub");
    EXPECT_EQ (world.childNames (kitUuid), juce::StringArray ("a.wav", "Sub"));
    EXPECT_EQ (world.childNames (subUuid), juce::StringArray ("b.wav"));
    // Two creates, for Kit and Sub. The two audio files have rows but no action yet.
    EXPECT_EQ (world.writer.typeIds(), (std::vector<int>{createType, createType}));
    EXPECT_EQ (world.coreLogLinesWith ("Folder link skipped").size(), 1);
    EXPECT_EQ (world.outsideCallbacks.load(), 1);
    loop.deleteFile(); // the temporary folder's clean-up follows links

    auto file = CloudItem (world.database.get(), world.database->findItemWithNameAndParent (kitUuid, "a.wav"));
    // These flags mark the row as waiting, first for its hash and then for the upload, and the
    // donor path below says where the bytes are to be read.
    EXPECT_TRUE (file.isFlagSet (CloudItemFlags::ANALYSE_HASH));
    EXPECT_TRUE (file.isFlagSet (CloudItemFlags::AWAITING_UPLOAD));
    EXPECT_EQ (file.getAttribute (SvAttribs::donorFile), a.getFullPathName());

    // Once hashed, the file goes to the server.
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        file.setHashed (juce::String::repeatedString ("a", 64), 0, true);
        file.setSyncForDirectCloudStorageAdd (&world.writer);
    }
    const auto creates = world.writer.actionsOfType<ServerQueueActionCreateItem>();
    // Two folder creates from the drag plus the file's own, which is the last and so has index 2.
    ASSERT_EQ (creates.size(), 3);
    EXPECT_EQ (creates[2]->getUuid(), file.getUuid());
    // The upload reads the outside original in its place; no copy in the library is named.
    EXPECT_EQ (creates[2]->getLocalFile(), a);
}

// The folder holds 120 synced files, enough to show that the number of queued removes does not
// grow with the content.
TEST (CloudStorageTest, removingAFolderRemovesItsRowsChildFirstAndQueuesOneRemove)
{
    CloudStorageWorld world;
    for (int i = 0; i < 120; ++i)
        world.cloudFile (world.album, "f" + juce::String (i) + ".wav", 1, true);
    // The count includes the root rows and the two cloud folders, so the checks below work with
    // differences.
    const auto itemsBefore = world.database->getItemCount();

    world.remove ({world.storage}); // the top folder stays
    EXPECT_EQ (world.database->getItemCount(), itemsBefore);

    world.remove ({world.album});
    // 120 files and the folder Album itself make 121 rows.
    EXPECT_EQ (world.database->getItemCount(), itemsBefore - 121);
    const auto removes = world.writer.actionsOfType<ServerQueueActionRemoveItem>();
    // The one remove names the folder, although all files in it were synced too.
    ASSERT_EQ (removes.size(), 1);
    EXPECT_EQ (removes[0]->getUuid(), world.album);
}

TEST (CloudStorageTest, aDraggedPathTheLibraryHoldsIsThatItem)
{
    CloudStorageWorld world;
    const auto kick = world.userFile ("kick.wav");

    // Dragged as a bare path with a null uuid, as an outside file would be. The engine has to find
    // the library row by the path.
    world.add (world.album, {CloudStorageWorld::dragged (juce::File (kick.getLocalFile()))});

    const CloudItem clone (world.database.get(), world.database->findItemWithNameAndParent (world.album, "kick.wav"));
    ASSERT_TRUE (clone.isValid());
    EXPECT_EQ (clone.getSHA256(), kick.getSHA256()) << "a clone, not a row that waits for its hash";
    // The hash is known from the library row, so the create is queued at once, without the wait an
    // outside file has.
    EXPECT_EQ (world.writer.typeIds(), (std::vector<int>{createType}));
    EXPECT_EQ (world.outsideCallbacks.load(), 0);
}

// A catalogue row may have no file on disk, so the engine calls the download function before it
// clones the item.
TEST (CloudStorageTest, catalogueItemsAreDownloadedFirstAndSkippedWhenTheDownloadFails)
{
    for (const bool downloadWorks : {true, false})
    {
        CloudStorageWorld world;
        // A default-constructed juce::Uuid is a new random one, so the ids are ready before the
        // rows are inserted.
        const juce::Uuid pack, sample;
        {
            SqlScopedTransaction transaction (world.database->getDatabase());
            world.database->insertItem ("Pack", 0, LocalSampleDatabase::rootDirUuid, pack, true, 0);
            world.database->insertItem ("cat.wav", 0, pack, sample, false, 0);
        }
        {
            SqlScopedTransaction transaction (world.database->getDatabase());
            CloudItem (world.database.get(), sample)
                .setAttribute (SvAttribs::sha256, juce::String::repeatedString ("c", 64));
        }
        // Replaced before the first job, since the engine's thread calls the function without a
        // lock.
        if (! downloadWorks)
            world.download = [&world] (const CloudItem&, const std::function<bool()>&)
            {
                ++world.downloads;
                return false;
            };

        world.add (world.album, {DraggedItem{sample, {}, false}});

        // One call in both runs, so a failed download is not tried again within the job.
        EXPECT_EQ (world.downloads.load(), 1);
        // The name is there exactly when the download worked.
        EXPECT_EQ (world.childNames (world.album).contains ("cat.wav"), downloadWorks);
        EXPECT_EQ (world.coreLogLinesWith ("processAddWorkItem: store-content source not fully downloaded").size(),
                   downloadWorks ? 0 : 1);
    }
}

// The three cases are a file as target, a path that does not exist and a folder dropped into its
// own child. Each must leave a log line of its own and no new row.
TEST (CloudStorageTest, badInputIsReportedAndAddsNothing)
{
    CloudStorageWorld world;
    juce::Uuid sub;
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        world.database->insertItem ("Sub", 0, world.album, sub, true, CloudItemFlags::newCloudStorageFolder);
    }
    const auto file = world.cloudFile (world.album, "x.wav", 1, false);

    const struct
    {
        juce::Uuid target;
        DraggedItem item;
        const char* message;
    } cases[] = {
        {file.getUuid(), CloudStorageWorld::dragged (world.outside.audio ("a.wav")),
         "Cannot drag to an item that is not a folder. "},
        {world.album, CloudStorageWorld::dragged (world.outside["missing.wav"]),
         "Cannot add non-existent file to storage."},
        {sub, DraggedItem{world.album, {}, true}, "Cannot drag a folder into itself or one of its subfolders"},
    };
    for (const auto& c : cases)
    {
        // Taken anew for each case, so that a fault in one does not shift the count for the next.
        const auto itemsBefore = world.database->getItemCount();
        world.add (c.target, {c.item});
        EXPECT_EQ (world.coreLogLinesWith (c.message).size(), 1) << c.message;
        EXPECT_EQ (world.database->getItemCount(), itemsBefore) << c.message;
    }
    // A wrongly accepted move would not change the number of rows, so the parent of Album is
    // checked as well.
    EXPECT_EQ (CloudItem (world.database.get(), world.album).getParentUuid(), world.storage);
}

// The download blocks until it is told to abort, so the engine can be destroyed while its thread
// is surely inside a job.
TEST (CloudStorageTest, stoppingDuringABlockingDownloadEndsTheThreadPromptly)
{
    CloudStorageWorld world;
    const juce::Uuid pack, sample;
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        world.database->insertItem ("Pack", 0, LocalSampleDatabase::rootDirUuid, pack, true, 0);
        world.database->insertItem ("slow.wav", 0, pack, sample, false, 0);
    }
    // Both are written on the engine's thread and read on the test's, hence atomic.
    std::atomic<bool> started{false}, aborted{false};
    world.download = [&] (const CloudItem&, const std::function<bool()>& shouldAbort)
    {
        started = true;
        while (! shouldAbort())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        aborted = true;
        return false;
    };
    // Queued directly and not with world.add(), which would wait for an idle engine that cannot
    // come while the download blocks.
    world.getEngine().enqueueStorageAdd (CloudItem (world.database.get(), world.album),
                                         {DraggedItem{sample, {}, false}}, CloudStorageControl::keepBoth);
    // Without this wait the engine could be gone before the download began, and aborted would stay
    // false.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return started.load(); }, 10000));

    world.engine.reset(); // would end the process if the thread did not stop

    EXPECT_TRUE (aborted.load());
    EXPECT_TRUE (world.childNames (world.album).isEmpty());
}
