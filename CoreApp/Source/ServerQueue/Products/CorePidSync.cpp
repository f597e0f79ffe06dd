/*
 * Keeps a local SQLite table of products in step with the server's catalogue. A sync applies any
 * waiting resync request, loads the whole catalogue if the stored sync time is zero, and then
 * fetches the changes since that time. The stored time moves forward only after a step has
 * succeeded, so a failed step is repeated by a later sync. A stored checksum lets the full load
 * skip its download when the catalogue is unchanged. Resync requests merely set a flag; the next
 * sync resets the files.
 */
#include "ServerQueue/Products/CorePidSync.h"
#include "Data/SvOutsideDocument.h"

#include "ServerApi/CoreApi.h"
#include "ServerQueue/Products/ProductExtractor.h"
#include "ServerQueue/SyncTimestampFile.h"

#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Files/SvContainedDelete.h"
#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{
const char* const tableName = "PRODUCTS";

juce::int64 readNumberFile (const juce::File& file)
{
    return SyncTimestampFile::read (file);
}

void writeNumberFile (const juce::File& file, juce::int64 value)
{
    if (! SyncTimestampFile::write (file, value))
        SV_CORE_LOG (warn, "CorePidSync: cannot write " + file.getFullPathName());
}

/** Only a completed answer of 32 hexadecimal digits is a checksum: an error page must never
    be compared with, or stored as, the catalogue's MD5. */
bool isValidMd5 (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.length() == 32 && trimmed.containsOnly ("0123456789abcdefABCDEF");
}

// Gives -1 for a product without an id element; callers skip such a product.
int productIdOf (const juce::XmlElement& product)
{
    const auto* id = product.getChildByName ("id");
    return id != nullptr ? id->getAllSubText().getIntValue() : -1;
}

// A product without a deleted element counts as present.
bool isDeleted (const juce::XmlElement& product)
{
    return product.getChildElementAllSubText ("deleted", "false").equalsIgnoreCase ("true");
}

bool matchesDownloadPattern (const juce::String& name)
{
    return name.endsWith (".pdi") || name.endsWith (".pid") || name.endsWith (".stemvault");
}
} // namespace

CorePidSync::CorePidSync (CoreApi& cloudApi, NotificationBusServer& notificationBus)
    : api (cloudApi), bus (notificationBus)
{
    // The database, its checksum and both time files share this base name, which ties the stored
    // times and checksum to the database they describe. The setting is read once, here.
    baseName =
        ProductInformationDatabase::baseNameForServerSelection ((int) Sv::getAppOptions()[Sv::optionServerSelection]);
    const auto folder = Sv::getSvFilesLocation();
    databaseFile = folder.getChildFile (baseName + ".db");
    hashFile = folder.getChildFile (baseName + ".hash");
    timestampFile = folder.getChildFile (baseName + "_sync_timestamp.dat");
    missingProductsFile = folder.getChildFile (baseName + "_missing_products_resync.dat");
    downloadFolder = getPrivateCacheFolder();

    // A stored time of 0 makes the first sync take the full catalogue.
    if (! timestampFile.existsAsFile())
        writeNumberFile (timestampFile, 0);
    openDatabase();
}

CorePidSync::~CorePidSync() = default;

