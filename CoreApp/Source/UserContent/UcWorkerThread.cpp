/*
 * Runs the user-content work of the library on one background thread: it takes scans, moves and
 * archive targets from the queue first and turns to audio analysis when none of those is waiting.
 * Each pass of run handles one kind of work, then rolls up the statistics and either goes straight
 * on, pauses after lost writes, or waits for a notify. The status is an atomic that the worker
 * sets and the UI side reads, while the UI counters and the current instruction are shared under
 * statsLock. Worker progress reaches the UI through a timer and an async update, so the status
 * callback runs on the message thread. The start-up sweeps must come before the first analysis,
 * because they set the flags that mark items as needing it.
 */
#include "UserContent/UcWorkerThread.h"

#include "Databases/ArchiveDatabase.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileExtensions.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Process/SvThreadStop.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"
#include "Tags/CommonTag.h"
#include "UserContent/Analysis/UcAnalysisPoolControl.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"
#include "Vectors/VectorsTable.h"

#include <cmath>
#include <utility>

namespace
{
// Widened from float on purpose of the comparison: the value is about 0.2099999934, a little below
// the double 0.21, so it equals a version that was itself kept as a float 0.21f.
constexpr double featureVersion = (double) 0.21f;
// Items flagged per transaction, which bounds how long a sweep over a big library holds the write
// lock at a time.
constexpr int flagBatchSize = 2000;
// File changes that may add up before the revision is raised in the middle of a loop; the loops
// raise it once more at their end for the remainder.
constexpr juce::int64 revisionStep = 500;
// Five minutes in one analysis before it is reported as stuck.
constexpr juce::int64 stallThresholdMs = 300000;
// Notifier change kinds as used here: structureChange goes to a parent whose children changed,
// dataChange to the moved or archived item itself.
constexpr juce::uint32 dataChange = 1, structureChange = 2;

/** The archive record of a file: its hash, tags and attributes (but the root and the hash), or
    the null record without a hash. */
/** Descends through first sub-folders until one has none. */
CloudItem getFirstFolderWithNoSubFolders (CloudItem folder)
{
    // Each step goes one level down, so the loop ends at the bottom of the tree; a folder without
    // sub-folders is returned as it came.
    for (;;)
    {
        const auto subFolders = folder.getAllChildren (CloudItem::folders);
        if (subFolders.empty())
            return folder;
        folder = subFolders.front();
    }
}
} // namespace

UcWorkerThread::UcWorkerThread (LocalSampleDatabase& db, ArchiveDatabase& archiveDb, tkf::AppOptions& options,
                                SvLogger& log, UserContentQueue& workQueue, UcIndexing& indexing,
                                UcAnalysisPoolControl& analysisPool, user_content::UiStats& ui, user_content::PerfStats& perf,
                                UserContentUiEvents& events, juce::CriticalSection& uiStatsLock)
    : juce::Thread ("UcWorkerThread"), database (db), archive (archiveDb), settings (options), logger (log),
      queue (workQueue), indexer (indexing), pool (analysisPool), uiStats (ui), perfStats (perf), uiEvents (events),
      statsLock (uiStatsLock)
{
    // The first statistics window begins here; rollUpStatsAndSend measures against it and moves it
    // on after each report.
    perfStats.periodStart = juce::Time::getCurrentTime();
    // A scan that lost writes (a full disk) stops; it is queued again and tried later.
    queue.shouldExitEarlyFunction = [this]
    { return threadShouldExit() || lostWriteCount() != scanStartLostWrites.load(); };
    // Drives timerCallback every 40 ms, which refreshes the UI while work is in progress.
    startTimer (40);
}

UcWorkerThread::~UcWorkerThread()
{
    // The UI callbacks end first, then the worker, and the final report comes last, so that it
    // includes what the worker counted on its way out. Passing true sends it even though the
    // reporting period has not run out.
    stopTimer();
    cancelPendingUpdate();
    Sv::stopThreadAndExitOnFailure (*this);
    const juce::ScopedLock sl (statsLock);
    rollUpStatsAndSend (perfStats, uiStats, true);
}

void UcWorkerThread::setOnDormantFunction (std::function<void (user_content::Status)> function)
{
    // Called later from handleAsyncUpdate on the message thread and read there without a lock, so
    // it has to be set on that thread or before the worker starts.
    onDormant = std::move (function);
}

void UcWorkerThread::setTaggingContext (DeepTaggerRules* ruleSets, svsdk::TagManager* tags, tkf::AppOptions* options)
{
    // Must be set before the worker gets through performOneTimeStartup, which reads the three
    // pointers once and without a lock. If one of them is null, no taggers are added to the pool.
    rules = ruleSets;
    tagManager = tags;
    taggerSettings = options;
}

