/*
 * Runs a UcWorkerThread on its own thread against a temporary database, with a fake pool in place
 * of real analysis. A test writes files, indexes them through scanNewRoot, sets a speed or queues
 * an instruction, starts the worker and pumps messages until a status, database change or recorded
 * call shows up. Items the worker hands to the pool wait there until a write-back clears their
 * analysis flags, which is how the worker runs out of work and turns idle. The worker thread and
 * the test thread both touch the pool and event records, so these sit behind locks, and whatever
 * the worker reads at its start is set before start().
 */
#include "UserContent/UcWorkerThread.h"

#include "Databases/ArchiveDatabase.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "UserContent/Analysis/UcAnalysisPoolControl.h"
#include "UserContentWorld.h"

#include <atomic>
#include <set>

namespace
{
/** A pool whose jobs never run: it records what it was given and what it was asked. */
struct FakePool final : public UcAnalysisPoolControl
{
    int getNumJobs() const override { return 0; }
    int getNumThreads() const override { return 4; }
    // Only counts the call. Items already handed over stay in given and pending, so a removal does
    // not change what a test later reads from them.
    bool removeAllJobs (bool, int) override
    {
        ++removals;
        return true;
    }
    bool isRunningJobs() const override { return false; }
    void setAnalysisSpeed (Speed) override {}
    // Records the batch and parks its items in pending; their flags are cleared later, in
    // writeBackToDB. An empty batch would still add a 0 to batchSizes, so the exact comparisons of
    // that list also show that no empty batch was handed over.
    bool analyseAndHash (const std::vector<juce::Uuid>& items) override
    {
        const juce::ScopedLock sl (lock);
        batchSizes.push_back ((int) items.size());
        given.insert (given.end(), items.begin(), items.end());
        // The fake "finishes" by clearing the requests, so the worker runs dry.
        for (const auto& uuid : items)
            pending.push_back (uuid);
        return ! items.empty();
    }
    void analyseAndHashPriorityList (const std::vector<juce::Uuid>& items) override { analyseAndHash (items); }
    void beginShutdown() override {}
    void performThreadedStartup() override {}
    void resetPerfCounter() override {}
    void addTaggers (svsdk::TagManager&, tkf::AppOptions&, DeepTaggerRules&) override {}
    // The swap leaves stalled empty, so each prepared report is handed out once and later calls
    // return nothing. The threshold is recorded but not applied: the reports come back whatever
    // their duration.
    std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64 thresholdMs) override
    {
        const juce::ScopedLock sl (lock);
        stallThresholds.push_back (thresholdMs);
        std::vector<StalledAnalysis> taken;
        taken.swap (stalled);
        return taken;
    }
    // Stands in for finished analysis. It either refuses and leaves everything pending, or takes
    // all pending items, clears their flags and reports them as finished and applied. With nothing
    // pending it returns zeros.
    WriteBackStats writeBackToDB (bool) override
    {
        std::vector<juce::Uuid> done;
        {
            const juce::ScopedLock sl (lock);
            // A write-back with nothing pending does not use up a refusal, so the count covers
            // only attempts that had results to lose.
            if (! pending.empty() && writeBacksToRefuse > 0)
            {
                // As on a full disk: the results stay and are told as unwritten.
                --writeBacksToRefuse;
                // Notes how many batches had been handed over by this refusal. If the worker gave
                // out another batch between two refusals, the second number would be higher than
                // the first.
                batchesAtRefusals.push_back (batchSizes.size());
                WriteBackStats stats;
                stats.unwritten = (int) pending.size();
                return stats;
            }
            // The items are taken under the lock and the database work happens after it is
            // released, so a test polling numGiven() does not wait for the database.
            done.swap (pending);
        }
        for (const auto& uuid : done)
            CloudItem (database, uuid).clearAnalysisFlags (false);
        WriteBackStats stats;
        stats.finished = stats.applied = (int) done.size();
        return stats;
    }

    size_t numGiven()
    {
        const juce::ScopedLock sl (lock);
        return given.size();
    }

    // Not owned. WorkerWorld sets it before the worker starts, because writeBackToDB needs it as
    // soon as items are pending.
    LocalSampleDatabase* database = nullptr;
    juce::CriticalSection lock;
    // given only grows and is the running total the tests count; pending is emptied by each
    // write-back that is not refused.
    std::vector<juce::Uuid> given, pending;
    std::vector<int> batchSizes;
    std::vector<StalledAnalysis> stalled; // handed over at the next write-back
    std::vector<juce::int64> stallThresholds;
    // Atomic, so it can be counted on the worker's thread and read by a test without taking the
    // lock.
    std::atomic<int> removals{0};
    int writeBacksToRefuse = 0;             // guarded by lock
    std::vector<size_t> batchesAtRefusals; // guarded by lock
};

