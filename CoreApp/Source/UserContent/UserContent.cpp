/*
 * Keeps the folders a user has added in step with the sample library. The constructor builds the
 * queue, indexer, analysis pool, worker thread and folder watcher; startup starts the thread and
 * the timers, and the destructor takes it all down in a fixed order. Watcher events and user
 * requests end up as instructions in the queue, and startWorkerWakeTimer rouses the worker to
 * carry them out. Roots come online through rootsToSetUp, which a timer works off one root per
 * tick. Separate locks guard that list, the pending adds, the folders to re-watch and the ignore
 * filter.
 */
#include "UserContent/UserContent.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Data/SvUtf8Text.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileStatus.h"
#include "Files/SvPseudoFileSystem.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"
#include "UserContent/Analysis/UcAnalysisPool.h"
#include "Vectors/VectorEngineFactory.h"
#include "UserContent/AutoTaggerLocal.h"
#include "UserContent/Rules/DeepTaggerRules.h"
#include "UserContent/RootVolume.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UCDraggedFileAdd.h"
#include "UserContent/UcWorkerThread.h"
#include "UserContent/UserContentQueue.h"

namespace
{
// The option's text becomes the file patterns, so isFileSuitable returning true means that a file
// matches the ignore list. The "*" lets any directory name match.
std::unique_ptr<juce::WildcardFileFilter> makeIgnoreFilter (tkf::AppOptions& settings)
{
    return std::make_unique<juce::WildcardFileFilter> (settings[Sv::optionIgnoredFiles].toString(), "*", "");
}

bool isFolder (const juce::File& file)
{
    return Sv::FileStatus::of (file).isDirectory;
}

// Compares whole path parts: /m/drums and /m/drums/kicks overlap, while /m/drums and /m/drums2 do
// not.
bool overlaps (const juce::File& a, const juce::File& b)
{
    return a == b || a.isAChildOf (b) || b.isAChildOf (a);
}
} // namespace

// The collaborators hold references to one another, so the order of construction matters: the
// queue comes before the indexer, and the queue, indexer and pool come before the worker.
UserContent::UserContent (LocalSampleDatabase& db, ArchiveDatabase& archiveDb, tkf::AppOptions& options,
                          UserContentUiEvents& events, ServerQueueWriter* queueWriter,
                          VectorEngineFactory* vectorEngines, SampleLoadControllerInterface* decoder,
                          std::unique_ptr<UcAnalysisPoolControl> analysisPool,
                          std::unique_ptr<tkf::SvFileWatcher> folderWatcher)
    : settings (options), ignoreFilter (makeIgnoreFilter (options)), uiEvents (events), database (db),
      archive (archiveDb), writer (queueWriter)
{
    // Starting a running timer again resets its countdown, so a burst of instructions queued on
    // the message thread ends in one wake-up about 200 ms after the last of them.
    queue = std::make_unique<UserContentQueue> (settings, database, [this] { startWorkerWakeTimer (200); });
    indexer =
        std::make_unique<UcIndexing> (&pictures, database, settings, *queue, logger, perfStats, uiStats, statsLock);
    // A pool handed in by the caller is taken over; the real one is built when none was given. The
    // watcher below follows the same pattern.
    pool = analysisPool != nullptr
               ? std::move (analysisPool)
               : std::make_unique<UcAnalysisPool> (database, archive, logger, perfStats, writer, vectorEngines, decoder);
    worker = std::make_unique<UcWorkerThread> (database, archive, settings, logger, *queue, *indexer, *pool, uiStats,
                                               perfStats, uiEvents, statsLock);
    // Having no engine factory and having an unusable engine look the same to the worker: both
    // give it an empty version.
    worker->setVectorEngineVersion (vectorEngines != nullptr && vectorEngines->zezevaruUsable
                                        ? vectorEngines->zezevaruVersion
                                        : juce::String());
    // Coming to rest leads to handleAsyncUpdate, which rebuilds the ignore patterns. The update is
    // posted, so it runs later on the message thread.
    worker->setOnDormantFunction ([this] (user_content::Status) { triggerAsyncUpdate(); });
    // Runs under the pool's lock on a pool thread: it only wakes the worker.
    pool->needMoreWork = [this] { startWorkerWakeTimer (200); };

    watcher = folderWatcher != nullptr ? std::move (folderWatcher) : std::make_unique<tkf::SvFileWatcher>();
    watcher->getImplementation().setCallback (this);
    // Paths are bytes on the watcher's side and text here.
    watcher->setPathBytesFunction ([] (const juce::String& path) { return Sv::fileNameBytesFromText (path); });
    watcher->getImplementation().setLogCallback ([this] (const std::string& line)
                                                 { logger.debug (Sv::textFromFileNameBytes (line)); });
    startTimer (watcherUpdateTimer, 1000);
    // Runs a first update now, without waiting a second for the timer.
    watcher->getImplementation().update();
    settings.addListener (this);
}

