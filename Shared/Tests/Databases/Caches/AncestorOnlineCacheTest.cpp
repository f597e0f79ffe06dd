/*
 * Checks the cache that knows which user content roots are online, both in its table and in a
 * quick in-memory "all online" answer called the mirror. A status change clears or keeps the
 * mirror at once, is written directly or through a thread pool, and is then announced; delivering
 * that announcement refreshes the mirror from the table. Triggers copy each stored status into
 * write_log, so the tests can see which writes took place and in what order. Pools are local to
 * the tests, so the cache must let go of them before it is destroyed.
 */
#include "Databases/Caches/AncestorOnlineCache.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

namespace
{
/** Holds a one-thread pool's only thread until released (or the pool asks it to exit). */
void blockPool (juce::ThreadPool& pool, juce::WaitableEvent& release)
{
    // The job keeps a reference to release, so the event must stay alive until the job has ended.
    pool.addJob (
        [&release]
        {
            // Waits in steps of 10 ms instead of without limit, so that the job also notices when
            // the pool asks it to exit.
            while (! release.wait (10))
                if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
                    return;
        });
}
} // namespace

class AncestorOnlineCacheTest : public ::testing::Test
{
protected:
    // An update trigger fires even if the new value equals the old one, so a needless write would
    // show up in the log. The check is an EXPECT because ASSERT returns from its function, which a
    // constructor does not allow.
    AncestorOnlineCacheTest()
    {
        // Every stored status, in the order the rows were written.
        EXPECT_TRUE (database->getDatabase()
                         .execOnMgmntConnection (
                             "CREATE TABLE write_log (uuid BLOB, online INTEGER);"
                             "CREATE TRIGGER log_insert AFTER INSERT ON UserContentRootOnlineStatus BEGIN "
                             "INSERT INTO write_log VALUES (NEW.itemuuid, NEW.online); END;"
                             "CREATE TRIGGER log_update AFTER UPDATE ON UserContentRootOnlineStatus BEGIN "
                             "INSERT INTO write_log VALUES (NEW.itemuuid, NEW.online); END;")
                         .wasOk());
    }

    ~AncestorOnlineCacheTest() override
    {
        // A test may already have destroyed the database itself, as the one about dropped writes
        // does.
        if (database != nullptr)
            cache().setWriteThreadPool (nullptr); // the tests' pools go first
    }

    AncestorOnlineCache& cache() { return database->getAncestorOnlineCache(); }

    /** "<root>=<online>" per stored write, oldest first; the roots named A, B, C. */
    juce::String writeLog() const
    {
        // SQLite's hex() gives upper-case digits, so the uuid text is raised to match before it is
        // quoted as a literal.
        const auto hexOf = [] (const juce::Uuid& uuid) { return "'" + uuid.toString().toUpperCase() + "'"; };
        // group_concat over no rows is NULL, which coalesce turns into an empty string, so
        // "nothing written" compares equal to "". The inner query sorts by rowid to keep the order
        // of the writes, and a root other than the three shows as '?'.
        return svtest::ItemDatabaseTestWorld::firstValue (
            database->getDatabase(), "select coalesce(group_concat(entry, ','), '') from (select case hex(uuid) when " +
                                         hexOf (rootA) + " then 'A' when " + hexOf (rootB) + " then 'B' when " +
                                         hexOf (rootC) + " then 'C' else '?' end || '=' || online as entry from "
                                                         "write_log order by rowid)");
    }

    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> database = fixture.makeDatabase ("collection");
    // A default-made juce::Uuid is random, so these are three different roots.
    const juce::Uuid rootA, rootB, rootC;
};

TEST_F (AncestorOnlineCacheTest, onlyWritesThatChangeTheTableAreReportedAndTheMirrorFollowsThem)
{
    svtest::AnnouncementRecorder announcements (database->getNotifier(), {rootA, rootB});
    EXPECT_TRUE (cache().isAllOnline());
    EXPECT_TRUE (cache().isOnline (rootC)) << "while all are online, nothing is looked up";

    // Adding the root already stores it as online, so the second call has nothing to change and
    // the log holds a single A=1.
    cache().addUserContentRoot (rootA, true);
    cache().setOnlineStatus (rootA, true);
    ASSERT_TRUE (announcements.flush());
    EXPECT_EQ (writeLog(), "A=1");
    EXPECT_EQ (announcements.flagsOf (rootA), CloudItemNotifier::dataChanged);

    // Forgets the first announcement, so that a flag seen below can only come from the repeated
    // call.
    announcements.reset();
    cache().setOnlineStatus (rootA, true);
    ASSERT_TRUE (announcements.flush());
    EXPECT_EQ (announcements.flagsOf (rootA), 0u) << "the status it already had";

    cache().setOnlineStatus (rootB, false);
    EXPECT_FALSE (cache().isAllOnline());
    EXPECT_FALSE (cache().isOnline (rootB));
    EXPECT_TRUE (cache().isOnline (rootA));
    // The same root counted as online at the start of the test. A missing row only matters once
    // the mirror is cleared and the table is asked.
    EXPECT_FALSE (cache().isOnline (rootC)) << "no row";
    ASSERT_TRUE (announcements.flush());
    EXPECT_FALSE (cache().isAllOnline()) << "the delivered change refreshed it from the table";

    cache().setOnlineStatus (rootB, true);
    ASSERT_TRUE (announcements.flush());
    EXPECT_TRUE (cache().isAllOnline());
    EXPECT_EQ (writeLog(), "A=1,B=0,B=1");

    // Removing the only offline root keeps the mirror until the next delivered change.
    cache().setOnlineStatus (rootB, false);
    cache().removeUserContentRoot (rootB);
    EXPECT_FALSE (cache().isAllOnline());
    ASSERT_TRUE (announcements.flush());
    EXPECT_TRUE (cache().isAllOnline());
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (database->getDatabase(),
                                                          "select count(*) from UserContentRootOnlineStatus"),
               "1");
}