/** Keeps only the stalled-analysis notices (title and text), which the worker sends from its thread. */
struct StallRecordingUiEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String& title, const juce::String& text) override
    {
        const juce::ScopedLock sl (lock);
        // Title and text are joined by a bar so that one string comparison checks both.
        stallNotices.add (title + "|" + text);
    }
    // Returns a copy made under the lock, so a test can look through it while the worker may still
    // be adding notices.
    juce::StringArray getStallNotices() const
    {
        const juce::ScopedLock sl (lock);
        return stallNotices;
    }

    juce::CriticalSection lock;
    juce::StringArray stallNotices;
};

// A user content world with a worker wired to the fake pool and the recording events. The worker
// is built but not started, so a test can prepare files, settings and queued instructions first.
struct WorkerWorld : svtest::UserContentWorld
{
    WorkerWorld()
    {
        pool.database = database.get();
        worker = std::make_unique<UcWorkerThread> (*database, archive, settings(), logger, *queue, *indexing, pool, ui,
                                                   perf, events, statsLock);
        // The call arrives through the message queue that the tests pump, so dormantCalls is a
        // plain int without a lock.
        worker->setOnDormantFunction ([this] (user_content::Status) { ++dormantCalls; });
    }
    // The worker is stopped and destroyed first, since it was given references to the members and
    // to the base class's objects. The speed a test may have left behind is put back to 1 only
    // then, when no worker can react to it.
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

    /** Five small files indexed, and the worker started at slow speed on eight CPUs: it hands
        the pool batches of two. */
    void startSlowOnFiveFiles()
    {
        // These are text files with a .wav name. That is enough here: the fake pool never opens a
        // file, and the scan still gives each one an analysis request.
        for (int i = 0; i < 5; ++i)
            tree.text ("s" + juce::String (i) + ".wav");
        scanNewRoot (tree[""]);
        // CPU count and speed are set before the thread runs, so the first batch already has the
        // size the tests expect: 8 / 4 = 2.
        worker->setNumCpus (8);
        settings().setOption (Sv::optionAnalysisSpeed, 2);
        start();
    }

    // Pumps messages while it waits, so posted calls are delivered meanwhile. Returns false if the
    // status was not seen within ms milliseconds.
    bool waitForStatus (user_content::Status wanted, int ms = 10000)
    {
        return svtest::pumpMessagesUntil ([&] { return worker->getStatus() == wanted; }, ms);
    }

    // Members are destroyed in reverse order, so archive, pool and events are declared before the
    // worker that uses them.
    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    FakePool pool;
    StallRecordingUiEvents events;
    std::unique_ptr<UcWorkerThread> worker;
    int dormantCalls = 0;
};
} // namespace

TEST (UcWorkerThreadTest, aFreshLibraryEndsIdleWithOneDormantCall)
{
    WorkerWorld world;
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::idle));
    // The dormant call is posted: on a loaded machine it may come after the idle status.
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.dormantCalls >= 1; }, 5000));
    // Keeps pumping after the first call, so that a surplus second call has time to arrive and be
    // counted.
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
    // Pausing does more than hold back new batches: the worker also asks the pool to drop its
    // jobs.
    EXPECT_GE (world.pool.removals.load(), 1);

    // Changing the setting is followed by notify() so that the waiting worker looks at it again.
    // Both held files must then reach the pool.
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
    // The file is moved on disk before the instruction is queued, so the worker finds it at the
    // new path and not at the old one.
    ASSERT_TRUE (kick.moveFileTo (moved));
    world.queue->addMoveInstruction (kick, moved);
    world.worker->notify();
    // The same uuid at the new path shows that the existing item was kept. Archiving it and adding
    // the file afresh would give a different one.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.uuidOf (moved) == item; }, 5000));
    EXPECT_EQ (CloudItem (world.database.get(), item).getParentUuid(), world.uuidOf (world.tree["Other"]));

    // Outside every root: no orphan; the item keeps its parent until a scan archives it.
    const auto outside = world.temp.getChildFile ("Elsewhere/kick2.wav");
    // The folder has to exist before the move, which does not create it.
    outside.getParentDirectory().createDirectory();
    ASSERT_TRUE (moved.moveFileTo (outside));
    world.queue->addMoveInstruction (moved, outside);
    world.worker->notify();
    // Here the item itself must go: with the file outside every root, the worker falls back to a
    // scan, which finds it missing and archives it.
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
    // Queued before the thread starts, so the removal is waiting when the worker first looks.
    // Speed 3 holds analysis back but not archiving.
    world.queue->deleteUserContentRoot (root);
    world.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! CloudItem (world.database.get(), root).isValid(); }, 10000));
    // Files without a content hash are archived without a record, counted as skipped.
    const auto report = world.loggerLinesStartingWith ("debug: Skipped: 2 and Archiving: 0 files in ");
    ASSERT_EQ (report.size(), 1);
    EXPECT_TRUE (report[0].endsWith ("] archival Complete.")) << report[0];
}

