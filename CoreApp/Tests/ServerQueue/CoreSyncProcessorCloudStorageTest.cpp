// Cloud Storage creates on the sync thread: the checks before an upload, the refusals and
// their report, against the development cloud.
#include "ServerQueue/CoreSyncProcessor.h"

#include "SyncProcessorTestWorld.h"
#include "ServerQueue/ServerQueueActionCreateItem.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

using namespace svtest;

namespace
{
/** The test's Cloud Storage files, right below the library root (which the server holds too),
    each with its donor file in the home. */
class CoreSyncProcessorCloudStorageTest : public SyncProcessorTestWorld
{
protected:
    // The files are inserted under the local root id, and the server has to know the same id or it
    // would not find their parent.
    void SetUp() override
    {
        SyncProcessorTestWorld::SetUp();
        ASSERT_EQ (juce::Uuid (juce::String (server.getFixture().libraryRootUuid)), storage);
    }

    /** A Cloud Storage file item whose donor is the file; queues its create action. */
    juce::Uuid addFile (const juce::File& donor, const juce::String& name = {})
    {
        const juce::Uuid uuid;
        // Declared outside the block because the action below is built from it after the
        // transaction has ended.
        CloudItem item;
        {
            // New attribute names are registered only inside a write transaction.
            SqlScopedTransaction transaction (database->getDatabase());
            database->insertItem (name.isNotEmpty() ? name : donor.getFileName(), 0, storage, uuid, false,
                                  CloudItemFlags::newCloudStorageFile);
            // Read back from the database after the insert, so the donor path is set on the stored
            // row.
            item = CloudItem (database.get(), uuid);
            item.setAttribute (SvAttribs::donorFile, donor.getFullPathName());
        }
        // Queued after the block, so the item and its donor path are committed before the sync
        // thread can pick up the row.
        writer->enqueue (new ServerQueueActionCreateItem (item, {}, *database));
        return uuid;
    }

    // Moves to the last byte and writes just that one, so a 500 MB file needs no 500 MB of data
    // written. The size must be at least 1, as 0 would give a negative position.
    static juce::File sparseFile (const juce::File& file, juce::int64 size)
    {
        juce::FileOutputStream out (file);
        out.setPosition (size - 1);
        out.writeByte (0);
        out.flush();
        return file;
    }

    bool inLibrary (const juce::Uuid& uuid) { return CloudItem (database.get(), uuid).isValid(); }

    // Starts the processor and returns once no row of priority 8 is left and the clock holds it in
    // a wait of 600000 ms or more. Held there, the sync thread changes nothing while the test
    // reads its results.
    void drain()
    {
        clock.holdWaitsFromMs = 600000;
        processor->start();
        ASSERT_TRUE (eventually ([&] { return rowsAt (8) == 0 && clock.holding; }));
    }

    /** An uploader that answers without a request, counting its calls. */
    void scriptUploader (CoreSyncProcessor::UploadResult result)
    {
        // The result is copied into the function, as it is used on the sync thread after this
        // method has returned. It must be set before drain() starts the processor.
        processor->uploader = [this, result] (const juce::File&, const juce::String&)
        {
            ++uploads;
            return result;
        };
    }

    const juce::Uuid storage = LocalSampleDatabase::rootDirUuid;
    // Atomic, since the sync thread adds to it while the test thread reads it.
    std::atomic<int> uploads{0};
};
} // namespace

