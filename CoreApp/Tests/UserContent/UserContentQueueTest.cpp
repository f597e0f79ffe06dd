/*
 * Exercises the queue that holds index, move, archive and analysis work for user content, with
 * each test adding instructions and then taking the work out itself. The fixture scans a small
 * root first, so the queue has known folders and pending files to judge requests against. A
 * counter of wake-ups tells accepted requests from dropped ones, because an accepted instruction
 * raises it and a refused or merged one does not. Refusals are also followed through the lines
 * they leave in the core log. Taking work removes it from the queue, so the order of calls inside
 * a test matters.
 */
#include "UserContent/UserContentQueue.h"

#include "UserContentWorld.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
class UserContentQueueTest : public ::testing::Test
{
protected:
    /** Samples/Root with A/B below it, indexed, and a few files awaiting analysis. */
    void SetUp() override
    {
        world.tree.folder ("Root/A/B");
        // The files exist before the scan, so it gives them items, and nothing here hashes them
        // afterwards. They are the five pending files that the analysis tests count on.
        for (int i = 0; i < 5; ++i)
            world.tree.text ("Root/file" + juce::String (i) + ".wav");
        root = world.scanNewRoot (world.tree["Root"]);
        ASSERT_FALSE (root.isNull());
        // Clears whatever the set-up scan may have counted, so that a test's expected number
        // covers its own calls alone.
        world.wakes = 0;
    }

    // Returns the items in file order, 0 to 4, so that files[4] is the one added last when a test
    // adds them in sequence.
    std::vector<juce::Uuid> filesAwaitingAnalysis()
    {
        std::vector<juce::Uuid> files;
        for (int i = 0; i < 5; ++i)
            files.push_back (world.uuidOf (world.tree["Root/file" + juce::String (i) + ".wav"]));
        return files;
    }

    UserContentWorld world;
    juce::Uuid root;
};
} // namespace

TEST_F (UserContentQueueTest, mergeRulesDecideWhetherACoveredFolderIsQueuedAgain)
{
    using namespace user_content;
    // One pair of instructions, added in this order to an empty queue, and whether the second one
    // survives next to the first.
    struct Case
    {
        const char* queued;
        int queuedOptimisation;
        const char* added;
        int addedOptimisation;
        bool expectAdded;
    };
    // The rows fit one rule: an instruction is dropped when one already queued is for the same
    // folder or a parent and scans at least as thoroughly, in the order useFolderHash, forceScan,
    // 2. So Root/A with forceScan swallows Root/A/B with useFolderHash, but not Root/A with 2. The
    // last row shows that cover works downwards only: a queued child does not hold back its
    // parent.
    const Case cases[] = {
        {"Root/A", useFolderHash, "Root/A", useFolderHash, false},
        {"Root/A", useFolderHash, "Root/A", forceScan, true},
        {"Root/A", forceScan, "Root/A/B", useFolderHash, false},
        {"Root/A", useFolderHash, "Root/A/B", forceScan, true},
        {"Root/A", forceScan, "Root/A/B", forceScan, false},
        {"Root/A", forceScan, "Root/A", 2, true},
        {"Root/A", 2, "Root/A/B", useFolderHash, false},
        {"Root/A/B", useFolderHash, "Root/A", useFolderHash, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.queued) + " " + juce::String (c.queuedOptimisation) + " then " + c.added + " " +
                      juce::String (c.addedOptimisation));
        // Starts each row from an empty queue, since an instruction left behind could cover this
        // row's folders and change the verdict.
        while (world.queue->getNextIndexInstruction() != nullptr)
        {
        }
        world.wakes = 0;

        world.queue->addIndexInstruction (world.tree[c.queued], (IndexingOptimisation) c.queuedOptimisation);
        world.queue->addIndexInstruction (world.tree[c.added], (IndexingOptimisation) c.addedOptimisation);

        // An accepted instruction wakes once and a merged one not at all, so two wake-ups mean
        // that both were queued.
        EXPECT_EQ (world.wakes, c.expectAdded ? 2 : 1);
        auto first = world.queue->getNextIndexInstruction();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->rootUuid, root);
        auto second = world.queue->getNextIndexInstruction();
        EXPECT_EQ (second != nullptr, c.expectAdded);
        // The added instruction comes out second with its own folder and optimisation, so
        // instructions leave in the order they were added and the earlier one is not upgraded in
        // place.
        if (second != nullptr)
        {
            EXPECT_EQ (second->folder, world.tree[c.added]);
            EXPECT_EQ ((int) second->optimisation, c.addedOptimisation);
            EXPECT_EQ (second->rootUuid, root);
        }
    }
}

