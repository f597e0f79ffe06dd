/*
 * Exercises the waveform preview cache controller against a temporary database, a fake API and a
 * clock moved by hand. Most tests use a controller whose queue is not running, so they can inspect
 * queued tasks and trigger cleanups at chosen moments. They cover which kind of task an item leads
 * to, how cleanup shrinks the table, when heavy eviction is logged, and how cleanup stops after a
 * failure. The final test lets a real queue thread fill the cache from both the API and an audio
 * file.
 */
#include "Waveforms/WaveformPreviewCacheController.h"

#include "ItemLibraryFixture.h"
#include "Waveforms/WaveformPreviewQueue.h"
#include "WaveformTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Appends `count` rows of generation 0, newest last. Their fingerprints rise with their rowids,
    so evicting the oldest rows touches few index pages and the test stays quick. */
void fillRows (SqliteDB& database, int count)
{
    // Hashes continue from the highest rowid present, so a second call does not repeat those of
    // the first: after 1000 rows in a fresh table the next hash is 1001, padded to 32 digits. The
    // recursion starts by yielding 1, so a count of 0 would still insert one row. A failed
    // assertion here leaves just this helper, not the calling test.
    SqlScopedStatement statement (database,
                                  "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                                  "insert into cachedata (hash, lastTouched, data) "
                                  "select cast(printf('%032d', (select coalesce(max(rowid), 0) "
                                  "from cachedata) + i) as blob), 0, x'02' from n");
    statement->bind (1, count);
    ASSERT_TRUE (statement->step());
}

juce::int64 lowestRowId (const SqliteDB& database)
{
    return svtest::ItemDatabaseTestWorld::firstValue (database, "select min(rowid) from cachedata").getLargeIntValue();
}

class WaveformPreviewCacheControllerTest : public svtest::ItemLibraryTest
{
protected:
    juce::File cacheFile() const { return fixture.fileNamed ("waveformPreviewCache.db"); }

    /** The task the controller queued for the item, or a task of kind -1 when none. */
    WPQTask taskFor (const CloudItem& target, int fingerprint)
    {
        // A new task is recognised by the queue growing and is taken from its end. This relies on
        // nothing draining the queue between the two reads.
        const auto before = controller.getQueue().getQueuedTasks().size();
        controller.loadAndAddToCache (target, svtest::fingerprint (fingerprint));
        const auto tasks = controller.getQueue().getQueuedTasks();
        if (tasks.size() == before)
            return {{}, {}, -1};
        return tasks.back();
    }

    svtest::FakeWaveformApi api;
    svtest::ManualWaveformClock clock;
    // Declared last because its initialiser uses api and clock; it is also destroyed before them.
    // The final false goes with an idle queue, while the thread test below omits it and expects a
    // running thread.
    WaveformPreviewCacheController controller{api, [] { return true; }, cacheFile(), clock, false};
};
} // namespace

TEST_F (WaveformPreviewCacheControllerTest, eachItemGetsTheTaskItsKindAndFilesCallFor)
{
    const auto collection = fixture.makeDatabase ("collection");
    // The donor files are empty. Choosing a task depends on the file being there and on its
    // extension, not on its content.
    const auto donor = fixture.fileNamed ("donor.wav");
    ASSERT_TRUE (donor.create());
    const auto notAudio = fixture.fileNamed ("donor.txt");
    ASSERT_TRUE (notAudio.create());

    auto snareWithDonor = item (fixture.snareFiles[0]);
    svtest::setAttributes (snareWithDonor, SvAttribs::donorFile, donor.getFullPathName());
    auto snareWithTextDonor = item (fixture.snareFiles[1]);
    svtest::setAttributes (snareWithTextDonor, SvAttribs::donorFile, notAudio.getFullPathName());

    struct Case
    {
        const char* name;
        CloudItem item;
        int kind;
        juce::File file;
    };
    // The same item can lead to different tasks depending on the database it is seen through: the
    // loop file is parsed in the library but gets no preview elsewhere, and a library file seen
    // through the collection goes to the API.
    const Case cases[] = {
        {"invalid item", CloudItem(), WPQTask::addFromApi, {}},
        {"user content in the library", item (fixture.loopFile), WPQTask::parseAndAddFile,
         fixture.samplesFolder().getChildFile ("Loops/loop.wav")},
        {"user content elsewhere", CloudItem (collection.get(), fixture.loopFile), WPQTask::addNoPreview, {}},
        {"library file on disk", item (fixture.kickFiles[1]), WPQTask::parseAndAddFile,
         fixture.drumsOnDisk().getChildFile ("Kicks/kick2.wav")},
        {"library file missing, donor file", snareWithDonor, WPQTask::parseAndAddFile, donor},
        {"donor file without an audio extension", snareWithTextDonor, WPQTask::addFromApi, {}},
        {"item of another database", CloudItem (collection.get(), fixture.kickFiles[0]), WPQTask::addFromApi, {}},
    };
    int value = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fingerprint of its own, 1 to 7, so the hash check also proves that the
        // task belongs to this case. The uuid overload below carries on with 8.
        const auto task = taskFor (c.item, ++value);
        EXPECT_EQ (task.kind, c.kind);
        EXPECT_EQ (task.file, c.file);
        EXPECT_EQ (task.hash, svtest::fingerprint (value));
    }

    controller.loadAndAddToCache (fixture.kickFiles[0], svtest::fingerprint (8));
    EXPECT_EQ (controller.getQueue().getQueuedTasks().back().kind, WPQTask::addFromApi) << "the uuid overload";
}

