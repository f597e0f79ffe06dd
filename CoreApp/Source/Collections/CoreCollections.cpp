/*
 * Brings the local collection index and the per-collection item databases up to date from the
 * server, and answers queries from the index. A sync opens the index if needed, fetches the rows
 * changed since the stored time stamp, prepares and merges them, then downloads each live
 * collection's items. The time stamp is written only when a sync gets through, so one that stops
 * early is repeated from the same point. Queries share the index pointer with the sync thread
 * through a lock and answer empty or null until the first sync has opened it.
 */
#include "Collections/CoreCollections.h"

#include "ServerApi/CoreApi.h"
#include "ServerQueue/SyncTimestampFile.h"

#include "Databases/Collections/CollectionsDatabase.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Files/SvFileLocations.h"
#include "ImageHandling/SvCollectionImageCache.h"
#include "Logging/CoreLogger.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <algorithm>

// The index is not opened here: that waits for the first sync, on its own thread.
CoreCollections::CoreCollections (CoreApi& cloudApi, svsdk::TagManager& tagTree, NotificationBusServer& busServer)
    : api (cloudApi), tags (tagTree), bus (busServer),
      timestampFile (Sv::getUserFileLocation ("inbound_collection_timestamp.dat", {}, true)),
      indexFile (Sv::getUserFileLocation ("localCollections.db", {}, true)),
      collectionDbsFolder (Sv::getUserFileLocation ("collectionDbs", {}, true)),
      imageCache (
          std::make_unique<SvCollectionImageCache> (Sv::getSvFilesLocation().getChildFile ("collection_images"))),
      notifier (nullptr, nullptr, &busServer)
{
}

// Defined here because the image cache is only forward-declared in the header, and its unique_ptr
// needs the complete type to delete it.
CoreCollections::~CoreCollections() = default;

void CoreCollections::requestResync()
{
    SV_CORE_LOG (info, "CoreCollections: resync requested");
    resyncRequested = true;
}

juce::int64 CoreCollections::readTimestamp() const
{
    return SyncTimestampFile::read (timestampFile);
}

void CoreCollections::writeTimestamp (juce::int64 value)
{
    // A failed write is only logged. The file is then not known to hold the new stamp, but the
    // caller's sync still counts as done.
    if (! SyncTimestampFile::write (timestampFile, value))
        SV_CORE_LOG (warn, "CoreCollections: cannot write " + timestampFile.getFullPathName());
}

// Hands out a shared pointer copied under the lock. The caller then queries without holding the
// lock, and the database lives at least as long as that copy.
std::shared_ptr<CollectionsDatabase> CoreCollections::getIndex() const
{
    const std::lock_guard<std::mutex> guard (indexLock);
    return index;
}

bool CoreCollections::openIndexIfNeeded()
{
    if (getIndex() != nullptr)
        return true;

    // Opened before the lock is taken, so readers are not held up meanwhile. On failure the index
    // stays null and the next sync tries again.
    auto opened = std::make_shared<CollectionsDatabase> (indexFile, CollectionsDatabase::currentSchemaVersion);
    if (! opened->isOpen())
    {
        SV_CORE_LOG (warn, "CoreCollections: failed to open localCollections.db");
        return false;
    }
    // Must be set before sync picks its starting time stamp, which it does right after this method
    // returns.
    if (opened->needsFullResync())
        resyncRequested = true;
    {
        const std::lock_guard<std::mutex> guard (indexLock);
        index = std::move (opened);
    }
    SV_CORE_LOG (debug, "CoreCollections: opened localCollections.db");
    return true;
}

void CoreCollections::broadcast (const juce::String& topic, const juce::String& payload)
{
    bus.broadcast (topic, payload, {});
}

void CoreCollections::broadcastIndexChanges (const std::vector<CollectionIndexChange>& changes)
{
    for (const auto& change : changes)
        broadcast (NotificationBus::Topic::collections, change.uuid.toDashedString());
    if (! changes.empty())
        broadcast (NotificationBus::Topic::collections, {});
}