TEST_F (AncestorOnlineCacheTest, poolWritesAreCoalescedPerRootInTheOrderTheyWereFirstQueued)
{
    // With its only thread held, the pool can't start a write, so the three calls below are all
    // pending together.
    juce::ThreadPool pool (1);
    juce::WaitableEvent release;
    blockPool (pool, release);
    cache().setWriteThreadPool (&pool);

    cache().setOnlineStatus (rootA, false);
    cache().setOnlineStatus (rootB, false);
    // Replaces the value waiting for A but keeps its place in front of B. The result is A=1,B=0,
    // and A=0 is never stored.
    cache().setOnlineStatus (rootA, true);
    EXPECT_FALSE (cache().isAllOnline()) << "going offline clears the mirror at once";
    EXPECT_FALSE (cache().isOnline (rootA)) << "no row yet: the write is still queued";
    EXPECT_EQ (writeLog(), "");

    release.signal();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return writeLog() == "A=1,B=0"; }, 5000)) << writeLog();
    // The log can be complete while the job is still finishing, so the test waits for the pool to
    // empty before its locals are destroyed.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&pool] { return pool.getNumJobs() == 0; }, 5000));
}

TEST_F (AncestorOnlineCacheTest, writesThatAPoolDroppedAreMadeWhenTheCacheGoes)
{
    // Copied now, because the path can't be asked for once the database has been reset.
    const juce::File file (database->getDatabase().getPath());
    {
        juce::ThreadPool pool (1);
        juce::WaitableEvent neverReleased;
        blockPool (pool, neverReleased);
        cache().setWriteThreadPool (&pool);
        cache().setOnlineStatus (rootA, false);
        cache().addUserContentRoot (rootB, true);
        // Tells the blocking job to exit and throws away the jobs behind it, so the two status
        // writes are left without a job to make them.
        EXPECT_TRUE (pool.removeAllJobs (true, 5000));
        // Destroys the cache while the pool it was given still exists. The writes that were left
        // over are stored at this point.
        database.reset();
    }

    SqliteDB reopened;
    ASSERT_TRUE (reopened.open (file, 1, SqliteDB::defaultMessage).wasOk());
    // Sorted by status, as the order of the two writes is not what counts here: 0 is A and 1 is B.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (reopened,
                                                          "select group_concat(online, ',') from (select online from "
                                                          "UserContentRootOnlineStatus order by online)"),
               "0,1");
}

// A root marked offline inside the caller's transaction must be stored with it: skipping the
// write would leave the table saying online while the mirror says offline.
TEST_F (AncestorOnlineCacheTest, aWriteInsideTheCallersTransactionIsStoredWithIt)
{
    svtest::AnnouncementRecorder announcements (database->getNotifier(), {rootA});
    {
        SqlScopedTransaction transaction (database->getDatabase());
        cache().setOnlineStatus (rootA, false);
    }
    // The transaction ended with the scope above, so the write and its log entry are committed by
    // now.
    EXPECT_EQ (writeLog(), "A=0");
    ASSERT_TRUE (announcements.flush());
    EXPECT_EQ (announcements.flagsOf (rootA), CloudItemNotifier::dataChanged);
    EXPECT_FALSE (cache().isAllOnline());

    {
        SqlScopedTransaction transaction (database->getDatabase());
        cache().setOnlineStatus (rootB, false);
        // The trigger wrote its log row inside the same transaction, so the rollback removes that
        // row as well.
        transaction.rollback();
    }
    EXPECT_EQ (writeLog(), "A=0") << "it goes with the caller's transaction";
}

TEST_F (AncestorOnlineCacheTest, aWriteWhoseTransactionCannotBeginIsSkippedWithAWarning)
{
    SqliteDB otherWriter;
    ASSERT_TRUE (otherWriter.open (juce::File (database->getDatabase().getPath()), 1, SqliteDB::noMessage).wasOk());
    ASSERT_TRUE (otherWriter.beginTransaction());

    auto* connection = database->getDatabase().getConnection();
    // The cache can't begin its transaction while the other connection holds its own. A timeout of
    // 200 ms makes the attempt give up soon instead of holding up the test.
    connection->setBusyTimeoutMs (200);
    cache().setOnlineStatus (rootC, false);
    connection->setBusyTimeoutMs (60000);
    // Frees the database before the log is read. The status of C is gone for good: it isn't
    // written once the lock is released.
    otherWriter.endTransaction (false);

    EXPECT_EQ (writeLog(), "");
    const auto warnings = fixture.logLinesWith ("AncestorOnlineCache: could not begin a transaction");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING"));
}
