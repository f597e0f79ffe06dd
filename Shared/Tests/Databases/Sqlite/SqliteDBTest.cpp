#include "Databases/Sqlite/SqliteDB.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlMigration.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvOutOfSpace.h"
#include "Settings/SvOptions.h"
#include "SqliteTestDatabase.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <pwd.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace
{
// A step between two versions that changes nothing, for tests that only need a migration to be
// registered.
struct NoOpMigration : SqlMigration
{
    NoOpMigration (DbVersion from, DbVersion to) : SqlMigration (from, to) {}
    juce::Result migrate (SqliteDB&, std::function<void (juce::String)>) override { return juce::Result::ok(); }
};

juce::String pragmaAnswer (const SqliteDB& db, const juce::String& pragma)
{
    // Each row overwrites the answer, so the first column of the last row is what returns. A
    // failed call gives a marker text instead, which can't be taken for an empty answer.
    juce::String answer;
    const auto result = db.execOnMgmntConnection (pragma,
                                                  [&answer] (int, char** values, char**)
                                                  {
                                                      answer = values[0];
                                                      return true;
                                                  });
    return result.wasOk() ? answer : juce::String ("<failed>");
}

SqlConnection* connectionOfNewThread (const SqliteDB& db)
{
    SqlConnection* connection = nullptr;
    std::thread ([&] { connection = db.getConnection(); }).join();
    return connection;
}

/** The connections of two threads that are alive at the same time (ids of ended threads are reused). */
std::pair<SqlConnection*, SqlConnection*> connectionsOfTwoLiveThreads (const SqliteDB& db)
{
    // Each thread stays alive until both have their connection. If the first ended early, the
    // second could get its thread id and, with it, the same connection.
    std::atomic<int> arrived{0};
    auto connectAndWait = [&] (SqlConnection*& connection)
    {
        connection = db.getConnection();
        ++arrived;
        while (arrived < 2)
            std::this_thread::yield();
    };
    SqlConnection* first = nullptr;
    SqlConnection* second = nullptr;
    std::thread a (connectAndWait, std::ref (first)), b (connectAndWait, std::ref (second));
    a.join();
    b.join();
    return {first, second};
}
} // namespace

