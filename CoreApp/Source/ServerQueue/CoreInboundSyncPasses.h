#pragma once

#include "SyncInboundPasses.h"
#include "CoreLibrarySync.h"
#include "CoreVectorsFetch.h"
#include "PackFavouritesCache.h"
#include "Collections/CoreCollections.h"
#include "Products/CorePidSync.h"

class CoreApi;
class LocalSampleDatabase;
class NotificationBusServer;

namespace svsdk
{
class TagManager;
}

/** The product's inbound passes: the product database, the library, the collections, the
    pack favourites and the server's vectors, and the budgeted upkeep of the library's vector
    index. Owned by the sync processor; passes on the sync thread, requests
    from any thread. */
class CoreInboundSyncPasses : public SyncInboundPasses
{
public:
    CoreInboundSyncPasses (CoreApi& api, NotificationBusServer& bus, svsdk::TagManager& tagManager,
                           LocalSampleDatabase& database);

    bool hasCompletedLibrarySyncBefore() override { return librarySync.readTimestamp() != 0; }
    void syncProducts (juce::int64 serverTimestamp, const ShouldStop& shouldStop) override;
    int syncLibrary (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause,
                     const ReportProgress& reportProgress) override;
    double getLibraryProgress() override { return librarySync.getProgress(); }
    int syncCollections (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause) override;
    double getCollectionsProgress() override { return collections.getProgress(); }
    void syncPackFavourites() override;
    void fetchVectors (const ShouldStop& shouldStop, const Pause& pause) override;
    bool maintainVectorIndex (const ShouldStop& shouldStop) override;

    void requestFullResync (bool removeCloudStorage) override;
    void requestCollectionsResync() override;
    void requestPidResync() override;
    bool requestPidResyncForMissingProducts (int missingCount) override;

    CoreCollections* getCollections() override { return &collections; }

private:
    LocalSampleDatabase& database;
    CoreLibrarySync librarySync;
    CoreVectorsFetch vectorsFetch;
    CoreCollections collections;
    CorePidSync pidSync;
    PackFavouritesCache packFavourites;
};
