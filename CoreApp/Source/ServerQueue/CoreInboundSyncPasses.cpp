#include "CoreInboundSyncPasses.h"

CoreInboundSyncPasses::CoreInboundSyncPasses (CoreApi& api, NotificationBusServer& bus, svsdk::TagManager& tagManager,
                                              LocalSampleDatabase& database)
    : librarySync (api, bus, database), vectorsFetch (api, database), collections (api, tagManager, bus),
      pidSync (api, bus), packFavourites (api, bus)
{
}

void CoreInboundSyncPasses::syncProducts (juce::int64 serverTimestamp, const ShouldStop& shouldStop)
{
    pidSync.sync (serverTimestamp, shouldStop);
}

int CoreInboundSyncPasses::syncLibrary (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause,
                                        const ReportProgress& reportProgress)
{
    return librarySync.sync (serverTimestamp, shouldStop, pause, reportProgress);
}

int CoreInboundSyncPasses::syncCollections (juce::int64 serverTimestamp, const ShouldStop& shouldStop,
                                            const Pause& pause)
{
    return collections.sync (serverTimestamp, shouldStop, pause);
}

void CoreInboundSyncPasses::syncPackFavourites()
{
    packFavourites.syncPackFavourites();
}

void CoreInboundSyncPasses::fetchVectors (const ShouldStop& shouldStop, const Pause& pause)
{
    vectorsFetch.run (shouldStop, pause);
}

void CoreInboundSyncPasses::requestFullResync (bool removeCloudStorage)
{
    librarySync.requestResync (removeCloudStorage);
    collections.requestResync();
    pidSync.requestResync();
}

void CoreInboundSyncPasses::requestCollectionsResync()
{
    collections.requestResync();
}

void CoreInboundSyncPasses::requestPidResync()
{
    pidSync.requestResync();
}

bool CoreInboundSyncPasses::requestPidResyncForMissingProducts (int missingCount)
{
    return pidSync.requestResyncForMissingProducts (missingCount);
}
