/*
 * Checks reading and removing entries of a SQLite queue file whose rows belong to numbered
 * priority levels. The tests write rows through a connection of their own while the reader opens
 * the same file separately, much as two programs would share it. The usual course is open, then
 * front for the oldest row of a level, then popFront with the entry that front returned.
 */
#include "ServerQueue/CoreDiskQueueReader.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "ServerQueueTestSupport.h"
#include "SvTestHelpers.h"
#include "ServerQueue/ServerQueueFile.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
class CoreDiskQueueReaderTest : public ::testing::Test
{
protected:
    // The table must exist before a test inserts rows; the reader is left unopened for each test
    // to open.
    void SetUp() override { ASSERT_TRUE (sqlite.exec (ServerQueueFile::schema)); }

    TemporaryFolder home;
    // Declaration order matters: the path needs the folder, and the connection needs the path.
    juce::File queueFile = home.getChildFile ("server_queue.db");
    QueueFileConnection sqlite{queueFile};
    RecordingCoreLogger log;
    CoreDiskQueueReader reader;
};
} // namespace

TEST_F (CoreDiskQueueReaderTest, aMissingFileIsNotCreated)
{
    // The parent folder is missing as well, so creating either the file or its folder would be
    // noticed.
    const auto missing = home.getChildFile ("nowhere/server_queue.db");
    EXPECT_FALSE (reader.open (missing));
    EXPECT_FALSE (missing.exists());
    EXPECT_FALSE (missing.getParentDirectory().exists());
    // A reader that failed to open can still be asked and reports an empty queue.
    EXPECT_FALSE (reader.front (8).has_value());
    EXPECT_EQ (reader.getSize (8), 0);
    EXPECT_FALSE (linesContaining (log.takeLines(), "CoreDiskQueueReader: failed to open " + missing.getFullPathName())
                      .isEmpty());
}

TEST_F (CoreDiskQueueReaderTest, eachLevelIsFirstInFirstOutAndIndependent)
{
    // The arguments are type, text and level. The levels alternate, so ids 1 and 3 belong to level
    // 8, and 2 and 4 to level 2.
    ASSERT_TRUE (sqlite.insert (1, "<n a='8a'/>", 8));
    ASSERT_TRUE (sqlite.insert (2, "<n a='2a'/>", 2));
    ASSERT_TRUE (sqlite.insert (3, "<n a='8b'/>", 8));
    ASSERT_TRUE (sqlite.insert (4, "<n a='2b'/>", 2));
    ASSERT_TRUE (reader.open (queueFile));

    EXPECT_EQ (reader.getSize (8), 2);
    EXPECT_EQ (reader.getSize (2), 2);
    EXPECT_EQ (reader.getSize (5), 0);
    EXPECT_FALSE (reader.front (5).has_value());

    const auto first = reader.front (8);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->type, 1);
    EXPECT_EQ (first->id, 1);
    EXPECT_EQ (first->change, "<n a='8a'/>");
    reader.popFront (*first);

    EXPECT_EQ (reader.front (8)->type, 3);
    EXPECT_EQ (reader.front (2)->type, 2) << "level 2 is untouched by level 8's removal";
    EXPECT_EQ (reader.getSize (2), 2);
}

TEST_F (CoreDiskQueueReaderTest, removalTakesTheWorkedRowEvenWhenTheFrontChangedMeanwhile)
{
    ASSERT_TRUE (sqlite.insert (6, "worked", 8));
    ASSERT_TRUE (sqlite.insert (7, "next", 8));
    ASSERT_TRUE (reader.open (queueFile));
    const auto worked = reader.front (8);
    ASSERT_TRUE (worked.has_value());

    // Another program removed the worked row while the request ran.
    ASSERT_TRUE (sqlite.exec ("DELETE FROM priorityqueue WHERE id = 1"));
    // Removal goes by the entry's id, so it finds nothing here. Deleting whatever is at the front
    // would lose "next" before anyone had worked on it.
    reader.popFront (*worked);
    EXPECT_EQ (reader.getSize (8), 1);
    EXPECT_EQ (reader.front (8)->change, "next");

    reader.popFront (*reader.front (8));
    reader.popFront (QueueEntry{}); // an empty level changes nothing
    EXPECT_EQ (reader.getSize (8), 0);
}

TEST_F (CoreDiskQueueReaderTest, foreignTextIsReturnedAsItIs)
{
    // The last two bytes form one UTF-8 character, so the check covers decoding as well as text
    // that is not XML.
    const std::string text = "not xml at all \xc3\xa9";
    ASSERT_TRUE (sqlite.insert (3, text, 2));
    ASSERT_TRUE (reader.open (queueFile));
    EXPECT_EQ (reader.front (2)->change, juce::String::fromUTF8 (text.c_str()));
}

TEST_F (CoreDiskQueueReaderTest, aFileWithoutTheTableGivesNothing)
{
    const auto bare = home.getChildFile ("bare.db");
    QueueFileConnection other (bare);
    // Makes the file a real database, so open succeeds and the missing table only shows when a
    // statement is prepared. That is logged, and the queue reads as empty.
    ASSERT_TRUE (other.exec ("CREATE TABLE unrelated (x INT)"));
    ASSERT_TRUE (reader.open (bare));
    EXPECT_FALSE (reader.front (8).has_value());
    EXPECT_EQ (reader.getSize (8), 0);
    EXPECT_FALSE (linesContaining (log.takeLines(), "CoreDiskQueueReader: prepare failed - ").isEmpty());
}