// The order here is load-bearing: the jobs end first, then the worker and pool are told to stop,
// then unfinished work is saved while the queue and watcher still exist, and after that the
// callbacks are cut and the objects destroyed.
UserContent::~UserContent()
{
    // A drag-in job stops between entries when asked; what it copied stays.
    jobPool.removeAllJobs (true, 10000);
    // Both are told to stop before either is waited for, so they can wind down during the same
    // half second. Without a started thread there is nothing to wait for.
    worker->startShutdown();
    pool->beginShutdown();
    if (workerStarted)
        juce::Thread::sleep (500);
    worker->attemptShutdown();
    // Comes after the worker's shutdown, so that folders it left in the queue are among those
    // kept, and before the watcher loses its callback.
    if (workerStarted)
        keepUnscannedFoldersForNextStart();
    settings.removeListener (this);
    for (auto id : {setUpRootsTimer, rewatchTimer, pendingAddsTimer, wakeWorkerTimer, watcherUpdateTimer,
                    parentAddsTimer, returnedRootsTimer})
        stopTimer (id);
    // An update still pending would otherwise reach handleAsyncUpdate, which uses the indexer
    // destroyed below.
    cancelPendingUpdate();
    watcher->getImplementation().setCallback (nullptr);
    // The pool goes before the worker, the worker before the rule sets and the indexer.
    pool->needMoreWork = nullptr;
    worker.reset();
    pool.reset();
    rules.reset();
    indexer.reset();
}

// Must run on the message thread after construction, as it starts timers and the worker. With
// --noUserContent it returns before either: workerStarted stays false, which the destructor
// checks, and no root is set up.
void UserContent::startup (svsdk::TagManager& tags, const juce::StringArray& commandLine)
{
    tagManager = &tags;
    rules = std::make_unique<DeepTaggerRules> (tags);
    indexer->addQuickTagger (new AutoTaggerLocal (tags, settings, database));

    if (commandLine.contains ("--noUserContent"))
    {
        logger.debug ("skipping User Content due to run option");
        return;
    }

    {
        // The roots are registered with false here; setUpNextRoot gives a root its online status
        // once its folder is found and watched.
        const juce::ScopedLock sl (rootsLock);
        rootsToSetUp = database.getUserContentBaseFolders();
        logger.debug ("Starting up. " + juce::String ((int) rootsToSetUp.size()) +
                      " folders already exist that may have been modified whilst SV was offline.");
        for (const auto& root : rootsToSetUp)
            database.getAncestorOnlineCache().addUserContentRoot (root, false);
    }

    // Has to precede startThread, because the worker reads these pointers without a lock.
    worker->setTaggingContext (rules.get(), tagManager, &settings);
    worker->startThread (juce::Thread::Priority::low);
    workerStarted = true;
    startTimer (setUpRootsTimer, 100);
    startTimer (returnedRootsTimer, returnedRootsCheckMs);
}

//==============================================================================
void UserContent::timerCallback (int timerId)
{
    // The re-watch, pending-add and wake timers stop themselves after one tick. The root set-up
    // and parent timers run until their lists are empty, and the watcher update and returned-roots
    // timers run until destruction.
    switch (timerId)
    {
    case setUpRootsTimer:
        setUpNextRoot();
        break;
    case rewatchTimer:
    {
        // The old watch is removed first so that the folder gets a new one. The result is not
        // used, so a failure here leaves the root's online status as it was.
        const juce::ScopedLock sl (rewatchLock);
        for (const auto& folder : foldersToRewatch)
        {
            watcher->removeWatchFolder (folder);
            [[maybe_unused]] auto result = watcher->addWatchFolder (folder);
        }
        foldersToRewatch.clear();
        stopTimer (rewatchTimer);
        break;
    }
    case pendingAddsTimer:
    {
        // addNewUserContentRoot checks for overlaps with the library's roots again, since these
        // may have changed in the 100 ms since the request.
        const juce::ScopedLock sl (pendingAddsLock);
        for (const auto& folder : pendingRootAdds)
            addNewUserContentRoot (folder);
        pendingRootAdds.clear();
        stopTimer (pendingAddsTimer);
        break;
    }
    case wakeWorkerTimer:
        worker->notify();
        stopTimer (wakeWorkerTimer);
        break;
    case watcherUpdateTimer:
        watcher->getImplementation().update();
        break;
    case parentAddsTimer:
        addPendingParents();
        break;
    case returnedRootsTimer:
        setUpReturnedRoots();
        break;
    default:
        break;
    }
}

