// The cloud-storage engine with the real queue writer and sync thread against the
// development cloud: what it queues reaches the server.
#include "CloudStorage/CloudStorage.h"

#include "Databases/ArchiveDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SyncProcessorTestWorld.h"
#include "SvAttribs.h"
#include "UserContent/UserContentTestTree.h"
#include "UserContent/UserContentUiEvents.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// The count is atomic because the engine may report from its own thread while the test runs on
// another.
struct NoEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override { ++overQuota; }
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}
    std::atomic<int> overQuota{0};
};

class CloudStorageSyncTest : public SyncProcessorTestWorld
{
protected:
    void SetUp() override
    {
        SyncProcessorTestWorld::SetUp();
        // A fatal failure in the base set-up does not end this method by itself, and the lines
        // below need the server and the database.
        if (HasFatalFailure())
            return;
        // The local top folder takes the uuid the server's account already uses, so folders
        // created below it name a parent the server knows. The SYNCED flag below matches that
        // state.
        topFolder = juce::Uuid (server.getAccountState().getCloudStorageFolderUuid());
        SqlScopedTransaction transaction (database->getDatabase());
        database->insertItem ("Cloud Storage", 0, LocalSampleDatabase::rootDirUuid, topFolder, true,
                              CloudItemFlags (CloudItemFlags::newCloudStorageFolder).set (CloudItemFlags::SYNCED));
    }

    void TearDown() override
    {
        // The engine holds plain pointers to the writer and the processor of the base fixture, so
        // it has to go before the base tears them down.
        engine.reset();
        SyncProcessorTestWorld::TearDown();
    }

    CloudStorage& makeEngine()
    {
        // Must come first: the engine below is given writer.get() and processor.get() as they are
        // at that moment.
        makeProcessor();
        accountInfo.setValues (
            {"user", 0, server.getAccountState().getStorageLimit(), server.getAccountState().getStorageUsed()});
        engine = std::make_unique<CloudStorage> (*database, archive, accountInfo, events, writer.get(), processor.get(),
                                                 nullptr, [] {});
        return *engine;
    }

    // Idle means that the engine has worked its own jobs. The actions it queued may still be
    // unsent until drain() has run.
    void waitForEngine()
    {
        ASSERT_TRUE (eventually ([&] { return engine->isIdle(); }));
    }

    /** Starts the thread once and waits until the queue is empty and the thread sleeps. */
    void drain()
    {
        // Set before the thread is started or woken, so that it is in place when the thread next
        // goes to sleep.
        clock.holdWaitsFromMs = 600000;
        if (! processor->isThreadRunning())
            processor->start();
        else
            processor->wakeUp();
        // Both conditions are needed: the queue can be empty while the last action is still being
        // finished, and a thread that holds says nothing about rows left over.
        ASSERT_TRUE (eventually ([&] { return rowsAt (8) == 0 && clock.holding; }));
    }

    // Looks the name up afresh on each call, so it shows the present state of the database. A name
    // that is not there gives an item whose isValid() is false.
    CloudItem child (const juce::Uuid& folder, const juce::String& name)
    {
        return CloudItem (database.get(), database->findItemWithNameAndParent (folder, name));
    }

    std::optional<devcloud::DevCloudAccountState::Item> onServer (const juce::Uuid& uuid)
    {
        devcloud::DevCloudAccountState::Item item;
        if (! server.getAccountState().findItem (uuid.toDashedString().toStdString(), item))
            return std::nullopt;
        return item;
    }

    juce::Uuid topFolder = juce::Uuid::null();
    ArchiveDatabase archive{home.getChildFile ("archive.db")};
    NoEvents events;
    UserContentTestTree outside{home.getChildFile ("Outside")};
    std::unique_ptr<CloudStorage> engine;
};
} // namespace

