#pragma once

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "UserContent/FolderIdentity.h"
#include "Files/FolderListing.h"
#include "UserContent/FolderListingPrefetch.h"
#include "UserContent/QuickTagger.h"
#include "UserContent/UserContentInstructions.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class SqlScopedTransaction;
class SvLogger;
class UcImageCache;
class UserContentQueue;

namespace tkf
{
class AppOptions;
}

/** Brings the item database in line with one folder tree of the user's sample folders: new
    folders and files get items, changed files are marked for re-hashing, vanished ones are
    queued for archival, and a tree whose structure hash is unchanged is skipped when the
    instruction allows it. It never analyses audio: new and changed files keep their analysis
    requests for the worker.

    Owned by the user-content facade; startScan runs on the worker thread, one instruction at a
    time. The writes of a scan share one transaction that is committed whenever it has held the
    write lock for writeHoldMs, at the end of a folder's lookup or of a batch of 50 files (other
    writers waiting then go first), and at the end of the scan; a folder is listed before any of
    its writes, so the lock is never held while the disk is read. Folder links are followed,
    except a link back to a folder on the current walk path, which would never end, and one
    into a virtual file system (/proc, /sys, /dev and their kin), which holds no sounds.

    A folder's hash ("_ucIndexingHash") is stored only when a scan of it finishes and removed
    before a scan of its changed tree writes anything: a root without one is a root whose scan
    was cut off (or never ran), and the facade scans it again at the next start. */
class UcIndexing
{
public:
    /** The outcome of one folder's file scan. */
    struct ChildFileScanMetrics
    {
        int unchanged = 0, ignored = 0, added = 0, changed = 0, removed = 0;

        void log (SvLogger& logger) const;
    };

    /** @param imageCache may be null
        @param statsLock the lock under which others read the status counters */
    UcIndexing (UcImageCache* imageCache, LocalSampleDatabase& database, tkf::AppOptions& settings,
                UserContentQueue& queue, SvLogger& debugLogger, user_content::PerfStats& perfStats,
                user_content::UiStats& uiStats, juce::CriticalSection& statsLock);
    ~UcIndexing();

    /** Rebuilds the ignore filter from "ignoredFiles". */
    void refreshIgnorePatterns();
    /** Takes ownership; taggers run in the order added. Null is ignored. */
    void addQuickTagger (QuickTagger* tagger);

    /** Runs the instruction to its end on the calling thread. */
    void startScan (const user_content::IndexInstruction& instruction);

    /** A folder whose full path reaches this many bytes is skipped with its subtree (one
        warning each). The platform's limit unless changed. */
    size_t pathLimitBytes = FolderIdentity::pathLimitBytes();

    /** How long the scan's writes may hold the write lock before they are committed (checked
        at the start of each folder's writes and of each batch of files). */
    double writeHoldMs = 50.0;

    static constexpr int filesPerBatch = 50;

    /** The page cache of the scanning connection while a scan runs, in KiB (SQLite's own
        default is 2,000); put back when the scan ends. */
    static constexpr int scanCacheKiB = 16384;

private:
    void startScan_createNewRoot (const juce::File& folder, bool alreadyInDatabase);
    /** False tells every caller up the tree to stop at once. */
    bool scanFolder (const juce::File& folder, const CloudItem& parent, const juce::Uuid& rootUuid);
    bool scanFolder_isPathTooLong (const juce::File& folder);
    bool scanFolder_isLinkBackUpTheWalk (const juce::File& folder);
    /** Whether the subfolder lies on a virtual file system, which the scan does not enter (with
        a warning); an item it has is archived. */
    bool scanFolder_isOnPseudoFileSystem (const FolderEntry& subfolder, const std::optional<FolderIdentity>& folder);
    /** Whether the folder the scan started at is no longer there (or the volume mounted on
        its root no longer is); reported once a scan. */
    bool isScanTopGone();
    CloudItem scanFolder_addAsNewFolder (const juce::File& folder, const juce::Uuid& rootUuid, const CloudItem& parent);
    void scanFolder_handleMisplacedItem (const juce::File& folder, const juce::Uuid& parentUuid,
                                         const CloudItem& folderItem, const CloudItem& parentItem);
    /** False when a batch transaction could not begin or the worker is to exit. */
    bool scanChildFiles (const juce::File& folder, const CloudItem& folderItem, const std::vector<FolderEntry>& files);
    /** Creates the items of new files of the folder together (runs the taggers on each) and
        empties the list. */
    void scanChildFiles_newItems (const CloudItem& folderItem, ChildFileScanMetrics& metrics,
                                  std::vector<const FolderEntry*>& files);
    void scanChildFiles_resolveOrphanedFile (const CloudItem& folderItem, const juce::File& file,
                                             const CloudItem& existing);

    bool isIgnored (const juce::File& file) const;
    void adjustUiStats (juce::int64 knownDelta, juce::int64 awaitingDelta);
    void storeHash (const juce::Uuid& folder, const juce::String& hash);
    void removeHash (const juce::Uuid& folder);
    /** Names an open transaction for the lock diagnostics; reports one that could not begin.
        A scope inside the scan's shared transaction begins nothing and counts as begun. */
    bool scanTransactionBegan (const SqlScopedTransaction& transaction, const juce::File& folder);
    /** Runs the scan of the folder with the writes of its whole tree in one shared transaction,
        committed in pieces (writeHoldMs) and at the end. */
    bool scanTreeSharingWrites (const juce::File& folder, const CloudItem& parent, const juce::Uuid& rootUuid);
    /** Commits the shared transaction and begins the next once it has held the lock long
        enough; between two folders' or batches' writes only. */
    void commitWritesHeldLong();

    // Set once at construction.
    UcImageCache* const imageCache;
    LocalSampleDatabase& database;
    tkf::AppOptions& settings;
    UserContentQueue& queue;
    SvLogger& logger;
    user_content::PerfStats& perfStats;
    user_content::UiStats& uiStats;
    juce::CriticalSection& statsLock;

    // Worker thread only.
    juce::StringArray ignorePatterns;
    std::vector<std::unique_ptr<QuickTagger>> quickTaggers;
    std::unique_ptr<LocalSampleDatabase::BasePathCache> pathCache; // new for every scan
    std::vector<FolderIdentity> walkPath;
    juce::File scanTop; // the current scan's folder
    juce::File scanVolume; // the root folder of the current scan when a volume is mounted there
    bool scanTopReportedGone = false;
    /** The scan's shared transaction while a tree is scanned, and when it (last) began. */
    std::unique_ptr<SqlScopedTransaction> sharedWrites;
    std::unique_ptr<FolderListingPrefetch> listings; // while a tree is scanned
    double sharedWritesSinceMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (UcIndexing)
};
