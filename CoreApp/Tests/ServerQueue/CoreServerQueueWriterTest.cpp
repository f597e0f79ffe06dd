/*
 * Tests the writer that puts server actions as rows into the SQLite queue file and wakes the sync
 * thread. Each action becomes one row with its type, priority and serialized change, and the ids
 * follow the order of enqueueing. Rows that can't be stored are held in memory and tried again by
 * the next enqueue, by retryHeldRows() or by a retry thread; those still held when the writer ends
 * are logged as lost. The tests read the file through a connection of their own.
 */
#include "ServerQueue/CoreServerQueueWriter.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "ServerQueueTestSupport.h"
#include "SvTestHelpers.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
/** An action of any type and level with a one-property tree. */
class PlainAction : public ServerQueueAction
{
public:
    PlainAction (int typeId, int level, juce::String text) : type (typeId), priority (level), name (std::move (text)) {}
    // One property is enough, as these tests look at the type, priority and id of such rows and
    // not at their content.
    juce::ValueTree serialize() const override { return juce::ValueTree (treeName, {{"name", name}}); }
    int getTypeId() const override { return type; }
    int getQueuePriority() const override { return priority; }

private:
    int type, priority;
    juce::String name;
};

class CoreServerQueueWriterTest : public ::testing::Test
{
protected:
    // Takes the lines out of the log, so each check sees what was logged since the one before.
    juce::StringArray linesWith (const juce::String& text) { return linesContaining (log.takeLines(), text); }

    // Declared before queueFile, whose initializer uses it; members are built in this order.
    TemporaryFolder home;
    // The "user" folder does not exist at first, so the writer has to create it, and a test can
    // put a plain file in its place to make opening fail.
    juce::File queueFile = home.getChildFile ("user/server_queue.db");
    CountingSyncControl sync;
    RecordingCoreLogger log;
};
} // namespace

TEST_F (CoreServerQueueWriterTest, theFirstActionCreatesTheFolderFileTableAndIndexWithRowOne)
{
    CoreServerQueueWriter writer (queueFile, sync);
    writer.enqueue (new PlainAction (6, 8, "first"));
    writer.enqueue (new ServerQueueActionUpdateItem (juce::Uuid(), "a.wav", juce::Uuid()));

    QueueFileConnection sqlite (queueFile);
    EXPECT_EQ (sqlite.rows ("select type,priority,id from priorityqueue"),
               (std::vector<std::string>{"6|8|1", "7|8|2"}));
    // Each row reads index, name, type, not-null, default and primary key. The id column is
    // INTEGER and the primary key, which in SQLite makes it the rowid and lets it number itself.
    EXPECT_EQ (sqlite.rows ("PRAGMA table_info(priorityqueue)"),
               (std::vector<std::string>{"0|type|INT|0||0", "1|change|TEXT|0||0", "2|priority|INT|0||0",
                                         "3|id|INTEGER|0||1"}));
    EXPECT_EQ (sqlite.rows ("select sql from sqlite_master where name='priorityqueue_priority'"),
               std::vector<std::string>{"CREATE INDEX priorityqueue_priority ON priorityqueue (priority)"});
    // "delete" is SQLite's default journal mode.
    EXPECT_EQ (sqlite.rows ("PRAGMA journal_mode"), std::vector<std::string>{"delete"}) << "no pragma is set";

    const auto change = juce::parseXML (juce::String (sqlite.rows ("select change from priorityqueue where id=2")[0]));
    ASSERT_NE (change, nullptr);
    EXPECT_EQ (change->getTagName(), "n");
    EXPECT_EQ (change->getStringAttribute ("fileName"), "a.wav");
    // One wake-up for each stored action.
    EXPECT_EQ (sync.wakeUps.load(), 2);
    EXPECT_EQ (linesWith ("CoreServerQueueWriter: opened server_queue.db").size(), 1);
}

TEST_F (CoreServerQueueWriterTest, aNullActionTouchesNothingAndWakesNobody)
{
    CoreServerQueueWriter writer (queueFile, sync);
    // The folder must still be missing afterwards: a null action returns before the file is
    // opened.
    writer.enqueue (nullptr);
    EXPECT_FALSE (queueFile.getParentDirectory().exists());
    EXPECT_EQ (sync.wakeUps.load(), 0);
}