juce::String UserContent::rootPathOf (const juce::Uuid& root) const
{
    // CloudItem takes a non-const database pointer, hence the cast; only an attribute is read
    // here.
    return CloudItem (&const_cast<LocalSampleDatabase&> (database), root)
        .getAttribute (SvAttribs::localUserContentRoot);
}

// Handles the last root in the list and then returns, leaving the others for later ticks. A root
// leaves the list when it is missing, when it cannot be watched or when it is online; it stays
// there only while a retry of its watch is due.
void UserContent::setUpNextRoot()
{
    const juce::ScopedLock sl (rootsLock);
    // An empty list marks the end of a batch, at start-up or later, so the missing folders are
    // reported together in one warning and not one by one.
    if (rootsToSetUp.empty())
    {
        watchesComplete();
        stopTimer (setUpRootsTimer);
        return;
    }

    const auto root = rootsToSetUp.back();
    const auto path = rootPathOf (root);
    const juce::File folder (path);
    auto& online = database.getAncestorOnlineCache();
    logger.debug ("Scan required for " + path);

    // The root is dropped from the list, not from the library. setUpReturnedRoots queues it again
    // once its folder is back.
    if (! isRootThere (root))
    {
        logger.debug ("File " + path + " cannot be found, the drive is probably unplugged.");
        missingFolders.add (path + " - could not access file");
        online.setOnlineStatus (root, false);
        watcher->removeWatchFolder (folder);
        rootsToSetUp.pop_back();
        return;
    }

    logger.debug ("Adding realtime filewatcher to " + path);
    const auto result = watcher->addWatchFolder (folder);
    // The root is left at the back of the list, so the next tick tries the same one. Counting from
    // 0, three retryLater results back off for 5 s apiece, about 15 s in all, and a fourth falls
    // through and is treated as a failure.
    if (result == tkf::SvFileWatcherBase::retryLater && watchRetryCount < 3)
    {
        startTimer (setUpRootsTimer, 5000);
        logger.debug ("Retry-able condition found when trying to start filewatcher on " + path +
                      ", backing off for 5s.");
        ++watchRetryCount;
        return;
    }
    if (result == tkf::SvFileWatcherBase::retryLater)
        logger.warn ("FileWatcher could not get watch after " + juce::String (watchRetryCount) +
                     " retries. Error: " + juce::String (result) + "Item: " + path);

    // Gives the next root its own retries and brings the timer back from the 5 s back-off to 100
    // ms.
    watchRetryCount = 0;
    rootsToSetUp.pop_back();
    startTimer (setUpRootsTimer, 100);

    // The folder exists but cannot be watched. Remembering it in unwatchableRoots keeps
    // setUpReturnedRoots from queuing it again on each check and repeating the warning; a manual
    // rescan or a change of mounted volumes can still bring it back here.
    if (result != tkf::SvFileWatcherBase::watching)
    {
        online.setOnlineStatus (root, false);
        missingFolders.add (path + " - could not add directory watcher");
        unwatchableRoots.insert (root);
        return;
    }

    unwatchableRoots.erase (root);
    online.setOnlineStatus (root, true);
    logger.debug ("Watcher added ok.");
    // A cut-off scan leads to a scan of the whole root below, which covers the kept folders too,
    // so they are not queued separately in that case.
    const auto cutOff = lastScanWasCutOff (root);
    rescanKeptFolders (root, folder, ! cutOff);
    if (startupComplete)
    {
        // Back after start-up (a drive plugged in again, a folder renamed back, a rescan): what
        // changed while it was away is indexed, whatever the start-up setting says.
        logger.debug ("en-queuing scan: " + path + " is online again");
        queue->addIndexInstruction (folder, user_content::useFolderHash);
    }
    else if (cutOff)
    {
        // Killed or powered off mid-scan: the rest of the tree is indexed now, whatever the
        // setting says, and again at every start until one scan finishes.
        logger.debug ("en-queuing scan: the last scan of " + path + " did not finish");
        queue->addIndexInstruction (folder, user_content::useFolderHash);
    }
    else if (scanOnStartup())
    {
        logger.debug ("en-queuing scan");
        queue->addIndexInstruction (folder, user_content::useFolderHash);
    }
}

