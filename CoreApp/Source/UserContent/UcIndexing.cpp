/*
 * Brings the library's user-content items in line with a folder tree on disk: new folders and
 * files gain items, modified files are marked for hashing again and items without a counterpart on
 * disk are queued for deletion. A scan starts in startScan, passes through scanTreeSharingWrites,
 * which sets up the shared transaction and the listings read ahead, and recurses through
 * scanFolder, where scanChildFiles handles a folder's files before its subfolders are entered. The
 * path cache, walk path, scan top and shared transaction are members that belong to the scan in
 * progress, so two scans must not overlap on one object. A false result anywhere ends the whole
 * walk and keeps the folder hash from being stored.
 */
#include "UcIndexing.h"

#include "AppOptions.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Lookups/BasePathCache.h"
#include "Databases/Sqlite/SqlBackgroundCheckpoints.h"
#include "Databases/Sqlite/SqlScopedCacheSize.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlLockTimings.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileStatus.h"
#include "Files/SvPseudoFileSystem.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"
#include "Files/FolderListing.h"
#include "UserContent/IndexHashStream.h"
#include "UserContent/RootVolume.h"
#include "UserContent/UcImageCache.h"
#include "UserContent/UserContentQueue.h"

#include <map>

namespace
{
constexpr int scanTimerThresholdMs = 1000;
constexpr int transactionTimerThresholdMs = 10000;
constexpr juce::uint32 structureChanged = 2;
const juce::String folderScanPurpose{"folder-scan"};

// Labels the lock timings of the current connection, and does nothing when there is no connection.
// The label is set again after each successful begin or restart of a transaction.
void setPurpose (LocalSampleDatabase& database, const juce::String& purpose)
{
    if (auto* connection = database.getDatabase().getConnection())
        connection->getLockTimings().setPurpose (purpose);
}
} // namespace

void UcIndexing::ChildFileScanMetrics::log (SvLogger& logger) const
{
    logger.debug ("scanChildFiles results: ignored: [" + juce::String (ignored) + "] unchanged: [" +
                  juce::String (unchanged) + "] added: [" + juce::String (added) + "] removed: [" +
                  juce::String (removed) + "] changed: [" + juce::String (changed) + "]");
}

// The picture cache may be null, and startScan checks for that before emptying it. The ignore
// patterns are loaded here as well as at each scan, so isIgnored has them from the start.
UcIndexing::UcIndexing (UcImageCache* pictures, LocalSampleDatabase& library, tkf::AppOptions& options,
                        UserContentQueue& workQueue, SvLogger& debugLogger, user_content::PerfStats& perf,
                        user_content::UiStats& stats, juce::CriticalSection& lockOfStats)
    : imageCache (pictures), database (library), settings (options), queue (workQueue), logger (debugLogger),
      perfStats (perf), uiStats (stats), statsLock (lockOfStats),
      pathCache (std::make_unique<LocalSampleDatabase::BasePathCache>())
{
    refreshIgnorePatterns();
}

UcIndexing::~UcIndexing() = default;

// Rebuilds the list from the option, split at ";" and "," outside quotes. "*.tmp; Thumbs.db" gives
// "*.tmp" and "Thumbs.db"; without the trim the second would keep its leading space and match no
// such file.
void UcIndexing::refreshIgnorePatterns()
{
    ignorePatterns.clear();
    ignorePatterns.addTokens (settings[Sv::optionIgnoredFiles].toString(), ";,", "\"'");
    ignorePatterns.trim();
    ignorePatterns.removeEmptyStrings();
}

// Tests the bare file name, not the path, so a pattern cannot single out a folder. The scan asks
// this just for files that have no item yet; adding a pattern later does not remove items already
// in the library.
bool UcIndexing::isIgnored (const juce::File& file) const
{
    // Patterns ignore case on every platform: "Thumbs.db" also hides "THUMBS.DB".
    const auto name = file.getFileName();
    for (const auto& pattern : ignorePatterns)
        if (name.matchesWildcard (pattern, true))
            return true;
    return false;
}

// Null is dropped here, so scanChildFiles_newItems can call each tagger without a check.
void UcIndexing::addQuickTagger (QuickTagger* tagger)
{
    if (tagger != nullptr)
        quickTaggers.emplace_back (tagger);
}

// Takes changes, not totals, and they may be negative. Both counters move under one lock, so a
// reader holding the same lock never sees a file counted in one and not yet in the other.
void UcIndexing::adjustUiStats (juce::int64 knownDelta, juce::int64 awaitingDelta)
{
    const juce::ScopedLock guard (statsLock);
    uiStats.totalFilesKnown += knownDelta;
    uiStats.totalFilesAwaitingAnalysis += awaitingDelta;
}

