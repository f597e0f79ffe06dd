/*
 * Checks the archive that keeps tags and attributes by file hash and source, so that they can be
 * read back for the same content. Records go in through putArchiveRecords and come out whole or as
 * tags and attributes alone, while direct SQL confirms the rows. The tests also pin how a later
 * write replaces earlier ones, which types values return with, and what an empty record or an
 * archive that cannot be opened gives.
 */
#include "Databases/ArchiveDatabase.h"

#include "ItemDatabaseTestWorld.h"

#include <gtest/gtest.h>

namespace
{
const juce::String hashA{"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
const juce::String hashB{"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"};
const juce::Uuid kick{"2f6d2c1e-0a55-4f7b-9a0e-5c3e7d1b0a01"};
const juce::Uuid snare{"2f6d2c1e-0a55-4f7b-9a0e-5c3e7d1b0a02"};

// Builds a record to store and to compare with what is read back. The last member stays empty, as
// these tests archive tags and attributes only.
CloudItemArchive record (const juce::String& hash, std::set<juce::Uuid> tags,
                         std::map<juce::String, juce::var> attributes)
{
    return {hash, 1, std::move (tags), std::move (attributes), {}};
}
} // namespace

class ArchiveDatabaseTest : public ::testing::Test
{
protected:
    juce::String count (const juce::String& table)
    {
        return svtest::ItemDatabaseTestWorld::firstValue (archive, "select count(*) from " + table);
    }

    // Gives the stored time for a hash, or -1 when the query fails or finds no row. A step can
    // succeed without a row, hence the check of isDone.
    juce::int64 lastTouched (const juce::String& hash)
    {
        SqlScopedStatement statement (archive, "select lastTouched from FILES where hash = ?");
        statement->bind (1, hash);
        return statement->step() && ! statement->isDone() ? statement->getColumnInt64 (0) : -1;
    }

