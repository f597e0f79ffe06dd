/*
 * Keeps waveform overviews in an SQLite file and answers requests from it. Construction opens the
 * file, replacing it if corrupt, and prepares the table. A request first rules out items that
 * cannot have an overview, then turns the item's SHA-256 text into a binary key and reads the row.
 * When the record comes back empty, the request hands the key to the subclass's loader and answers
 * "loading", so the caller has to ask again later to get the data.
 */
#include "Waveforms/WaveformPreviewCache.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Logging/SvStructuredLogger.h"
#include "SvAttribs.h"
#include "Waveforms/WaveformCacheSql.h"

#include <sqlite3.h>

namespace
{
/** Whether SQLite calls the file corrupt or not a database at all; a file it cannot open for
    any other reason (locked, no permission) is left alone. */
bool isCorruptDatabaseFile (const juce::File& file)
{
    // A missing file is not corrupt; the normal open deals with it.
    if (! file.existsAsFile())
        return false;
    SqliteDB::configureSqlite();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Opening alone does not read the file's header, so a small query is needed to make SQLite
    // look at the content.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec (db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    // Needed after a failed open too, because SQLite usually hands back a handle even then;
    // closing null does nothing.
    sqlite3_close_v2 (db);
    // Extended result codes keep the primary code in the low 8 bits: 267 & 0xff is 11,
    // SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void deleteDatabaseFiles (const juce::File& file)
{
    // The side files go too, since a leftover write-ahead log must not be paired with a newly
    // created database.
    for (const auto* suffix : {"", "-wal", "-shm"})
        file.getSiblingFile (file.getFileName() + suffix).deleteFile();
}

/** The 32 bytes of a fingerprint written as exactly 64 hexadecimal digits; false for any
    other text, since a lenient reading (letters past "f" as digits, short texts as short keys)
    would let two different fingerprints share one cache row. */
bool readFingerprint (const juce::String& text, juce::MemoryBlock& hash)
{
    if (text.length() != 64 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    hash.loadFromHexString (text);
    return hash.getSize() == 32;
}

WaveformCacheResult makeResult (const juce::String& outcome, const juce::String& message,
                                const WaveformPreviewData* data = nullptr)
{
    WaveformCacheResult result{outcome, message, nullptr};
    if (data != nullptr)
        result.data = std::make_unique<WaveformPreviewData> (*data);
    return result;
}
} // namespace

WaveformPreviewCache::WaveformPreviewCache (const juce::File& file)
    : database (std::make_unique<SqliteDB>()), debugLogger (std::make_unique<SvDebugLogger> ("WaveformPreviewCache"))
{
    openAndPrepare (file);
}

WaveformPreviewCache::~WaveformPreviewCache() = default;

void WaveformPreviewCache::openAndPrepare (const juce::File& file)
{
    // With a corrupt file, the first pass deletes it and the second finds nothing there, opens a
    // new one and returns. If the file is still corrupt on the second pass, the loop ends with a
    // database object that was never opened.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const bool corrupt = isCorruptDatabaseFile (file);
        if (! corrupt)
        {
            if (database->open (file, userVersion, SqliteDB::defaultMessage).wasOk())
                prepareTable();
            // A file that opened but then proved corrupt gets its one fresh start below.
            if (attempt > 0 || ! isCorruptDatabaseFile (file))
                return;
        }

        // Only a cache: a file SQLite cannot read is replaced rather than left dead until restart.
        SvError ("waveform cache file is corrupt and is created anew", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFilename (file.getFullPathName())
            .raise();
        // The old object is destroyed before its files are deleted, as an open handle would block
        // deletion on Windows. This runs only during construction, so no caller can still hold a
        // reference from getDatabase.
        database = std::make_unique<SqliteDB>();
        deleteDatabaseFiles (file);
    }
}

void WaveformPreviewCache::prepareTable()
{
    SqlTable table (*database, WaveformCacheSql::table);
    table.addColumn ("hash", "BLOB PRIMARY KEY NOT NULL", false);
    table.addColumn ("lastTouched", "INTEGER", false);
    table.addColumn ("data", "blob", false);
    if (table.createIfNotExists().failed())
        return;

    table.createIndex ("hash");
    table.createIndex ("lastTouched");
    // A lost write costs one overview that is fetched again, so durability is traded for speed.
    [[maybe_unused]] const auto cacheSize = database->execOnMgmntConnection ("PRAGMA cache_size=65536");
    // A power cut can then damage the file itself, which the corruption check at the next start
    // handles by replacing it.
    [[maybe_unused]] const auto synchronous = database->execOnMgmntConnection ("PRAGMA synchronous=OFF");
}

void WaveformPreviewCache::loadAndAddToCache (const juce::Uuid&, const juce::MemoryBlock& sha)
{
    loadAndAddToCache (CloudItem(), sha);
}

WaveformCacheResult WaveformPreviewCache::getDataOrStartLoad (const CloudItem& item)
{
    // An invalid item skips these checks, gets no fingerprint text below and so ends as "failed".
    if (item.isValid())
    {
        if (item.isDirectory())
            return makeResult ("useError", "item is a directory");
        if (item.awaitingAnalysis())
        {
            SvError ("Tried to generate a preview for an item without a hash.", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .raise();
            return makeResult ("awaitingAnalysis", "item is awaiting user content analysis");
        }
    }

    const auto shaText = item.isValid() ? item.getAttribute (SvAttribs::sha256) : juce::String();
    juce::MemoryBlock hash;
    if (! readFingerprint (shaText, hash))
        return makeResult ("failed", "missing SHA");

    const auto record = getDataFromCache (hash);
    switch (record.type)
    {
    // A failed read also arrives here as an empty record, so it starts a load just as a missing
    // row does. Repeated requests call the loader each time until a record is stored.
    case WaveformPreviewData::empty:
        loadAndAddToCache (item, hash);
        return makeResult ("loading", "load triggered");
    case WaveformPreviewData::valid:
        return makeResult ("loaded", {}, &record);
    // A stored "no audio" record is a final answer here and starts no new load.
    case WaveformPreviewData::noAudio:
        return makeResult ("noAudioItem", "item is not an audio item", &record);
    default:
        return makeResult ("failed", "item data invalid", &record);
    }
}

WaveformPreviewData WaveformPreviewCache::getDataFromCache (const juce::MemoryBlock& hash) const
{
    SqlScopedStatement statement (*database, WaveformCacheSql::selectData);
    // Bind positions count from 1, while the column read below counts from 0.
    statement->bind (1, hash);
    // A false step is an error and gets logged; a step that succeeds but is done means there is no
    // row, which is normal and stays silent.
    if (! statement->step())
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "failure in WaveformPreviewCache::getDataFromCache " +
                                             statement->getLastError());
        return WaveformPreviewData::dummyItem;
    }
    if (statement->isDone())
        return WaveformPreviewData::dummyItem;
    return WaveformPreviewData (statement->getColumnBytes (0));
}

juce::int64 WaveformPreviewCache::getCacheSize() const
{
    SqlScopedStatement statement (*database, WaveformCacheSql::countRows);
    // A count query yields one row even for an empty table, so finishing without a row is treated
    // as a failure, and 0 remains a real answer.
    if (! statement->step() || statement->isDone())
        return -1;
    return statement->getColumnInt64 (0);
}