// Uses the real uploader: the bytes go to the server's storage first, and the create request then
// names them by their SHA-256.
TEST_F (CoreSyncProcessorCloudStorageTest, aSmallFileIsUploadedAndCreatedWithTheUploadedFingerprint)
{
    makeProcessor();
    const auto donor = home.getChildFile ("kick.wav");
    donor.replaceWithText ("RIFF not really audio, but the server only stores bytes");
    const auto uuid = addFile (donor);
    drain();

    devcloud::DevCloudAccountState::Item created;
    ASSERT_TRUE (server.getAccountState().findItem (uuid.toDashedString().toStdString(), created))
        << coreLog.takeLines().joinIntoString ("\n");
    // The expected fingerprint is computed here from the file on disk, independently of what the
    // processor sent.
    juce::MemoryBlock bytes;
    donor.loadFileAsData (bytes);
    const auto fingerprint = juce::SHA256 (bytes).toHexString();
    EXPECT_TRUE (server.getStorage().holds (fingerprint.toStdString()));
    // The last request to this path is the create, which must carry the fingerprint of the stored
    // bytes.
    EXPECT_EQ (requestsTo ("/api/cloud_items.xml").back().parameter ("cloud_item[cloud_data_fingerprint]"),
               fingerprint.toStdString());
    EXPECT_TRUE (inLibrary (uuid));
    EXPECT_FALSE (reportFile.exists());
    EXPECT_GE (accountInfo.loads, 1) << "the storage use changed";
}

// Each case goes through a processor and writer of its own. The first two are turned down before
// any upload, the others by the scripted answer of the uploader.
TEST_F (CoreSyncProcessorCloudStorageTest, eachRefusalRemovesTheItemWithItsReason)
{
    struct Case
    {
        const char* name;
        juce::int64 size; // 0: no file on disk
        CoreSyncProcessor::UploadResult upload;
        const char* reportHeading; // empty: uploaded
    };
    using R = CoreSyncProcessor::UploadResult;
    // The limit itself is allowed: 524288000 bytes are uploaded and one byte more is refused. A
    // 403 means full storage when the result's third value is 1, as for full.wav; with 3, as for
    // late.wav, the same status counts as not accepted.
    const Case cases[] = {
        {"gone.wav", 0, {}, "Moved or deleted before upload (1):"},
        {"big.wav", 524288001, {}, "Over the 500.0 MB upload limit (1):"},
        {"limit.wav", 524288000, R{ServerOutcome::completed, "ab", 0, 0, {}}, ""},
        {"full.wav", 10, R{ServerOutcome::rejected, {}, 1, 403, {}}, "Cloud Storage is full (1):"},
        {"bad.wav", 10, R{ServerOutcome::rejected, {}, 1, 400, {}}, "Not accepted by Cloud Storage (1):"},
        {"late.wav", 10, R{ServerOutcome::rejected, {}, 3, 403, {}}, "Not accepted by Cloud Storage (1):"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeProcessor();
        scriptUploader (c.upload);
        const auto donor = home.getChildFile (c.name);
        if (c.size > 0)
            sparseFile (donor, c.size);
        const auto uuid = addFile (donor);
        // Clears the entry left by the case before, so its files don't count towards this one.
        notifications.dismissAll();
        drain();

        const bool uploaded = juce::String (c.reportHeading).isEmpty();
        EXPECT_EQ (inLibrary (uuid), uploaded);
        // One call for the cases with a scripted result and none for gone.wav and big.wav, whose
        // default result has status 0. Those two must be caught by the checks on the file.
        EXPECT_EQ (uploads.load(), c.upload.outcome == ServerOutcome::completed || c.upload.httpStatus != 0 ? 1 : 0);
        if (! uploaded)
        {
            EXPECT_TRUE (reportFile.loadFileAsString().contains (c.reportHeading));
        }
        EXPECT_TRUE (donor.existsAsFile() == (c.size > 0)) << "the file on disk is never touched";

        // The next case makes both again, so nothing may still hold the queue or the report while
        // the files are cleaned up.
        writer.reset();
        processor.reset();
        donor.deleteFile();
        reportFile.deleteFile();
        uploads = 0;
    }
}

// Two refusals in one drain end up in one report and one notification. Dismissing that
// notification closes the list, and a later refusal counts from one again.
TEST_F (CoreSyncProcessorCloudStorageTest, refusalsOfOneDrainShareOneReportAndADismissalStartsANewList)
{
    makeProcessor();
    scriptUploader ({ServerOutcome::rejected, {}, 1, 403, {}});
    sparseFile (home.getChildFile ("one.wav"), 10);
    sparseFile (home.getChildFile ("two.wav"), 10);
    addFile (home.getChildFile ("one.wav"));
    addFile (home.getChildFile ("two.wav"));
    drain();

    juce::MemoryBlock bytes;
    // Read as raw bytes so that the line ends can be compared exactly.
    reportFile.loadFileAsData (bytes);
    const auto report = bytes.toString();
    // The file is written with CRLF line ends, while the same report text held in memory uses a
    // bare line feed.
    EXPECT_EQ (report, "Stemvault couldn't upload these files to Cloud Storage, so it has taken them out of Cloud "
                       "Storage.\r\n\r\nCloud Storage is full (2):\r\n    " +
                           home.getChildFile ("one.wav").getFullPathName() + "\r\n    " +
                           home.getChildFile ("two.wav").getFullPathName() + "\r\n");
    auto entries = notifications.snapshot();
    // The second refusal updates the entry of the first and adds none, which goes with the fixed
    // dedupKey checked below.
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].title, "2 files weren't uploaded to Cloud Storage");
    EXPECT_EQ (entries[0].body, "Cloud Storage is full: one.wav, two.wav.");
    EXPECT_EQ (entries[0].dedupKey, "cloud-storage.upload-rejected");

    notifications.dismissAll();
    sparseFile (home.getChildFile ("three.wav"), 10);
    addFile (home.getChildFile ("three.wav"));
    // The processor is already running, so drain() is not used again. The clock may still be
    // holding from the earlier wait, hence the extra condition that a new notification has
    // appeared.
    ASSERT_TRUE (eventually ([&] { return rowsAt (8) == 0 && clock.holding && ! notifications.snapshot().empty(); }));
    entries = notifications.snapshot();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].title, "1 file wasn't uploaded to Cloud Storage");
}