bool UcWorkerThread::isChangingTheLibrary() const
{
    // Compares by the numeric order of user_content::Status: a value placed between starting and
    // archiving counts as changing the library, so the order of the enumerators matters here and
    // in isActive.
    const auto s = status.load();
    return s >= user_content::starting && s <= user_content::archiving;
}

bool UcWorkerThread::isActive() const
{
    // The same range as isChangingTheLibrary, but extended up to analysing; idle and paused have
    // to stay outside it.
    const auto s = status.load();
    return s >= user_content::starting && s <= user_content::analysing;
}

void UcWorkerThread::startShutdown()
{
    // Sets the exit flag and returns at once: it neither wakes a waiting worker nor waits for it.
    // attemptShutdown does both.
    signalThreadShouldExit();
}

void UcWorkerThread::attemptShutdown()
{
    // The flag goes up before the notify, so a worker woken from a wait finds it set instead of
    // starting another pass. The interrupt then cuts short a query running on the worker's own
    // connection, which could otherwise delay the stop.
    signalThreadShouldExit();
    notify();
    database.getDatabase().interruptConnectionForThread (this);
    Sv::stopThreadAndExitOnFailure (*this);
}

int UcWorkerThread::analysisSpeedSetting() const
{
    return (int) settings[Sv::optionAnalysisSpeed];
}

//==============================================================================
void UcWorkerThread::run()
{
    // Holds back the start-up work for a while after launch; a notify ends the delay early.
    // Leaving here touches no database, so there is no connection to retire yet.
    wait (startDelayMs);
    if (threadShouldExit())
        return;

    // Both connections of this thread are retired when it ends.
    struct RetireConnections
    {
        LocalSampleDatabase& items;
        ArchiveDatabase& archived;
        ~RetireConnections()
        {
            items.getDatabase().retireConnection (juce::Thread::getCurrentThreadId());
            archived.retireConnection (juce::Thread::getCurrentThreadId());
        }
    } retire{database, archive};

    // Done on this thread rather than in the constructor, because the sweeps go through the whole
    // library.
    performOneTimeStartup();
    logger.debug ("**************************************\nWorker thread Starting...");
    updateStatusAndTriggerUI (user_content::starting);

    while (! threadShouldExit())
    {
        // One kind of work per pass. Analysis sits under noAction, so it waits until scans, moves
        // and archive targets are used up.
        switch (queue.identifyNonAnalysisAction())
        {
        case UserContentQueue::indexAction:
            indexingLoop();
            break;
        case UserContentQueue::moveAction:
            if (auto move = queue.getNextMoveInstruction())
            {
                updateStatusAndTriggerUI (user_content::moving);
                processMove (*move);
            }
            break;
        case UserContentQueue::archiveAction:
            archiveLoop();
            break;
        case UserContentQueue::noAction:
            if (queue.hasAnalysisWork())
            {
                // lastWaitNotified is false when the idle wait ran out by itself. Finding work
                // then means it was queued without a notify; while paused, waiting work is normal
                // and is not reported.
                if (! lastWaitNotified && status.load() != user_content::paused)
                    SvError ("UcWorkerThread::run was woken after a time out but had analysis work to do, "
                             "this is a sign something didn't notify")
                        .raise();
                analysisLoop();
            }
            else
            {
                updateStatusAndTriggerUI (user_content::idle);
                // The queue has no analysis work left, so a count above zero is out of date. The
                // status change above recounts when the status really changes; this covers a
                // worker that was idle already.
                bool stale;
                {
                    const juce::ScopedLock sl (statsLock);
                    stale = uiStats.totalFilesAwaitingAnalysis > 0;
                }
                if (stale)
                    updateUserContentFileCountsFromDB();
            }
            break;
        }

        juce::int64 awaiting;
        {
            // The roll-up and the count that decides the wait below are taken under one lock, so
            // both see the same totals.
            const juce::ScopedLock sl (statsLock);
            rollUpStatsAndSend (perfStats, uiStats, false);
            awaiting = uiStats.totalFilesAwaitingAnalysis;
        }
        if (const auto unwritable = isLibraryUnwritable(); unwritable != toldUnwritable)
        {
            // Tells the UI when the state flips in either direction, not on each pass while it
            // lasts.
            toldUnwritable = unwritable;
            triggerAsyncUpdate();
        }

        if (threadShouldExit())
            break;
        // The work that lost writes is queued again (scans, archive targets) or kept (analysis
        // results): it is tried again after a pause, until the writes go in.
        if (std::exchange (passLostWrites, false))
        {
            // The exchange has already cleared the flag, so the next pass sets it again only if
            // writes are lost once more. Without this pause a full disk would make the loop retry
            // the same work nonstop.
            waitBeforeRetrying();
            continue;
        }
        // Work this pass queued itself (a move's rescans, an archive slice put back) runs at once.
        if (queue.identifyNonAnalysisAction() != UserContentQueue::noAction)
            continue;
        if (awaiting < 1 || status.load() == user_content::paused)
        {
            // Paused is left as it is, since turning it into idle would hide from the user why
            // files are still waiting.
            if (status.load() != user_content::paused)
                updateStatusAndTriggerUI (user_content::idle);
            // The long wait, ended early by a notify; its result feeds the missed-notify check of
            // the next pass.
            lastWaitNotified = wait (idleWaitMs);
        }
        else
        {
            // Files are still counted as awaiting analysis, so the queue is looked at again after
            // half a second even without a notify.
            wait (500);
        }
    }

    logger.debug ("Worker thread shutting down. Status:" + juce::String ((int) status.load()) + "\n");
}

