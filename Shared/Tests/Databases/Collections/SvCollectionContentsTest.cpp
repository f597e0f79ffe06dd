/*
 * Checks a collection's database from creation through insertion, update and removal to reopening,
 * and then a deleter that hands objects over to the message thread. Contents are made through
 * create(), which gives a null pointer when the database cannot be opened. Results are read back
 * from the database or the log, not from the items passed in. The deleter test counts destructions
 * with a probe and runs the message loop itself, so it belongs on the message thread.
 */
#include "Databases/Collections/SvCollectionContents.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileLocations.h"
#include "ItemDatabaseTestWorld.h"
#include "Items/Item.h"
#include "Process/MessageThreadDeleter.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
class SvCollectionContentsTest : public ::testing::Test
{
protected:
    static svsdk::Item makeItem (const juce::String& name)
    {
        svsdk::Item item;
        item.uuid = juce::Uuid();
        item.parentUuid = LocalSampleDatabase::rootDirUuid;
        item.name = name;
        item.flags = 0x1;
        item.attributes["product_id"] = 7;
        return item;
    }

    // Declared before the notifier so that the private home and the log exist first and go last.
    svtest::ItemDatabaseTestWorld world;
    CloudItemNotifier notifier{nullptr, nullptr, nullptr};
};

TEST_F (SvCollectionContentsTest, itemsAreStampedWhenAddedAndRemovedWithTheirRows)
{
    const auto id = juce::Uuid();
    auto contents = SvCollectionContents::create (id, notifier);
    ASSERT_NE (contents, nullptr);
    EXPECT_EQ (contents->getId(), id);
    const auto file =
        Sv::getUserFileLocation ("collectionDbs").getChildFile (id.toDashedString().toLowerCase() + ".db");
    EXPECT_EQ (SvCollectionRow::getDBPath (id), file);
    EXPECT_TRUE (file.existsAsFile());

    const auto kick = makeItem ("kick.wav"), snare = makeItem ("snare.wav");
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_TRUE (contents->insertItem (kick));
    ASSERT_TRUE (contents->insertItem (snare));
    const auto after = juce::Time::currentTimeMillis();
    EXPECT_EQ (contents->getItemCount(), 3); // with the root
    EXPECT_TRUE (contents->containsItem (kick.uuid));

    // The stamp is read from the stored row and must lie within the two clock readings taken
    // around the inserts.
    const auto stamp =
        (juce::int64) contents->getDatabase().getAttribute (kick.uuid, SvCollectionContents::addedToCollectionAt);
    EXPECT_GE (stamp, before);
    EXPECT_LE (stamp, after);
    EXPECT_TRUE (kick.attributes.count (SvCollectionContents::addedToCollectionAt) == 0) << "the caller's item stays";

    // Inserting again updates the row rather than adding one.
    auto renamed = kick;
    // The uuid is kept, and it decides between update and insert: the count stays at 3 although
    // the name differs.
    renamed.name = "kick 2.wav";
    ASSERT_TRUE (contents->insertItem (renamed));
    EXPECT_EQ (contents->getItemCount(), 3);

    contents->removeItem (juce::Uuid());
    EXPECT_EQ (contents->getItemCount(), 3);
    // Fetched before the removal, since the attribute rows are keyed by it and the item cannot be
    // looked up by uuid afterwards.
    const auto kickRow = contents->getDatabase().loadItemRecord (kick.uuid).rowId;
    auto attributeCount = [&] (juce::int64 row)
    {
        return svtest::ItemDatabaseTestWorld::firstValue (contents->getDatabase().getDatabase(),
                                                          "select count(*) from AssignedAttributes where itemrowId = " +
                                                              juce::String (row));
    };
    // Without attributes to begin with, the count of 0 after the removal would prove nothing.
    ASSERT_NE (attributeCount (kickRow), "0");
    contents->removeItem (kick.uuid);
    EXPECT_FALSE (contents->containsItem (kick.uuid));
    EXPECT_EQ (contents->getItemCount(), 2);
    EXPECT_EQ (attributeCount (kickRow), "0");

    // The same collection opens again with its items.
    contents.reset();
    // The first object is released before the second opens the same file, so the snare has to come
    // from disk.
    auto reopened = SvCollectionContents::create (id, notifier);
    ASSERT_NE (reopened, nullptr);
    EXPECT_TRUE (reopened->containsItem (snare.uuid));
}

TEST_F (SvCollectionContentsTest, aFolderThatCannotBeWrittenGivesNoObjectAndOneError)
{
    const auto folder = Sv::getUserFileLocation ("collectionDbs", {}, true);
    // With a plain file in the folder's place, no database file can be created below it.
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));

    EXPECT_EQ (SvCollectionContents::create (juce::Uuid(), notifier), nullptr);
    const auto errors = world.logLinesWith ("collection database cannot be opened");
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].contains ("criticality=ERROR")) << errors[0];
}

/** Records the thread it was destroyed on. */
struct DeletionProbe
{
    explicit DeletionProbe (std::atomic<int>& state) : deletions (state) {}
    ~DeletionProbe()
    {
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        // A deletion on the wrong thread adds 100, so one right and one wrong give 101 and cannot
        // pass for 2.
        deletions += onMessageThread ? 1 : 100;
    }

    std::atomic<int>& deletions;
    inline static std::atomic<bool> onMessageThread{false};
};

TEST (MessageThreadDeleter, deletesAtOnceOnTheMessageThreadAndPostsFromOtherThreads)
{
    std::atomic<int> deletions{0};
    std::unique_ptr<DeletionProbe, MessageThreadDeleter> here (new DeletionProbe (deletions));
    here.reset();
    EXPECT_EQ (deletions, 1);

    std::unique_ptr<DeletionProbe, MessageThreadDeleter> elsewhere (new DeletionProbe (deletions));
    std::thread worker ([&] { elsewhere.reset(); });
    worker.join();
    // The worker has finished its reset by now; the count is still 1 because this thread has not
    // run its message loop since.
    EXPECT_EQ (deletions, 1) << "waits for the message loop";
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return deletions == 2; }, 5000));
}
} // namespace
