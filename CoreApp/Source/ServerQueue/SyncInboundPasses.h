#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class CoreCollections;

/** The server-to-library passes the sync thread runs after each server timestamp: product
    database, library, collections, pack favourites, server vectors and slices of the vector
    index maintenance, plus the resync requests that mark them to start over. The sync
    processor owns one; tests put scripted passes in its place. The passes run on the sync
    thread; the requests come from any thread. */
class SyncInboundPasses
{
public:
    using ShouldStop = std::function<bool()>;
    using Pause = std::function<void()>;
    using ReportProgress = std::function<void()>;

    virtual ~SyncInboundPasses() = default;

    /** A library sync completed in an earlier run (its stored timestamp is not 0). */
    virtual bool hasCompletedLibrarySyncBefore() = 0;

    virtual void syncProducts (juce::int64 serverTimestamp, const ShouldStop& shouldStop) = 0;
    /** 0 when the library is up to date. reportProgress is called as getLibraryProgress moves. */
    virtual int syncLibrary (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause,
                             const ReportProgress& reportProgress) = 0;
    virtual double getLibraryProgress() = 0;
    /** 0 when the collections are up to date. */
    virtual int syncCollections (juce::int64 serverTimestamp, const ShouldStop& shouldStop, const Pause& pause) = 0;
    virtual double getCollectionsProgress() = 0;
    virtual void syncPackFavourites() = 0;
    virtual void fetchVectors (const ShouldStop& shouldStop, const Pause& pause) = 0;
    /** One time-boxed slice of the vector index upkeep; true while work remains. */
    virtual bool maintainVectorIndex (const ShouldStop& shouldStop) = 0;

    /** Library (optionally without its cloud-storage records), collections and product
        database start again from scratch at their next sync. */
    virtual void requestFullResync (bool removeCloudStorage) = 0;
    virtual void requestCollectionsResync() = 0;
    virtual void requestPidResync() = 0;
    /** false when refused (at most one such request a day). */
    virtual bool requestPidResyncForMissingProducts (int missingCount) = 0;

    /** The collections the processor keeps, for other services; null when not in this build. */
    virtual CoreCollections* getCollections() { return nullptr; }
};