TEST (SqliteDBTest, openInMissingFolderCreatesItAndUsesWriteAheadLog)
{
    // Declared before the folder and the database so that it is destroyed after them.
    svtest::SharedTestEnvironment environment;
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("one/two/library.db");
    SqliteDB db;

    const auto result = db.open (file, 5, SqliteDB::defaultMessage);

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (db.getState(), SqliteDB::openFile);
    EXPECT_EQ (pragmaAnswer (db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ (db.getUserVersion(), 5);
    EXPECT_FALSE (db.isReadOnly());
}

TEST (SqliteDBTest, threadConnectionsOfAFileDatabaseSyncTheLogOnlyAtCheckpoints)
{
    // In WAL mode synchronous=NORMAL keeps the file sound; SQLite's own FULL would sync the log
    // at every commit of every thread's short transactions.
    svtest::SharedTestEnvironment environment;
    svtest::TemporaryFolder folder;
    SqliteDB db;
    ASSERT_TRUE (db.open (folder.getChildFile ("library.db"), 1, SqliteDB::noMessage).wasOk());
    int synchronous = -1;
    std::thread (
        [&]
        {
            {
                SqlScopedStatement select (db, "PRAGMA synchronous");
                if (select->step() && ! select->isDone())
                    synchronous = select->getColumnInt (0);
            }
            db.retireConnection (juce::Thread::getCurrentThreadId());
        })
        .join();
    EXPECT_EQ (synchronous, 1); // NORMAL
}

TEST (SqliteDBTest, existingFileKeepsItsOwnUserVersion)
{
    svtest::SharedTestEnvironment environment;
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("library.db");
    {
        SqliteDB db;
        ASSERT_TRUE (db.open (file, 3, SqliteDB::defaultMessage).wasOk());
    }
    SqliteDB db;
    // The 9 counts only for a file that is new; this one was created with 3 by the database closed
    // above.
    ASSERT_TRUE (db.open (file, 9, SqliteDB::defaultMessage).wasOk());
    EXPECT_EQ (db.getUserVersion(), 3);
}

TEST (SqliteDBTest, fileTheProcessCannotWriteOpensReadOnlyAndSaysWhere)
{
    svtest::SharedTestEnvironment environment;
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("library.db");
    {
        SqliteDB db;
        ASSERT_TRUE (db.open (file, 1, SqliteDB::defaultMessage).wasOk());
        // In WAL mode SQLite needs its -wal and -shm files beside the database, and a process that
        // can't write to the folder can't create them. With DELETE the file can be read on its
        // own.
        ASSERT_TRUE (db.execOnMgmntConnection ("PRAGMA journal_mode=DELETE").wasOk());
    }
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ (chmod (folder.getFolder().getFullPathName().toRawUTF8(), 0755), 0);
    Sv::getAppOptions(); // made here: the child must not start the settings store as nobody

    // Root writes through file modes, so the open runs in a child that drops to nobody.
    int pipeEnds[2];
    // A failed assertion in the child would not reach this process, so the child sends what it saw
    // through a pipe and the checks are made here.
    ASSERT_EQ (pipe (pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        close (pipeEnds[0]);
        if (geteuid() == 0)
        {
            const auto* nobody = getpwnam ("nobody");
            // The group goes first: once the user is nobody, the process may no longer change its
            // group. Exit code 2 fails the status check in the parent.
            if (nobody == nullptr || setgid (nobody->pw_gid) != 0 || setuid (nobody->pw_uid) != 0)
                _exit (2);
        }
        juce::String report;
        {
            // The inner block closes the database before the report goes out, as _exit runs no
            // destructors.
            SqliteDB db;
            const auto result = db.open (file, 1, SqliteDB::defaultMessage);
            report = juce::String ((int) db.getState()) + "|" + result.getErrorMessage();
        }
        const auto* text = report.toRawUTF8();
        [[maybe_unused]] auto written = write (pipeEnds[1], text, strlen (text));
        // Skips destructors and exit handlers, so the child doesn't tear down its copies of the
        // parent's objects, the temporary folder among them.
        _exit (0);
    }

    // Without this close the parent would hold a write end itself, and the loop below would never
    // see the end of the data.
    close (pipeEnds[1]);
    juce::MemoryBlock received;
    char buffer[512];
    // read gives 0 once the child's end is closed and -1 on an error; either stops the loop.
    // Reading before waitpid means the child can't get stuck on a full pipe.
    for (ssize_t n; (n = read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        received.append (buffer, (size_t) n);
    close (pipeEnds[0]);
    int status = 0;
    waitpid (child, &status, 0);

    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    EXPECT_EQ (received.toString(), juce::String ((int) SqliteDB::openFile) + "|" +
                                        "Database opened in read only mode. Check that the application can write to " +
                                        folder.getFolder().getFullPathName());
}

TEST (SqliteDBTest, badPlacesAndBadFilesFailWithoutOpening)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();
    svtest::TemporaryFolder folder;
    // A plain file in the path, so no folder can be made below it, whatever rights the process
    // has.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));
    const auto notADatabase = folder.getChildFile ("garbage.db");
    // 4096 times 15 bytes is 61440 bytes of text, which lacks the header that a SQLite file starts
    // with.
    juce::MemoryBlock noise;
    for (int i = 0; i < 4096; ++i)
        noise.append ("not a database ", 15);
    ASSERT_TRUE (notADatabase.replaceWithData (noise.getData(), noise.getSize()));

    {
        SqliteDB db;
        const auto result = db.open (blocker.getChildFile ("sub/library.db"), 1, SqliteDB::noMessage);
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Could not create " + blocker.getFullPathName() + "/sub: "))
            << result.getErrorMessage();
        EXPECT_EQ (db.getState(), SqliteDB::notOpen);
    }
    {
        SqliteDB db;
        const auto result = db.open (notADatabase, 1, SqliteDB::defaultMessage);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("file is not a database")) << result.getErrorMessage();
    }

    const auto log = environment.readCoreLog();
    const auto folderFailure = svtest::linesContaining (log, "message=database folder cannot be created");
    ASSERT_EQ (folderFailure.size(), 1);
    EXPECT_TRUE (folderFailure[0].contains ("criticality=ERROR"));
    EXPECT_TRUE (folderFailure[0].contains (";; filename=" + blocker.getFullPathName() + "/sub")) << folderFailure[0];
    const auto corrupt = svtest::linesContaining (log, "message=database cannot be accessed (corrupt?).");
    ASSERT_EQ (corrupt.size(), 1);
    EXPECT_TRUE (corrupt[0].contains (";; filename=" + notADatabase.getFullPathName())) << corrupt[0];
}

TEST (SqliteDBTest, neverOpenedDatabaseFailsEveryStatementInsteadOfWritingSomewhere)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();
    SqliteDB db;

    // The object exists even though nothing was opened; only its SQLite handle is null, and each
    // statement tried below fails.
    auto* connection = db.getConnection();
    EXPECT_EQ (connection->getHandle(), nullptr);
    EXPECT_FALSE (db.beginTransaction());

    SqlScopedStatement create (db, "CREATE TABLE t(a)");
    EXPECT_FALSE (create->step());
    EXPECT_TRUE (create->hasError());
    EXPECT_FALSE (db.getCachedStatement ("SELECT 1")->step());
    EXPECT_EQ (db.getRowIdOfLastInsert(), 0);

    const auto log = environment.readCoreLog();
    EXPECT_GE (svtest::linesContaining (log, "message=DB unable to create connection.").size(), 3);
    EXPECT_EQ (svtest::linesContaining (log, "message=DB unable to begin transaction.").size(), 1);
    EXPECT_EQ (svtest::linesContaining (log, "message=sql error - contact support").size(), 3);
}

//==============================================================================
TEST (SqliteDBTest, eachThreadGetsItsOwnConnection)
{
    svtest::SqliteTestDatabase test;

    const auto [first, second] = connectionsOfTwoLiveThreads (test.db);

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first->getHandle(), second->getHandle());
    EXPECT_NE (first->getHandle(), nullptr);
    EXPECT_NE (first->getHandle(), test.db.getManagementConnection()->getHandle());
}

TEST (SqliteDBTest, threadHoldingMessageManagerLockSharesMessageThreadConnection)
{
    svtest::SqliteTestDatabase test;
    auto* messageThreadConnection = test.db.getConnection();

    std::atomic<SqlConnection*> lockedConnection{nullptr};
    std::atomic<bool> finished{false};
    std::thread worker (
        [&]
        {
            {
                // A worker gets this lock only when the message thread lets it in, so the test
                // pumps messages below; joining straight away would wait for ever.
                const juce::MessageManagerLock lock;
                lockedConnection = test.db.getConnection();
            }
            finished = true;
        });
    svtest::pumpMessagesUntil ([&] { return finished.load(); }, 5000);
    worker.join();

    EXPECT_EQ (lockedConnection.load(), messageThreadConnection);
}

TEST (SqliteDBTest, retiredConnectionIsReplacedByAFreshOne)
{
    svtest::SqliteTestDatabase test;
    const auto self = juce::Thread::getCurrentThreadId();
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    // The cached CREATE TABLE marks this connection: as long as the count is 1, it hasn't been
    // replaced.
    ASSERT_EQ (test.db.getConnection()->getNumCachedStatements(), 1);

    test.db.retireConnection (nullptr);
    test.db.retireConnection (&test); // never a thread id: nothing happens
    EXPECT_EQ (test.db.getConnection()->getNumCachedStatements(), 1);

    test.db.retireConnection (self);
    auto* fresh = test.db.getConnection();
    // The count tells a new connection from the old one; a pointer can't, as the new object may
    // lie at the old address.
    EXPECT_EQ (fresh->getNumCachedStatements(), 0);
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "0");
}