bool UserContent::scanOnStartup() const
{
    // On unless set off: without a scan, what changed while the core was stopped is never seen.
    const auto value = settings[Sv::optionEnableScanOnStartup];
    // Void, "" and "  " all count as on, while a set value such as "0" converts to false and turns
    // the scan off.
    return value.isVoid() || value.toString().trim().isEmpty() || (bool) value;
}

bool UserContent::isRootThere (const juce::Uuid& root) const
{
    return RootVolume::isThere (CloudItem (&const_cast<LocalSampleDatabase&> (database), root));
}

// Reads the list that keepUnscannedFoldersForNextStart stored on the root and queues a forced scan
// for its entries. The caller passes false for scan when it is about to queue the whole root
// anyway.
void UserContent::rescanKeptFolders (const juce::Uuid& root, const juce::File& rootFolder, bool scan)
{
    CloudItem item (&database, root);
    const auto kept = juce::JSON::parse (item.getAttribute (SvAttribs::ucFoldersToRescan));
    {
        SqlScopedTransaction transaction (database.getDatabase());
        RootVolume::markIfMountPoint (item, rootFolder);
        if (kept.isArray())
            item.removeAttribute (SvAttribs::ucFoldersToRescan);
    }
    // A root with nothing kept has no attribute to parse, so the result is not an array and there
    // is nothing to queue.
    if (! scan || ! kept.isArray())
        return;
    for (const auto& path : *kept.getArray())
    {
        // A kept folder that is gone since: its nearest folder still there shows what went.
        auto folder = juce::File (path.toString());
        // With root /m and a kept /m/a/b/c, where b has been deleted, this climbs to /m/a. It
        // stops at the root at the latest. A path outside the root ends the loop at once and is
        // rejected by the check below.
        while (folder != rootFolder && folder.isAChildOf (rootFolder) && ! isFolder (folder))
            folder = folder.getParentDirectory();
        if (folder == rootFolder || folder.isAChildOf (rootFolder))
        {
            logger.debug ("en-queuing scan: " + folder.getFullPathName() + " changed as the core last stopped");
            queue->addIndexInstruction (folder, user_content::forceScan);
        }
    }
}

// Saves the folders whose changes have not been indexed yet, so that rescanKeptFolders can queue
// them at the next start. They come from two places: changes the watcher has seen but not
// reported, and index instructions still in the queue.
void UserContent::keepUnscannedFoldersForNextStart()
{
    juce::Array<juce::File> folders;
    // The watcher hands over bytes, which become text before they are compared. A folder found in
    // both places is added once.
    for (const auto& bytes : watcher->getImplementation().takeUnreportedChanges())
        folders.addIfNotAlreadyThere (juce::File (Sv::textFromFileNameBytes (bytes)));
    for (const auto& folder : queue->getQueuedIndexFolders())
        folders.addIfNotAlreadyThere (folder);
    if (folders.isEmpty())
        return;

    SqlScopedTransaction transaction (database.getDatabase());
    // Without a transaction nothing is written, and the loss is logged instead of leaving some
    // roots updated and others not.
    if (! transaction.hasBegun())
    {
        logger.warn ("could not keep " + juce::String (folders.size()) + " folders to scan at the next start");
        return;
    }
    // A folder is stored with the root that contains it; one that lies in none of the current
    // roots is dropped.
    for (const auto& uuid : database.getUserContentBaseFolders())
    {
        CloudItem root (&database, uuid);
        const juce::File rootFolder (root.getAttribute (SvAttribs::localUserContentRoot));
        // New folders are added to an existing list. A root that was offline for this whole run
        // still has the list from an earlier stop, and replacing it would lose those changes.
        auto kept = juce::JSON::parse (root.getAttribute (SvAttribs::ucFoldersToRescan));
        if (! kept.isArray())
            kept = juce::var (juce::Array<juce::var>());
        const auto before = kept.size();
        for (const auto& folder : folders)
            if ((folder == rootFolder || folder.isAChildOf (rootFolder)) &&
                ! kept.getArray()->contains (folder.getFullPathName()))
                kept.append (folder.getFullPathName());
        // The attribute is written only when the list grew: with two kept and one new folder the
        // size goes from 2 to 3, while folders already in the list change nothing.
        if (kept.size() != before)
        {
            logger.debug ("keeping " + juce::String (kept.size()) + " folders of " + rootFolder.getFullPathName() +
                          " to scan at the next start");
            root.setAttribute (SvAttribs::ucFoldersToRescan, juce::JSON::toString (kept, true));
        }
    }
    transaction.commit();
}