TEST_F (UserContentQueueTest, newFolderIsQueuedUnderItsRootButOneTwoLevelsDownIsDroppedSilently)
{
    // Made after the set-up scan, so neither folder has an item yet. Root/New still has an indexed
    // parent, while the parent of Root/New/Deeper is itself unknown.
    world.tree.folder ("Root/New/Deeper");

    world.queue->addIndexInstruction (world.tree["Root/New"], user_content::useFolderHash);
    // Asking for forceScan rules out merging as the cause of the drop: the merge rules accept a
    // forceScan below a folder queued with useFolderHash.
    world.queue->addIndexInstruction (world.tree["Root/New/Deeper"], user_content::forceScan);

    EXPECT_EQ (world.wakes, 1);
    const auto queued = world.queue->getNextIndexInstruction();
    ASSERT_NE (queued, nullptr);
    EXPECT_EQ (queued->rootUuid, root);
    EXPECT_EQ (world.queue->getNextIndexInstruction(), nullptr);
    EXPECT_TRUE (world.coreLogLinesWith ("not under an existing root").isEmpty());
}

TEST_F (UserContentQueueTest, libraryFolderIsRefusedWithOneErrorPerQuietPeriod)
{
    const juce::Uuid drums;
    // Puts a synced library item directly below the library root, so that the folder created next
    // resolves to an item that is not user content. The later check that uuidOf gives the same id
    // proves that link before the refusal is tested.
    world.database->insertItem ("Drums", 0, LocalSampleDatabase::rootDirUuid, drums, true,
                                CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::SYNCED)));
    const auto drumsOnDisk = world.temp.getChildFile ("Library/Drums (0123456789ab)");
    ASSERT_TRUE (drumsOnDisk.createDirectory());
    ASSERT_EQ (world.uuidOf (drumsOnDisk), drums);

    world.queue->addIndexInstruction (drumsOnDisk, user_content::forceScan);
    world.queue->addIndexInstruction (drumsOnDisk, user_content::forceScan);
    EXPECT_EQ (world.coreLogLinesWith ("The Stemvault Library Folder has been added as User content.").size(), 1);

    // Calling the timer by hand ends the quiet period. The two attempts before it share one error
    // and the one after it logs again, which makes two for three attempts.
    world.queue->timerCallback();
    world.queue->addIndexInstruction (drumsOnDisk, user_content::forceScan);

    const auto errors = world.coreLogLinesWith ("The Stemvault Library Folder has been added as User content.");
    EXPECT_EQ (errors.size(), 2);
    EXPECT_TRUE (errors[0].contains (drumsOnDisk.getFullPathName()));
    // All three attempts were refused, so neither work nor a wake-up may remain.
    EXPECT_EQ (world.queue->identifyNonAnalysisAction(), UserContentQueue::noAction);
    EXPECT_EQ (world.wakes, 0);
}

TEST_F (UserContentQueueTest, folderOutsideEveryRootIsReportedOncePerPath)
{
    const auto outside = world.temp.getChildFile ("Elsewhere/One");
    const auto other = world.temp.getChildFile ("Elsewhere/Two");
    ASSERT_TRUE (outside.createDirectory() && other.createDirectory());

    world.queue->addIndexInstruction (outside, user_content::forceScan);
    // Same path with another optimisation: the report is tied to the path alone, so this adds
    // none. Three calls therefore give two reports, one for each folder.
    world.queue->addIndexInstruction (outside, user_content::useFolderHash);
    world.queue->addIndexInstruction (other, user_content::forceScan);

    const auto reports = world.coreLogLinesWith ("Tried to add a scan instruction for a folder that was not under");
    ASSERT_EQ (reports.size(), 2);
    // The report names the refused folder and then the known roots, which tells the reader of the
    // log what the path was compared with.
    EXPECT_TRUE (reports[0].contains (outside.getFullPathName() + "  Roots: " + world.tree["Root"].getFullPathName()));
    EXPECT_EQ (world.queue->identifyNonAnalysisAction(), UserContentQueue::noAction);
    EXPECT_EQ (world.wakes, 0);
}

TEST_F (UserContentQueueTest, newRootIsQueuedOnceIgnoringCaseAndBadFoldersAreReported)
{
    // On a case-sensitive file system these are two separate folders, yet the queue treats their
    // names as one root and keeps the first request.
    world.tree.folder ("Second");
    world.tree.folder ("second");
    world.tree.text ("plain.txt");

    world.queue->addNewUserContentRoot (world.tree["Second"]);
    world.queue->addNewUserContentRoot (world.tree["second"]);
    world.queue->addNewUserContentRoot (world.tree["missing"]);
    world.queue->addNewUserContentRoot (world.tree["plain.txt"]);

    EXPECT_EQ (world.wakes, 1);
    const auto queued = world.queue->getNextIndexInstruction();
    ASSERT_NE (queued, nullptr);
    // A new root has no item yet, so its instruction carries a null root id. It also asks for a
    // forceScan.
    EXPECT_TRUE (queued->rootUuid.isNull());
    EXPECT_EQ (queued->optimisation, user_content::forceScan);
    EXPECT_EQ (world.queue->getNextIndexInstruction(), nullptr);
    EXPECT_EQ (world.coreLogLinesWith ("addNewUserContentRoot called with non-existent folder: ").size(), 1);
    EXPECT_EQ (world.coreLogLinesWith ("addNewUserContentRoot called with non-directory: ").size(), 1);
}

