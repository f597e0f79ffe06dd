/*
 * Downloads the file of a library item to its place in the library folder and records in the
 * item's database whether a file is there. download first works out the target path, then claims
 * the item's uuid, asks the server for a link and runs the transfer. The claims are a set of uuids
 * shared by the threads using one downloader, guarded by a mutex, with a condition variable that
 * wakes waiting threads on release. The stop predicate is looked at before the link request and
 * again before the transfer.
 */
#include "CoreCloudItemDownloader.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"

namespace
{
void writeDownloadStatus (LocalSampleDatabase& database, const juce::Uuid& uuid, CloudItemFlags::DownloadStatus status,
                          bool inTransaction)
{
    // A transaction the calling thread already holds belongs to its owner, who ends it.
    const bool began = inTransaction && database.getDatabase().beginTransaction();
    database.setDownloadStatus (uuid, status);
    if (began)
        database.getDatabase().endTransaction (false);
}
} // namespace

CoreCloudItemDownloader::CoreCloudItemDownloader (CoreApi& cloudApi, bool useTransaction)
    : api (cloudApi), writeInTransaction (useTransaction)
{
}

bool CoreCloudItemDownloader::download (const CloudItem& item, const StopPredicate& shouldStop)
{
    const auto stopping = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    auto* database = item.getDatabase();
    if (database == nullptr)
        return false;

    const auto uuid = item.getUuid();
    const auto target = findSafeTarget (item);
    if (target == juce::File())
    {
        // The names come from the server: one that would write outside the library is refused.
        SV_CORE_LOG (warn, "CoreCloudItemDownloader: refusing to download " + uuid.toDashedString() +
                               ": its path is not a place inside the library folder");
        writeDownloadStatus (*database, uuid, CloudItemFlags::downloadFailed, writeInTransaction);
        return false;
    }

    const ScopedItemClaim claim (*this, uuid.toDashedString(), shouldStop);
    if (! claim.isHeld())
        return false;
    // After a wait, a file on disk is taken as the other thread's result. If that thread left
    // none, this one goes on with its own attempt.
    if (claim.hadToWait() && target.existsAsFile())
        return true;

    juce::String link;
    // Leaving here writes no download status, so the item keeps the one it had; the status changes
    // only for a refused path or after a transfer was tried.
    if (stopping() || api.getCloudItemDownloadLink (uuid.toDashedString(), link) != ServerOutcome::completed)
        return false;
    if (link.isEmpty())
    {
        SV_CORE_LOG (warn, "CoreCloudItemDownloader: server returned empty download link for " + uuid.toDashedString());
        return false;
    }

    if (stopping())
        return false;
    const auto outcome = api.downloadFileFromUrl (link, target);
    // What is on disk decides: a failed transfer keeps an older file, which stays usable.
    writeDownloadStatus (*database, uuid,
                         target.existsAsFile() ? CloudItemFlags::downloaded : CloudItemFlags::downloadFailed,
                         writeInTransaction);
    // The result follows the transfer, not the disk: when a failed transfer leaves an older file,
    // the status is downloaded but the answer is false.
    return outcome == ServerOutcome::completed;
}

juce::File CoreCloudItemDownloader::findSafeTarget (const CloudItem& item)
{
    auto* database = item.getDatabase();
    const auto path = item.getLocalFile();
    const auto library =
        database != nullptr ? database->getDirectoryInformationCache().getLibraryFolder() : juce::String();
    if (path.isEmpty() || library.isEmpty() || ! juce::File::isAbsolutePath (library))
        return {};

    // The closing slash keeps sibling folders out: with library "/a/lib" the prefix is "/a/lib/",
    // which "/a/library/x.wav" does not start with.
    const auto prefix = library.endsWithChar ('/') ? library : library + "/";
    if (! path.startsWith (prefix))
        return {};

    // Each name below the library must be a plain name, so the path cannot climb out of it.
    const auto names = juce::StringArray::fromTokens (path.substring (prefix.length()), "/", {});
    // A path equal to the prefix leaves an empty rest and so no names; it would be the library
    // folder itself, not a file in it.
    if (names.isEmpty())
        return {};
    for (const auto& name : names)
        if (! DirectoryInformationCache::isUsableAsPathComponent (name))
            return {};

    const juce::File target (path);
    return target.isAChildOf (juce::File (library)) ? target : juce::File();
}

int CoreCloudItemDownloader::getNumberOfWaitingClaims() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waiting;
}

//==============================================================================
CoreCloudItemDownloader::ScopedItemClaim::ScopedItemClaim (CoreCloudItemDownloader& downloader,
                                                           const juce::String& uuidText, const StopPredicate& shouldStop)
    : owner (downloader), uuid (uuidText.toLowerCase())
{
    // The predicate is called with this mutex held, and the mutex is not recursive, so a predicate
    // that calls getNumberOfWaitingClaims on the same downloader would deadlock.
    std::unique_lock<std::mutex> guard (owner.lock);
    // A loop, because a wake-up may be spurious, may be for another uuid, or may come after a
    // different waiter has already claimed this one.
    while (owner.claimed.count (uuid) != 0)
    {
        if (shouldStop != nullptr && shouldStop())
            return;
        waited = true;
        ++owner.waiting;
        // With a predicate the wait is cut into 50 ms slices, as nothing signals the condition
        // when the answer turns true. Without one, only a release ends it.
        if (shouldStop != nullptr)
            owner.released.wait_for (guard, std::chrono::milliseconds (claimPollMs));
        else
            owner.released.wait (guard);
        --owner.waiting;
    }
    owner.claimed.insert (uuid);
    held = true;
}

CoreCloudItemDownloader::ScopedItemClaim::~ScopedItemClaim()
{
    // A claim that gave up must not erase the uuid, which still belongs to the thread that holds
    // it.
    if (! held)
        return;
    {
        const std::lock_guard<std::mutex> guard (owner.lock);
        owner.claimed.erase (uuid);
    }
    // Waiters for different uuids share this condition, so waking just one could pick a thread
    // that still has to wait and leave the right one asleep.
    owner.released.notify_all();
}