// Takes a transaction of its own, as it is called after scanTreeSharingWrites has ended the shared
// one. A stored hash is a promise that the tree was fully indexed, so call it for completed scans
// only.
void UcIndexing::storeHash (const juce::Uuid& folder, const juce::String& hash)
{
    SqlScopedTransaction transaction (database.getDatabase());
    CloudItem (&database, folder).setAttribute (SvAttribs::ucIndexHash, hash);
}

void UcIndexing::removeHash (const juce::Uuid& folder)
{
    SqlScopedTransaction transaction (database.getDatabase());
    CloudItem (&database, folder).removeAttribute (SvAttribs::ucIndexHash);
}

// Tells whether a folder or batch may write. Either its own transaction began, or it did not
// because the scan's shared one is already open, which is just as good. With neither, the error is
// raised here and the callers return false, which stops the scan.
bool UcIndexing::scanTransactionBegan (const SqlScopedTransaction& transaction, const juce::File& folder)
{
    if (transaction.hasBegun())
    {
        setPurpose (database, folderScanPurpose);
        return true;
    }
    if (sharedWrites != nullptr && sharedWrites->hasBegun())
        return true; // its writes join the scan's shared transaction
    SvError ("A user file import operation failed when scanning.  The database could not be locked. Rescan "
             "required of path.",
             __FILE__, __LINE__, SvStructuredLogger::error)
        .withFilename (folder.getFullPathName())
        .raise();
    return false;
}

// Sets up what the whole walk shares, runs it and returns scanFolder's result. The order of the
// locals matters: they are destroyed in reverse, so the commit at the end still happens with the
// enlarged cache and the background checkpoints in place.
bool UcIndexing::scanTreeSharingWrites (const juce::File& folder, const CloudItem& parent, const juce::Uuid& rootUuid)
{
    // The log that the scan's commits grow is copied into the file beside the scan, not by the
    // scan's own commits; made before the scan's transaction and ended after it.
    const SqlBackgroundCheckpoints checkpoints (database.getDatabase());
    // The scan's inserts land all over the item table's uuid index: its pages stay in memory
    // for the length of the scan rather than being read back and spilled before each commit.
    const SqlScopedCacheSize cache (database.getDatabase(), scanCacheKiB);
    // Folders are listed ahead of the scan's writes, on a thread of their own.
    listings = std::make_unique<FolderListingPrefetch>();
    sharedWrites = std::make_unique<SqlScopedTransaction> (database.getDatabase());
    sharedWritesSinceMs = juce::Time::getMillisecondCounterHiRes();
    if (sharedWrites->hasBegun())
        setPurpose (database, folderScanPurpose);
    // Committed however the scan ends. Should it not begin, each folder and batch takes a
    // transaction of its own instead.
    struct CommitAtEnd
    {
        std::unique_ptr<SqlScopedTransaction>& writes;
        std::unique_ptr<FolderListingPrefetch>& listings;
        ~CommitAtEnd()
        {
            writes.reset();
            listings.reset();
        }
    } commitAtEnd{sharedWrites, listings};
    return scanFolder (folder, parent, rootUuid);
}