void UcWorkerThread::performOneTimeStartup()
{
    updateStatusAndTriggerUI (user_content::starting);
    // Items deferred in an earlier session get another chance. If the transaction cannot begin
    // they stay deferred, and start-up goes on.
    if (database.hasAnyDeferred())
    {
        SqlScopedTransaction transaction (database.getDatabase());
        if (transaction.hasBegun())
        {
            database.resetDeferredAnalyseAndHash();
            transaction.commit();
        }
    }
    flagItemsForReanalysis();
    if (threadShouldExit())
        return;
    pool.performThreadedStartup();
    if (rules != nullptr && tagManager != nullptr && taggerSettings != nullptr)
        pool.addTaggers (*tagManager, *taggerSettings, *rules);
    // Counted after the sweeps, so the items they have just flagged are part of the awaiting
    // total.
    updateUserContentFileCountsFromDB();
}

void UcWorkerThread::flagInBatches (const std::vector<juce::Uuid>& items, juce::uint64 bits, const juce::String& what)
{
    // Counts the items whose batch was committed. 4,500 items go in as 2,000, 2,000 and 500; if
    // the second commit fails, the loop stops and the log says 2,000 of 4,500.
    size_t flagged = 0;
    while (flagged < items.size() && ! threadShouldExit())
    {
        SqlScopedTransaction transaction (database.getDatabase());
        if (! transaction.hasBegun())
            break;
        const auto end = juce::jmin (items.size(), flagged + (size_t) flagBatchSize);
        for (auto i = flagged; i < end; ++i)
            database.addAnalysisFlags (items[i], CloudItemFlags (bits));
        if (! transaction.commit())
            break;
        // Moves on only after the commit, so the logged number never includes a batch that did not
        // go in.
        flagged = end;
    }
    logger.log (SvError ("Flagged " + juce::String ((juce::int64) flagged) + " of " +
                         juce::String ((juce::int64) items.size()) + " CloudItems for " + what + "."));
}

void UcWorkerThread::flagItemsForVectors()
{
    // Without an engine version there is no name to record the sweep under, and without the table
    // nowhere to record it.
    auto* vectors = database.getVectorsTable();
    if (vectorEngineVersion.isEmpty() || vectors == nullptr)
        return;

    // Once per engine version: its version text names the sweep.
    const auto& digest = vectorEngineVersion;
    int engine = 0;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        engine = vectors->engineId (VectorsTable::serverZezevaru);
    }
    // The sweep has already been recorded for this engine and version, so later starts return
    // here.
    if (engine == 0 || vectors->hasLocalSweep (engine, digest))
        return;

    const ScopedTimeTakenLogger timer ("UcWorkerThread::handleVectorReanalysis", 1000);
    // Looked up, never created: a library without the tags has no loops or one-shots yet.
    const VectorsTable::TempoMarkers markers{database.getTagIdMap().getOrCreateId (CommonTag::loopTag, false),
                                             database.getTagIdMap().getOrCreateId (CommonTag::oneShotTag, false),
                                             database.getAttributeIdMap().getOrCreateId (SvAttribs::bpm.toString(), false)};
    const auto& extensions = Sv::getAudioFileExtensions (true);
    const auto vectorsBit = CloudItemFlags::bit (CloudItemFlags::ANALYSE_VECTORS);
    int withTempo = 0, needingTempo = 0;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        if (! transaction.hasBegun())
            return; // tried again at the next start
        // Two groups are flagged: items of the loops kind get the vectors bit alone, while the
        // untagged ones also get a BPM analysis, which their vectors need first.
        withTempo = vectors->flagItemsNeedingLocalVectors (engine, digest, extensions, markers,
                                                           VectorsTable::Tempo::loops, CloudItemFlags (vectorsBit));
        needingTempo = vectors->flagItemsNeedingLocalVectors (
            engine, digest, extensions, markers, VectorsTable::Tempo::untagged,
            CloudItemFlags (vectorsBit | CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_WIDE)));
        // Recorded in the same transaction as the flags: if the commit fails, neither is kept and
        // the next start runs the sweep again.
        vectors->recordLocalSweep (engine, digest);
        if (! transaction.commit())
            return;
    }
    if (withTempo + needingTempo > 0)
        SvError ("Flagged User Content files for vector analysis", __FILE__, __LINE__, SvStructuredLogger::info)
            .withAdditionalData (juce::String (withTempo + needingTempo) + " (" + juce::String (needingTempo) +
                                 " need BPM first)")
            .raise();
}

