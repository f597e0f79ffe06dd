/*
 * Checks the CloudItem calls that work on groups of items: listing children and parents, shrinking
 * or expanding a selection, counting tags, filtering dragged items, asking for previews and adding
 * up sizes. SetUp extends the fixture's library and tags four files, and the tests then open
 * handles on those rows by uuid. Calls that change a selection do so in place, so a test passes in
 * a vector and compares what is left. Results are compared as ordered uuid lists or as plain maps,
 * which makes order and duplicates part of the check. Most tests also include an empty CloudItem,
 * which has to be harmless.
 */
#include "Databases/Items/CloudItem.h"

#include "Databases/Items/DraggedItem.h"
#include "ItemLibraryFixture.h"
#include "RecordingPreviewDownloadQueue.h"
#include "Tags/TagCountMap.h"

#include <gtest/gtest.h>

/** The fixture's library with one more folder in Kicks: Kicks / Layers / layer.wav. Tags:
    kick1 {a}, kick2 {a, b}, snare1 {b}. */
class CloudItemSelectionsTest : public svtest::ItemLibraryTest
{
protected:
    // Relies on library and fixture being ready before it runs. The tags are chosen to overlap:
    // kick2 carries both, so within Kicks tagA counts 2 and tagB counts 1, and the expected totals
    // below depend on exactly this layout.
    void SetUp() override
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Layers", 0, fixture.kicks, layers, true, 0x1);
        library->insertItem ("layer.wav", 0, layers, layerFile, false, 0x201);
        item (fixture.kickFiles[0]).setTag (tagA);
        item (fixture.kickFiles[1]).setTag (tagA);
        item (fixture.kickFiles[1]).setTag (tagB);
        item (fixture.snareFiles[0]).setTag (tagB);
    }


    // Opens one handle per uuid, keeping order and duplicates, because several tests depend on the
    // same item being selected twice or on the position of a folder.
    std::vector<CloudItem> items (std::initializer_list<juce::Uuid> uuids)
    {
        std::vector<CloudItem> handles;
        for (const auto& uuid : uuids)
            handles.push_back (item (uuid));
        return handles;
    }

    using Counts = std::map<juce::Uuid, int>;

    // Copies the counts into a std::map, which sorts by uuid, so a comparison does not depend on
    // the iteration order of TagCountMap.
    static Counts plain (const svsdk::TagCountMap& counts) { return Counts (counts.begin(), counts.end()); }

    // An empty handle shows up as the null uuid here, so expected lists can name it with
    // juce::Uuid::null().
    static std::vector<juce::Uuid> uuidsOf (const std::vector<CloudItem>& handles)
    {
        std::vector<juce::Uuid> uuids;
        for (const auto& handle : handles)
            uuids.push_back (handle.getUuid());
        return uuids;
    }

    // A default-constructed juce::Uuid is a new random id, not a null one. GoogleTest builds a new
    // fixture object for each test, so the ids differ between tests and must not be written down
    // as constants.
    const juce::Uuid layers, layerFile, tagA, tagB;
};

// Kick3 is hidden first, so the flag passed to getAllChildrenUuids decides whether it is listed:
// with true all three kicks and Layers come back, with false the file list stops at kick2. The
// file inside Layers is absent throughout, since the listing covers direct children.
TEST_F (CloudItemSelectionsTest, childListingsFilterByKindAndLeaveHiddenItemsOutUnlessAsked)
{
    item (fixture.kickFiles[2]).setFlagState (CloudItemFlags::HIDDEN, true);
    const auto kicks = item (fixture.kicks);

    using Uuids = std::vector<juce::Uuid>;
    EXPECT_EQ (kicks.getAllChildrenUuids (CloudItem::foldersAndFiles, true),
               (Uuids{fixture.kickFiles[0], fixture.kickFiles[1], fixture.kickFiles[2], layers}));
    EXPECT_EQ (kicks.getAllChildrenUuids (CloudItem::files, false), (Uuids{fixture.kickFiles[0], fixture.kickFiles[1]}));
    EXPECT_EQ (kicks.getAllChildrenUuids (CloudItem::folders, false), Uuids{layers});
    EXPECT_TRUE (item (fixture.kickFiles[0]).getAllChildrenUuids (CloudItem::foldersAndFiles, true).empty());
    EXPECT_TRUE (CloudItem().getAllChildrenUuids (CloudItem::foldersAndFiles, true).empty());

    // The chain runs from the root downwards, and the argument decides whether the item itself is
    // added as the last entry.
    EXPECT_EQ (item (fixture.kickFiles[0]).getParentUuids (true),
               (Uuids{LocalSampleDatabase::rootDirUuid, fixture.drums, fixture.kicks, fixture.kickFiles[0]}));
    EXPECT_EQ (kicks.getParentUuids (false), (Uuids{LocalSampleDatabase::rootDirUuid, fixture.drums}));
}