// A root whose first scan has yet to finish counts as cut off too, since a hash that was not
// stored reads as empty.
bool UserContent::lastScanWasCutOff (const juce::Uuid& root) const
{
    // The indexer stores a root's hash only when a scan of it finishes, and removes it when
    // a scan of a changed tree begins.
    return CloudItem (&const_cast<LocalSampleDatabase&> (database), root)
        .getAttribute (SvAttribs::ucIndexHash)
        .isEmpty();
}

// Runs at the end of each batch of roots. With two folders more than maxMissingFoldersListed, the
// message lists the maximum and ends with "and 2 others".
void UserContent::watchesComplete()
{
    const auto n = missingFolders.size();
    if (n > 0)
    {
        juce::String message (n > maxMissingFoldersListed ? "The missing folders include: "
                                                          : "The missing folders are: ");
        for (int i = 0; i < juce::jmin (n, maxMissingFoldersListed); ++i)
            message << "\n" << missingFolders[i];
        if (n > maxMissingFoldersListed)
            message << "\n ... and " << (n - maxMissingFoldersListed) << " others.";
        uiEvents.publishMissingUserContentWarning ("Some user content folders are missing", message);
    }
    // Clearing the list keeps the next batch from reporting these folders again. From here on a
    // root that comes online is scanned whatever the start-up setting says, and
    // rescanExistingFolder accepts requests.
    missingFolders.clear();
    startupComplete = true;
}

//==============================================================================
juce::String UserContent::whyFolderCannotBeRoot (const juce::File& folder)
{
    // An empty result means the folder may be a root; otherwise the text completes a log message.
    // A folder that is its own parent is the top of its file system.
    if (folder.getFullPathName() == "/" || folder.getParentDirectory() == folder)
        return "it is the file-system root";
    if (const auto type = Sv::pseudoFileSystemOf (folder); type.isNotEmpty())
        return "it lies on the virtual file system " + type;
    return {};
}

// Checks the folder and puts the real work off to a timer. Here it is compared with the other
// pending folders; the roots in the library are checked when the timer fires.
void UserContent::asyncAddNewUserContentRoot (const juce::File& folder)
{
    if (const auto reason = whyFolderCannotBeRoot (folder); reason.isNotEmpty())
    {
        logger.warn ("asyncAddNewUserContentRoot: refusing " + folder.getFullPathName() + " - " + reason);
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "refused user content root " + folder.getFullPathName() + ": " + reason);
        return;
    }
    const juce::ScopedLock sl (pendingAddsLock);
    for (const auto& pending : pendingRootAdds)
    {
        // The first request wins: with /m/drums pending, both /m and /m/drums/kicks are dropped.
        if (overlaps (pending, folder))
        {
            logger.warn ("asyncAddNewUserContentRoot: dropping " + folder.getFullPathName() +
                         " - overlaps already-pending root " + pending.getFullPathName());
            return;
        }
    }
    pendingRootAdds.add (folder);
    startTimer (pendingAddsTimer, 100);
}

void UserContent::addNewUserContentRoot (const juce::File& folder, const juce::Uuid& replaces)
{
    // A root to replace has to be archived before its parent can be added, so that case takes the
    // longer way through replaceRootsWithParent.
    if (! replaces.isNull())
        replaceRootsWithParent (folder, {replaces});
    else
        addNewUserContentRoot (folder);
}