void UcWorkerThread::flagItemsForReanalysis()
{
    const auto& extensions = Sv::getAudioFileExtensions (true);
    // The three sweeps run one after the other, with an exit check between them, so a shutdown
    // during start-up does not have to wait for all of them.
    const auto outdated = database.getItemsNeedingReanalysis (featureVersion, extensions, -1, this);
    flagInBatches (outdated,
                   CloudItemFlags::bit (CloudItemFlags::ANALYSE_FEATURES) |
                       CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_NOREPLACE),
                   "re-analysis");
    if (threadShouldExit())
        return;

    flagItemsForVectors();
    if (threadShouldExit())
        return;

    const auto withoutHash = database.getItemsNeedingHash (this);
    flagInBatches (withoutHash, CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH), "re-hash");
}

void UcWorkerThread::bumpRevision (juce::int64& sum, juce::int64 change)
{
    // Uses the size of the change, so removals count as much as additions: +300 and then -250 make
    // 550, which is over 500, so the revision goes up and the sum restarts at 0. A sum of exactly
    // 500 does not trigger it yet.
    sum += std::abs (change);
    if (sum > revisionStep)
    {
        database.incrementLocalApiDbRevision();
        sum = 0;
    }
}

static juce::int64 knownFiles (juce::CriticalSection& lock, const user_content::UiStats& stats)
{
    // Callers take this before and after a piece of work and use the difference as the size of the
    // change.
    const juce::ScopedLock sl (lock);
    return stats.totalFilesKnown;
}

void UcWorkerThread::indexingLoop()
{
    // Looked at again because the queue may have changed since run chose this branch.
    if (queue.identifyNonAnalysisAction() != UserContentQueue::indexAction)
        return;
    juce::int64 sum = 0;
    while (! threadShouldExit())
    {
        if (auto instruction = queue.getNextIndexInstruction())
        {
            {
                // Locked because notifyUI reads the instruction's folder from the message thread.
                // It is set before the status turns to indexing, so the UI finds a folder as soon
                // as it sees that status.
                const juce::ScopedLock sl (statsLock);
                currentInstruction = std::make_unique<user_content::IndexInstruction> (*instruction);
            }
            updateStatusAndTriggerUI (user_content::indexing);
            const auto before = knownFiles (statsLock, uiStats);
            // The baseline for this scan: shouldExitEarlyFunction stops the scan once the count
            // differs from it. Without a fresh value, writes lost earlier would end each new scan
            // at once.
            scanStartLostWrites = lostWriteCount();
            indexer.startScan (*instruction);
            bumpRevision (sum, knownFiles (statsLock, uiStats) - before);
            if (threadShouldExit())
            {
                // Cut off by the stop: queued again, it is kept for the next start with the rest.
                if (! instruction->rootUuid.isNull())
                    queue.addIndexInstruction (instruction->folder, user_content::forceScan);
                break;
            }
            if (lostWriteCount() != scanStartLostWrites.load())
            {
                // Ends the whole loop, not just this scan, because further scans would probably
                // meet the same full disk; run pauses before it tries again.
                scanAgainLater (*instruction);
                passLostWrites = true;
                break;
            }
        }
        if (queue.identifyNonAnalysisAction() != UserContentQueue::indexAction)
            break;
    }
    // The changes that bumpRevision has not yet announced.
    if (sum > 0)
        database.incrementLocalApiDbRevision();
    // Done between pieces of work, when this thread has no transaction of its own open.
    database.getDatabase().checkpointPassively();
}

juce::uint32 UcWorkerThread::lostWriteCount() const
{
    // The sum over both databases is compared for a difference and not read as a number of its
    // own, so a loss in either one is noticed.
    return database.getDatabase().countWritesFailedForLackOfSpace() + archive.countWritesFailedForLackOfSpace();
}

bool UcWorkerThread::isLibraryUnwritable() const
{
    // Tells whether writes are failing now, whereas lostWriteCount tells whether any failed since
    // a given moment.
    return database.getDatabase().isWriteFailingForLackOfSpace() || archive.isWriteFailingForLackOfSpace();
}