// Calls the static roll-up directly, without a worker. The last argument forces it: with false the
// 3 added files stay counted, with true they are sent and the counter returns to 0.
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

TEST (UcWorkerThreadTest, olderAnalysisVersionsAreFlaggedForReanalysis)
{
    const struct
    {
        const char* file;
        double version; // below zero: never analysed
        bool flagged;
    } cases[] = {{"old.wav", 0.2, true},
                 {"current.wav", (double) 0.21f, false},
                 {"newer.wav", 0.3, false},
                 {"never.wav", -1.0, true}};
    WorkerWorld world;
    for (const auto& c : cases)
        world.tree.text (c.file);
    world.scanNewRoot (world.tree[""]);
    auto* table = world.database->getAudioAttributesTable();
    for (const auto& c : cases)
    {
        auto item = world.itemOf (world.tree[c.file]);
        // The scan has already requested analysis for each file. Clearing that first means any
        // flags found later were set by the worker.
        item.clearAnalysisFlags (false);
        // No attributes are stored for this file, which is how it counts as never analysed.
        if (c.version < 0.0)
            continue;
        auto data = AudioAttributesTable::AudioAttributeData::noData();
        data[svsdk::AudioAttributeId::analysisVersion] = c.version;
        ASSERT_TRUE (table->setAudioAttributes (item.getRowId(), data)) << c.file;
    }
    // Paused, so the requests stay for the test to read.
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::paused));

    // The mask holds bits 37 and 41 (0x220 has bits 5 and 9, moved up by 32). The comparison below
    // wants both set, so one alone does not count as flagged.
    const CloudItemFlags reanalysis (0x220ull << 32);
    for (const auto& c : cases)
        EXPECT_EQ ((world.itemOf (world.tree[c.file]).getFlags() & reanalysis) == reanalysis, c.flagged) << c.file;
    EXPECT_TRUE (world.logger.getLines().joinIntoString ("\n").contains ("Flagged 2 of 2 CloudItems for re-analysis."));
}

TEST (UcWorkerThreadTest, slowSpeedHandsOverAQuarterOfTheCpusAtATime)
{
    WorkerWorld world;
    world.startSlowOnFiveFiles();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.pool.numGiven() == 5; }, 10000));
    ASSERT_TRUE (world.waitForStatus (user_content::idle));
    // Declared after world, so the lock is released before the world's destructor stops the
    // worker, which may need the same lock to finish.
    const juce::ScopedLock sl (world.pool.lock);
    EXPECT_EQ (world.pool.batchSizes, (std::vector<int>{2, 2, 1}));
}

// Analysis results that could not be written (a full disk) stay in the pool and are written
// after the pause; no new batch is handed out meanwhile.
TEST (UcWorkerThreadTest, resultsThatCouldNotBeWrittenGoInAfterThePauseBeforeTheNextBatch)
{
    WorkerWorld world;
    // Trace: the first batch of 2 is handed over, its write-back is refused twice and succeeds at
    // the third try, and only then do the batches of 2 and 1 follow.
    world.pool.writeBacksToRefuse = 2;
    world.startSlowOnFiveFiles();
    // The longer limits leave room for the worker's pauses after the refused write-backs.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.pool.numGiven() == 5; }, 30000));
    ASSERT_TRUE (world.waitForStatus (user_content::idle, 30000));
    const juce::ScopedLock sl (world.pool.lock);
    EXPECT_EQ (world.pool.batchSizes, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ (world.pool.batchesAtRefusals, (std::vector<size_t>{1, 1})) << "refused while the first batch waited";
    EXPECT_TRUE (world.pool.pending.empty());
}

TEST (UcWorkerThreadTest, stalledAnalysesGiveTheirNotices)
{
    WorkerWorld world;
    world.tree.text ("a.wav");
    world.scanNewRoot (world.tree[""]);
    // The last two numbers are stuck threads and all threads: 1 of 4 must give the "running
    // slowly" notice, 4 of 4 the "has stopped" one. Set before the start, so no lock is needed.
    world.pool.stalled = {{"some of them", 301000, 1, 4}, {"all of them", 400000, 4, 4}};
    world.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.events.getStallNotices().size() == 2; }, 10000));

    const auto notices = world.events.getStallNotices();
    EXPECT_EQ (notices[0], "Content analysis is running slowly|1 of 4 analysis threads are stuck inside the audio "
                           "analysis library. Quit and reopen Stemvault to get them back; the files they were on "
                           "will be skipped.");
    EXPECT_EQ (notices[1], "Stemvault has stopped analysing your content|Every analysis thread is stuck inside the "
                           "audio analysis library. Quit and reopen Stemvault to carry on; the files it was on will "
                           "be skipped.");
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.coreLogLinesWith ("User Content analysis thread stuck in the vector engine").size() == 2; },
        5000));
    // The worker must ask with the same 300000 ms (five minutes) at each call. The list cannot be
    // empty here, because the notices came from such a call.
    const juce::ScopedLock sl (world.pool.lock);
    for (const auto threshold : world.pool.stallThresholds)
        EXPECT_EQ (threshold, 300000);
}