int CoreCollections::sync (juce::int64 timestamp, std::function<bool()> shouldExit, std::function<void()> pause)
{
    progress = 0.0;
    ScopedTimeTakenLogger timer ("CoreCollections::sync", 4000);
    const auto exitRequested = [&shouldExit] { return shouldExit != nullptr && shouldExit(); };

    if (! openIndexIfNeeded())
        return 1;
    const auto database = getIndex();

    // -1 asks for the whole index; otherwise only changes after the stored stamp are wanted.
    const juce::int64 since = resyncRequested ? -1 : readTimestamp();
    std::vector<SvCollectionRow> rows;
    if (const auto outcome = api.getCollectionsIndex (rows, since); outcome != ServerOutcome::completed)
        return (int) outcome;

    // A row must name its collection by a valid uuid: files are named from it.
    const auto withoutId =
        std::remove_if (rows.begin(), rows.end(), [] (const SvCollectionRow& row) { return row.id.isNull(); });
    if (withoutId != rows.end())
    {
        SV_CORE_LOG (warn, "CoreCollections: skipped " + juce::String ((int) (rows.end() - withoutId)) +
                               " collections without a valid uuid");
        rows.erase (withoutId, rows.end());
    }

    // Nothing to merge, also when the filter above dropped every row. The stamp still moves on, so
    // the next sync asks from this one's time.
    if (rows.empty())
    {
        writeTimestamp (timestamp);
        return 0;
    }

    // Pictures come before the merge, so that the stored row holds the picture's hash, from which
    // getPictureFile builds its path. A row without an update keeps the value the server sent.
    for (const auto& update : imageCache->downloadAndCacheImages (rows))
    {
        const auto row = std::find_if (rows.begin(), rows.end(),
                                       [&update] (const SvCollectionRow& r) { return r.id == update.collection; });
        if (row != rows.end())
            row->imageUrl = update.hash;
    }

    // Also before the merge, so the index stores the keywords already turned into tags.
    for (auto& row : rows)
        row = moveKeywordsToCustomTags (row);

    const auto written = database->writeCollectionIndexFromServer (rows, collectionDbsFolder);
    if (! written.ok)
    {
        // The time stamp stays, so the next sync fetches the same changes and applies them.
        SV_CORE_LOG (warn, "CoreCollections: the collection index merge was not applied after " +
                               juce::String (written.changeCount) + " of " + juce::String ((int) rows.size()) +
                               " rows; the next sync fetches them again");
        // Rows applied before the merge stopped are announced all the same, as listeners may show
        // them.
        broadcastIndexChanges (written.changes);
        timer.markFailed ("did not apply the collection index");
        return 1;
    }
    if (written.deletionsFailed > 0 || written.updatesFailed > 0)
        SV_CORE_LOG (warn, "CoreCollections: " + juce::String (written.deletionsFailed) + " deletions failed, " +
                               juce::String (written.updatesFailed) + " updates failed");

    const auto wasReset = [&written] (const juce::Uuid& id)
    {
        return std::find (written.collectionsToRefill.begin(), written.collectionsToRefill.end(), id) !=
               written.collectionsToRefill.end();
    };

    int done = 0;
    for (const auto& row : rows)
    {
        if (row.deleted)
            continue;
        // Leaving here skips writing the time stamp, so the next sync fetches these changes again.
        if (exitRequested())
            return 1;

        // The merged index decides, not the server's row: a row that is absent or marked deleted
        // there gets no item download.
        const auto stored = database->getCollectionRow (row.id);
        if (stored == nullptr || stored->deleted)
            continue;
        const auto contents = SvCollectionContents::create (row.id, notifier);
        if (contents == nullptr)
            continue;

        // A collection the merge lists for refilling needs its items from the start, the others
        // only what changed. With a stored stamp of 1700, a listed one asks from 0 and the rest
        // from 1700.
        const SvCollectionLocalSampleDatabaseSpecification specification (row.id, wasReset (row.id) ? 0 : since);
        int count = 0;
        const auto result = Sv::downloadPagesAndInsertIntoDatabase (
            count, specification, [&exitRequested] { return exitRequested(); },
            [&pause, &exitRequested]
            {
                // No pause once an exit is requested, so that stopping does not wait for the retry
                // delay.
                if (pause != nullptr && ! exitRequested())
                    pause();
            },
            api, contents->getDatabase());
        if (result != 0)
        {
            timer.markFailed ("did not complete collection item db sync for " + row.id.toDashedString());
            // The remaining collections are left for the next sync, which starts from the same
            // stamp because it was not written.
            return result;
        }
        if (count > 0)
            broadcast (NotificationBus::Topic::collectionItems, row.id.toDashedString());

        // Skipped rows count in the total but not in done: with 10 rows of which 2 are deleted,
        // the last value is 0.8.
        ++done;
        progress = (double) done / (double) rows.size();
    }

    // Announced after the downloads, so a listener that opens a collection on this message finds
    // its new items.
    broadcastIndexChanges (written.changes);

    resyncRequested = false;
    writeTimestamp (timestamp);
    SV_CORE_LOG (info, "CoreCollections: synced " + juce::String (written.changeCount) + " collection index changes");
    return 0;
}

SvCollectionRow CoreCollections::moveKeywordsToCustomTags (const SvCollectionRow& row) const
{
    auto moved = row;
    // Walks the original row's keywords while editing the copy, so removals do not disturb the
    // loop.
    for (const auto& keyword : row.keywords)
    {
        const auto tag = tags.getTagIdByName (keyword);
        if (tag.isNull() || tag == CommonTag::invalidTagId || tags.getTagWithId (tag).readOnly)
            continue;
        // A row may carry the tag already: it is listed once.
        if (std::find (moved.tags.begin(), moved.tags.end(), tag) == moved.tags.end())
            moved.tags.push_back (tag);
        // Removes every spelling that differs only in case. With "Drums" and "drums" naming one
        // tag, the first pass removes both and adds the tag; the second finds the tag listed and
        // has nothing left to remove.
        moved.keywords.removeString (keyword, true);
    }
    return moved;
}

std::vector<SvCollectionRow> CoreCollections::getLocalCollectionList() const
{
    const auto database = getIndex();
    return database != nullptr ? database->getLocalCollectionList() : std::vector<SvCollectionRow>{};
}

juce::File CoreCollections::getPictureFile (const SvCollectionRow& row) const
{
    return imageCache->getFileForSha (row.imageUrl);
}

std::unique_ptr<SvCollectionRow> CoreCollections::getCollectionRow (const juce::Uuid& id) const
{
    const auto database = getIndex();
    return database != nullptr ? database->getCollectionRow (id) : nullptr;
}

SvCollectionContents::Ptr CoreCollections::openCollectionContents (const juce::Uuid& id) const
{
    // The row is checked first, so no contents object is created for a collection that is absent
    // or marked deleted.
    const auto row = getCollectionRow (id);
    if (row == nullptr || row->deleted)
        return {};
    // The notifier only records changes, so a reader may share it.
    return SvCollectionContents::create (id, notifier);
}