TEST_F (WaveformPreviewCacheControllerTest, cleanupRemovesTransientRowsAndEvictsTheOldestDownToTheTarget)
{
    auto& database = controller.getDatabase();
    struct Case
    {
        int rows;
        juce::int64 remaining;
    };
    // The ten transient rows go first, and what is left decides about eviction: 49989 rows stay as
    // they are, while exactly 50000 already triggers it. Eviction then goes down to 49950, not
    // just below the limit, so 52010 rows lose 10 transient and 2050 permanent ones.
    for (const auto& c : {Case{100, 90}, Case{49999, 49989}, Case{50010, 50000 - 50}, Case{52010, 49950}})
    {
        SCOPED_TRACE (c.rows);
        ASSERT_TRUE (controller.clearCache());
        // The first ten rows are transient: the oldest, but taken out before any eviction.
        for (int i = 0; i < 10; ++i)
            svtest::insertRow (database, svtest::fingerprint (200 + i), -1, svtest::fingerprint (1));
        fillRows (database, c.rows - 10);
        // The transient rows were inserted first and hold the ten lowest rowids, so the first
        // permanent row comes ten later. Reading the minimum avoids assuming that rowids restart
        // at 1 after clearCache.
        const auto firstPermanent = lowestRowId (database) + 10;

        controller.runCleanupNow();
        EXPECT_EQ (controller.getCacheSize(), c.remaining);
        EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (database, "select count(*) from cachedata where "
                                                                        "lastTouched = -1"),
                   "0");
        // The lowest rowid must move up by exactly the number evicted, for example 52000 - 49950 =
        // 2050. A matching count alone would not show which rows were removed.
        EXPECT_EQ (lowestRowId (database), firstPermanent + (c.rows - 10 - c.remaining)) << "the oldest went";
        EXPECT_TRUE (controller.isCleanupScheduled());
    }
    // The clock stands still throughout, so the evictions of these runs, 50 + 2050 = 2100, add up
    // in one window and still stay far from churn.
    EXPECT_TRUE (fixture.logLinesWith ("churning").isEmpty());
}

TEST_F (WaveformPreviewCacheControllerTest, churnIsReportedOncePerControllerWithinItsWindow)
{
    auto& database = controller.getDatabase();
    fillRows (database, 99930); // 49,980 evictions: the most that is not churn
    controller.runCleanupNow();
    EXPECT_TRUE (fixture.logLinesWith ("churning").isEmpty());

    clock.advance (60001); // the first run's evictions leave the window
    // The previous run left 49950 rows, so adding 1000 makes 50950 and evicts 1000.
    fillRows (database, 1000);
    controller.runCleanupNow();
    EXPECT_TRUE (fixture.logLinesWith ("churning").isEmpty()) << "1,000 in the window";

    // 49950 + 49000 rows lead to 49000 evictions. With the 1000 from the run before, at the same
    // clock time, the window holds 50000, the figure in the message.
    fillRows (database, 49000);
    controller.runCleanupNow();
    const auto lines = fixture.logLinesWith ("Waveform cache churning - ");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("ERROR"));
    EXPECT_TRUE (lines[0].contains (
        "Waveform cache churning - 50000 evictions in 60s out of capacity 50000. Cache size likely insufficient."));

    // This run evicts 60000 more in the same window, enough to report again, so a single line
    // proves that the controller remembers having reported.
    fillRows (database, 60000);
    controller.runCleanupNow();
    EXPECT_EQ (fixture.logLinesWith ("churning").size(), 1) << "once per controller";
    EXPECT_EQ (controller.getCacheSize(), 49950);
}