// Three scans of 300 files each. After A the count is 300, so B still sees revision 0; after B it
// is 600, past 500, so C sees 1; the end of the work brings the second bump, for a total of 2.
TEST (UcWorkerThreadTest, scansBumpTheRevisionPastEveryFiveHundredFilesAndAtTheEnd)
{
    WorkerWorld world;
    const juce::StringArray folders{"A", "B", "C"};
    for (const auto& folder : folders)
        world.tree.folder (folder);
    // Indexed while the folders are still empty, so the 900 files are first met by the queued
    // scans and not by this one.
    world.scanNewRoot (world.tree[""]);
    for (const auto& folder : folders)
        for (int i = 0; i < 300; ++i)
            world.tree.text (folder + "/f" + juce::String (i) + ".wav");

    // The revision each scan saw while it tagged its files, in the order the scans ran.
    const auto start = world.database->getLocalApiDbRevision();
    std::vector<std::pair<juce::String, std::set<juce::int64>>> seen;
    world.onTag = [&] (CloudItem& item)
    {
        const auto folder = juce::File (item.getLocalFile()).getParentDirectory().getFileName();
        // A new entry starts whenever the folder changes, so scans that interleaved would give
        // more than three entries and fail the size check below.
        if (seen.empty() || seen.back().first != folder)
            seen.push_back ({folder, {}});
        seen.back().second.insert (world.database->getLocalApiDbRevision() - start);
    };
    for (const auto& folder : folders)
        world.queue->addIndexInstruction (world.tree[folder], user_content::forceScan);
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    world.start();
    ASSERT_TRUE (world.waitForStatus (user_content::paused));

    ASSERT_EQ (seen.size(), 3u);
    // A set with a single value also shows that the revision did not move while that folder was
    // being scanned.
    EXPECT_EQ (seen[0].second, (std::set<juce::int64>{0}));
    EXPECT_EQ (seen[1].second, (std::set<juce::int64>{0}));
    EXPECT_EQ (seen[2].second, (std::set<juce::int64>{1}));
    EXPECT_EQ (world.database->getLocalApiDbRevision() - start, 2);
}

TEST (UcWorkerThreadTest, aLargeRemovedRootIsArchivedInSlices)
{
    constexpr int fileCount = 10000;
    WorkerWorld world;
    for (int i = 0; i < fileCount; ++i)
        world.tree.text ("Folder " + juce::String (i / 1000) + "/s" + juce::String (i) + ".wav");
    const auto root = world.scanNewRoot (world.tree[""]);
    // Makes sure every file was indexed before the removal; otherwise the totals at the end would
    // mean nothing.
    ASSERT_EQ (world.perf.filesAdded.load(), fileCount);
    world.settings().setOption (Sv::optionAnalysisSpeed, 3);
    // Archiving runs at about 20,000 files/s here, so short slices stand in for the 3 s ones.
    world.worker->setArchiveSliceMs (20);
    world.queue->deleteUserContentRoot (root);
    world.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! CloudItem (world.database.get(), root).isValid(); }, 60000));

    const auto reports = world.loggerLinesStartingWith ("debug: Skipped: ");
    ASSERT_GE (reports.size(), 3);
    int archived = 0;
    for (int i = 0; i < reports.size(); ++i)
    {
        // Reads the number right after "Skipped: ". The files have no content hash, so all of them
        // are counted as skipped, and the slices must add up to the full 10,000 with none lost or
        // counted twice.
        archived += reports[i].fromFirstOccurrenceOf ("Skipped: ", false, false).getIntValue();
        const auto last = i == reports.size() - 1;
        // Each slice but the last puts the root back in the queue, and only the last reports
        // completion.
        EXPECT_EQ (reports[i].endsWith ("re-added to archive queue."), ! last) << reports[i];
        EXPECT_EQ (reports[i].endsWith ("] archival Complete."), last) << reports[i];
    }
    EXPECT_EQ (archived, fileCount);
    EXPECT_EQ (world.perf.filesArchived.load(), fileCount);
    EXPECT_EQ (world.countUserContentItems(), 0);
}