void UcWorkerThread::scanAgainLater (const user_content::IndexInstruction& instruction)
{
    // How the folder is queued depends on what the failed scan left behind: a new root that still
    // has no item is queued as new again, anything else as a forced scan of a known folder.
    const auto& folder = instruction.folder;
    logger.warn ("UcWorkerThread: the scan of " + folder.getFullPathName() +
                 " could not write to the library; it is tried again in " + juce::String (lostWritesRetryMs / 1000) +
                 " s");
    // A new root whose first rows went in is known now: it is scanned in full as a root.
    if (instruction.rootUuid.isNull() && database.localFileToUUID (folder.getFullPathName(), nullptr).isNull())
        queue.addNewUserContentRoot (folder);
    else
        queue.addIndexInstruction (folder, user_content::forceScan);
}

void UcWorkerThread::waitBeforeRetrying()
{
    // A notify can end a wait early, so the loop waits for whatever time is left. The signed
    // difference survives the wrap of the 32-bit counter: with now at 4,294,967,000 and a pause of
    // 1,000 ms, until becomes 704, and until minus now is still 1,000.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) lostWritesRetryMs;
    for (auto now = juce::Time::getMillisecondCounter(); ! threadShouldExit() && (juce::int32) (until - now) > 0;
         now = juce::Time::getMillisecondCounter())
        wait ((int) (until - now));
}

void UcWorkerThread::processMove (const user_content::MoveInstruction& move)
{
    // Moves the existing item to its new place, so it keeps its uuid and what hangs on it. That
    // needs a known source, a destination without an item and a known new parent; otherwise both
    // parent folders are scanned and sort it out.
    logger.debug ("moving: " + move.from.getFullPathName() + " to " + move.to.getFullPathName());
    const auto indexBothParents = [&]
    {
        queue.addIndexInstruction (move.from.getParentDirectory(), user_content::forceScan);
        queue.addIndexInstruction (move.to.getParentDirectory(), user_content::forceScan);
    };

    const auto source = database.localFileToUUID (move.from.getFullPathName(), nullptr);
    if (source.isNull() || ! database.localFileToUUID (move.to.getFullPathName(), nullptr).isNull())
        return indexBothParents();

    // A destination outside every root has no parent item: the scans archive the item instead
    // of leaving it without a parent.
    const auto newParent = database.localFileToUUID (move.to.getParentDirectory().getFullPathName(), nullptr);
    if (newParent.isNull())
        return indexBothParents();

    juce::Uuid oldParent;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        if (! transaction.hasBegun())
            return indexBothParents();
        CloudItem item (&database, source);
        if (! item.isValid())
            return;
        // Read before item.move gives the item its new parent; the old one is needed for the
        // notification below.
        oldParent = item.getParentUuid();
        item.move (move.to, newParent);
        if (! transaction.commit())
            return indexBothParents(); // the move did not go in: the scans reconcile both places
    }
    // Sent after the transaction has ended, so listeners that read the database find the move in
    // place.
    auto& notifier = database.getNotifier();
    notifier.cloudItemWasModified (oldParent, structureChange);
    notifier.cloudItemWasModified (newParent, structureChange);
    notifier.cloudItemWasModified (source, dataChange);
}

void UcWorkerThread::archiveLoop()
{
    updateStatusAndTriggerUI (user_content::archiving);
    if (queue.identifyNonAnalysisAction() != UserContentQueue::archiveAction)
        return;
    juce::int64 sum = 0;
    while (! threadShouldExit())
    {
        const auto before = knownFiles (statsLock, uiStats);
        // Taken anew for each target, so a loss is put down to the target that met it.
        const auto lostBefore = lostWriteCount();
        const auto target = queue.getNextArchiveTarget();
        processArchiveEntry (target);
        bumpRevision (sum, knownFiles (statsLock, uiStats) - before);
        if (lostWriteCount() != lostBefore && ! target.isNull())
        {
            // Puts the target back in the queue; a null uuid names nothing to retry and is left
            // out.
            queue.deleteUserContentItem (target); // what did not go in is archived again later
            passLostWrites = true;
            break;
        }
        if (queue.identifyNonAnalysisAction() != UserContentQueue::archiveAction)
            break;
    }
    if (sum > 0)
        database.incrementLocalApiDbRevision();
    database.getDatabase().checkpointPassively();
}