TEST (SqliteDBTest, inMemoryDatabaseSharesOneConnectionBetweenThreads)
{
    svtest::SharedTestEnvironment environment;
    SqliteDB db;
    ASSERT_TRUE (db.openInMemoryDatabase ("Results").wasOk());
    EXPECT_EQ (db.getState(), SqliteDB::openInMemory);
    EXPECT_EQ (db.getPath(), "file:results?mode=memory&cache=shared");

    // Unlike with a file database, another thread gets the same connection here, and it is the
    // management connection as well.
    EXPECT_EQ (connectionOfNewThread (db), db.getConnection());
    EXPECT_EQ (db.getConnection(), db.getManagementConnection());

    std::thread (
        [&db]
        {
            SqlScopedStatement (db, "CREATE TABLE t(a)")->step();
            SqlScopedStatement (db, "INSERT INTO t VALUES (42)")->step();
        })
        .join();
    SqlScopedStatement select (db, "SELECT a FROM t");
    ASSERT_TRUE (select->step());
    EXPECT_EQ (select->getColumnInt (0), 42);
}

TEST (SqliteDBTest, interruptStopsTheStatementOfThatThread)
{
    svtest::SqliteTestDatabase test;
    struct Runner : juce::Thread
    {
        explicit Runner (SqliteDB& database) : juce::Thread ("endless query"), db (database) {}
        void run() override
        {
            // The recursion has no limit, so the query would not end without an interrupt.
            SqlScopedStatement endless (db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                            "SELECT count(*) FROM c");
            stepped = endless->step();
            failure = endless->getLastError();
        }
        SqliteDB& db;
        // Starts true so that a thread that never got to its query fails the test.
        std::atomic<bool> stepped{true};
        juce::String failure;
    } runner (test.db);

    runner.startThread();
    // SQLite's interrupt stops only statements that are already running, so one call could come
    // too early; it is repeated every 10 ms until the thread ends. failure is read after that,
    // when nothing writes to it any more.
    while (runner.isThreadRunning())
    {
        test.db.interruptConnectionForThread (&runner);
        juce::Thread::sleep (10);
    }

    EXPECT_FALSE (runner.stepped);
    EXPECT_TRUE (runner.failure.contains ("interrupt")) << runner.failure;
    test.db.interruptConnectionForThread (nullptr);
}