// Ends a long hold of the write lock so that other writers get a turn. It is called between the
// inner transactions, before a folder's own writes and before each batch of files, never inside
// one. The hold can therefore outlast writeHoldMs by the work done between two such calls.
void UcIndexing::commitWritesHeldLong()
{
    if (sharedWrites == nullptr || juce::Time::getMillisecondCounterHiRes() - sharedWritesSinceMs < writeHoldMs)
        return;
    if (sharedWrites->restart())
        setPurpose (database, folderScanPurpose);
    // The clock starts again even if the restart failed. From then on scanTransactionBegan relies
    // on the transactions that folders and batches open for themselves.
    sharedWritesSinceMs = juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
void UcIndexing::startScan (const user_content::IndexInstruction& instruction)
{
    // A null root uuid asks for a new root; any other instruction rescans a folder below, or at, a
    // known root. The checks run from cheap to costly: root known, folder there, volume mounted,
    // and then the hash, which has to read the tree.
    const auto& folder = instruction.folder;
    const auto path = folder.getFullPathName();
    logger.debug ("UcIndexing::startScan " + path);
    // A fresh cache for each scan, as paths looked up during an earlier one may since have gained,
    // lost or changed their item.
    pathCache = std::make_unique<LocalSampleDatabase::BasePathCache>();
    scanTop = folder;
    // An empty file means that isScanTopGone has no mount point to watch. It is filled in further
    // down, once the root is known to be the root of a volume.
    scanVolume = juce::File();
    scanTopReportedGone = false;

    // The folders above the scanned one count as on the walk, so a link up to any of them is
    // caught too.
    walkPath.clear();
    // For "/a/b/c" this adds "/a/b", "/a" and "/", then stops because the parent of "/" is "/"
    // itself. The scanned folder is left out, as scanFolder adds it. The order does not matter for
    // the search, and scanFolder pops just what it pushed.
    for (auto above = folder.getParentDirectory();; above = above.getParentDirectory())
    {
        if (const auto identity = FolderIdentity::of (above))
            walkPath.push_back (*identity);
        if (above.getParentDirectory() == above)
            break;
    }
    const auto startMs = juce::Time::currentTimeMillis();
    // Adds the time in a destructor, so the early returns below are counted too.
    struct AddElapsed
    {
        std::atomic<juce::int64>& counter;
        juce::int64 startMs;
        ~AddElapsed() { counter += juce::Time::currentTimeMillis() - startMs; }
    } addElapsed{perfStats.millisSpentIndexing, startMs};

    refreshIgnorePatterns();
    // Looked up before the branches because both need it: for a new root a uuid means the folder
    // is already in the library, for a rescan a null uuid means the folder itself is new.
    const auto folderUuid = database.localFileToUUID (path, pathCache.get());

    if (instruction.rootUuid.isNull())
    {
        startScan_createNewRoot (folder, ! folderUuid.isNull());
        return;
    }

    if (! database.contains (instruction.rootUuid))
    {
        SvError ("Abandoning scan folder with invalid/missing user content root.", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withFilename (path)
            .raise();
        return;
    }

    // A folder that is not there ends the scan without touching its items; nothing is queued for
    // deletion on this path.
    if (! Sv::FileStatus::of (folder).exists)
        return;
    if (const CloudItem root (&database, instruction.rootUuid); ! RootVolume::isThere (root))
    {
        // The empty folder an unmounted drive leaves: nothing of the drive is gone.
        logger.debug ("UcIndexing: the volume of " + root.getAttribute (SvAttribs::localUserContentRoot) +
                      " is not mounted, " + path + " not scanned");
        return;
    }
    else if (root.hasAttribute (SvAttribs::ucVolumeRoot))
    {
        // From here on isScanTopGone also checks that this is still a mount point, which catches a
        // drive unmounted in the middle of the walk.
        scanVolume = juce::File (root.getAttribute (SvAttribs::localUserContentRoot));
    }

    CloudItem parentItem;
    juce::String hash;
    bool hashComputed = false;
    if (folderUuid.isNull())
    {
        // A folder without an item can be attached if its parent has one. With "/s/kits" known,
        // "/s/kits/new" is added below it; with "/s/kits" unknown there is nowhere to put it and
        // the scan is refused.
        const auto parentUuid =
            database.localFileToUUID (folder.getParentDirectory().getFullPathName(), pathCache.get());
        if (parentUuid.isNull())
        {
            SvError ("Attempted to index a new folder of user content whose parent was not in the db", __FILE__,
                     __LINE__, SvStructuredLogger::error)
                .withFilename (path)
                .raise();
            return;
        }
        parentItem = CloudItem (&database, parentUuid);
    }
    else
    {
        const CloudItem folderItem (&database, folderUuid);
        // A root is hashed on every rescan so that its hash can be stored afterwards. Another
        // folder is hashed only when the instruction asks for it, and the same setting alone
        // allows the skip below: a root scanned without it is walked even if its hash is
        // unchanged.
        if (instruction.rootUuid == folderUuid || instruction.optimisation == user_content::useFolderHash)
        {
            logger.debug ("startScan: checking hash of folder " + path);
            hash = IndexHashStream::generateHashForDirectory (folder);
            hashComputed = true;
            logger.debug ("startScan: hash of folder " + path + " is " + hash);
            if (hash.isEmpty())
                SvError ("Could not get Hash for directory " + path +
                         " likely due to an exception from the file hash generator.")
                    .raise();
            // Leaves before the comparison, so a stop during hashing neither skips the tree nor
            // drops the stored hash.
            if (juce::Thread::currentThreadShouldExit())
                return;
        }

        const auto storedHash = folderItem.getAttribute (SvAttribs::ucIndexHash);
        // An empty hash, the sign of a failed computation, never counts as a match; the tree is
        // then walked in full.
        if (instruction.optimisation == user_content::useFolderHash && hash.isNotEmpty() &&
            storedHash.equalsIgnoreCase (hash))
        {
            SvError ("Directory Structure save reindex").raise();
            return;
        }
        // A stored hash says the tree as it was then is fully indexed. The tree changed, so
        // the hash goes before the scan writes anything: a scan cut off from here on leaves
        // the folder without one, and start-up scans a root without one again.
        if (hashComputed && storedHash.isNotEmpty() && ! storedHash.equalsIgnoreCase (hash))
            removeHash (folderUuid);
        // Using the item's own parent makes the parent check in scanFolder hold for the top
        // folder.
        parentItem = folderItem.getParent();
    }

    bool completed;
    {
        ScopedTimeTakenLogger timer ("UcIndexing::startScan" + path, scanTimerThresholdMs);
        completed = scanTreeSharingWrites (folder, parentItem, instruction.rootUuid);
    }

    // Only a finished scan may store the hash: a stored hash lets the next scan skip the tree,
    // and the part an interrupted scan never reached would then stay unindexed.
    const bool folderStillExists = database.contains (folderUuid);
    // The hash stored is the one taken before the walk. If a file arrives during the scan, the
    // next hash differs from it and the tree is walked again instead of being skipped. The
    // folder's item may have been removed meanwhile, hence the check that it still exists.
    if (completed && hashComputed && hash.isNotEmpty() && folderStillExists)
        storeHash (folderUuid, hash);
    // Runs after interrupted walks too, since part of the tree may have changed. It is left out
    // just when a hashed folder lost its item during the scan.
    if (! (hashComputed && ! folderStillExists) && imageCache != nullptr)
        imageCache->invalidateCache();
}

// Adds a folder the library does not know as a root of its own. It ends with a log line if the
// path already has an item or is not a directory.
void UcIndexing::startScan_createNewRoot (const juce::File& folder, bool alreadyInDatabase)
{
    const auto path = folder.getFullPathName();
    if (alreadyInDatabase)
    {
        logger.warn ("startScan_createNewRoot: folder already in database, validation bypassed: " + path);
        return;
    }
    if (! Sv::FileStatus::of (folder).isDirectory)
    {
        logger.warn ("startScan_createNewRoot: path not found, validation bypassed: " + path);
        return;
    }

    const auto hash = IndexHashStream::generateHashForDirectory (folder);
    if (hash.isEmpty())
        SvError ("Could not get Hash for new root directory " + path +
                 " likely due to an exception from the file hash generator.")
            .raise();
    if (juce::Thread::currentThreadShouldExit())
        return;

    // The null root uuid tells scanFolder that the top folder is itself the root, and the root
    // record becomes its parent.
    const bool completed = scanTreeSharingWrites (folder, database.getRootRecord(), juce::Uuid::null());
    if (completed && hash.isNotEmpty())
    {
        // Looked up again because the item was made by the walk; before it the path had none.
        const auto uuid = database.localFileToUUID (path, pathCache.get());
        if (database.contains (uuid))
            storeHash (uuid, hash);
    }
}

//==============================================================================
bool UcIndexing::scanFolder_isPathTooLong (const juce::File& folder)
{
    // The limit counts UTF-8 bytes, not characters: a name of ten "é" takes twenty. A path of
    // exactly pathLimitBytes is already too long. The caller skips the subtree and the walk goes
    // on.
    if ((size_t) folder.getFullPathName().getNumBytesAsUTF8() < pathLimitBytes)
        return false;
    logger.warn ("scanFolder: path too long, folder and its contents skipped: " + folder.getFullPathName());
    return true;
}

// True when the scan's top folder is no longer a directory, or when a watched volume is no longer
// a mount point. The second test is needed because an unmounted drive can leave an empty folder
// behind, which would pass the first.
bool UcIndexing::isScanTopGone()
{
    // A tree unplugged, renamed away or deleted mid-scan: what was listed before is not
    // indexed, as it is not there any more. Its root goes offline with the folder's watch.
    if (Sv::FileStatus::of (scanTop).isDirectory &&
        (scanVolume == juce::File() || FolderIdentity::isMountPoint (scanVolume)))
        return false;
    // The flag is cleared in startScan, so the warning appears once per scan.
    if (! scanTopReportedGone)
        logger.warn ("UcIndexing: " + scanTop.getFullPathName() + " is gone, its scan stopped");
    scanTopReportedGone = true;
    return true;
}

bool UcIndexing::scanFolder_isOnPseudoFileSystem (const FolderEntry& subfolder,
                                                  const std::optional<FolderIdentity>& folder)
{
    // Only a link or a mount point can lead off the folder's own file system.
    if (! subfolder.isLink && folder.has_value() && subfolder.device == folder->device)
        return false;
    // Reached for links, for folders on another device, and whenever the parent's identity could
    // not be read, since then the devices cannot be compared. An empty type means an ordinary file
    // system.
    const auto type = Sv::pseudoFileSystemOf (subfolder.file);
    if (type.isEmpty())
        return false;
    logger.warn ("scanFolder: folder " + subfolder.file.getFullPathName() + " lies on the virtual file system " +
                 type + ", which holds no sounds; not followed");
    return true;
}

bool UcIndexing::scanFolder_isLinkBackUpTheWalk (const juce::File& folder)
{
    // Compares identities, not paths, so the way a link is spelled does not matter. While "/s/a"
    // is being scanned the walk path holds "/", "/s" and "/s/a"; a link "/s/a/up" to "/s" has the
    // identity of "/s" and is skipped. A link to a folder off the walk path is followed.
    const auto identity = FolderIdentity::of (folder);
    if (! identity.has_value() || std::find (walkPath.begin(), walkPath.end(), *identity) == walkPath.end())
        return false;
    logger.warn ("scanFolder: folder link " + folder.getFullPathName() + " leads back to " +
                 Sv::linkTargetOf (folder).getFullPathName() + ", which is being scanned; link skipped");
    return true;
}

// Returns true when the subtree is done or deliberately passed over, false when the whole walk
// must stop; each level hands false up unchanged. The order is: read the disk, write the folder's
// item in a short transaction, do the files, then the subfolders, then queue what is left over.
bool UcIndexing::scanFolder (const juce::File& folder, const CloudItem& parent, const juce::Uuid& rootUuid)
{
    const auto path = folder.getFullPathName();
    ++perfStats.directoriesIndexed;
    ScopedTimeTakenLogger timer ("UcIndexing::scanFolder timer" + path, scanTimerThresholdMs);

    if (queue.isScheduledForArchival (rootUuid) || isScanTopGone())
        return false;

    // Meeting the library's own sample folder, at the top or deeper down, ends the whole walk and
    // not just this subtree.
    if (path.equalsIgnoreCase (settings[Sv::optionLibraryFolderLocation].toString()))
    {
        logger.warn ("scanFolder: SV sample folder used as user content, validation bypassed: " + path);
        return false;
    }

    const auto status = Sv::FileStatus::of (folder);
    if (! status.isDirectory)
    {
        // Gone since its parent was listed: its item (if any) is archived by the next scan.
        logger.debug ("scanFolder: folder vanished during the scan: " + path);
        return true;
    }

    if (status.isLink)
    {
        if (scanFolder_isLinkBackUpTheWalk (folder))
            return true;
        logger.debug ("Warning: Found symbolic link at [" + path +
                      "] System continuing, watch out for infinite loops and other badness.");
    }

    // One listing with what each entry is: hidden entries are included, links are followed (a
    // folder link lists as a folder). It is read before any write of the folder, so that the
    // write lock is not held while the disk answers.
    const auto identity = FolderIdentity::of (folder);
    std::vector<juce::File> subfolders;
    std::vector<FolderEntry> files;
    for (auto& entry : listings != nullptr ? listings->take (folder) : FolderEntry::list (folder))
    {
        if (! entry.isDirectory)
            files.push_back (std::move (entry));
        else if (! scanFolder_isOnPseudoFileSystem (entry, identity))
            subfolders.push_back (entry.file);
    }
    // The subfolders come next in the walk; listings of those the scan leaves unentered (it
    // stops, or skips a subtree) are dropped when this folder is done.
    struct ForgetUnentered
    {
        FolderListingPrefetch* listings;
        // A reference is enough, as the vector is declared earlier in the function and so outlives
        // this guard on every way out.
        const std::vector<juce::File>& subfolders;
        ~ForgetUnentered()
        {
            if (listings != nullptr)
                listings->forget (subfolders);
        }
    } forgetUnentered{listings.get(), subfolders};
    if (listings != nullptr)
        listings->listAhead (subfolders);

    // The listing is in hand and this folder has no transaction open yet, so the lock can change
    // hands here.
    commitWritesHeldLong();
    CloudItem folderItem;
    std::vector<CloudItem> databaseFolders;
    {
        ScopedTimeTakenLogger holdTimer ("scanFolder transaction hold time", transactionTimerThresholdMs);
        // Closed at the end of this block, before the files and subfolders, so transactions do not
        // nest level by level as the walk goes deeper.
        SqlScopedTransaction transaction (database.getDatabase());
        if (! scanTransactionBegan (transaction, folder))
            return false;

        if (scanFolder_isPathTooLong (folder))
            return true;

        const auto uuid = database.localFileToUUID (path, pathCache.get());
        logger.debug ("scanFolder for : " + path + " existing UUID for path: " + uuid.toDashedString());
        if (uuid.isNull())
        {
            folderItem = scanFolder_addAsNewFolder (folder, rootUuid, parent);
        }
        else
        {
            folderItem = CloudItem (&database, uuid);
            // Happens when trees overlap: if "/a/b" is already a root and "/a" is now being added,
            // the item of "b" hangs under the root record and not under "a". The item is left
            // where it is and the scan stops.
            if (folderItem.getParentUuid() != parent.getUuid())
            {
                scanFolder_handleMisplacedItem (folder, parent.getUuid(), folderItem, parent);
                return false;
            }
            logger.debug (
                "folder " + folderItem.getFileName() +
                " is known to system already under the expected parent uuid: " + parent.getUuid().toDashedString());
            // Starts as the subfolders the library knows; those met on disk are struck off below
            // and the rest count as vanished. For a folder just added the list stays empty.
            databaseFolders = folderItem.getAllChildren (CloudItem::folders);
        }
    }

    if (! folderItem.isValid())
    {
        logger.warn ("scanFolder: could not add the folder, scan stopped: " + path);
        return false;
    }

    // The folder is on the walk path until its subtree is done, so a link back to it is seen.
    if (identity.has_value())
        walkPath.push_back (*identity);
    // Pops on every way out below, but only if this folder was pushed. Popping without a push
    // would remove the entry of a folder further up and let a link back to it through.
    struct LeaveWalkPath
    {
        std::vector<FolderIdentity>& path;
        bool pushed;
        ~LeaveWalkPath()
        {
            if (pushed)
                path.pop_back();
        }
    } leave{walkPath, identity.has_value()};

    bool filesDone;
    {
        ScopedTimeTakenLogger wholeDir ("scanChildFiles WholeDir", transactionTimerThresholdMs);
        filesDone = scanChildFiles (folder, folderItem, files);
    }

    // Sent even if the files were cut short, because the folder's own item may have been added
    // under the parent by then.
    database.getNotifier().cloudItemWasModified (parent.getUuid(), structureChanged);

    if (! filesDone || queue.shouldExitEarlyFunction())
        return false;

    // Only the top folder of a new root arrives with a null root uuid. Its new item becomes the
    // root for everything below; passing null on would turn each new subfolder into a root as
    // well.
    const auto childRoot = rootUuid.isNull() ? folderItem.getUuid() : rootUuid;
    for (const auto& subfolder : subfolders)
    {
        if (! scanFolder (subfolder, folderItem, childRoot))
            return false;
        // A subfolder that was skipped with true, for example for a path that is too long, is
        // struck off too, so its item is kept.
        const auto name = subfolder.getFileName();
        databaseFolders.erase (std::remove_if (databaseFolders.begin(), databaseFolders.end(),
                                               [&name] (const CloudItem& item) { return item.getFileName() == name; }),
                               databaseFolders.end());
    }

    // Reached only when every subfolder was walked to its end. A stopped walk returns earlier, or
    // folders it never got to would be taken for vanished. With "a" and "c" known and "a" and "b"
    // on disk, just "c" is queued.
    for (const auto& vanished : databaseFolders)
    {
        logger.debug ("Indexing detected folder in DB that no longer exists on disk, queuing for archival: " +
                      vanished.getFileName());
        queue.deleteUserContentItem (vanished.getUuid());
    }
    return true;
}

CloudItem UcIndexing::scanFolder_addAsNewFolder (const juce::File& folder, const juce::Uuid& rootUuid,
                                                 const CloudItem& parent)
{
    ++perfStats.directoriesAdded;
    auto item = CloudItem::createUserContentFromFile (&database, folder, parent);
    // The invalid item goes back to scanFolder, which stops the scan.
    if (! item.isValid())
        return item;

    const auto path = folder.getFullPathName();
    if (! rootUuid.isNull())
    {
        logger.debug (path + " not in local.db: added");
        return item;
    }

    // From here on the folder is a new root, which alone gets these attributes and the entry in
    // the online cache.
    database.getAncestorOnlineCache().addUserContentRoot (item.getUuid(), true);
    RootVolume::markIfMountPoint (item, folder);
    item.setAttribute (SvAttribs::ocAddedMachineName, juce::SystemStats::getComputerName());
    item.setAttribute (SvAttribs::ocAddedMachineId, settings[Sv::optionMachineId].toString());
    item.setAttribute (SvAttribs::ocAddedTimestamp, juce::Time::getCurrentTime().toISO8601 (true));
    // Stored with forward slashes, "C:\Kits\Bass" as "C:/Kits/Bass". startScan reads this
    // attribute back as the path of the volume to watch.
    item.setAttribute (SvAttribs::localUserContentRoot, path.replaceCharacter ('\\', '/'));
    logger.debug (path + " not in local.db: added as a local user content root");
    return item;
}

// Writes log lines and nothing else: the item is neither moved nor copied, and the caller ends the
// scan. The parent uuid just decides whether the overlap is described as one at the top level or
// one found further down.
void UcIndexing::scanFolder_handleMisplacedItem (const juce::File& folder, const juce::Uuid& parentUuid,
                                                 const CloudItem& folderItem, const CloudItem& parentItem)
{
    const auto knownParent = folderItem.getParent();
    logger.debug ("Folder was known to system already but in a different place. Expected parent as per db: " +
                  knownParent.getFileName() + " with UUID: " + knownParent.getUuid().toDashedString());
    const auto path = folder.getFullPathName();
    logger.warn ("Local folder: " + path + " is part of another folder tree: " + folderItem.getFullPath() +
                 " and cannot be added under: " + parentItem.getFullPath());
    if (parentUuid == LocalSampleDatabase::rootDirUuid)
        logger.warn ("scanFolder_handleMisplacedItem: top-level overlap, validation bypassed: " + path);
    else
        logger.warn ("scanFolder_handleMisplacedItem: subfolder overlap discovered mid-scan, validation bypassed: " +
                     path + " already known under " + folderItem.getFullPath());
}

//==============================================================================
bool UcIndexing::scanChildFiles (const juce::File& folder, const CloudItem& folderItem,
                                 const std::vector<FolderEntry>& files)
{
    // Works in three steps: pair the files on disk with the folder's items, go through the files
    // in batches, then queue the items that no file claimed. Returns false if it stopped early, in
    // which case the third step has not run.
    logger.debug ("scanChildFiles for folder: " + folder.getFullPathName());
    auto databaseFiles = folderItem.getAllChildren (CloudItem::files);
    ChildFileScanMetrics metrics;

    // Each file on disk first takes the database file of exactly its name, and only then one
    // whose name differs in case: on a case-sensitive disk "Kick.WAV" and "kick.wav" are two
    // files, and neither may take the other's item.
    std::vector<int> matchOf (files.size(), -1);
    // Marks the items already claimed, so that no two files share one. In matchOf, -1 stands for a
    // file without an item.
    std::vector<bool> taken (databaseFiles.size(), false);
    if (! databaseFiles.empty())
    {
        std::vector<juce::String> databaseNames;
        databaseNames.reserve (databaseFiles.size());
        for (const auto& databaseFile : databaseFiles)
            databaseNames.push_back (databaseFile.getFileName());
        // With "Kick.WAV" and "kick.wav" on disk and an item "kick.wav", the first pass gives the
        // item to the second file, and "Kick.WAV" finds none left and counts as new. A single pass
        // ignoring case would have handed the item to "Kick.WAV". The second pass lets a file
        // renamed from "Snare.wav" to "snare.wav" keep its item.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t f = 0; f < files.size(); ++f)
            {
                if (matchOf[f] >= 0)
                    continue;
                const auto name = files[f].file.getFileName();
                for (size_t d = 0; d < databaseFiles.size(); ++d)
                {
                    const auto& other = databaseNames[d];
                    if (! taken[d] && (pass == 0 ? other == name : other.equalsIgnoreCase (name)))
                    {
                        matchOf[f] = (int) d;
                        taken[d] = true;
                        break;
                    }
                }
            }
    }

    // New files are made together at the end of their batch (or before the scan stops in it):
    // their rows, attributes, counts and announcements in one go.
    std::vector<const FolderEntry*> newFiles;
    // Each batch has its own chance to release the write lock, so a folder with very many files
    // does not hold it throughout. The last batch is cut to the files that remain.
    for (size_t batchStart = 0; batchStart < files.size(); batchStart += filesPerBatch)
    {
        commitWritesHeldLong();
        ScopedTimeTakenLogger batchTimer ("scanChildFiles BATCH txn", transactionTimerThresholdMs);
        SqlScopedTransaction transaction (database.getDatabase());
        if (! scanTransactionBegan (transaction, folder))
            return false;

        if (isScanTopGone())
        {
            scanChildFiles_newItems (folderItem, metrics, newFiles);
            return false;
        }
        const auto batchEnd = std::min (files.size(), batchStart + (size_t) filesPerBatch);
        for (auto f = batchStart; f < batchEnd; ++f)
        {
            const auto& entry = files[f];
            const auto& file = entry.file;
            uiStats.currentFolder.set (file);
            // A link that was paired with an item has claimed it above, so the item is neither
            // refreshed here nor queued for deletion at the end.
            if (entry.isLink)
            {
                logger.debug ("Skipping symbolic link: " + file.getFullPathName());
                continue;
            }
            if (queue.shouldExitEarlyFunction())
            {
                // Files collected so far in this batch are still added while its transaction is
                // open; otherwise they would have to wait for another scan.
                scanChildFiles_newItems (folderItem, metrics, newFiles);
                logger.debug ("Thread terminated early. Abandoning scanChildFiles.");
                return false;
            }
            ++perfStats.filesIndexed;

            const auto match = matchOf[f];
            if (match < 0)
            {
                // Asked only of files without an item. A known file that now matches a pattern
                // goes on to the checks below like any other.
                if (isIgnored (file) || file.getFileName().startsWithChar ('.'))
                    ++metrics.ignored;
                else
                    newFiles.push_back (&entry);
                continue;
            }

            auto& existing = databaseFiles[(size_t) match];
            if (existing.getParentUuid() != folderItem.getUuid())
            {
                scanChildFiles_resolveOrphanedFile (folderItem, file, existing);
            }
            else if (existing.hasBeenModified (file))
            {
                // The file was already counted as known, so just the number awaiting analysis goes
                // up.
                existing.setRequiresReHash();
                adjustUiStats (0, 1);
                ++metrics.changed;
            }
            else
            {
                // The file itself is unchanged, but its analysis was put off earlier. It is
                // requested now and counted as awaiting, while the metrics still list it as
                // unchanged.
                if (existing.isAnalysisAndHashDeferred())
                {
                    existing.setRequiresReHash();
                    adjustUiStats (0, 1);
                }
                ++metrics.unchanged;
            }
        }
        // Must come before the batch's transaction closes, so that the new rows are written within
        // it.
        scanChildFiles_newItems (folderItem, metrics, newFiles);
    }

    // Comes after the last batch, as every return before it means the folder was not fully gone
    // through. An unclaimed item has no file of its name on disk, not even in another case.
    for (size_t d = 0; d < databaseFiles.size(); ++d)
    {
        if (taken[d])
            continue;
        queue.deleteUserContentItem (databaseFiles[d].getUuid());
        ++metrics.removed;
    }

    // Tells listeners that the set of files changed. Files whose content alone changed do not
    // trigger it.
    if (metrics.added > 0 || metrics.removed > 0)
        database.getNotifier().cloudItemWasModified (folderItem.getUuid(), structureChanged);
    metrics.log (logger);
    return true;
}

void UcIndexing::scanChildFiles_newItems (const CloudItem& folderItem, ChildFileScanMetrics& metrics,
                                          std::vector<const FolderEntry*>& files)
{
    if (files.empty())
        return;
    std::vector<CloudItem::FileOnDisk> onDisk;
    onDisk.reserve (files.size());
    for (const auto* entry : files)
        onDisk.push_back ({entry->file.getFileName(), entry->size, entry->modifiedMs});

    // The results are matched to the files by index below, so items[i] must belong to files[i].
    auto items = CloudItem::createUserContentFiles (&database, folderItem, onDisk);
    int added = 0;
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto& item = items[i];
        if (! item.isValid())
        {
            logger.warn ("scanChildFiles: could not add " + files[i]->file.getFullPathName());
            // A file that could not be added is left out of the counts, and the others go ahead.
            continue;
        }
        ++perfStats.filesAdded;
        ++metrics.added;
        ++added;
        for (auto& tagger : quickTaggers)
            tagger->tag (item);
    }
    // New files are both known and awaiting analysis. Of three files with one failure, each total
    // goes up by two.
    adjustUiStats (added, added);
    // The caller reuses this list for its next batch; left filled, the same files would be added
    // again.
    files.clear();
}

// Replaces an item whose parent is not the folder it was listed under with a new one in the right
// place. Nothing of the old item is carried over here, so the file is analysed afresh.
void UcIndexing::scanChildFiles_resolveOrphanedFile (const CloudItem& folderItem, const juce::File& file,
                                                     const CloudItem& existing)
{
    SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                     "Orphaned file '" + existing.getFileName() +
                                         "' detected in scan, repairing on a best effort basis...");
    logger.debug ("Existing item parent uuid: " + existing.getParentUuid().toDashedString());
    logger.debug ("Folder cloud item uuid:" + folderItem.getUuid().toDashedString());

    // Read before the removal, as the count below needs the state the item had until then.
    const bool wasAwaiting = existing.awaitingAnalysis();
    existing.removeFromLibrary();
    adjustUiStats (-1, wasAwaiting ? -1 : 0);

    const auto item = CloudItem::createUserContentFromFile (&database, file, folderItem);
    // Together with the subtraction above, the known total stays the same. The awaiting total is
    // unchanged if the old item was waiting (-1 + 1) and one higher if it had been analysed (0 +
    // 1).
    adjustUiStats (1, 1);
    queue.addPriorityAnalyseItem (item);
}