void UcWorkerThread::processArchiveEntry (const juce::Uuid& uuid)
{
    // Archives one item within a time slice. A single file or an empty folder is removed directly;
    // a folder with content is emptied from the bottom up until the slice is spent, and what
    // remains is queued again.
    const auto started = juce::Time::getMillisecondCounter();
    std::vector<CloudItemArchive> records;
    juce::Uuid parent;

    const auto fileGone = [this]
    {
        const juce::ScopedLock sl (statsLock);
        --uiStats.totalFilesKnown;
        ++perfStats.filesArchived;
    };
    const auto keepRecordOf = [&] (const CloudItem& file)
    {
        // Has to run before removeFromLibrary, since it reads the item's data. A file that yields
        // the null record has nothing worth keeping; the false result lets the folder branch count
        // it as skipped.
        const auto record = CloudItemArchive::extractArchiveData (file, 1);
        if (record != CloudItemArchive::nullItem)
        {
            records.push_back (record);
            return true;
        }
        if (file.awaitingAnalysis())
        {
            const juce::ScopedLock sl (statsLock);
            --uiStats.totalFilesAwaitingAnalysis;
        }
        return false;
    };

    SqlScopedTransaction transaction (database.getDatabase());
    CloudItem item (&database, uuid);
    if (! item.isValid())
    {
        // The item is already gone, so there is nothing to archive and nobody to notify; the time
        // still goes into the statistics.
        transaction.commit();
        perfStats.millisSpentArchiving += juce::Time::getMillisecondCounter() - started;
        return;
    }
    parent = item.getParentUuid();

    if (! item.isDirectory())
    {
        keepRecordOf (item);
        item.removeFromLibrary();
        fileGone();
    }
    else if (item.getAllChildren (CloudItem::foldersAndFiles).empty())
    {
        item.removeFromLibrary();
        ++perfStats.directoriesArchived;
    }
    else
    {
        int skipped = 0;
        const auto sliceLeft = [&]
        { return juce::Time::getMillisecondCounter() - started < (juce::uint32) sliceMs; };
        // Runs at least once, so each slice makes progress. For a folder A holding B with three
        // files, the first round removes the files, the second finds B empty and removes it, and
        // then A has no children and the loop ends.
        do
        {
            auto leaf = getFirstFolderWithNoSubFolders (item);
            const auto children = leaf.getAllChildren (CloudItem::foldersAndFiles);
            if (children.empty())
            {
                // The item itself has become the empty leaf. It is left for the code after the
                // loop, which also writes the completion message.
                if (leaf.getUuid() == item.getUuid())
                    break;
                leaf.removeFromLibrary();
                ++perfStats.directoriesArchived;
                continue;
            }
            for (const auto& child : children)
            {
                // Checked for each file, so a folder with thousands of files cannot overrun the
                // slice by much.
                if (! sliceLeft() || threadShouldExit())
                    break;
                if (! keepRecordOf (child))
                    ++skipped;
                child.removeFromLibrary();
                fileGone();
            }
        } while (sliceLeft() && ! threadShouldExit() && ! item.getAllChildren (CloudItem::foldersAndFiles).empty());

        auto message = "Skipped: " + juce::String (skipped) + " and Archiving: " + juce::String ((int) records.size()) +
                       " files in " + juce::String ((juce::Time::getMillisecondCounter() - started) / 1000) +
                       " seconds.";
        if (item.getAllChildren (CloudItem::foldersAndFiles).empty())
        {
            // Read before the removal, as the message needs the path afterwards.
            const auto path = item.getLocalFile();
            item.removeFromLibrary();
            ++perfStats.directoriesArchived;
            message << ". Item [" << path << "] archival Complete.";
        }
        else
        {
            // The slice ended with content left. Queueing the rest instead of carrying on lets
            // other work in the queue have its turn between slices.
            queue.deleteUserContentItem (uuid);
            message << ". Item [" << juce::File (item.getLocalFile()).getFileName() << "] re-added to archive queue.";
        }
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning, message);
        logger.debug (message);
    }

    if (! records.empty())
    {
        // A transaction of its own, because the archive is a separate database. It is committed
        // before the removals below: a stop between the two leaves items that also have a record,
        // not removed items without one.
        SqlScopedTransaction archiveTransaction (archive);
        if (archiveTransaction.hasBegun() && archive.putArchiveRecords (records, 1))
            archiveTransaction.commit();
    }
    transaction.commit();
    // Notified after the commit, so listeners do not read the rows that are being removed.
    auto& notifier = database.getNotifier();
    notifier.cloudItemWasModified (parent, structureChange);
    notifier.cloudItemWasModified (uuid, dataChange);
    perfStats.millisSpentArchiving += juce::Time::getMillisecondCounter() - started;
}

