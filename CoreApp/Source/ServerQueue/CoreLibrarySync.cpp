/*
 * Pulls library changes from the server since a stored time and applies them page by page. sync
 * first carries out a pending resync, which resets that time to 0, then reads the time, downloads,
 * tidies up and stores the server's time last. Storing it last makes a pass repeatable: an earlier
 * return leaves the time the download started from, and the next pass asks for the same changes
 * again. A request from another thread travels through two atomic flags that sync acts on.
 */
#include "ServerQueue/CoreLibrarySync.h"

#include "ServerApi/CoreApi.h"
#include "ServerQueue/SyncTimestampFile.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

namespace
{
// Takes seconds and scales them for juce::Time, which counts milliseconds: 90 becomes 90000, a
// minute and a half past the start of 1970.
juce::String isoTime (juce::int64 seconds)
{
    return juce::Time (seconds * 1000).toISO8601 (true);
}
} // namespace

CoreLibrarySync::CoreLibrarySync (CoreApi& cloudApi, NotificationBusServer& busServer, LocalSampleDatabase& library)
    : api (cloudApi), bus (busServer), database (library),
      timestampFile (Sv::getUserFileLocation ("inbound_timestamp.dat", {}, true))
{
}

juce::int64 CoreLibrarySync::readTimestamp() const
{
    return SyncTimestampFile::read (timestampFile);
}

bool CoreLibrarySync::writeTimestamp (juce::int64 value)
{
    return SyncTimestampFile::write (timestampFile, value);
}

void CoreLibrarySync::requestResync (bool removeStorage)
{
    SV_CORE_LOG (info, "CoreLibrarySync: resync requested (removeCloudStorage=" +
                           juce::String (removeStorage ? "true" : "false") + ")");
    // The option first, so the sync thread never sees the request without it.
    removeCloudStorage = removeStorage;
    resyncRequested = true;
}

bool CoreLibrarySync::handleResyncIfRequested()
{
    if (! resyncRequested)
        return false;

    SV_CORE_LOG (debug, "CoreLibrarySync: resync - resetting timestamp");
    // The time is reset before anything is deleted: records removed while the old time stayed on
    // file would not be asked for again. If the write fails, both flags are left as they are and
    // the next sync tries again.
    if (! writeTimestamp (0))
    {
        SV_CORE_LOG (warn, "CoreLibrarySync: resync postponed, " + timestampFile.getFullPathName() +
                               " cannot be written");
        return false;
    }
    if (removeCloudStorage)
    {
        deleteAllCloudStorage();
        removeCloudStorage = false;
    }
    // A request made since the check above is absorbed by this resync.
    return resyncRequested.exchange (false);
}

void CoreLibrarySync::deleteAllCloudStorage()
{
    const auto root = database.getCloudStorageRootUuid();
    if (root.isNull())
        return;

    SV_CORE_LOG (info, "CoreLibrarySync: deleting all cloud storage records");
    deleteFolderRecursively (CloudItem (&database, root));
}

// Works depth first: with folder B inside A, B goes before A and the starting folder last. The
// recursion finishes before this folder's transaction begins, so the transactions do not nest and
// each covers one folder with its files.
void CoreLibrarySync::deleteFolderRecursively (const CloudItem& folder)
{
    if (! folder.isValid())
        return;
    for (const auto& child : folder.getAllChildren (CloudItem::folders))
        deleteFolderRecursively (child);

    const auto files = folder.getAllChildren (CloudItem::files);
    SqlScopedTransaction transaction (database.getDatabase());
    for (const auto& file : files)
        database.deleteFromLocalDb (file.getUuid(), file.getRowId());
    database.deleteFromLocalDb (folder.getUuid(), folder.getRowId());
}

void CoreLibrarySync::repackAfterPurge (int purged)
{
    auto* index = database.getVectorClusterIndex();
    if (index == nullptr)
        return;

    // Row by row in autocommit the repack would be slow and could stop half done; skipped,
    // the clusters stay dirty for the next repack.
    auto& sql = database.getDatabase();
    SqlScopedTransaction transaction (sql);
    // The connection is asked rather than the scope, so a transaction already held further out
    // counts too. Only one begun here is given a purpose for the lock timings.
    if (! sql.getConnection()->isInTransaction())
    {
        SV_CORE_LOG (warn, "CoreLibrarySync: repack after purging " + juce::String (purged) +
                               " orphaned vector rows skipped, its transaction did not begin; the clusters stay dirty for the next repack");
        return;
    }
    if (transaction.hasBegun())
        sql.getConnection()->getLockTimings().setPurpose ("orphan-purge-repack");
    index->rebuildDirtyClusters();
}

