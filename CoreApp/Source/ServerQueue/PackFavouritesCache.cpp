/*
 * Fetches the user's favourite packs from the server, writes them as a binary value tree and tells
 * listeners that the file has changed. Fetching, writing, replacing and broadcasting follow in
 * that order, and each step runs only if the one before it succeeded.
 */
#include "ServerQueue/PackFavouritesCache.h"

#include "ServerApi/CoreApi.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

namespace
{
const char* const cacheFileName = "favourite_packs_cache.xml";
}

PackFavouritesCache::PackFavouritesCache (CoreApi& cloudApi, NotificationBusServer& notificationBus)
    : api (cloudApi), bus (notificationBus)
{
}

juce::File PackFavouritesCache::getCacheFile()
{
    return Sv::getUserFileLocation (cacheFileName, {}, true);
}

juce::ValueTree PackFavouritesCache::makeTree (const std::vector<std::pair<int, juce::int64>>& favourites)
{
    juce::ValueTree tree ("pack_favourites");
    for (const auto& [productId, addedTime] : favourites)
    {
        juce::ValueTree pack ("pack");
        pack.setProperty ("packId", productId, nullptr);
        pack.setProperty ("favouriteAddedTime", addedTime, nullptr);
        tree.appendChild (pack, nullptr);
    }
    return tree;
}

void PackFavouritesCache::syncPackFavourites()
{
    std::vector<std::pair<int, juce::int64>> favourites;
    if (api.getPackFavourites (&favourites) != ServerOutcome::completed)
    {
        SV_CORE_LOG (warn, "CoreSyncProcessor: failed to fetch pack favourites");
        return;
    }
    SV_CORE_LOG (debug, "CoreSyncProcessor: fetched " + juce::String ((int) favourites.size()) +
                            " pack favourites from server");

    // An empty list from a completed request is written like any other, so removing the last
    // favourite on the server also empties the local copy.
    const auto tree = makeTree (favourites);
    const auto file = getCacheFile();
    SV_CORE_LOG (debug, "CoreSyncProcessor: writing pack favourites to " + file.getFullPathName());

    // Written beside the target and moved over it, so readers never see half a file.
    const juce::TemporaryFile temporary (file);
    {
        // The inner scope closes the stream before the file is moved, since some platforms refuse
        // to move a file that is still open.
        auto stream = temporary.getFile().createOutputStream (32768);
        if (stream == nullptr)
        {
            SV_CORE_LOG (warn, "CoreSyncProcessor: could not create temp file for favourite_packs_cache.xml");
            return;
        }
        tree.writeToStream (*stream);
        // Output is buffered, so a write error such as a full disk may only show once the buffer
        // is flushed; the status is therefore read afterwards.
        stream->flush();
        if (stream->getStatus().failed())
        {
            SV_CORE_LOG (warn, "CoreSyncProcessor: could not create temp file for favourite_packs_cache.xml");
            return;
        }
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        SV_CORE_LOG (warn, "CoreSyncProcessor: failed to replace favourite_packs_cache.xml");
        return;
    }
    // Sent last, so a listener that reads the file at once finds the new list.
    bus.broadcast (NotificationBus::Topic::packFavourites, {}, {});
}