// The path in a queue row is not enough for an upload: the item must exist, the path must be the
// item's own donor, and the donor must be audio.
TEST_F (CoreSyncProcessorCloudStorageTest, aRowNamingAFileThatIsNotTheItemsAudioUploadsNothing)
{
    makeProcessor();
    scriptUploader ({ServerOutcome::completed, "ab", 0, 0, {}});
    const auto secret = home.getChildFile ("id_rsa");
    secret.replaceWithText ("secret");
    const auto song = home.getChildFile ("song.wav");
    song.replaceWithText ("audio");

    // A row for an item that is gone, one whose file is not the item's donor, one whose
    // donor is not audio.
    const juce::Uuid gone;
    // Takes id 1 in the queue, so the row of the next addFile() gets id 2, which the UPDATE below
    // relies on.
    insertRow (6,
               "<n type='6' directory='0' fileName='x.wav' localFile='" + song.getFullPathName() + "' uuid='" +
                   gone.toDashedString() + "' parentUuid='' sha256=''><attr/><tags/></n>",
               8);
    const auto forged = addFile (song);
    // Changes the path in the queued row alone; the item's donor is still song.wav, so the two no
    // longer agree. This must happen before drain() starts the processor.
    QueueFileConnection (queueFile).exec ("UPDATE priorityqueue SET change = replace(change, '" +
                                          song.getFullPathName().toStdString() + "', '" +
                                          secret.getFullPathName().toStdString() + "') WHERE id = 2");
    // Here row and donor agree and the item's name ends in .wav, but the donor itself is id_rsa,
    // so the name must not decide.
    const auto notAudio = addFile (secret, "secret.wav");
    drain();

    EXPECT_EQ (uploads.load(), 0);
    EXPECT_FALSE (inLibrary (forged));
    EXPECT_FALSE (inLibrary (notAudio));
    const auto report = reportFile.loadFileAsString();
    EXPECT_TRUE (report.contains ("Not accepted by Cloud Storage (2):")) << report;
    EXPECT_FALSE (report.contains ("x.wav")) << "an item no longer in the library is not reported";
    // Three rows and two warnings: the row without an item is dropped without one.
    EXPECT_EQ (logLinesWith ("Sync: refusing to upload a file that is not the item's own audio").size(), 2);
}