void UserContent::addNewUserContentRoot (const juce::File& folder)
{
    if (const auto reason = whyFolderCannotBeRoot (folder); reason.isNotEmpty())
    {
        logger.warn ("addNewUserContentRoot: refusing " + folder.getFullPathName() + " - " + reason);
        return;
    }
    // Adding a folder that is already a root, lies inside one or contains one ends here without a
    // message. A root with no stored path is left out of the comparison.
    for (const auto& root : database.getUserContentBaseFolders())
        if (const auto path = rootPathOf (root); path.isNotEmpty() && overlaps (juce::File (path), folder))
            return;

    queue->addNewUserContentRoot (folder);
    [[maybe_unused]] auto result = watcher->addWatchFolder (folder);
}

// Archiving is queued and happens later on the worker, so the root's item can stay valid for a
// while after this returns. addPendingParents relies on that to see when it is done.
void UserContent::removeUserContentRoot (const CloudItem& root)
{
    const auto path = root.getAttribute (SvAttribs::localUserContentRoot);
    auto& online = database.getAncestorOnlineCache();
    if (online.isOnline (root.getUuid()))
        watcher->removeWatchFolder (juce::File (path));
    else
        logger.debug ("tried to remove watch for offline folder: " + path);
    queue->deleteUserContentRoot (root.getUuid());
    online.removeUserContentRoot (root.getUuid());
}

// A parent overlaps the roots it replaces, and addNewUserContentRoot turns down overlapping
// folders. The old roots are therefore removed first, and the parent waits in pendingParentAdds
// until they are gone.
void UserContent::replaceRootsWithParent (const juce::File& parent, const std::vector<juce::Uuid>& roots)
{
    // The timers belong to the message thread, so a call from elsewhere is posted there with
    // copies of its arguments and returns at once.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([this, parent, roots] { replaceRootsWithParent (parent, roots); });
        return;
    }
    // A root that is no longer valid is skipped; addPendingParents then counts it as gone.
    for (const auto& uuid : roots)
        if (CloudItem item (&database, uuid); item.isValid())
            removeUserContentRoot (item);
    logger.debug ("replaceRootsWithParent: waiting for " + juce::String ((int) roots.size()) +
                  " roots to archive before adding " + parent.getFullPathName());
    const juce::ScopedLock sl (pendingAddsLock);
    pendingParentAdds.push_back ({parent, roots});
    startTimer (parentAddsTimer, 250);
}

// Polls every 250 ms while a parent waits. Ready parents are collected under the lock and added
// after it is released, so pendingAddsLock is not held during the database and watcher calls.
void UserContent::addPendingParents()
{
    std::vector<juce::File> ready;
    {
        const juce::ScopedLock sl (pendingAddsLock);
        for (auto it = pendingParentAdds.begin(); it != pendingParentAdds.end();)
        {
            // A child root holds its parent back while it is still scheduled or its item is still
            // valid; both must have ended. With two children and one of them archived, the parent
            // goes on waiting.
            const auto waiting =
                std::any_of (it->childRoots.begin(), it->childRoots.end(),
                             [this] (const auto& uuid)
                             { return queue->isScheduledForArchival (uuid) || CloudItem (&database, uuid).isValid(); });
            if (waiting)
            {
                ++it;
                continue;
            }
            ready.push_back (it->parent);
            it = pendingParentAdds.erase (it);
        }
        if (pendingParentAdds.empty())
            stopTimer (parentAddsTimer);
    }
    for (const auto& parent : ready)
    {
        // Archiving can take a while, and the folder may have been removed in the meantime.
        if (isFolder (parent))
            addNewUserContentRoot (parent);
        else
            logger.warn ("replaceRootsWithParent: " + parent.getFullPathName() +
                         " is no longer a folder, not adding it");
    }
}

void UserContent::cancelUserContentRootIndexing (const juce::File& folder, bool deleteRoot)
{
    if (! deleteRoot)
        return;
    const auto uuid = database.localFileToUUID (folder.getFullPathName(), nullptr);
    // A path the library does not know has no root to archive, so an error is raised and the queue
    // is left alone.
    if (uuid.isNull())
    {
        SvError ("Could not find user content root in library when attempting to cancel indexing.", __FILE__, __LINE__,
                 SvStructuredLogger::error)
            .withFilename (folder.getFullPathName())
            .raise();
        return;
    }
    queue->deleteUserContentRoot (uuid);
}