TEST_F (WaveformPreviewCacheControllerTest, aFailedEvictionAbandonsTheCleanupForGood)
{
    auto& database = controller.getDatabase();
    fillRows (database, 50000);
    // The trigger makes SQLite abort a delete as soon as it touches a row. No row here is
    // transient, so eviction is the step that fails, and 50000 rows are enough to start it.
    ASSERT_TRUE (database
                     .execOnMgmntConnection ("create trigger keep before delete on cachedata "
                                             "begin select raise(abort, 'kept'); end")
                     .wasOk());
    controller.runCleanupNow();

    EXPECT_FALSE (controller.isCleanupScheduled());
    EXPECT_EQ (controller.getCacheSize(), 50000);
    const auto lines = fixture.logLinesWith ("Abandoned cache cleanup, cache size: 50000");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("WARNING"));
}

TEST_F (WaveformPreviewCacheControllerTest, aCacheThatCouldNotOpenNeverSchedulesAnotherCleanup)
{
    // A plain file stands where the parent folder would have to be, so the database can be neither
    // created nor opened there. The fixture's own controller uses another path and is not
    // affected.
    const auto blocker = fixture.fileNamed ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the cache's folder should be"));
    WaveformPreviewCacheController closed (api, {}, blocker.getChildFile ("waveformPreviewCache.db"), clock, false);
    EXPECT_TRUE (closed.isCleanupScheduled()) << "the first run is always scheduled";
    closed.runCleanupNow();
    EXPECT_FALSE (closed.isCleanupScheduled());
    EXPECT_EQ (closed.getDataOrStartLoad (item (fixture.kickFiles[0])).outcome, "failed") << "no fingerprint";
}

// Uses TEST with its own fixture object, because the class above already builds a controller with
// an idle queue.
TEST (WaveformPreviewCacheControllerThreadTest, theRunningQueueFillsTheCacheAndStopsWithTheController)
{
    svtest::ItemLibraryFixture fixture;
    const auto library = fixture.makeDatabase ("library");
    const auto audio = fixture.samplesFolder().getChildFile ("Loops/loop.wav");
    svtest::writeWav (audio, 44100);

    svtest::FakeWaveformApi api;
    WaveformPreviewData::Slices slices{};
    // Level 20 in slice 1 is a marker: finding it in the cache later shows that the API's overview
    // was decoded and stored, not just that some valid entry exists.
    slices[1] = {20, 5, 3};
    api.overviews[svtest::hexOf (svtest::fingerprint (1))] = WaveformPreviewData (slices).outputAsBase64();
    {
        // The inner scope destroys the controller while api and fixture are still alive, and
        // before the calls are counted, so the count is read after the queue has stopped.
        WaveformPreviewCacheController controller (
            api, [] { return true; }, fixture.fileNamed ("waveformPreviewCache.db"));
        EXPECT_TRUE (controller.getQueue().isThreadRunning());
        // A default-constructed JUCE Uuid is random, so it matches no item in the library and the
        // preview has to come from the API.
        controller.loadAndAddToCache (juce::Uuid(), svtest::fingerprint (1));
        controller.loadAndAddToCache (CloudItem (library.get(), fixture.loopFile), svtest::fingerprint (2));

        const auto loaded = [&controller] (int value)
        { return controller.getDataFromCache (svtest::fingerprint (value)).type == WaveformPreviewData::valid; };
        // Loading happens on the queue's thread, so the test waits for both entries, up to the
        // given limit, instead of reading the cache straight away.
        EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return loaded (1) && loaded (2); }, 5000));
        EXPECT_EQ (controller.getDataFromCache (svtest::fingerprint (1)).slices[1].level, 20);
    }
    // Two previews were loaded but one call was made: the loop came from its audio file without
    // asking the API.
    EXPECT_EQ (api.getCalls().size(), 1u);
}