//==============================================================================
TEST (SqliteDBTest, blockedTruncatingCheckpointGivesUpAtOnceAndRestoresTheBusyLimit)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (1)"));

    std::atomic<bool> reading{false};
    std::atomic<bool> release{false};
    std::thread reader (
        [&]
        {
            SqlScopedStatement select (test.db, "SELECT a FROM t");
            select->step(); // holds a read snapshot that uses the log
            reading = true;
            while (! release)
                juce::Thread::sleep (1);
        });
    while (! reading)
        juce::Thread::sleep (1);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // A truncating checkpoint has to wait for readers. With a limit of 0 it gives up instead of
    // waiting the 60000 ms that the management connection otherwise allows.
    EXPECT_FALSE (test.db.doCheckpoint (0, true));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
    // The limit must be back even though the checkpoint failed, or later statements on this
    // connection would give up at once.
    EXPECT_EQ (test.db.getManagementConnection()->getBusyTimeoutMs(), 60000);

    // Without truncation the checkpoint counts as done even while the reader holds its snapshot.
    EXPECT_TRUE (test.db.doCheckpoint (-1, false));
    EXPECT_EQ (test.db.getManagementConnection()->getBusyTimeoutMs(), 60000);

    release = true;
    reader.join();
    EXPECT_TRUE (test.db.doCheckpoint (0, true));
}