int CoreLibrarySync::sync (juce::int64 serverTimestamp, std::function<bool()> shouldExit,
                           std::function<void()> waitBeforeRetry, std::function<void()> progressChanged)
{
    progress = 0.0;
    // Must come before the time is read, so that a resync takes effect in this very pass.
    handleResyncIfRequested();

    ScopedTimeTakenLogger timer ("CoreLibrarySync::sync", 4000);
    const auto last = readTimestamp();
    if (! firstSyncLogged)
    {
        firstSyncLogged = true;
        SV_CORE_LOG (info, "CoreLibrarySync: first sync starting, lastTimestamp=" + juce::String (last) + " (" +
                               isoTime (last) + "), serverTimestamp=" + juce::String (serverTimestamp) + " (" +
                               isoTime (serverTimestamp) + ")");
    }

    // Asks from one second before the stored time, so that successive passes overlap: a stored
    // 1000 gives 999, and after a reset 0 gives -1.
    const UserLocalSampleDatabaseSpecification specification (last - 1);
    // Kept for a comparison after the download, since the count may already include failures from
    // earlier writes.
    const auto lostWritesBefore = database.getDatabase().countWritesFailedForLackOfSpace();
    int changed = 0;
    // All three callbacks may be empty, hence the checks in the lambdas; without shouldExit the
    // download is never told to stop.
    const auto result = Sv::downloadPagesAndInsertIntoDatabase (
        changed, specification, [&shouldExit] { return shouldExit != nullptr && shouldExit(); },
        [&waitBeforeRetry]
        {
            if (waitBeforeRetry != nullptr)
                waitBeforeRetry();
        },
        api, database,
        [this, &progressChanged] (double fraction, const std::vector<svsdk::Item>&)
        {
            progress = fraction;
            if (progressChanged != nullptr)
                progressChanged();
            return true;
        });

    if (result != 0)
    {
        timer.markFailed ("did not complete library sync");
        return result;
    }
    // Pages whose rows did not go in (a full disk) are asked for again: the time stamp that
    // would skip them is not stored.
    if (database.getDatabase().countWritesFailedForLackOfSpace() != lostWritesBefore)
    {
        timer.markFailed ("the library could not be written");
        SV_CORE_LOG (warn, "CoreLibrarySync: the library could not be written for lack of disk space; its changes are "
                           "asked for again at the next pass");
        return 1;
    }

    // With no changes the derived tables, the revision and the tree are left alone. The repack
    // follows only a purge that removed rows. The revision is raised before the broadcast, so that
    // it is already new when listeners react.
    if (changed > 0)
    {
        database.purgeZeroCountAggregateRows();
        auto* vectors = database.getVectorsTable();
        const int purged = vectors != nullptr ? vectors->purgeOrphans() : 0;
        if (purged > 0)
            repackAfterPurge (purged);
        database.incrementLocalApiDbRevision();
        SV_CORE_LOG (info, "CoreLibrarySync: synced " + juce::String (changed) + " changes from since=" +
                               juce::String (last - 1) + " to serverTimestamp=" + juce::String (serverTimestamp) +
                               "; purged " + juce::String (purged) +
                               " orphaned vector rows; cloudItemUpdate broadcasts emitted by CloudItemNotifier");
        bus.broadcast (NotificationBus::Topic::resortLibraryTree, {}, {});
    }

    // Storing 0 would make the next pass fetch everything anew, so a time of 0 or less is refused
    // and the old one kept; the pass still returns 0.
    if (serverTimestamp > 0)
    {
        // Not written (a full disk): the next sync asks again from the older time.
        [[maybe_unused]] const bool written = writeTimestamp (serverTimestamp);
    }
    else
        SV_CORE_LOG (warn, "CoreLibrarySync: refusing to persist non-positive serverTimestamp=" +
                               juce::String (serverTimestamp));

    progress = 1.0;
    return 0;
}