    // Declared before the archive because it supplies the path the archive is opened with.
    svtest::ItemDatabaseTestWorld world;
    ArchiveDatabase archive{world.fileNamed ("archive.db")};
};

TEST_F (ArchiveDatabaseTest, aRecordIsReadBackUnderItsOwnSourceOnly)
{
    const auto kickRecord = record (hashA, {kick}, {{"bpm", 120}, {"instrument", "kick"}});
    ASSERT_TRUE (archive.putArchiveRecords ({kickRecord}, 1));

    EXPECT_EQ (count ("FILES"), "1");
    EXPECT_EQ (count ("ARCHIVEDATTRIBS"), "2");
    EXPECT_EQ (count ("ARCHIVEDTAGS"), "1");
    // The pattern matches table definitions that end in WITHOUT ROWID, and the 3 stands for the
    // three tables counted above.
    EXPECT_EQ (svtest::ItemDatabaseTestWorld::firstValue (archive, "select count(*) from sqlite_master where sql like "
                                                                   "'%WITHOUT ROWID'"),
               "3");

    const auto readBack = archive.getArchiveRecord (hashA, 1);
    EXPECT_EQ (readBack, kickRecord);
    EXPECT_TRUE (readBack.features.empty());
    // The same hash under another source is as unknown as a hash that was not archived: both give
    // the null item.
    EXPECT_EQ (archive.getArchiveRecord (hashA, 2), CloudItemArchive::nullItem);
    EXPECT_EQ (archive.getArchiveRecord (hashB, 1), CloudItemArchive::nullItem);
}

// A write replaces the rows of every source for its hashes, so a hash holds its last writer's
// analysis only; one call stamps all its hashes with one time.
TEST_F (ArchiveDatabaseTest, archivingAHashAgainReplacesWhatEverySourceHeld)
{
    ASSERT_TRUE (archive.putArchiveRecords (
        {record (hashA, {kick}, {{"bpm", 120}}), record (hashB, {snare}, {{"bpm", 90}})}, 2));
    const auto firstTouch = lastTouched (hashA);
    EXPECT_EQ (lastTouched (hashB), firstTouch);

    // The times are in milliseconds, so without a pause both writes could get the same one and the
    // second stamp would prove nothing.
    juce::Thread::sleep (5);
    const auto beforeSecond = juce::Time::currentTimeMillis();
    const auto replacement = record (hashA, {snare}, {{"key", "C min"}});
    ASSERT_TRUE (archive.putArchiveRecords ({replacement}, 1));

    EXPECT_EQ (archive.getArchiveRecord (hashA, 1), replacement);
    // The second write came from source 1, yet what source 2 held for this hash is gone too. Hash
    // B was not part of that write and keeps its tags and its time.
    EXPECT_EQ (archive.getArchiveRecord (hashA, 2), CloudItemArchive::nullItem);
    EXPECT_EQ (archive.getTags (hashB, 2), std::set<juce::Uuid>{snare}) << "other hashes stay";
    EXPECT_GE (lastTouched (hashA), beforeSecond);
    EXPECT_EQ (lastTouched (hashB), firstTouch);
    EXPECT_EQ (count ("FILES"), "2");
}

// Whole numbers come back as 64-bit integers however they were given, so the text "120" and the
// real 120.0 both return as 120. The real 120.5 and the text "abc" keep their types.
TEST_F (ArchiveDatabaseTest, attributeValuesComeBackByTheirStoredType)
{
    const struct
    {
        const char* name;
        juce::var stored;
        juce::var expected;
    } cases[] = {
        {"numeric text", "120", juce::int64{120}}, {"plain text", "abc", "abc"},   {"real", 120.5, 120.5},
        {"whole real", 120.0, juce::int64{120}},   {"integer", 7, juce::int64{7}},
    };

    std::map<juce::String, juce::var> attributes;
    for (const auto& c : cases)
        attributes[c.name] = c.stored;
    ASSERT_TRUE (archive.putArchiveRecords ({record (hashA, {}, attributes)}, 1));

    const auto readBack = archive.getAttribs (hashA, 1);
    ASSERT_EQ (readBack.size(), std::size (cases));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A plain comparison of two vars converts between types and would accept the text "120"
        // for the number 120, so the type is compared as well.
        EXPECT_TRUE (readBack.at (c.name).equalsWithSameType (c.expected)) << readBack.at (c.name).toString();
    }
}

TEST_F (ArchiveDatabaseTest, aRecordWithNothingInItReadsAsNothingArchived)
{
    // The hash gets its row in FILES, but with no tags or attributes the reader cannot tell it
    // from one that was not archived.
    ASSERT_TRUE (archive.putArchiveRecords ({record (hashA, {}, {})}, 1));
    EXPECT_EQ (count ("FILES"), "1");
    EXPECT_EQ (archive.getArchiveRecord (hashA, 1), CloudItemArchive::nullItem);

    ASSERT_TRUE (
        archive.execOnMgmntConnection ("INSERT INTO ARCHIVEDTAGS VALUES ('" + hashB + "', X'0102', 1)").wasOk());
    EXPECT_EQ (archive.getTags (hashB, 1), std::set<juce::Uuid>{juce::Uuid::null()}) << "a short blob is no uuid";
}

TEST_F (ArchiveDatabaseTest, anArchiveThatCannotBeOpenedFailsWritesAndFindsNothing)
{
    // A plain file stands where the folder should be, so the database cannot be created below it,
    // whatever rights the user running the test has.
    const auto blocker = world.fileNamed ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("file"));

    ArchiveDatabase unusable (blocker.getChildFile ("archive.db"));
    // The constructor does not report the failure. It shows as false from a write and as the null
    // item from a read.
    EXPECT_FALSE (unusable.putArchiveRecords ({record (hashA, {kick}, {{"bpm", 120}})}, 1));
    EXPECT_EQ (unusable.getArchiveRecord (hashA, 1), CloudItemArchive::nullItem);
}