void UcWorkerThread::analysisLoop()
{
    int revisionSum = 0;
    pool.resetPerfCounter();
    // Ends as soon as a scan, move or archive target is queued, so that work does not wait for the
    // analysis backlog.
    while (queue.identifyNonAnalysisAction() == UserContentQueue::noAction && ! threadShouldExit())
    {
        const auto speedSetting = analysisSpeedSetting();
        // Speed 3 means paused and 2 means slow; other values run at full speed. The setting is
        // read on each round, so a change takes effect while analysis is running.
        if (speedSetting == 3)
        {
            pool.resetPerfCounter();
            // Jobs are removed before the status turns to paused, because notifyUI reports
            // analysing for as long as the pool has running jobs.
            pool.removeAllJobs (true, 30000);
            updateStatusAndTriggerUI (user_content::paused);
            break;
        }
        updateStatusAndTriggerUI (user_content::analysing);
        const auto slow = speedSetting == 2;
        pool.setAnalysisSpeed (slow ? UcAnalysisPoolControl::slow : UcAnalysisPoolControl::full);

        // Priority items are handed over on each round whatever the number of jobs in the pool, so
        // they do not wait for the threshold below.
        while (queue.hasPriorityAnalysisWork())
            pool.analyseAndHashPriorityList (queue.getPriorityAnalysisItemsInReverseOrder());

        // A quarter of the processors, but at least one: 16 give 4, and 2 give 0, which is raised
        // to 1. At full speed the pool is topped up below two jobs per thread, so 8 threads get
        // more work once fewer than 16 jobs are left.
        const auto slowCount = juce::jmax (1, numCpus / 4);
        const auto threshold = slow ? slowCount : 2 * pool.getNumThreads();
        if (pool.getNumJobs() < threshold)
        {
            // Results that could not be written wait; no new batch is taken meanwhile.
            if (! writeBack (revisionSum))
                break;
            // Slow mode takes small batches, so that little is left in the pool when the user
            // changes the setting or other work arrives.
            const auto batch = queue.getAnalysisItemList (slow ? slowCount : 1000);
            if (! batch.empty())
            {
                pool.analyseAndHash (batch);
                database.getDatabase().checkpointPassively();
            }
            else if (pool.isRunningJobs())
                wait (100);
            else
                break;
        }
        if (threadShouldExit())
            break;
        wait (40);
        if (! writeBack (revisionSum))
            break;
    }

    // The jobs must be out of the pool before the last results are collected; if the first attempt
    // does not manage it, a second, shorter one follows.
    if (! pool.removeAllJobs (true, 30000))
        pool.removeAllJobs (true, 10000);
    // Collects the results of jobs that finished after the last writeBack. Unwritten ones make run
    // pause before it comes back here.
    if (! threadShouldExit() && pool.writeBackToDB (true).unwritten > 0)
        passLostWrites = true;
    if (revisionSum > 0)
        database.incrementLocalApiDbRevision();
    database.getDatabase().checkpointPassively();
}

bool UcWorkerThread::writeBack (int& revisionSum)
{
    // Stores finished results and moves the counters by the same amounts. A false result means
    // some could not be written: the caller leaves the loop instead of piling up more, and run
    // pauses before trying again.
    const auto summary = pool.writeBackToDB (true);
    if (summary.unwritten > 0)
        passLostWrites = true;
    {
        const juce::ScopedLock sl (statsLock);
        uiStats.totalFilesAwaitingAnalysis -= summary.finished;
        uiStats.filesDeferred += summary.deferred;
        uiStats.totalFilesKnown -= summary.removed;
        uiStats.analysisRate = summary.throughput;
    }
    // Checked here because writeBack is called regularly while analysis runs, so a stuck thread is
    // noticed without a timer of its own.
    reportStalledAnalyses();
    revisionSum += summary.finished;
    if (revisionSum > revisionStep)
    {
        database.incrementLocalApiDbRevision();
        revisionSum = 0;
    }
    return summary.unwritten == 0;
}

