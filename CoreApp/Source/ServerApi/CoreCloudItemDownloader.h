#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

class CloudItem;
class CoreApi;

/** Fetches a library item's file from the server and puts it where the library keeps it, one
    transfer per item at a time: a second thread asking for the same item waits for the first
    and takes a file that is then on disk as downloaded. The start-up step "cloud item
    downloader" owns the core's one; any thread may call download. */
class CoreCloudItemDownloader
{
public:
    /** With useTransaction, each download-status write runs in a transaction of the item's
        database (unless the calling thread already holds one). */
    CoreCloudItemDownloader (CoreApi& cloudApi, bool useTransaction);

    /** Answers true once the caller's owner is stopping. */
    using StopPredicate = std::function<bool()>;

    /** True when the item's file was downloaded (or another thread just did it). Blocks the
        calling thread for the whole transfer. Once shouldStop answers true, a wait for another
        thread's download of the item ends and no transfer is started: the result is false.
        A transfer already running is ended by its owner (CurlManager::removeConnectionsForThread). */
    bool download (const CloudItem& item, const StopPredicate& shouldStop = {});

    /** Holds one item uuid for the duration of a download; waits while another thread holds
        the same uuid, until that one is released or shouldStop answers true (looked at every
        claimPollMs). The transfer's own time-outs bound the wait. */
    class ScopedItemClaim
    {
    public:
        ScopedItemClaim (CoreCloudItemDownloader& downloader, const juce::String& uuid,
                         const StopPredicate& shouldStop = {});
        ~ScopedItemClaim();
        bool hadToWait() const noexcept { return waited; }
        /** False when the wait ended because of shouldStop: the uuid is not held. */
        bool isHeld() const noexcept { return held; }

    private:
        CoreCloudItemDownloader& owner;
        juce::String uuid;
        bool waited = false;
        bool held = false;
        JUCE_DECLARE_NON_COPYABLE (ScopedItemClaim)
    };

    static constexpr int claimPollMs = 50;

    /** Threads waiting for a claim now; for tests that line threads up. */
    int getNumberOfWaitingClaims() const;

private:
    /** The path the item's file may be written to, or empty when it would leave the library. */
    static juce::File findSafeTarget (const CloudItem& item);

    CoreApi& api;
    const bool writeInTransaction;

    mutable std::mutex lock;
    std::condition_variable released;
    std::set<juce::String> claimed; // guarded by lock
    int waiting = 0;                // guarded by lock
};