void UserContent::rescanExistingFolder (const CloudItem& item, user_content::IndexingOptimisation optimisation)
{
    if (! item.isValid() || ! item.isUserContent())
        return;
    // Until start-up completes, setUpNextRoot is still adding watches and queuing scans for the
    // roots itself.
    if (! startupComplete)
    {
        logger.warn ("rescanExistingFolder called before startup complete; ignoring.");
        return;
    }
    const juce::File path (item.getLocalFile());
    if (! Sv::FileStatus::of (path).exists)
    {
        database.getAncestorOnlineCache().setOnlineStatus (item.getUuid(), false);
        return;
    }
    const auto root = database.getAncestorFor (item);
    // Under an online root the folder is watched anew and scanned by itself. Under an offline one
    // the whole root goes back through setUpNextRoot, which adds the watch first and then queues a
    // scan of the root using folder hashes, whatever optimisation was asked for.
    if (database.getAncestorOnlineCache().isOnline (root))
    {
        {
            const juce::ScopedLock sl (rewatchLock);
            foldersToRewatch.add (path);
        }
        startTimer (rewatchTimer, 500);
        queue->addIndexInstruction (path, optimisation);
    }
    else
    {
        {
            const juce::ScopedLock sl (rootsLock);
            rootsToSetUp.push_back (root);
        }
        startTimer (setUpRootsTimer, 500);
    }
}

void UserContent::addItemsToUserContent (const juce::Uuid& target, const std::vector<DraggedItem>& items)
{
    for (const auto& item : items)
        if (item.uuid != target)
            jobPool.addJob (new UCDraggedFileAdd (target, item, database), true);
}

void UserContent::addToPriorityQueue (const CloudItem& item)
{
    queue->addPriorityAnalyseItem (item);
}

void UserContent::startWorkerWakeTimer (int intervalMs)
{
    // Timers belong to the message thread; the queue may call from the worker or a pool thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        startTimer (wakeWorkerTimer, intervalMs);
    else
        worker->notify();
}

//==============================================================================
void UserContent::mountedVolumeListChanged()
{
    // Works in both directions: a root whose drive has gone is queued to be marked offline, and
    // one whose drive is back to be watched and scanned. Roots whose recorded state still holds
    // are left alone.
    for (const auto& uuid : database.getUserContentBaseFolders())
    {
        const CloudItem root (&database, uuid);
        if (isRootThere (uuid) != root.isUserContentRootOnline())
            scheduleOnlineCheck (root);
    }
}

// Finds folders that come back without a change in the mounted volumes, such as one that was
// renamed back. It does nothing until start-up has completed or while the whole of the user
// content is online.
void UserContent::setUpReturnedRoots()
{
    if (! startupComplete || database.isAllUserContentOnline())
        return;
    for (const auto& uuid : database.getUserContentBaseFolders())
    {
        if (unwatchableRoots.count (uuid) > 0)
            continue;
        {
            // A root still waiting, perhaps in its retry back-off, must not be queued twice. The
            // lock is released before the folder is looked up.
            const juce::ScopedLock sl (rootsLock);
            if (std::find (rootsToSetUp.begin(), rootsToSetUp.end(), uuid) != rootsToSetUp.end())
                continue;
        }
        const CloudItem root (&database, uuid);
        if (! root.isUserContentRootOnline() && isRootThere (uuid))
        {
            logger.debug ("the folder of an offline root is there again: " + rootPathOf (uuid));
            scheduleOnlineCheck (root);
        }
    }
}

void UserContent::scheduleOnlineCheck (const CloudItem& item)
{
    // The item may lie anywhere below a root; the online state belongs to the root. If the
    // recorded state already matches, nothing is queued.
    const auto root = database.getAncestorFor (item);
    if (isRootThere (root) == database.getAncestorOnlineCache().isOnline (root))
        return;
    {
        const juce::ScopedLock sl (rootsLock);
        rootsToSetUp.push_back (root);
    }
    startTimer (setUpRootsTimer, 500);
}

void UserContent::optionsChanged (const juce::Identifier& key)
{
    // A new speed takes effect when the worker wakes and reads the setting, which also lets it
    // leave the paused state.
    if (key == Sv::optionDefaultUserContentImage)
        pictures.invalidateCache();
    else if (key == Sv::optionAnalysisSpeed)
        startTimer (wakeWorkerTimer, 200);
}

