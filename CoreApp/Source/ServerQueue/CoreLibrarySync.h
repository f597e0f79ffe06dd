#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class CloudItem;
class CoreApi;
class LocalSampleDatabase;
class NotificationBusServer;

/** Brings the server's changes of the user's library into the library database: every
    change since the server time of the last complete sync (kept in inbound_timestamp.dat in
    the per-user folder), page by page. A sync that changed something tidies the derived
    tables, raises the local API's revision and asks the interface to re-sort the library
    tree ("resortLibraryTree"). A resync starts over from nothing, optionally removing every
    cloud-storage record first.

    Owned by the sync processor: sync and everything it calls run on the sync thread;
    requestResync may be called from any thread (it only sets two atomic flags). */
class CoreLibrarySync
{
public:
    CoreLibrarySync (CoreApi& api, NotificationBusServer& bus, LocalSampleDatabase& database);

    /** One inbound sync at the server's time. 0 when every page was fetched and applied;
        otherwise the paged download's non-zero result, with the stored time unchanged.
        shouldExit is polled before and after every page, waitBeforeRetry called after
        every failed page request, progressChanged after every applied page with items. */
    int sync (juce::int64 serverTimestamp, std::function<bool()> shouldExit, std::function<void()> waitBeforeRetry,
              std::function<void()> progressChanged);

    /** The next sync starts from nothing; with removeCloudStorage it first removes every
        cloud-storage record of the library. Any thread. */
    void requestResync (bool removeCloudStorage);

    /** Carries out a pending resync; true when one was carried out. A request whose reset of
        the stored time cannot be written (a full disk) stays for the next sync. Called by sync. */
    bool handleResyncIfRequested();

    /** The stored server time; 0 when none (missing, empty or not a number). */
    juce::int64 readTimestamp() const;
    /** False when the file could not be written; it then holds its old time. */
    bool writeTimestamp (juce::int64 value);

    /** Removes the cloud-storage folder's tree from the library database, each folder after
        its contents, one transaction per folder, the top folder last. Nothing on disk or on
        the server is touched. */
    void deleteAllCloudStorage();

    /** The fraction of the running download done, 0 to 1; read it on the sync thread. */
    double getProgress() const noexcept { return progress; }
    const juce::File& getTimestampFile() const noexcept { return timestampFile; }

private:
    void deleteFolderRecursively (const CloudItem& folder);
    /** Rebuilds the clusters the purge left dirty, in one transaction or not at all. */
    void repackAfterPurge (int purged);

    CoreApi& api;
    NotificationBusServer& bus;
    LocalSampleDatabase& database;
    const juce::File timestampFile;

    std::atomic<bool> resyncRequested{false};
    std::atomic<bool> removeCloudStorage{false};

    // Sync thread only.
    double progress = 0.0;
    bool firstSyncLogged = false;

    JUCE_DECLARE_NON_COPYABLE (CoreLibrarySync)
};