TEST_F (CoreServerQueueWriterTest, rowsThatCannotBeStoredAreHeldAndLandInEnqueueOrder)
{
    // A plain file where the folder should be: nothing can be created below it.
    ASSERT_TRUE (queueFile.getParentDirectory().replaceWithText ("in the way"));
    CoreServerQueueWriter writer (queueFile, sync);
    writer.enqueue (new PlainAction (6, 8, "first"));
    writer.enqueue (new PlainAction (2, 2, "second"));

    EXPECT_EQ (writer.getNumHeldRows(), 2);
    // With no file open there is nothing for the sync thread to read, so it is not woken. A failed
    // insert into an open file does wake it, as the locked-file test shows.
    EXPECT_EQ (sync.wakeUps.load(), 0);
    EXPECT_FALSE (linesWith ("CoreServerQueueWriter: failed to open " + queueFile.getFullPathName() + " - ").isEmpty());

    ASSERT_TRUE (queueFile.getParentDirectory().deleteFile());
    // This enqueue writes the two held rows before its own, so the ids come out as 1, 2 and 3 in
    // the order of the calls. The order is by age and not by priority, or the row with priority 2
    // would move.
    writer.enqueue (new PlainAction (9, 8, "third"));
    EXPECT_EQ (writer.getNumHeldRows(), 0);
    // At least one and not an exact number, because the retry thread may get to the held rows
    // before this enqueue does.
    EXPECT_GE (sync.wakeUps.load(), 1);
    QueueFileConnection sqlite (queueFile);
    EXPECT_EQ (sqlite.rows ("select type,priority,id from priorityqueue order by id"),
               (std::vector<std::string>{"6|8|1", "2|2|2", "9|8|3"}));
}

TEST_F (CoreServerQueueWriterTest, aLockedFileHoldsTheRowUntilTheLockIsGoneAndWakesAnyway)
{
    CoreServerQueueWriter writer (queueFile, sync);
    writer.enqueue (new PlainAction (6, 8, "before"));

    QueueFileConnection other (queueFile);
    // An exclusive lock keeps the writer's connection from writing, while the file itself stays
    // open and valid.
    ASSERT_TRUE (other.exec ("BEGIN EXCLUSIVE"));
    writer.enqueue (new PlainAction (6, 8, "locked")); // waits out the 5 s busy timeout
    EXPECT_EQ (writer.getNumHeldRows(), 1);
    EXPECT_FALSE (linesWith ("CoreServerQueueWriter: insert failed - ").isEmpty());
    EXPECT_EQ (sync.wakeUps.load(), 2) << "a failed insert still wakes the sync thread";

    ASSERT_TRUE (other.exec ("COMMIT"));
    // Asks for the retry directly, so the test need not wait for the retry thread.
    EXPECT_TRUE (writer.retryHeldRows());
    EXPECT_EQ (other.rows ("select id from priorityqueue order by id"), (std::vector<std::string>{"1", "2"}));
}

TEST_F (CoreServerQueueWriterTest, rowsStillHeldAtTheEndAreCountedAsLost)
{
    ASSERT_TRUE (queueFile.getParentDirectory().replaceWithText ("in the way"));
    {
        // The block destroys the writer while the folder is still blocked, and the loss is logged
        // at that point.
        CoreServerQueueWriter writer (queueFile, sync);
        writer.enqueue (new PlainAction (6, 8, "one"));
        writer.enqueue (new PlainAction (6, 8, "two"));
    }
    EXPECT_EQ (
        linesWith ("ERROR CoreServerQueueWriter: 2 queued server changes could not be stored and are lost").size(), 1);
}

TEST_F (CoreServerQueueWriterTest, aSecondWriterOnAnExistingFileKeepsItsRows)
{
    {
        CoreServerQueueWriter writer (queueFile, sync);
        writer.enqueue (new PlainAction (6, 8, "kept"));
    }
    // The first writer is closed by now. The second finds the table in place, keeps its row and
    // carries on with id 2.
    CoreServerQueueWriter writer (queueFile, sync);
    writer.enqueue (new PlainAction (7, 8, "added"));
    QueueFileConnection sqlite (queueFile);
    EXPECT_EQ (sqlite.rows ("select type,id from priorityqueue order by id"), (std::vector<std::string>{"6|1", "7|2"}));
}

TEST_F (CoreServerQueueWriterTest, heldRowsLandWithoutAnotherEnqueue)
{
    ASSERT_TRUE (queueFile.getParentDirectory().replaceWithText ("in the way"));
    CoreServerQueueWriter writer (queueFile, sync);
    writer.enqueue (new PlainAction (6, 8, "held"));
    ASSERT_EQ (writer.getNumHeldRows(), 1);

    // From here on the retry thread alone can store the row, as nothing else is enqueued. The loop
    // below allows it 400 rounds of 50 ms, about 20 seconds.
    ASSERT_TRUE (queueFile.getParentDirectory().deleteFile());
    // The retry thread empties the held list under its lock and wakes the sync thread just after.
    for (int i = 0; i < 400 && (writer.getNumHeldRows() > 0 || sync.wakeUps.load() == 0); ++i)
        juce::Thread::sleep (50);
    EXPECT_EQ (writer.getNumHeldRows(), 0) << "the retry thread stores it";
    // The earlier failure to open woke nobody, so the one wake-up comes from the retry.
    EXPECT_EQ (sync.wakeUps.load(), 1);
    EXPECT_EQ (QueueFileConnection (queueFile).rows ("select type,id from priorityqueue"),
               std::vector<std::string>{"6|1"});
}