//==============================================================================
bool UserContent::shouldIgnore (const juce::File& path)
{
    // True here means the name matches an ignore pattern. Folders are not ignored by this check.
    if (isFolder (path) || ! ignoreFilter->isFileSuitable (path))
        return false;
    // A file already in the library is not ignored even if its name matches: with "*.tmp" ignored,
    // deleting an indexed a.tmp still has to be followed up.
    if (! database.localFileToUUID (path.getFullPathName(), nullptr).isNull())
        return false;
    logger.debug ("Ignored due to ignore list");
    return true;
}

void UserContent::fileEventCallback (tkf::FileAction action, const std::string& oldPathText,
                                     const std::string& newPathText)
{
    // Guards ignoreFilter, which handleAsyncUpdate replaces under the same lock.
    const juce::ScopedLock sl (eventLock);
    const auto oldPath = Sv::textFromFileNameBytes (oldPathText), newPath = Sv::textFromFileNameBytes (newPathText);
    switch (action)
    {
    case tkf::FileAction::Add:
    {
        logger.debug ("Add: " + newPath);
        const juce::File added (newPath);
        const bool addedFolder = isFolder (added);
        // A new folder is scanned itself; for a new file the folder around it is scanned, so
        // /m/kicks/a.wav leads to a scan of /m/kicks.
        if (ignoreFilter->isFileSuitable (added) && ! addedFolder)
            logger.debug ("Ignored due to ignore list");
        else
            queue->addIndexInstruction (addedFolder ? added : added.getParentDirectory(), user_content::forceScan);
        break;
    }
    case tkf::FileAction::Delete:
        logger.debug ("Delete: " + oldPath);
        if (! shouldIgnore (juce::File (oldPath)))
            handleDelete (juce::File (oldPath));
        break;
    case tkf::FileAction::Modified:
        logger.debug ("Modified file detected: " + oldPath);
        if (! (bool) settings[Sv::optionReindexUcOnModify])
            logger.debug ("Ignored by options.");
        else if (! shouldIgnore (juce::File (oldPath)))
            handleModified (juce::File (oldPath));
        break;
    case tkf::FileAction::Move:
        logger.debug ("Rename from: " + oldPath + " To: " + newPath);
        if (! shouldIgnore (juce::File (oldPath)))
            queue->addMoveInstruction (juce::File (oldPath), juce::File (newPath));
        break;
    case tkf::FileAction::Unspecified:
        logger.debug ("Unspecified file change event. oldPath: " + oldPath + " NewPath: " + newPath);
        // The watcher cannot say what happened, so the reported path itself is scanned by force.
        queue->addIndexInstruction (juce::File (oldPath), user_content::forceScan);
        break;
    default:
        break;
    }
}

// A missing root is marked offline and reported, and its library entries stay, because the folder
// may come back. For other paths, a scan of the parent folder finds what has gone.
void UserContent::handleDelete (const juce::File& path)
{
    const auto uuid = database.localFileToUUID (path.getFullPathName(), nullptr);
    const CloudItem item (&database, uuid);
    if (item.isValid() && item.getParentUuid() == LocalSampleDatabase::rootDirUuid)
    {
        database.getAncestorOnlineCache().setOnlineStatus (uuid, false);
        // The watcher already dropped the root; forget it too, so it can be watched again.
        watcher->removeWatchFolder (path);
        uiEvents.publishMissingUserContentWarning (
            "User content folder missing!",
            "A user content folder is no longer accessible:\n\n" + path.getFullPathName() +
                "\n\nRight-click it in the library to re-index or remove it, or use Locate to point Stemvault at its "
                "new location.");
        return;
    }
    queue->addIndexInstruction (path.getParentDirectory(), user_content::forceScan);
}

void UserContent::handleModified (const juce::File& path)
{
    // Folders and files the library does not know are skipped; new files arrive as Add events.
    if (isFolder (path) || database.localFileToUUID (path.getFullPathName(), nullptr).isNull())
        return;
    queue->addIndexInstruction (path.getParentDirectory(), user_content::forceScan);
}

void UserContent::handleAsyncUpdate()
{
    // The filter is built before the lock is taken, so watcher events wait only for the swap and
    // the indexer's refresh. Doing both under one lock keeps events from being judged between the
    // two changes.
    auto fresh = makeIgnoreFilter (settings);
    const juce::ScopedLock sl (eventLock);
    ignoreFilter = std::move (fresh);
    indexer->refreshIgnorePatterns();
}