// Refuses a folder and expects its whole subtree to leave the library, two levels deep, with the
// files listed in the report.
TEST_F (CoreSyncProcessorCloudStorageTest, aRefusedFolderTakesItsContentsWithIt)
{
    makeProcessor();
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items.xml", answer (422, "<error/>"));
    const juce::Uuid album, song, inner, deep;
    {
        SqlScopedTransaction transaction (database->getDatabase());
        database->insertItem ("Album", 0, storage, album, true, CloudItemFlags::newCloudStorageFolder);
        database->insertItem ("song.wav", 0, album, song, false, CloudItemFlags::newCloudStorageFile);
        // song.wav gets a donor path and deep.wav gets none, so that both forms of a report line
        // appear.
        CloudItem (database.get(), song).setAttribute (SvAttribs::donorFile, "/music/song.wav");
        database->insertItem ("Inner", 0, album, inner, true, CloudItemFlags::newCloudStorageFolder);
        database->insertItem ("deep.wav", 0, inner, deep, false, CloudItemFlags::newCloudStorageFile);
    }
    // Only the outer folder has a create action, so the other three items can go only as part of
    // its subtree.
    writer->enqueue (new ServerQueueActionCreateItem (CloudItem (database.get(), album), {}, *database));
    drain();

    for (const auto& uuid : {album, song, inner, deep})
        EXPECT_FALSE (inLibrary (uuid));
    const auto report = reportFile.loadFileAsString();
    // The count is 2 although four items are removed, because folders are not listed.
    EXPECT_TRUE (report.contains ("Not accepted by Cloud Storage (2):")) << report;
    EXPECT_TRUE (report.contains ("    /music/song.wav")) << report;
    // Without a donor path the report falls back to the item's name.
    EXPECT_TRUE (report.contains ("    deep.wav")) << report;
}

// 401 and 408 say nothing about the file itself, so they must not remove the item as other
// rejections do. The row stays queued for a later try.
TEST_F (CoreSyncProcessorCloudStorageTest, anExpiredSignInOrATimeOutDuringAnUploadKeepsTheItemAndReportsNothing)
{
    for (int status : {401, 408})
    {
        SCOPED_TRACE (status);
        makeProcessor();
        scriptUploader ({ServerOutcome::rejected, {}, 2, status, {}});
        const auto donor = sparseFile (home.getChildFile ("kept.wav"), 10);
        const auto uuid = addFile (donor);
        // The counter runs on over both rounds, so the check needs the difference.
        const int loadsBefore = accountInfo.loads;
        // Lower than in drain(), so that the pause before the next try is held as well. drain()
        // itself would not fit here, as it waits for the row to disappear.
        clock.holdWaitsFromMs = 250000;
        processor->start();
        ASSERT_TRUE (eventually ([&] { return clock.holding.load(); }));

        EXPECT_EQ (uploads.load(), 1);
        EXPECT_EQ (rowsAt (8), 1) << "tried again later";
        EXPECT_TRUE (inLibrary (uuid));
        EXPECT_FALSE (reportFile.exists());
        EXPECT_TRUE (notifications.snapshot().empty());
        // An expired sign-in loads the account info again; a time-out does not.
        EXPECT_EQ (accountInfo.loads - loadsBefore, status == 401 ? 1 : 0);

        writer.reset();
        processor.reset();
        // The row was kept on purpose, so it has to be deleted by hand or the next round would
        // start with two.
        QueueFileConnection (queueFile).exec ("DELETE FROM priorityqueue");
        uploads = 0;
    }
}