TEST_F (UserContentQueueTest, analysisListTakesTheNewestPriorityItemsFirst)
{
    const auto files = filesAwaitingAnalysis();
    for (const auto& uuid : files)
        world.queue->addPriorityAnalyseItem (CloudItem (world.database.get(), uuid));
    EXPECT_EQ (world.wakes, 5);
    EXPECT_TRUE (world.queue->hasPriorityAnalysisWork());

    // Priority items are handed out last in, first out: after adding 0 to 4, a request for three
    // gives 4, 3, 2.
    EXPECT_EQ (world.queue->getAnalysisItemList (3), (std::vector<juce::Uuid>{files[4], files[3], files[2]}));

    // Two priority items left: one more is taken, then the database fills up.
    const auto next = world.queue->getAnalysisItemList (1);
    EXPECT_EQ (next, std::vector<juce::Uuid>{files[1]});
    const auto mixed = world.queue->getAnalysisItemList (3);
    // Only files[0] is left as a priority, so the other two places are filled from the pending
    // files in the database. Handing a file out does not mark it as analysed, which is why
    // hasAnalysisWork still holds after all five have been given out once.
    ASSERT_EQ (mixed.size(), 3u);
    EXPECT_EQ (mixed[0], files[0]);
    EXPECT_FALSE (world.queue->hasPriorityAnalysisWork());
    EXPECT_TRUE (world.queue->hasAnalysisWork());
}

TEST_F (UserContentQueueTest, priorityItemWithNothingPendingChangesNothing)
{
    // An indexed folder without pending files and an invalid item are both ignored, without a
    // wake-up.
    world.queue->addPriorityAnalyseItem (world.itemOf (world.tree["Root/A"]));
    world.queue->addPriorityAnalyseItem (CloudItem());

    EXPECT_EQ (world.wakes, 0);
    EXPECT_FALSE (world.queue->hasPriorityAnalysisWork());
    EXPECT_TRUE (world.queue->getPriorityAnalysisItemsInReverseOrder().empty());
}

TEST_F (UserContentQueueTest, nonAnalysisWorkIsTakenIndexThenMoveThenArchive)
{
    // Work is added in the reverse of the order in which it should be taken, so each addition must
    // overtake the one before it. Identifying the action only looks at the queue and leaves the
    // work there.
    world.queue->deleteUserContentItem (world.uuidOf (world.tree["Root/A"]));
    EXPECT_EQ (world.queue->identifyNonAnalysisAction(), UserContentQueue::archiveAction);
    world.queue->addMoveInstruction (world.tree["Root/A"], world.tree["Root/C"]);
    EXPECT_EQ (world.queue->identifyNonAnalysisAction(), UserContentQueue::moveAction);
    world.queue->addIndexInstruction (world.tree["Root/A"], user_content::forceScan);
    EXPECT_EQ (world.queue->identifyNonAnalysisAction(), UserContentQueue::indexAction);

    // Unlike the look-ups above, identifyWork takes the work it returns, so repeated calls step
    // through index, move and archive.
    auto work = world.queue->identifyWork (10);
    EXPECT_EQ (work.status, user_content::indexing);
    EXPECT_NE (work.indexInstruction, nullptr);
    work = world.queue->identifyWork (10);
    EXPECT_EQ (work.status, user_content::moving);
    ASSERT_NE (work.moveInstruction, nullptr);
    EXPECT_EQ (work.moveInstruction->to, world.tree["Root/C"]);
    work = world.queue->identifyWork (10);
    EXPECT_EQ (work.status, user_content::archiving);
    EXPECT_EQ (work.archiveTarget, world.uuidOf (world.tree["Root/A"]));
    EXPECT_FALSE (world.queue->isScheduledForArchival (work.archiveTarget));

    // With the other work gone only analysis is left. Speed 3 holds it back and reports paused,
    // while speed 1 releases it.
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    EXPECT_EQ (world.queue->identifyWork (10).status, user_content::paused);
    world.settings().setOption (Sv::optionAnalysisSpeed, 1);
    work = world.queue->identifyWork (10);
    EXPECT_EQ (work.status, user_content::analysing);
    // The argument is an upper limit: 10 gives the five files that are pending, and 0 gives none
    // and reports idle.
    EXPECT_EQ (work.analysisItems.size(), 5u);
    EXPECT_EQ (world.queue->identifyWork (0).status, user_content::idle);
    EXPECT_EQ (world.wakes, 3);
}

TEST_F (UserContentQueueTest, onlyARootIsQueuedByDeleteUserContentRoot)
{
    // Root/A is indexed but is not a root, so the request is ignored. The overload that takes a
    // file must find the root's item from its path.
    world.queue->deleteUserContentRoot (world.uuidOf (world.tree["Root/A"]));
    EXPECT_FALSE (world.queue->isScheduledForArchival (world.uuidOf (world.tree["Root/A"])));
    EXPECT_EQ (world.wakes, 0);

    world.queue->deleteUserContentRoot (world.tree["Root"]);
    EXPECT_TRUE (world.queue->isScheduledForArchival (root));
    EXPECT_EQ (world.wakes, 1);
}
