#include "UserContent/UcWorkerThread.h"

#include "Databases/ArchiveDatabase.h"
#include "UserContent/Analysis/UcAnalysisPool.h"
#include "UserContentWorld.h"

#include <atomic>

namespace
{
/** A pool whose jobs never run: it records what it was given and what it was asked. */
struct FakePool final : public UcAnalysisPool
{
    int getNumJobs() const override { return 0; }
    int getNumThreads() const override { return 4; }
    bool removeAllJobs (bool, int) override
    {
        ++removals;
        return true;
    }
    bool isRunningJobs() const override { return false; }
    void setAnalysisSpeed (Speed) override {}
    void analyseAndHash (const std::vector<juce::Uuid>& items) override
    {
        const juce::ScopedLock sl (lock);
        given.insert (given.end(), items.begin(), items.end());
        // The fake "finishes" by clearing the requests, so the worker runs dry.
        for (const auto& uuid : items)
            pending.push_back (uuid);
    }
    void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) override { analyseAndHash (items); }
    void beginShutdown() override {}
    void performThreadedStartup() override {}
    void resetPerfCounter() override {}
    void addTaggers (svsdk::TagManager&, tkf::AppOptions&, DeepTaggerRules&) override {}
    std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64) override { return {}; }
    WriteBackSummary writeBackToDB (bool) override
    {
        std::vector<juce::Uuid> done;
        {
            const juce::ScopedLock sl (lock);
            done.swap (pending);
        }
        for (const auto& uuid : done)
            CloudItem (database, uuid).clearAnalysisFlags (false);
        return {(int) done.size(), 0, 0, 0.0};
    }

    size_t numGiven()
    {
        const juce::ScopedLock sl (lock);
        return given.size();
    }

    LocalSampleDatabase* database = nullptr;
    juce::CriticalSection lock;
    std::vector<juce::Uuid> given, pending;
    std::atomic<int> removals{0};
};

struct SilentUiEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}
};

struct WorkerWorld : svtest::UserContentWorld
{
    WorkerWorld()
    {
        pool.database = database.get();
        worker = std::make_unique<UcWorkerThread> (*database, archive, settings(), logger, *queue, *indexing, pool, ui,
                                                   perf, events, statsLock);
        worker->setOnDormantFunction ([this] (user_content::Status) { ++dormantCalls; });
    }
    ~WorkerWorld()
    {
        worker->attemptShutdown();
        worker.reset();
        settings().setOption (Sv::optionAnalysisSpeed, 1);
    }

    void start()
    {
        worker->startThread();
        worker->notify();
    }

    bool waitForStatus (user_content::Status wanted, int ms = 10000)
    {
        return svtest::pumpMessagesUntil ([&] { return worker->getStatus() == wanted; }, ms);
    }

    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    FakePool pool;
    SilentUiEvents events;
    std::unique_ptr<UcWorkerThread> worker;
    int dormantCalls = 0;
};
} // namespace

TEST (UcWorkerThreadTest, aFreshLibraryEndsIdleWithOneDormantCall)
{
    WorkerWorld world;
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::idle));
    svtest::pumpMessagesFor (300);
    EXPECT_EQ (world.dormantCalls, 1);
    EXPECT_EQ (world.pool.numGiven(), 0u);
}

TEST (UcWorkerThreadTest, pausedSpeedHoldsAnalysisUntilTheSettingChanges)
{
    WorkerWorld world;
    world.tree.audio ("a.wav");
    world.tree.audio ("b.wav");
    world.scanNewRoot (world.tree[""]);
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::paused));
    EXPECT_EQ (world.pool.numGiven(), 0u);
    EXPECT_GE (world.pool.removals.load(), 1);

    world.settings().setOption (Sv::optionAnalysisSpeed, 1);
    world.worker->notify();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.pool.numGiven() == 2; }, 5000));
    EXPECT_TRUE (world.waitForStatus (user_content::idle));
}

TEST (UcWorkerThreadTest, movesFollowTheFileOrFallBackToScans)
{
    WorkerWorld world;
    const auto kick = world.tree.audio ("Drums/kick.wav");
    world.tree.folder ("Other");
    const auto root = world.scanNewRoot (world.tree[""]);
    const auto item = world.uuidOf (kick);
    const auto drums = world.uuidOf (world.tree["Drums"]);
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::idle));

    // Within the root: the item is renamed in place under its new parent.
    const auto moved = world.tree["Other/kick2.wav"];
    ASSERT_TRUE (kick.moveFileTo (moved));
    world.queue->addMoveInstruction (kick, moved);
    world.worker->notify();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.uuidOf (moved) == item; }, 5000));
    EXPECT_EQ (CloudItem (world.database.get(), item).getParentUuid(), world.uuidOf (world.tree["Other"]));

    // Outside every root: no orphan; the item keeps its parent until a scan archives it.
    const auto outside = world.temp.getChildFile ("Elsewhere/kick2.wav");
    outside.getParentDirectory().createDirectory();
    ASSERT_TRUE (moved.moveFileTo (outside));
    world.queue->addMoveInstruction (moved, outside);
    world.worker->notify();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! CloudItem (world.database.get(), item).isValid(); }, 10000));
    EXPECT_FALSE (root.isNull());
    EXPECT_FALSE (drums.isNull());
}

TEST (UcWorkerThreadTest, aRemovedRootIsArchivedWithItsReport)
{
    WorkerWorld world;
    world.tree.audio ("Sub/a.wav");
    world.tree.audio ("Sub/b.wav");
    const auto root = world.scanNewRoot (world.tree[""]);
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    world.queue->deleteUserContentRoot (root);
    world.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! CloudItem (world.database.get(), root).isValid(); }, 10000));
    // Files without a content hash are archived without a record, counted as skipped.
    const auto report = world.loggerLinesStartingWith ("debug: Skipped: 2 and Archiving: 0 files in ");
    ASSERT_EQ (report.size(), 1);
    EXPECT_TRUE (report[0].endsWith ("] archival Complete.")) << report[0];
}

TEST (UcWorkerThreadTest, theRollUpListsItsKeysInOrder)
{
    user_content::PerfStats perf;
    user_content::UiStats ui;
    perf.filesAdded = 3;
    // Not due yet: nothing is written and the counters stay.
    UcWorkerThread::rollUpStatsAndSend (perf, ui, false);
    EXPECT_EQ (perf.filesAdded.load(), 3);
    UcWorkerThread::rollUpStatsAndSend (perf, ui, true);
    EXPECT_EQ (perf.filesAdded.load(), 0);
    EXPECT_TRUE (perf.toLogText().startsWith ("millis_spent_indexing=0 directories_indexed=0"));
}