// Each row asks whether parent lies anywhere above child. The relation is strict and one-way, so
// an item is not its own parent, and an empty handle on either side gives false.
TEST_F (CloudItemSelectionsTest, anAncestorAtAnyDepthIsAParentButNothingIsItsOwn)
{
    struct Case
    {
        const char* label;
        CloudItem parent, child;
        bool expected;
    };
    const Case cases[] = {
        {"itself", item (fixture.kicks), item (fixture.kicks), false},
        {"the root of a file three levels down", item (LocalSampleDatabase::rootDirUuid), item (layerFile), true},
        {"the folder of its file", item (fixture.kicks), item (fixture.kickFiles[0]), true},
        {"a file of its folder", item (fixture.kickFiles[0]), item (fixture.kicks), false},
        {"a sibling folder", item (fixture.snares), item (fixture.kickFiles[0]), false},
        {"an empty handle", CloudItem(), item (fixture.kicks), false},
        {"of an empty handle", item (fixture.kicks), CloudItem(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.parent.isParentOf (c.child), c.expected) << c.label;
}

TEST_F (CloudItemSelectionsTest, aFolderGivesWayToItsSelectedDirectChildOnly)
{
    // Kicks is dropped because kick1, its direct child, is selected too.
    auto folderAndChild = items ({fixture.kicks, fixture.kickFiles[0]});
    CloudItem::minimizeSelection (folderAndChild);
    EXPECT_EQ (uuidsOf (folderAndChild), std::vector<juce::Uuid>{fixture.kickFiles[0]});

    // The file in Layers is two levels below Kicks, so both stay and the order is unchanged.
    auto folderAndGrandchild = items ({fixture.kicks, layerFile, fixture.snareFiles[0]});
    CloudItem::minimizeSelection (folderAndGrandchild);
    EXPECT_EQ (uuidsOf (folderAndGrandchild), (std::vector<juce::Uuid>{fixture.kicks, layerFile, fixture.snareFiles[0]}));
}

TEST_F (CloudItemSelectionsTest, foldersAreReplacedByTheFilesBelowThemAfterTheRest)
{
    // The folder comes first in the input, but its files land at the end: the loop file and the
    // empty handle keep their places, then the three kicks and the file in Layers follow. An empty
    // callback means the work is never interrupted.
    auto selection = items ({fixture.kicks, fixture.loopFile});
    selection.push_back (CloudItem());
    CloudItem::replaceFoldersInSelectionWithTheirChildren (selection, {});

    EXPECT_EQ (uuidsOf (selection), (std::vector<juce::Uuid>{fixture.loopFile, juce::Uuid::null(), fixture.kickFiles[0],
                                                             fixture.kickFiles[1], fixture.kickFiles[2], layerFile}));

    // A callback that returns true from its first call leaves the selection as it was, folder
    // included.
    auto stoppedAtOnce = items ({fixture.kicks});
    CloudItem::replaceFoldersInSelectionWithTheirChildren (stoppedAtOnce, [] { return true; });
    EXPECT_EQ (uuidsOf (stoppedAtOnce), std::vector<juce::Uuid>{fixture.kicks});

    // Stopped after the files were added: the selection is only extended.
    int asked = 0;
    // The callback answers false three times and true from the fourth call on. By then both snares
    // have been appended but the folder has not been taken out, so it is still the first entry.
    // The number 3 depends on how often the call asks, so extra checks inside it would shift this
    // result.
    auto extended = items ({fixture.snares});
    CloudItem::replaceFoldersInSelectionWithTheirChildren (extended, [&asked] { return ++asked > 3; });
    EXPECT_EQ (uuidsOf (extended), (std::vector<juce::Uuid>{fixture.snares, fixture.snareFiles[0], fixture.snareFiles[1]}));
}

TEST_F (CloudItemSelectionsTest, selectionTagCountsCountEachFileOnceAndFoldersThroughTheirAggregates)
{
    struct Case
    {
        const char* label;
        std::vector<CloudItem> selection;
        Counts counts;
        int files;
    };
    // In the first case Kicks brings 4 files and snare1 adds 1, while kick1 is skipped as already
    // covered by its folder. Drums likewise covers Kicks and gives 6. A folder listed twice is
    // added twice: Snares has 2 files and one tagB, hence 4 and 2. In the last case the empty
    // handle still counts as a file, which makes 2.
    const Case cases[] = {
        {"a folder, a file inside it and a file beside it",
         items ({fixture.kicks, fixture.kickFiles[0], fixture.snareFiles[0]}),
         {{tagA, 2}, {tagB, 2}},
         1 + 4},
        {"a folder inside a selected folder", items ({fixture.drums, fixture.kicks}), {{tagA, 2}, {tagB, 2}}, 6},
        {"the same folder twice", items ({fixture.snares, fixture.snares}), {{tagB, 2}}, 4},
        {"files only, and an empty handle", {item (fixture.kickFiles[1]), CloudItem()}, {{tagA, 1}, {tagB, 1}}, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Starts at a value no count can have, so a call that failed to set it would be noticed.
        int files = -1;
        const auto counts = CloudItem::createFromFileRecordsSelection (c.selection, *library, files);
        EXPECT_EQ (plain (counts), c.counts);
        EXPECT_EQ (files, c.files);
    }

    // This variant adds up the tags of every entry and removes no duplicates: kick1 gives a, kick2
    // gives a and b twice, so a is 3 and b is 2. Kicks has no tags of its own and adds nothing,
    // although files below it are tagged.
    const auto complete = CloudItem::createFromFileRecordsComplete (
        items ({fixture.kicks, fixture.kickFiles[0], fixture.kickFiles[1], fixture.kickFiles[1]}));
    EXPECT_EQ (plain (complete), (Counts{{tagA, 3}, {tagB, 2}}));
}

TEST_F (CloudItemSelectionsTest, aFolderRefusesItselfAndWhatItAlreadyHoldsDirectly)
{
    const auto kicks = item (fixture.kicks);
    const auto folder = juce::File (kicks.getLocalFile());
    // Entries with a uuid are judged by their place in the library, entries with a null uuid by
    // their path on disk. Both kinds cover the folder itself, a direct child and something deeper.
    std::vector<DraggedItem> dragged = {
        {fixture.kicks, {}, true},                                                   // the folder itself
        {fixture.kickFiles[0], {}, false},                                           // directly inside
        {layerFile, {}, false},                                                      // two levels down: kept
        {fixture.snareFiles[0], {}, false},                                          // elsewhere: kept
        {juce::Uuid::null(), folder.getFullPathName(), true},                        // the folder on disk
        {juce::Uuid::null(), folder.getChildFile ("new.wav").getFullPathName(), false}, // directly inside
        {juce::Uuid::null(), folder.getChildFile ("Layers/new.wav").getFullPathName(), false}, // kept
        {juce::Uuid::null(), "relative/new.wav", false},                                       // kept
    };
    kicks.removeItemsThatCannotBeChildren (dragged);

    // Has to stop the test on a mismatch, because the lines below index four entries. They also
    // show that the survivors keep their order.
    ASSERT_EQ (dragged.size(), 4u);
    EXPECT_EQ (dragged[0].uuid, layerFile);
    EXPECT_EQ (dragged[1].uuid, fixture.snareFiles[0]);
    EXPECT_EQ (dragged[2].fileName, folder.getChildFile ("Layers/new.wav").getFullPathName());
    EXPECT_EQ (dragged[3].fileName, "relative/new.wav");
}

// Five items ask and two requests arrive. The MIDI file has no hash set and is still queued, and
// its upper-case extension shows that the MIDI check ignores case. The second argument is passed
// on as the foreground flag.
TEST_F (CloudItemSelectionsTest, onlySyncedFilesAskForTheirPreview)
{
    const juce::Uuid midi;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        item (fixture.kickFiles[0]).setAttribute (SvAttribs::sha256, "hash-of-kick");
        library->insertItem ("groove.MID", 0, fixture.kicks, midi, false, 0x1);
    }
    svtest::RecordingPreviewDownloadQueue queue;

    item (fixture.kickFiles[0]).downloadPreview (queue, true);
    item (midi).downloadPreview (queue, false);
    item (fixture.loopFile).downloadPreview (queue, true); // not synced
    item (fixture.drums).downloadPreview (queue, true);    // a synced folder
    CloudItem().downloadPreview (queue, true);

    ASSERT_EQ (queue.requests.size(), 2u);
    EXPECT_EQ (queue.requests[0].item, fixture.kickFiles[0]);
    EXPECT_EQ (queue.requests[0].hash, "hash-of-kick");
    EXPECT_TRUE (queue.requests[0].foreground);
    EXPECT_FALSE (queue.requests[0].isMidi);
    EXPECT_EQ (queue.requests[1].item, midi);
    EXPECT_FALSE (queue.requests[1].foreground);
    EXPECT_TRUE (queue.requests[1].isMidi);
}

// The sizes 100, 200, 300 and 50 add up to 650 for Drums, including the file in Layers several
// levels down. A file reports its own size, and one without a stored size counts as 0.
TEST_F (CloudItemSelectionsTest, aFoldersSizeIsTheSumOfEverythingBelowIt)
{
    {
        SqlScopedTransaction transaction (library->getDatabase());
        const std::pair<juce::Uuid, int> sizes[] = {
            {fixture.kickFiles[0], 100}, {fixture.kickFiles[1], 200}, {layerFile, 300}, {fixture.snareFiles[0], 50}};
        for (const auto& [uuid, size] : sizes)
            item (uuid).setIntAttribute (SvAttribs::fileSize, size);
    }
    EXPECT_EQ (item (fixture.drums).getRecursiveSize(), 650);
    EXPECT_EQ (item (fixture.kickFiles[1]).getRecursiveSize(), 200);
    EXPECT_EQ (item (fixture.kickFiles[2]).getRecursiveSize(), 0);
    EXPECT_EQ (CloudItem().getRecursiveSize(), 0);
}
