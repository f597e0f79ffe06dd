#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

class CoreApi;
class NotificationBusServer;

/** Keeps the local copy of the user's favourite packs, "favourite_packs_cache.xml" in the
    per-user folder: the framework's binary value-tree stream of a "pack_favourites" tree
    (despite the name), read by the user-interface application after a "packFavourites"
    broadcast. The core never reads it. Sync thread. */
class PackFavouritesCache
{
public:
    PackFavouritesCache (CoreApi& api, NotificationBusServer& bus);

    /** Fetches the list and replaces the file whole; on any failure the old file stays and
        nothing is broadcast. */
    void syncPackFavourites();

    static juce::File getCacheFile();
    /** The tree written for the server's list, in the server's order. */
    static juce::ValueTree makeTree (const std::vector<std::pair<int, juce::int64>>& favourites);

private:
    CoreApi& api;
    NotificationBusServer& bus;

    JUCE_DECLARE_NON_COPYABLE (PackFavouritesCache)
};
