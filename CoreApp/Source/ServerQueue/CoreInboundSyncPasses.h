#pragma once

#include "SyncInboundPasses.h"
#include "PackFavouritesCache.h"
#include "Products/CorePidSync.h"

class CoreApi;
class LocalSampleDatabase;
class NotificationBusServer;

namespace svsdk
{
class TagManager;
}

/** The product's inbound passes: the product database and the pack favourites. The
    library, collections and server-vector passes and the vector index upkeep are not in
    this build: they report "not completed" (the library) or nothing to do. Owned by the
    sync processor; passes on the sync thread, requests from any thread. */
class CoreInboundSyncPasses : public SyncInboundPasses
{
public:
    CoreInboundSyncPasses (CoreApi& api, NotificationBusServer& bus, svsdk::TagManager& tagManager,
                           LocalSampleDatabase& database);

    bool hasCompletedLibrarySyncBefore() override { return false; }
    void syncProducts (juce::int64 serverTimestamp, const ShouldStop& shouldStop) override;
    int syncLibrary (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause,
                     const ReportProgress& reportProgress) override;
    double getLibraryProgress() override { return 0.0; }
    int syncCollections (juce::int64, const ShouldStop&, const Pause&) override { return 0; }
    double getCollectionsProgress() override { return 1.0; }
    void syncPackFavourites() override;
    void fetchVectors (const ShouldStop&, const Pause&) override {}
    bool maintainVectorIndex (const ShouldStop&) override { return false; }

    void requestFullResync (bool removeCloudStorage) override;
    void requestCollectionsResync() override {}
    void requestPidResync() override;
    bool requestPidResyncForMissingProducts (int missingCount) override;

private:
    CorePidSync pidSync;
    PackFavouritesCache packFavourites;
    bool libraryNoticeLogged = false;
};