// A write refused for lack of space (the file may not grow: SQLite answers as for a full disk)
// is counted and reported under the database's path until a write goes in with room on the
// disk. SQLite rolls the whole transaction back after such a failure: a write that follows
// inside it is refused rather than run on its own, and the commit fails, so nothing of the
// transaction stays.
TEST (SqliteDBTest, writesRefusedForLackOfSpaceAreReportedAndLeaveNothingHalfDone)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (0)"));
    const auto path = test.file.getFullPathName();
    const auto pages = test.firstValue ("PRAGMA page_count");
    // The limit is the file's present size, so a write that needs new pages fails with SQLite's
    // disk-full error: 100000 bytes take about 25 pages of 4 KiB. A small row still fits in the
    // pages there are.
    ASSERT_TRUE (test.run ("PRAGMA max_page_count=" + pages));
    // The counts are compared with their state before, as earlier tests in this process may have
    // added to the second one.
    const auto before = test.db.countWritesFailedForLackOfSpace();
    const auto inProcessBefore = SqliteDB::countAllWritesFailedForLackOfSpace();

    EXPECT_FALSE (test.run ("INSERT INTO t VALUES (zeroblob(100000))"));
    EXPECT_EQ (test.db.countWritesFailedForLackOfSpace(), before + 1);
    EXPECT_EQ (SqliteDB::countAllWritesFailedForLackOfSpace(), inProcessBefore + 1);
    EXPECT_TRUE (test.db.isWriteFailingForLackOfSpace());
    EXPECT_TRUE (Sv::OutOfSpace::isFailing (path));

    {
        SqlScopedTransaction transaction (test.db);
        ASSERT_TRUE (transaction.hasBegun());
        EXPECT_TRUE (test.run ("INSERT INTO t VALUES (1)"));
        EXPECT_FALSE (test.run ("INSERT INTO t VALUES (zeroblob(100000))"));
        SqlScopedStatement after (test.db, "INSERT INTO t VALUES (2)");
        // SQLite has dropped the transaction by now and would run this insert on its own, leaving
        // a 2 in the table.
        EXPECT_FALSE (after->step());
        EXPECT_TRUE (after->getLastError().contains ("rolled back")) << after->getLastError();
        EXPECT_FALSE (transaction.commit());
    }
    EXPECT_EQ (test.firstValue ("SELECT group_concat(a) FROM t"), "0");
    EXPECT_TRUE (test.db.isWriteFailingForLackOfSpace()) << "no write went in since";

    // Room again (the disk of the test has plenty): the next write ends the failing.
    ASSERT_TRUE (test.run ("PRAGMA max_page_count=1000000"));
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (zeroblob(100000))"));
    EXPECT_FALSE (test.db.isWriteFailingForLackOfSpace());
    EXPECT_FALSE (Sv::OutOfSpace::isFailing (path));
    // Two writes ran out of space; the insert of 2 was refused for the lost transaction and isn't
    // counted.
    EXPECT_EQ (test.db.countWritesFailedForLackOfSpace(), before + 2) << "the count stays";
}

// A passive checkpoint on the calling thread's connection writes the whole log back when no
// reader holds old frames, and never inside that thread's transaction.
TEST (SqliteDBTest, aPassiveCheckpointCopiesTheLogOutsideTransactions)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES (zeroblob(50000))"));
    {
        SqlScopedTransaction transaction (test.db);
        EXPECT_FALSE (test.db.checkpointPassively());
    }
    EXPECT_TRUE (test.db.checkpointPassively());
    EXPECT_EQ (pragmaAnswer (test.db, "PRAGMA journal_size_limit"), juce::String (SqliteDB::walSizeLimitBytes));
}

TEST (SqliteDBTest, backupAndRestoreCarryTheWholeDatabase)
{
    svtest::SqliteTestDatabase test;
    ASSERT_TRUE (test.run ("CREATE TABLE t(a)"));
    ASSERT_TRUE (test.run ("INSERT INTO t VALUES ('kept')"));
    const auto copy = test.folder.getChildFile ("copy.db");

    ASSERT_TRUE (test.db.backupToDisk (copy).wasOk());
    // Changes the database after the copy, so that the row can only come back through the restore.
    ASSERT_TRUE (test.run ("DELETE FROM t"));
    ASSERT_TRUE (test.db.restoreFromDisk (copy).wasOk());
    EXPECT_EQ (test.firstValue ("SELECT a FROM t"), "kept");

    const auto failure = test.db.backupToDisk (test.folder.getChildFile ("missing/folder/copy.db"));
    EXPECT_TRUE (failure.getErrorMessage().startsWith ("backupToDisk failed with error code "))
        << failure.getErrorMessage();
}