void UcWorkerThread::reportStalledAnalyses()
{
    // Runs on the worker thread, so onAnalysisStalled is called from there, unlike
    // onScannerStatusChanged, which comes from the timer and the async update.
    for (const auto& stalled : pool.takeNewlyStalledAnalyses (stallThresholdMs))
    {
        SvError ("User Content analysis thread stuck in the vector engine", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withAdditionalData (stalled.text)
            .withDurationMs (stalled.milliseconds)
            .raise();
        // With 2 of 8 threads stuck the others carry on and the user hears that analysis is slow;
        // with 8 of 8 nothing moves any more and the second message is used.
        if (stalled.numStalled < stalled.numThreads)
            uiEvents.onAnalysisStalled (
                "Content analysis is running slowly",
                juce::String (stalled.numStalled) + " of " + juce::String (stalled.numThreads) +
                    " analysis threads are stuck inside the audio analysis library. Quit and "
                    "reopen Stemvault to get them back; the files they were on will be skipped.");
        else
            uiEvents.onAnalysisStalled ("Stemvault has stopped analysing your content",
                                        "Every analysis thread is stuck inside the audio analysis library. Quit and "
                                        "reopen Stemvault to carry on; the files it was on will be skipped.");
    }
}

void UcWorkerThread::updateUserContentFileCountsFromDB()
{
    // Both queries run before the lock is taken, so the UI does not wait for the database. The
    // results replace the running totals, which clears any drift from the additions and
    // subtractions made in between.
    const auto known = (juce::int64) database.countUserContentFiles();
    const auto awaiting =
        database.countItemsWithFlag (CloudItemFlags (CloudItemFlags::analysisFlags), CloudItem::foldersAndFiles);
    const juce::ScopedLock sl (statsLock);
    uiStats.totalFilesKnown = known;
    uiStats.totalFilesAwaitingAnalysis = awaiting;
    uiStats.filesDeferred = 0;
    uiStats.currentFolder.set (juce::File());
    uiStats.analysisRate = 0.0;
}

void UcWorkerThread::updateStatusAndTriggerUI (user_content::Status newStatus)
{
    // Setting the status it already has skips the recount and the UI update, so loops can call
    // this on each round at little cost.
    const auto old = status.exchange (newStatus);
    if (newStatus != user_content::indexing)
    {
        const juce::ScopedLock sl (statsLock);
        currentInstruction.reset();
    }
    if (old != newStatus)
    {
        // Counted before triggerAsyncUpdate, so the update it causes sees the new entry and calls
        // the dormant function for it.
        if (newStatus == user_content::idle || newStatus == user_content::paused)
            ++dormantEntries;
        updateUserContentFileCountsFromDB();
        triggerAsyncUpdate();
    }
}

//==============================================================================
void UcWorkerThread::timerCallback()
{
    // Idle, paused and moving are left out: their changes reach the UI through the async update of
    // the status change.
    const auto s = status.load();
    if (s == user_content::starting || s == user_content::indexing || s == user_content::archiving ||
        s == user_content::analysing)
        notifyUI();
}

void UcWorkerThread::handleAsyncUpdate()
{
    notifyUI();
    // An update posted while the last one ran sees the same rest: the dormant function is
    // called once for each time the status comes to rest.
    const auto entries = dormantEntries.load();
    // Read after the entry count: in the other order, a rest that begins between the two reads
    // could be marked as reported with the older status, and its own update would then stay
    // silent.
    const auto s = status.load();
    if ((s == user_content::idle || s == user_content::paused) && onDormant && entries != dormantEntriesReported)
    {
        dormantEntriesReported = entries;
        onDormant (s);
    }
}

void UcWorkerThread::notifyUI() const
{
    // Running jobs take precedence over the status, so the UI shows analysing until the pool has
    // really come to rest.
    const auto reported = pool.isRunningJobs() ? user_content::analysing : status.load();
    user_content::UiStats copy;
    juce::File folder;
    {
        // The values are copied under the lock and the callback is made after it is released, so a
        // slow listener does not hold up the worker.
        const juce::ScopedLock sl (statsLock);
        copy.totalFilesKnown = uiStats.totalFilesKnown;
        copy.totalFilesAwaitingAnalysis = uiStats.totalFilesAwaitingAnalysis;
        copy.filesDeferred = uiStats.filesDeferred;
        copy.currentFolder = uiStats.currentFolder;
        copy.analysisRate = uiStats.analysisRate;
        copy.libraryUnwritable = isLibraryUnwritable();
        if (currentInstruction != nullptr)
            folder = currentInstruction->folder;
    }
    uiEvents.onScannerStatusChanged (reported, copy, reported == user_content::indexing ? folder : juce::File());
}

void UcWorkerThread::rollUpStatsAndSend (user_content::PerfStats& perf, const user_content::UiStats& ui,
                                         bool closingNow, juce::int64 periodMs)
{
    // Writes one log line per period and starts the next. The callers hold statsLock, since both
    // sets of counters are read here; closingNow skips the check of the period.
    const auto now = juce::Time::getCurrentTime();
    const auto window = (now - perf.periodStart).inMilliseconds();
    if (! closingNow && window <= periodMs)
        return;

    juce::String message;
    message << "total_files_known=" << ui.totalFilesKnown
            << ", total_files_awaiting_analysis=" << ui.totalFilesAwaitingAnalysis
            << ", metric_activity_window=" << window << ", stemvault_closing_now=" << (closingNow ? "true" : "false")
            << ", " << perf.toLogText().replace (" ", ", ");
    SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::info, message);

    // The start time and the counters are reset together, so the next report covers its own window
    // alone. The totals in ui are running values and are left as they are.
    perf.periodStart = now;
    for (auto* counter :
         {&perf.millisSpentIndexing, &perf.directoriesIndexed, &perf.directoriesAdded, &perf.filesIndexed,
          &perf.filesAdded, &perf.millisSpentArchiving, &perf.directoriesArchived, &perf.filesArchived,
          &perf.millisSpentAnalysing, &perf.bytesHashed, &perf.bytesDeepTagged, &perf.filesAnalysed, &perf.filesHashed,
          &perf.filesDeepTagged, &perf.itemsDeferred, &perf.filesTaggedFromArchive})
        counter->store (0);
}
