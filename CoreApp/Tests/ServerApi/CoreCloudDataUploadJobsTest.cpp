// The upload jobs against the development cloud, with the context as the start-up steps fill
// it: the real cloud client and, for listen references, a library with the cloud storage root.
#include "ServerApi/CoreCloudDataUploadJobs.h"

#include "CloudApiTestFixture.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "FastSHA256.h"
#include "ServerApi/CoreZezevaruReferencePublisher.h"
#include "Startup/CoreContext.h"

#include <thread>

namespace
{
using Phase = CoreCloudDataUploadJobs::State::Phase;
// Tests stall this path to keep a job hanging and count its requests to see how many jobs reached
// the server.
const std::string presignPath = "/api/cloud_data/presign.xml";

// Fills a context by hand, with the client set in SetUp and the library only in tests that need
// one, and drives the jobs through request and getState. Uploads run on the pool's thread, so
// tests either poll with settled or hold that thread with blockThePool and let it go with
// releaseThePool to fix the order of events.
class CoreCloudDataUploadJobsTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
        // The memory of created folders is static and outlives a test. One test counts the item
        // requests including those for the folders, and a folder remembered from an earlier test
        // would make that count too low.
        CoreZezevaruReferencePublisher::forgetCreatedFolders();
        context.api = &api;
    }

    void TearDown() override
    {
        // Shutdown comes first, while the library, the client and the server that a job may use
        // still exist. One test has already called it by then, so it must bear a second call.
        jobs.shutdown();
        // Job threads may read this pointer at any time, so it is replaced through the atomic
        // functions for shared_ptr, just as openLibrary sets it.
        std::atomic_store (&context.database, std::shared_ptr<LocalSampleDatabase>());
        CloudApiTestFixture::TearDown();
    }

    /** The library a sync would have brought in: the account's cloud storage folder. */
    void openLibrary()
    {
        std::unique_ptr<LocalSampleDatabase> made;
        // A failing ASSERT leaves only this helper: the calling test would carry on with no
        // library in the context.
        ASSERT_TRUE (
            LocalSampleDatabase::create (made, environment.getTemporaryFolder().getChildFile ("local.db"), true)
                .wasOk());
        SqlScopedTransaction transaction (made->getDatabase());
        // The row takes the uuid the server itself gives the account's storage folder, so the
        // local root and the remote one are the same item. The two flags are separate bits, joined
        // with or.
        made->insertItem ("Cloud Storage", 0, LocalSampleDatabase::rootDirUuid,
                          juce::Uuid (juce::String (server.getAccountState().getCloudStorageFolderUuid())), true,
                          CloudItemFlags::bit (CloudItemFlags::SYNCED) |
                              CloudItemFlags::bit (CloudItemFlags::CLOUD_STORAGE));
        // Handed over last, so a job never finds a library that still lacks its storage root.
        std::atomic_store (&context.database, std::shared_ptr<LocalSampleDatabase> (std::move (made)));
    }

    /** The job's state once it has left "uploading". */
    CoreCloudDataUploadJobs::State settled (const juce::File& file, bool zezevaruMatchable = false)
    {
        // At most 1000 polls of 10 ms, about ten seconds. On a timeout the state returned is still
        // "uploading", so the caller's check fails and the test does not hang.
        for (int i = 0; i < 1000 && jobs.getState (file, zezevaruMatchable).phase == Phase::uploading; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return jobs.getState (file, zezevaruMatchable);
    }

    /** A presign that hangs until released, so the pool's one thread stays busy. */
    void blockThePool()
    {
        devcloud::ScriptedAnswer stall = answer (200, "<cloud_data/>");
        stall.stallAfterBytes = 0;
        server.setScriptedAnswer (devcloud::Port::api, presignPath, stall);
        // The blocker has a file of its own and so a key of its own, which keeps it out of the way
        // of the jobs under test.
        ASSERT_EQ (jobs.request (writeFile ("blocker.wav", "blocker"), {}, false).phase, Phase::uploading);
        // Once the presign is recorded the blocker is on the pool's thread, and whatever is
        // requested after this has to queue behind it. The wait has no time limit.
        while (requestsTo (presignPath).empty())
            std::this_thread::yield();
    }

    /** Ends the stall (again, should the server not have reached it yet) until the blocker is done. */
    void releaseThePool()
    {
        devcloud::ScriptedAnswer normal;
        normal.passThrough = true;
        // The stall is replaced before it is released, otherwise the presign of the next queued
        // job would hang as well.
        server.setScriptedAnswer (devcloud::Port::api, presignPath, normal);
        const auto blocker = environment.getTemporaryFolder().getChildFile ("blocker.wav");
        while (jobs.getState (blocker, false).phase == Phase::uploading)
        {
            server.releaseStalls();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    CoreApi api;
    CoreContext context;
    // Members are destroyed in reverse order, so the jobs go before the context they refer to, and
    // the context before the client it points to.
    CoreCloudDataUploadJobs jobs{context};
};
} // namespace

TEST_F (CoreCloudDataUploadJobsTest, aDoneJobAnswersItsShaAgainWithoutTheServer)
{
    const auto file = writeFile ("take.wav", "take bytes");
    // The request only queues the work and answers at once; the result has to be polled for.
    EXPECT_EQ (jobs.request (file, {}, false).phase, Phase::uploading);
    const auto done = settled (file);
    EXPECT_EQ (done.phase, Phase::done) << done.message;
    // The sha is the SHA-256 of the content in hex, and the storage holds the bytes under that
    // same name.
    EXPECT_EQ (done.sha, tkf::FastSHA256 (file).toHexString());
    EXPECT_TRUE (server.getStorage().holds (done.sha.toStdString()));

    // Even changed content is not uploaded again under the same key.
    server.clearRecordedRequests();
    ASSERT_TRUE (file.replaceWithText ("other bytes"));
    const auto again = jobs.request (file, {}, false);
    EXPECT_EQ (again.phase, Phase::done);
    EXPECT_EQ (again.sha, done.sha);
    EXPECT_TRUE (server.getRecordedRequests().empty());
}

TEST_F (CoreCloudDataUploadJobsTest, aRunningJobIsNotQueuedTwiceAndAFileGoneBeforeItsTurnFails)
{
    // With the only thread held, both files below stay queued, so the deletion is certain to come
    // before the second one's turn.
    blockThePool();
    const auto take = writeFile ("take.wav", "take bytes");
    const auto gone = writeFile ("gone.wav", "gone bytes");
    EXPECT_EQ (jobs.request (take, {}, false).phase, Phase::uploading);
    EXPECT_EQ (jobs.request (take, {}, false).phase, Phase::uploading);
    EXPECT_EQ (jobs.request (gone, {}, false).phase, Phase::uploading);
    ASSERT_TRUE (gone.deleteFile());
    releaseThePool();

    EXPECT_EQ (settled (take).phase, Phase::done);
    const auto failed = settled (gone);
    EXPECT_EQ (failed.phase, Phase::failed);
    EXPECT_EQ (failed.message, "Upload failed: rejected - local file not found");
    EXPECT_TRUE (coreLog.takeLines().contains ("WARN CloudDataUploadJobs: Upload failed: rejected - local file not "
                                               "found (" +
                                               gone.getFullPathName() + ")"));
    // One presign for the blocker and one for the take make 2. A second job for the take would
    // make it 3, while the deleted file fails before it asks for a presign.
    EXPECT_EQ (requestsTo (presignPath).size(), 2u) << "the blocker and one job for the take";

    // A failed job runs again on the next request.
    ASSERT_TRUE (gone.replaceWithText ("back"));
    EXPECT_EQ (jobs.request (gone, {}, false).phase, Phase::uploading);
    EXPECT_EQ (settled (gone).phase, Phase::done);
}

TEST_F (CoreCloudDataUploadJobsTest, aListenReferenceIsASeparateJobThatNeedsTheLibrary)
{
    const auto folder = environment.getTemporaryFolder().getChildFile ("listen_recordings/T1");
    ASSERT_TRUE (folder.createDirectory());
    const auto audio = folder.getChildFile ("audio.ogg");
    ASSERT_TRUE (audio.replaceWithText ("OggS take"));

    // Signed out: no library in the context.
    EXPECT_EQ (jobs.request (audio, {}, true).phase, Phase::uploading);
    const auto noLibrary = settled (audio, true);
    EXPECT_EQ (noLibrary.phase, Phase::failed);
    EXPECT_EQ (noLibrary.message, "Database not available");
    // The failure was stored under the listen reference's key only; the plain upload of the same
    // file has never been requested and has no state.
    EXPECT_EQ (jobs.getState (audio, false).phase, Phase::none);

    openLibrary();
    EXPECT_EQ (jobs.request (audio, {}, true).phase, Phase::uploading);
    // Same file, other key: this is queued as a second job although the first may still be
    // running.
    EXPECT_EQ (jobs.request (audio, {}, false).phase, Phase::uploading);
    const auto published = settled (audio, true);
    const auto uploaded = settled (audio, false);
    EXPECT_EQ (published.phase, Phase::done) << published.message;
    EXPECT_EQ (uploaded.phase, Phase::done) << uploaded.message;
    EXPECT_EQ (published.sha, uploaded.sha);
    // All three come from the listen reference, two folders and the item, since the plain upload
    // creates no item.
    EXPECT_EQ (requestsTo ("/api/cloud_items.xml").size(), 3u) << "tmp, stemvault-listen and the take";
}

TEST_F (CoreCloudDataUploadJobsTest, withoutAClientOrAfterShutdownNothingIsUploaded)
{
    context.api = nullptr;
    const auto file = writeFile ("take.wav", "take bytes");
    // A missing client is noticed by the job, not by the request, so the first answer is still
    // "uploading".
    EXPECT_EQ (jobs.request (file, {}, false).phase, Phase::uploading);
    const auto noClient = settled (file);
    EXPECT_EQ (noClient.phase, Phase::failed);
    EXPECT_EQ (noClient.message, "Server API not available");

    // The failed job has ended by now, so no job is reading the context while it changes.
    context.api = &api;
    blockThePool();
    const auto queued = writeFile ("queued.wav", "queued");
    EXPECT_EQ (jobs.request (queued, {}, false).phase, Phase::uploading);
    // The blocker ends only once shutdown has begun, so the queued job can only be dropped.
    std::thread releaser (
        [this]
        {
            // This thread must do the release because the main one is inside shutdown meanwhile.
            while (! jobs.isShuttingDown())
                std::this_thread::yield();
            releaseThePool();
        });
    jobs.shutdown();
    releaser.join();

    // This file's job had failed and would normally run again. The refusal is only returned, not
    // stored, so getState below still gives the older message.
    const auto refused = jobs.request (file, {}, false);
    EXPECT_EQ (refused.phase, Phase::failed);
    EXPECT_EQ (refused.message, "Core is shutting down");
    EXPECT_EQ (jobs.getState (file, false).message, "Server API not available") << "the table is untouched";
    EXPECT_EQ (jobs.getState (queued, false).phase, Phase::uploading) << "a dropped job keeps its state";
    // The first job failed without a client and the queued one was dropped, so neither got as far
    // as a presign.
    EXPECT_EQ (requestsTo (presignPath).size(), 1u) << "only the blocker";
}

TEST (CoreCloudDataUploadJobsNames, keysAndPhaseWords)
{
    const juce::File file ("/tmp/take.wav");
    EXPECT_EQ (CoreCloudDataUploadJobs::keyFor (file, false), "/tmp/take.wav");
    // The suffix is what lets one file have a plain job and a listen reference job side by side.
    EXPECT_EQ (CoreCloudDataUploadJobs::keyFor (file, true), "/tmp/take.wav|jm");
    EXPECT_EQ (CoreCloudDataUploadJobs::phaseToString (Phase::none), "unknown");
    EXPECT_EQ (CoreCloudDataUploadJobs::phaseToString (Phase::uploading), "uploading");
    EXPECT_EQ (CoreCloudDataUploadJobs::phaseToString (Phase::done), "done");
    EXPECT_EQ (CoreCloudDataUploadJobs::phaseToString (Phase::failed), "failed");
    // A value outside the enum gets the same word as a file with no job.
    EXPECT_EQ (CoreCloudDataUploadJobs::phaseToString ((Phase) 9), "unknown");
}