TEST (SqliteDBTest, databaseIsNewerThanAppOnlyBeyondTheLastMigration)
{
    struct Case
    {
        int userVersion;
        bool newer;
    };
    for (const auto& c : {Case{1, false}, Case{4, false}, Case{5, false}, Case{6, true}, Case{40, true}})
    {
        svtest::SqliteTestDatabase test;
        // The last migration leads to version 5, so 5 is still known to the app and 6 is the first
        // that is newer.
        test.db.addMigration (new NoOpMigration ({4, 0}, {5, 0}));
        ASSERT_TRUE (test.db.setUserVersion (c.userVersion).wasOk());
        EXPECT_EQ (test.db.isDatabaseNewerThanApp(), c.newer) << c.userVersion;
    }
}

TEST (SqliteDBTest, aStatementThatRewritesManyRowsKeepsItsJournalOutOfTemporaryFiles)
{
    // SQLite's temporary files go to the folder it is given; a watch on it sees each one made.
    svtest::SqliteTestDatabase test;
    // Declared before watch and so destroyed after it: SQLite is pointed elsewhere before this
    // folder goes.
    svtest::TemporaryFolder temporaries;
    // Put back on every way out, a failed assertion's included: the folder setting is the
    // process's, and later tests in this program use it.
    struct Watch
    {
        // Non-blocking, so that the read at the end returns at once when no file was made.
        int fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        char* const previousFolder = sqlite3_temp_directory;
        ~Watch()
        {
            if (fd >= 0)
                close (fd);
            // Frees only a string set by this test; if an assertion failed before that, the old
            // pointer is still in place and must stay.
            if (sqlite3_temp_directory != previousFolder)
                sqlite3_free (std::exchange (sqlite3_temp_directory, previousFolder));
        }
    } watch;
    ASSERT_GE (watch.fd, 0);
    ASSERT_GE (inotify_add_watch (watch.fd, temporaries.getFolder().getFullPathName().toRawUTF8(), IN_CREATE), 0);
    // Allocated with SQLite's own function because the destructor above frees it with
    // sqlite3_free.
    sqlite3_temp_directory = sqlite3_mprintf ("%s", temporaries.getFolder().getFullPathName().toRawUTF8());

    ASSERT_TRUE (test.run ("CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)"));
    ASSERT_TRUE (test.run ("CREATE INDEX t_v ON t (v)"));
    {
        // Inside a transaction SQLite must be able to undo a single statement, for which it keeps
        // a statement journal; that is what could spill into a temporary file.
        SqlScopedTransaction transaction (test.db);
        ASSERT_TRUE (test.run ("WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                               "INSERT INTO t SELECT i, randomblob (400) FROM n"));
        // 300 rows spread over the table and its index, in one statement: the pages it changes
        // come to over a megabyte, far past the 64 KiB that SQLite keeps in memory by itself.
        juce::String sql ("INSERT OR REPLACE INTO t (k, v) VALUES ");
        // The keys run 1, 14, 27 up to 299 * 13 + 1 = 3888, all within the 4000 rows, so each one
        // replaces a row and the count stays 4000.
        for (int i = 0; i < 300; ++i)
            sql << (i > 0 ? ", " : "") << "(" << (i * 13 + 1) << ", randomblob (400))";
        ASSERT_TRUE (test.run (sql));
    }
    EXPECT_EQ (test.firstValue ("SELECT count(*) FROM t"), "4000");

    char events[4096];
    const auto bytes = read (watch.fd, events, sizeof (events));
    // A made file would leave an event to read, giving a positive count; with none the read
    // answers -1.
    EXPECT_LE (bytes, 0) << "a temporary file was made";
}
