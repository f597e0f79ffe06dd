/*
 * Forwards each inbound pass to the object that carries it out, handing on the server time and the
 * stop, pause and progress callbacks unchanged; the library's and the collections' results come
 * back as they are. The vector index is the exception: its upkeep is run from here in budgeted
 * slices. Resync requests go to the pass objects' own request methods, and for the library the
 * work then waits for its next sync.
 */
#include "CoreInboundSyncPasses.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/CoreLogger.h"
#include "Vectors/VectorClusterIndex.h"

namespace
{
/** One maintenance slice's share of the sync thread. */
constexpr VectorClusterIndex::Budget indexSliceBudget{10000, 5000};
} // namespace

CoreInboundSyncPasses::CoreInboundSyncPasses (CoreApi& api, NotificationBusServer& bus, svsdk::TagManager& tagManager,
                                              LocalSampleDatabase& database)
    : database (database), librarySync (api, bus, database), vectorsFetch (api, database), collections (api, tagManager, bus),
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

// True means the slice ended with work left, so another call is needed. Without a vectors table or
// an index there is nothing to maintain and the answer is false.
bool CoreInboundSyncPasses::maintainVectorIndex (const ShouldStop& shouldStop)
{
    auto* vectors = database.getVectorsTable();
    auto* index = database.getVectorClusterIndex();
    if (vectors == nullptr || index == nullptr)
        return false;

    int engine = 0;
    {
        // The engine id is looked up in a short transaction of its own, closed by the inner braces
        // before maintain starts, so the long slice does not run inside it.
        SqlScopedTransaction transaction (database.getDatabase());
        engine = vectors->engineId (VectorsTable::serverZezevaru);
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto progress = index->maintain (engine, indexSliceBudget, shouldStop);
    const auto text = "CoreSyncProcessor: vector index " + progress.describe() + " in " +
                      juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)) +
                      " ms this slice";
    if (progress.moved)
        SV_CORE_LOG (info, text);
    if (progress.toppedUp > 0 || progress.assigned > 0 || progress.moved)
        SV_CORE_LOG (debug, text);
    return progress.unfinished;
}

void CoreInboundSyncPasses::requestFullResync (bool removeCloudStorage)
{
    // Removing cloud storage concerns the library's records, so this pass alone gets the option.
    // The vectors fetch and the pack favourites are not asked to start over here.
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
