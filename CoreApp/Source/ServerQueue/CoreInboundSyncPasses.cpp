#include "CoreInboundSyncPasses.h"

#include "Logging/CoreLogger.h"

CoreInboundSyncPasses::CoreInboundSyncPasses (CoreApi& api, NotificationBusServer& bus, svsdk::TagManager&,
                                              LocalSampleDatabase&)
    : pidSync (api, bus), packFavourites (api, bus)
{
}

void CoreInboundSyncPasses::syncProducts (juce::int64 serverTimestamp, const ShouldStop& shouldStop)
{
    pidSync.sync (serverTimestamp, shouldStop);
}

int CoreInboundSyncPasses::syncLibrary (juce::int64, const ShouldStop&, const Pause&, const ReportProgress&)
{
    if (! libraryNoticeLogged)
        SV_CORE_LOG (info, "CoreSyncProcessor: the library sync is not part of this build; the library stays as it is");
    libraryNoticeLogged = true;
    return 1;
}

void CoreInboundSyncPasses::syncPackFavourites()
{
    packFavourites.syncPackFavourites();
}

void CoreInboundSyncPasses::requestFullResync (bool)
{
    pidSync.requestResync();
}

void CoreInboundSyncPasses::requestPidResync()
{
    pidSync.requestResync();
}

bool CoreInboundSyncPasses::requestPidResyncForMissingProducts (int missingCount)
{
    return pidSync.requestResyncForMissingProducts (missingCount);
}
