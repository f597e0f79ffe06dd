#pragma once

#include "ServerQueue/Products/FieldImporter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class CoreApi;
class NotificationBusServer;
class SqliteDB;

/** The only writer of the product information database ("pid.db", or "pid_staging",
    "pid_dev", "pid_local" by server selection, in the files folder) and its companion files
    (".hash", "_sync_timestamp.dat", "_missing_products_resync.dat"). A full update streams
    the compressed catalogue file product by product; incremental updates page through the
    products changed since the last sync.

    sync and everything it calls run on the sync thread, on that thread's own connection,
    closed at the end of each sync. requestResync and requestResyncForMissingProducts may be
    called from any thread: they only raise a flag that the next sync applies first, so a
    sync that is running cannot overwrite the reset. */
class CorePidSync
{
public:
    /** Reads "server_selection" once; the files folder and the private cache folder come
        from the usual locations. */
    CorePidSync (CoreApi& api, NotificationBusServer& bus);
    ~CorePidSync();

    bool openDatabase();
    bool createSchema();

    /** One product sync at the server's time; nothing when less than half an hour of server
        time passed since the last one. */
    void sync (juce::int64 serverTimestamp, std::function<bool()> shouldExit);

    /** The next sync starts over with the full catalogue. Any thread. */
    void requestResync();
    /** A resync because a store page named products the database lacks; accepted at most
        once a day. True when accepted. Any thread. */
    bool requestResyncForMissingProducts (int missingCount);

    /** Whether the full catalogue must be downloaded, and the server's checksum text (empty
        when it is not a valid MD5 text, which never gets stored). */
    std::pair<bool, juce::String> isUpdateRequired();
    bool fullZipUpdate();
    /** Imports the decompressed catalogue; false when the stream was cut off or held no product. */
    bool updateDatabaseFromZipStream (juce::InputStream& stream);
    bool incrementalUpdate (juce::int64 since, std::function<bool()> shouldExit);
    void importProduct (const juce::XmlElement& product);

    juce::int64 getLastTimestamp() const;
    void setLastTimestamp (juce::int64 value);

    const juce::File& getDatabaseFile() const noexcept { return databaseFile; }
    const juce::File& getHashFile() const noexcept { return hashFile; }
    const juce::File& getTimestampFile() const noexcept { return timestampFile; }
    const juce::File& getMissingProductsFile() const noexcept { return missingProductsFile; }
    /** Where the catalogue file is downloaded: a private folder of the core's own. */
    const juce::File& getDownloadFolder() const noexcept { return downloadFolder; }

    /** $XDG_CACHE_HOME/StemvaultCore, else ~/.cache/StemvaultCore. */
    static juce::File getPrivateCacheFolder();

    static constexpr juce::int64 minimumSyncIntervalSeconds = 1800;
    static constexpr juce::int64 fullUpdateLookBackSeconds = 604800;
    static constexpr juce::int64 futureToleranceSeconds = 86400;
    static constexpr juce::int64 missingProductsIntervalMs = 86400000;

private:
    void applyPendingResync();
    void deleteProduct (int productId);
    /** Deletes leftovers of earlier downloads: regular files only, never through a link. */
    void cleanDownloadFolder() const;
    /** Makes sure the private download folder exists and is ours. */
    juce::Result prepareDownloadFolder() const;

    CoreApi& api;
    NotificationBusServer& bus;
    std::unique_ptr<SqliteDB> database;
    bool opened = false;
    juce::String baseName;
    juce::File databaseFile, hashFile, timestampFile, missingProductsFile, downloadFolder;
    juce::CriticalSection missingProductsLock;
    std::atomic<bool> resyncRequested{false};
    std::unique_ptr<FieldImporter> importer;
    juce::String insertSql;

    JUCE_DECLARE_NON_COPYABLE (CorePidSync)
};