// XDG_CACHE_HOME counts only when it is an absolute path; when it is unset, empty or relative, the
// folder falls back to .cache in the home directory.
juce::File CorePidSync::getPrivateCacheFolder()
{
    const auto cacheHome = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    const auto base = juce::File::isAbsolutePath (cacheHome)
                          ? juce::File (cacheHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return base.getChildFile ("StemvaultCore");
}

// opened is set only after a successful open, so when the attempt in the constructor fails, sync
// tries again. Once open, further calls return at once.
bool CorePidSync::openDatabase()
{
    if (opened)
        return true;

    // An open that failed cannot be repeated on the same object.
    database = std::make_unique<SqliteDB>();
    if (database->open (databaseFile, 1, SqliteDB::noMessage).failed())
    {
        SV_CORE_LOG (warn, "CorePidSync: failed to open " + databaseFile.getFullPathName());
        return false;
    }
    opened = true;
    return createSchema();
}

bool CorePidSync::createSchema()
{
    // An existing table is left as it is by createIfNotExists, which is why the later columns are
    // added separately below. The unique id keeps one row per product.
    SqlTable table (*database, tableName);
    for (const auto* column : {"title", "id", "techspec", "description", "labelname", "maingenre", "coverImageUrl",
                               "bannerImageUrl", "demosong"})
        table.addColumn (column, juce::String (column) == "id" ? "INTEGER" : "TEXT", false);
    table.addConstraint ("UNIQUE (id)");
    [[maybe_unused]] const auto created = table.createIfNotExists();

    // Databases made by older versions gain the later columns; an existing one is no error.
    const std::pair<const char*, const char*> added[] = {
        {"enabled", "INTEGER"}, {"labelid", "INTEGER"},       {"genres", "TEXT"},     {"contentTypes", "TEXT"},
        {"free", "INTEGER"},    {"shortDescription", "TEXT"}, {"releasedAt", "TEXT"}, {"coverImageBigUrl", "TEXT"}};
    for (const auto& [column, type] : added)
        table.addAdditionalColumn (column, type);

    table.createIndex ("id");
    // Must follow the added columns: in an older database the enabled column does not exist before
    // that loop, and an index cannot name a missing column.
    table.createIndex (juce::StringArray{"maingenre", "enabled"});
    return true;
}

juce::int64 CorePidSync::getLastTimestamp() const
{
    return readNumberFile (timestampFile);
}

void CorePidSync::setLastTimestamp (juce::int64 value)
{
    writeNumberFile (timestampFile, value);
}

// Only raises the flag and leaves the files alone. If the time were reset here while a sync is
// running, that sync would overwrite the zero with its own time when it finishes; the flag
// survives until the next sync.
void CorePidSync::requestResync()
{
    SV_CORE_LOG (info, "CorePidSync: resync requested - resetting timestamp and hash");
    resyncRequested = true;
}

void CorePidSync::applyPendingResync()
{
    // Reading and clearing are one atomic step, so a request that arrives just afterwards stays
    // set for the next sync instead of being lost.
    if (! resyncRequested.exchange (false))
        return;
    // Both resets are needed: the zero time selects the full update, and without the checksum file
    // that update cannot skip its download as unchanged.
    setLastTimestamp (0);
    hashFile.deleteFile();
}

// Returns true when a resync was requested and false when the last such request is too recent. The
// time of the last request is kept in a file, so the limit also holds across restarts.
bool CorePidSync::requestResyncForMissingProducts (int missingCount)
{
    // Covers reading, checking and writing the stored time, so two callers at once cannot both
    // pass the check.
    const juce::ScopedLock scope (missingProductsLock);
    const auto now = juce::Time::currentTimeMillis();
    auto previous = readNumberFile (missingProductsFile);
    // A stored time well ahead of the clock (a clock change, a damaged file) must not block
    // every request for as long as it lies ahead.
    if (previous - now > missingProductsIntervalMs)
        previous = 0;

    if (now - previous < missingProductsIntervalMs)
    {
        SV_CORE_LOG (debug, "CorePidSync: " + juce::String (missingCount) +
                                " products missing from a store page, already resynced in the last day");
        return false;
    }

    writeNumberFile (missingProductsFile, now);
    juce::StringPairArray fields;
    fields.set ("missing_products_int", juce::String (missingCount));
    SvError ("pid_resync_for_missing_products", __FILE__, __LINE__, SvStructuredLogger::info)
        .withStringArray (fields)
        .raise();
    requestResync();
    return true;
}

void CorePidSync::sync (juce::int64 serverTimestamp, std::function<bool()> shouldExit)
{
    // Comes before the stored time is read, so that a requested resync takes effect in this very
    // sync.
    applyPendingResync();

    auto last = getLastTimestamp();
    // A stored time far ahead would make the difference below negative and hold back every sync
    // until the server's clock caught up. Only the local copy is set to zero and the checksum file
    // stays, so the full update may still find the catalogue unchanged.
    if (last - serverTimestamp > futureToleranceSeconds)
    {
        SV_CORE_LOG (warn, "CorePidSync: stored sync time " + juce::String (last) + " lies ahead of the server time " +
                               juce::String (serverTimestamp) + ", starting over");
        last = 0;
    }
    if (serverTimestamp - last < minimumSyncIntervalSeconds)
        return;

    SV_CORE_LOG (debug, "CorePidSync: starting sync (lastTimestamp=" + juce::String (last) + ")");
    if (! openDatabase())
    {
        SV_CORE_LOG (warn, "CorePidSync: database did not open, aborting sync");
        return;
    }
    const SqlScopedConnectionManager connection (*database, false);

    if (last == 0)
    {
        // On failure the stored time is left untouched, so a later sync tries the full update
        // again.
        if (! fullZipUpdate())
        {
            SV_CORE_LOG (warn, "CorePidSync: zip update failed");
            return;
        }
        cleanDownloadFolder();
        // The time is set somewhat before the server's, so the incremental update below also asks
        // for changes from shortly before now. Saving it already here means that an exit or a
        // failed incremental update does not bring back the full load.
        last = serverTimestamp - fullUpdateLookBackSeconds;
        setLastTimestamp (last);
        SV_CORE_LOG (debug, "CorePidSync: zip complete, set timestamp to " + juce::String (last));
    }

    if (shouldExit())
        return;

    // The server's time is stored, not the local clock's, and only on success; after a failure the
    // next incremental update covers the same span again.
    if (incrementalUpdate (last, shouldExit))
    {
        setLastTimestamp (serverTimestamp);
        bus.broadcast (NotificationBus::Topic::productDatabase, {}, {});
        SV_CORE_LOG (debug, "CorePidSync: incremental update complete");
    }
    else
    {
        SV_CORE_LOG (warn, "CorePidSync: incremental update failed or aborted");
    }
}

// Returns whether a download is needed, with the server's checksum. When no valid checksum arrives
// the answer is yes with an empty text: the catalogue is then loaded, but fullZipUpdate stores no
// checksum for it.
std::pair<bool, juce::String> CorePidSync::isUpdateRequired()
{
    juce::String fetched;
    const auto outcome = api.getProductInformationDatabaseMd5 (&fetched);
    if (outcome == ServerOutcome::connectionError)
        SV_CORE_LOG (warn, "CorePidSync: could not get PID MD5");
    if (outcome != ServerOutcome::completed || ! isValidMd5 (fetched))
        return {true, {}};

    const auto required = ! hashFile.existsAsFile() || hashFile.loadFileAsString() != fetched;
    return {required, fetched};
}

// Both users of the folder, the download and the clean-up, call this first and go no further if it
// fails.
juce::Result CorePidSync::prepareDownloadFolder() const
{
    if (auto created = Sv::createPrivateFolder (downloadFolder); created.failed())
        return created;
    // Group or other access is taken away; a link or another owner is refused.
    return Sv::checkPrivateFolder (downloadFolder, true);
}

// Removes downloads left behind by earlier runs. Only files directly in the folder with one of the
// known endings are touched, links are skipped, and a failed delete is logged without failing the
// sync.
void CorePidSync::cleanDownloadFolder() const
{
    if (prepareDownloadFolder().failed())
        return;
    for (const auto& entry : juce::RangedDirectoryIterator (downloadFolder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (file.isSymbolicLink() || ! matchesDownloadPattern (file.getFileName()))
            continue;
        if (auto deleted = Sv::deleteFileInFolder (downloadFolder, file.getFileName()); deleted.failed())
            SV_CORE_LOG (warn, "CorePidSync: " + deleted.getErrorMessage());
    }
}

// Returns true also when the download is skipped, since the table then already matches the server
// and the caller may move the stored time on.
bool CorePidSync::fullZipUpdate()
{
    const auto [required, md5] = isUpdateRequired();
    if (! required)
    {
        SV_CORE_LOG (info, "CorePidSync: skipping zip - MD5 unchanged");
        return true;
    }

    if (auto folder = prepareDownloadFolder(); folder.failed())
    {
        SV_CORE_LOG (warn, "CorePidSync: zip download failed: " + folder.getErrorMessage());
        return false;
    }
    // The temporary file is deleted when this object goes out of scope, so each way out of the
    // method removes the download.
    const juce::TemporaryFile download (downloadFolder.getChildFile ("products.pid"));
    SV_CORE_LOG (debug, "CorePidSync: downloading PID zip");
    if (api.getProductInformationDatabaseZip (download.getFile()) != ServerOutcome::completed)
    {
        SV_CORE_LOG (warn, "CorePidSync: zip download failed");
        return false;
    }

    bool result = false;
    if (auto input = download.getFile().createInputStream(); input == nullptr)
    {
        SV_CORE_LOG (warn, "CorePidSync: cannot read downloaded zip");
    }
    else
    {
        // The decompressor does not own the file stream (false), which stays alive until the end
        // of this branch. The data is in gzip format, whatever the log texts call it.
        juce::GZIPDecompressorInputStream gzip (input.get(), false, juce::GZIPDecompressorInputStream::gzipFormat);
        result = updateDatabaseFromZipStream (gzip);
        // Stored only after a successful import, so a failed one is downloaded again. The text is
        // written exactly as fetched because isUpdateRequired compares the whole file with it.
        if (result && md5.isNotEmpty() && ! hashFile.replaceWithText (md5, false, false, nullptr))
            SV_CORE_LOG (warn, "CorePidSync: cannot write " + hashFile.getFullPathName());
    }
    SV_CORE_LOG (info, juce::String ("CorePidSync: zip update ") + (result ? "completed" : "failed"));
    return result;
}

// Imports each product of the stream and then removes the rows that the stream did not contain.
// With rows 1, 2, 3 and a stream of 2 and 4, seen is {2, 4}, so 1 and 3 are stale and the table
// ends with 2 and 4.
bool CorePidSync::updateDatabaseFromZipStream (juce::InputStream& stream)
{
    SqlScopedTransaction transaction (*database);
    ProductExtractor extractor (stream);
    std::set<int> seen;
    juce::String fragment;
    auto result = ProductExtractor::Result::end;
    while ((result = extractor.next (fragment)) == ProductExtractor::Result::product)
    {
        const auto product = Sv::parseOutsideXml (fragment);
        if (product == nullptr)
            continue;
        const auto id = productIdOf (*product);
        // A product marked deleted stays out of seen, so an older row of it counts as stale below
        // and is removed.
        if (id == -1 || isDeleted (*product))
            continue;
        importProduct (*product);
        seen.insert (id);
    }

    SV_CORE_LOG (debug, "CorePidSync: product count in zip: " + juce::String ((int) seen.size()));
    // After a stream that was cut off, seen is incomplete, and deleting by it would remove
    // products that were merely not reached; an empty seen would clear the table. The products
    // imported so far are kept, but false makes the caller treat the update as failed.
    if (result == ProductExtractor::Result::cutOff || seen.empty())
    {
        transaction.commit();
        return false;
    }

    std::vector<int> stale;
    {
        // The ids are collected first and deleted once this statement is closed, so the table is
        // not changed while it is being read.
        SqlScopedStatement select (*database, "select id from products");
        while (select->step() && ! select->isDone())
            if (const auto id = select->getColumnInt (0); seen.count (id) == 0)
                stale.push_back (id);
    }
    for (const auto id : stale)
        deleteProduct (id);
    transaction.commit();
    return true;
}

// Deleting an id that has no row does nothing. Both callers run this inside their own transaction.
void CorePidSync::deleteProduct (int productId)
{
    SqlScopedStatement remove (*database, "delete from products where id = ?");
    remove->bind (1, productId);
    remove->step();
}

void CorePidSync::importProduct (const juce::XmlElement& product)
{
    // The field list and the SQL text are built with the first product and reused for the later
    // ones.
    if (importer == nullptr)
    {
        importer = std::make_unique<FieldImporter>();
        using T = FieldImporter::Type;
        // Each entry gives the column, the XML element it is read from and how to convert it; the
        // names often differ, as with enabled, which comes from cloud_shop. A column named here
        // must also exist in createSchema, or the insert cannot work.
        const std::tuple<const char*, const char*, T> mapping[] = {
            {"id", "id", T::integer},
            {"title", "title", T::text},
            {"techspec", "techspec", T::text},
            {"coverImageUrl", "cover", T::text},
            {"coverImageBigUrl", "cover_big", T::text},
            {"bannerImageUrl", "banner", T::text},
            {"demosong", "demo_song", T::text},
            {"description", "description", T::text},
            {"shortDescription", "short_description", T::text},
            {"releasedAt", "released_at", T::text},
            {"labelname", "label_name", T::text},
            {"maingenre", "main_genre", T::text},
            {"genres", "genres", T::xml},
            {"contentTypes", "content_types", T::xml},
            {"enabled", "cloud_shop", T::boolean},
            {"labelid", "label_id", T::integer},
            {"free", "free", T::boolean},
        };
        for (const auto& [column, xmlName, type] : mapping)
            importer->addField (column, xmlName, type);
        // Has to come after the loop, since the statement is made from the fields added so far.
        insertSql = importer->getInsertSql ("products");
    }

    SqlScopedStatement insert (*database, insertSql);
    importer->bind (*insert, product);
    insert->step();
}

// Collects the changes from all pages first and writes them afterwards, so that this method's
// transaction is not open during the network requests. The result tells whether the fetch
// completed: after an incomplete one the products received are still written, but the stored time
// does not move and the same span is fetched again.
bool CorePidSync::incrementalUpdate (juce::int64 since, std::function<bool()> shouldExit)
{
    std::vector<std::unique_ptr<juce::XmlElement>> changed;
    std::set<int> deleted;
    const auto outcome =
        api.getPagedProductInformation (since,
                                        [&] (const juce::XmlElement& product)
                                        {
                                            if (shouldExit())
                                                return false;
                                            if (const auto id = productIdOf (product); id != -1)
                                            {
                                                if (isDeleted (product))
                                                    deleted.insert (id);
                                                else
                                                    changed.push_back (std::make_unique<juce::XmlElement> (product));
                                            }
                                            return ! shouldExit();
                                        });
    const auto ok = outcome == ServerOutcome::completed;
    // No changes is a success if the request completed, and the caller then still moves the stored
    // time on.
    if (changed.empty() && deleted.empty())
        return ok;

    SqlScopedTransaction transaction (*database);
    // Returning false here keeps the stored time, so these changes are fetched again later.
    if (! transaction.hasBegun())
        return false;
    for (const auto& product : changed)
        importProduct (*product);
    // Deletions come after the imports, so an id found in both lists ends up deleted: if product 7
    // arrives as changed and then as deleted, its row is written and removed again.
    for (const auto id : deleted)
        deleteProduct (id);
    transaction.commit();
    return ok;
}