// The stages build on one another: the upload gives the synced file that is moved, and the move
// takes it out of the folder that is removed at the end.
TEST_F (CloudStorageSyncTest, anOutsideTreeIsUploadedOnceHashedThenMovedAndRemovedOnTheServer)
{
    auto& storage = makeEngine();
    const auto files = {outside.audio ("Kit/kick.wav"), outside.audio ("Kit/Sub/snare.wav")};
    const auto usedBefore = server.getAccountState().getStorageUsed();

    storage.enqueueStorageAdd (CloudItem (database.get(), topFolder),
                               {DraggedItem{juce::Uuid::null(), outside["Kit"].getFullPathName(), true}},
                               CloudStorageControl::keepBoth);
    waitForEngine();
    const auto kit = child (topFolder, "Kit"), sub = child (kit.getUuid(), "Sub");
    ASSERT_TRUE (kit.isValid() && sub.isValid());
    EXPECT_EQ (rowsAt (8), 2) << "folder creates only; the files wait for their hash";

    // The analysis pool's part: the hash, then the hand-over to the server.
    {
        // One transaction covers the hashes and the hand-over, and its scope closes before drain()
        // lets the sync thread work on the queue.
        SqlScopedTransaction transaction (database->getDatabase());
        for (auto file : {child (kit.getUuid(), "kick.wav"), child (sub.getUuid(), "snare.wav")})
        {
            // The row keeps the path of the outside original in this attribute, so the hash is
            // taken from the file the user dragged.
            const juce::File donor (file.getAttribute (SvAttribs::donorFile));
            file.setHashed (juce::SHA256 (donor).toHexString(), donor.getLastModificationTime().toMilliseconds(), true);
            file.setSyncForDirectCloudStorageAdd (writer.get());
        }
    }
    drain();

    juce::int64 bytes = 0;
    for (const auto& file : files)
    {
        // The server's storage is asked by content hash, so this proves that the bytes arrived,
        // whatever the file is called.
        EXPECT_TRUE (server.getStorage().holds (juce::SHA256 (file).toHexString().toStdString())) << file.getFileName();
        bytes += file.getSize();
    }
    const auto kickOnServer = onServer (child (kit.getUuid(), "kick.wav").getUuid());
    ASSERT_TRUE (kickOnServer.has_value());
    EXPECT_EQ (juce::Uuid (kickOnServer->parentUuid), kit.getUuid());
    EXPECT_EQ (server.getAccountState().getStorageUsed(), usedBefore + bytes);

    // A synced file moved into the other folder: one move action, new parent and name.
    juce::Uuid other;
    {
        SqlScopedTransaction transaction (database->getDatabase());
        database->insertItem ("Other", 0, topFolder, other, true, CloudItemFlags::newCloudStorageFolder);
    }
    // The row was inserted directly, past the engine, so the folder has to be handed to the server
    // here before a file can be moved into it.
    CloudItem (database.get(), other).setSyncEnabled (writer.get());
    // Fetched before the move, because afterwards the name is no longer found below Kit. The uuid
    // stays the same and finds the file on the server.
    const auto kick = child (kit.getUuid(), "kick.wav");
    storage.enqueueStorageAdd (CloudItem (database.get(), other), {DraggedItem{kick.getUuid(), {}, false}},
                               CloudStorageControl::keepBoth);
    waitForEngine();
    drain();
    EXPECT_EQ (juce::Uuid (onServer (kick.getUuid())->parentUuid), other);

    // The folder removed: one remove action, everything below it gone, the use back down.
    storage.enqueueStorageRemove ({kit});
    waitForEngine();
    // Checked before drain(): the local rows are gone as soon as the engine is idle, without
    // waiting for the server.
    EXPECT_FALSE (child (topFolder, "Kit").isValid());
    drain();
    EXPECT_FALSE (onServer (kit.getUuid()).has_value());
    EXPECT_FALSE (onServer (sub.getUuid()).has_value());
    // kick.wav left Kit before the removal, so its size still counts; the size of snare.wav has
    // been given back.
    EXPECT_EQ (server.getAccountState().getStorageUsed(), usedBefore + kick.getSize());
}
