#pragma once

#include "Databases/CloudItemNotifier.h"
#include "Databases/Collections/SvCollectionContents.h"
#include "Databases/Collections/SvCollectionRow.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CollectionsDatabase;
struct CollectionIndexChange;
class CoreApi;
class NotificationBusServer;
class SvCollectionImageCache;

namespace svsdk
{
class TagManager;
}

/** The local copy of the user's collections: the index (localCollections.db, one row per
    collection) and one item database per collection (collectionDbs/<uuid>.db), both in the
    per-user folder, with the pictures in the files folder's collection_images.

    sync brings both up to date from the server and announces the changes on the bus
    ("collectionItems" per collection that received items, "collections" per index change,
    then one "collections" with an empty payload). It runs on the sync thread, which opens the
    index on the first sync and keeps it. The three queries are for the plug-in API's server
    threads: they only read the index, each caller opening its own contents object, which
    closes on the message thread. requestResync may be called from any thread.

    A member of the sync processor. */
class CoreCollections
{
public:
    CoreCollections (CoreApi& api, svsdk::TagManager& tags, NotificationBusServer& bus);
    ~CoreCollections();

    /** One collections sync at the server's time stamp, which is stored when it completes.
        0 on success; 1 when the index cannot be opened or the server's rows could not all be
        merged into it, or shouldExit answered true between collections; otherwise the failing
        request's result, unchanged. pause is called before a failed page is asked again. */
    int sync (juce::int64 timestamp, std::function<bool()> shouldExit, std::function<void()> pause);

    /** The next sync asks for the whole index. Any thread. */
    void requestResync();

    juce::int64 readTimestamp() const;
    void writeTimestamp (juce::int64 value);

    /** The collections not marked deleted; empty while the index is not open. */
    std::vector<SvCollectionRow> getLocalCollectionList() const;
    /** The collection's row (also when marked deleted); null while the index is not open or
        when it is absent. */
    std::unique_ptr<SvCollectionRow> getCollectionRow (const juce::Uuid& id) const;
    /** The cached picture file a stored row names: empty unless the row's picture field is
        exactly 64 hex digits (a web address or a path names no file here). Only builds the
        path, so any thread may ask. */
    juce::File getPictureFile (const SvCollectionRow& row) const;
    /** The collection's items; null while the index is not open, or when the collection is
        absent, marked deleted, or its database cannot be opened. */
    SvCollectionContents::Ptr openCollectionContents (const juce::Uuid& id) const;

    /** The row with every keyword that names a user tag (ignoring case) moved into its tags;
        a tag the row holds already is not added twice. Keywords naming no tag or a
        read-only tag stay. */
    SvCollectionRow moveKeywordsToCustomTags (const SvCollectionRow& row) const;

    /** Collections worked in the running sync over the rows the server sent; 0 to 1. */
    double getProgress() const noexcept { return progress.load(); }

    const juce::File& getTimestampFile() const noexcept { return timestampFile; }
    const juce::File& getCollectionDatabaseFolder() const noexcept { return collectionDbsFolder; }

private:
    std::shared_ptr<CollectionsDatabase> getIndex() const;
    bool openIndexIfNeeded();
    void broadcast (const juce::String& topic, const juce::String& payload);
    /** One broadcast per applied row, then one without a payload when there was any. */
    void broadcastIndexChanges (const std::vector<CollectionIndexChange>& changes);

    // Set once at construction.
    CoreApi& api;
    svsdk::TagManager& tags;
    NotificationBusServer& bus;
    const juce::File timestampFile, indexFile, collectionDbsFolder;
    std::unique_ptr<SvCollectionImageCache> imageCache; // sync thread only, but for getPictureFile
    /** Shared by the sync and the readers' contents objects; it only records changes. */
    mutable CloudItemNotifier notifier;

    mutable std::mutex indexLock;
    std::shared_ptr<CollectionsDatabase> index; // guarded by indexLock; set by the sync thread

    std::atomic<bool> resyncRequested{false};
    std::atomic<double> progress{0.0};

    JUCE_DECLARE_NON_COPYABLE (CoreCollections)
};