// The sweep asks for vectors for both files, and for a wide tempo analysis too where no BPM is
// known. loop.wav has a BPM of 120 and needs only the first; plain.wav needs both, hence "2 (1
// need BPM first)" in the log.
TEST (UcWorkerThreadTest, theVectorSweepFlagsTheUsersLoopsOncePerEngineVersion)
{
    WorkerWorld world;
    for (const auto* name : {"loop.wav", "plain.wav"})
        world.tree.audio (name);
    world.scanNewRoot (world.tree[""]);
    // Analysed already: files that wait for their analysis get their vectors from it.
    for (const auto* name : {"loop.wav", "plain.wav"})
    {
        auto data = AudioAttributesTable::AudioAttributeData::noData();
        data[svsdk::AudioAttributeId::analysisVersion] = (double) 0.21f;
        ASSERT_TRUE (world.database->getAudioAttributesTable()->setAudioAttributes (
            world.itemOf (world.tree[name]).getRowId(), data));
    }
    world.itemOf (world.tree["loop.wav"]).setAttribute (SvAttribs::bpm, "120");
    world.settings().setOption (Sv::optionAnalysisSpeed, 3); // paused: the requests stay to be read

    const auto vectors = CloudItemFlags::bit (CloudItemFlags::ANALYSE_VECTORS);
    const auto wideTempo = CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_WIDE);
    struct Case
    {
        const char* name;
        juce::String version; // empty: the engine is not usable
        juce::uint64 loop, plain;
        bool reported;
    };
    // The order matters, because each case builds on the version the one before it left behind:
    // "1.0/a" is swept once, skipped the second time, and "1.0/b" starts a new sweep.
    const std::vector<Case> cases{
        {"engine not usable", "", 0, 0, false},
        {"usable, not swept yet", "1.0/a", vectors, vectors | wideTempo, true},
        {"the same version again", "1.0/a", 0, 0, false},
        {"a new engine version", "1.0/b", vectors, vectors | wideTempo, true},
    };
    // Passing false looks the tag up without creating it, and -1 means it does not exist. The
    // check itself therefore cannot add the tag.
    const auto tagIds = [&] { return world.database->getTagIdMap().getOrCreateId (CommonTag::loopTag, false); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the requests of the previous case, so the flags read below come from this case's
        // worker alone.
        for (const auto* name : {"loop.wav", "plain.wav"})
            world.itemOf (world.tree[name]).clearAnalysisFlags (false);
        const auto reportsBefore = world.coreLogLinesWith ("Flagged User Content files for vector analysis").size();

        // Each case gets a new worker on the same database, and the world's own worker is never
        // started here. A version that is skipped the second time must therefore have been
        // remembered outside the worker object.
        UcWorkerThread worker (*world.database, world.archive, world.settings(), world.logger, *world.queue,
                               *world.indexing, world.pool, world.ui, world.perf, world.events, world.statsLock);
        worker.setVectorEngineVersion (c.version);
        bool dormant = false;
        worker.setOnDormantFunction ([&dormant] (user_content::Status) { dormant = true; });
        worker.startThread();
        worker.notify();
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return dormant; }, 10000));
        // Stopped before the flags and log lines are read, so the worker cannot change them during
        // the checks.
        worker.attemptShutdown();

        EXPECT_EQ (world.itemOf (world.tree["loop.wav"]).getFlags().toUInt64() & (vectors | wideTempo), c.loop);
        EXPECT_EQ (world.itemOf (world.tree["plain.wav"]).getFlags().toUInt64() & (vectors | wideTempo), c.plain);
        const auto reports = world.coreLogLinesWith ("Flagged User Content files for vector analysis");
        // The log keeps the lines of earlier cases, so only the growth since reportsBefore is
        // compared.
        ASSERT_EQ (reports.size(), reportsBefore + (c.reported ? 1 : 0));
        if (c.reported)
        {
            EXPECT_TRUE (reports[reports.size() - 1].contains ("2 (1 need BPM first)")) << reports[reports.size() - 1];
        }
        EXPECT_EQ (tagIds(), -1) << "the sweep creates no tag";
    }
    world.settings().setOption (Sv::optionAnalysisSpeed, 1);
}
