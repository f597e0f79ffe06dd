#include "Databases/TagIdMapCache.h"

#include <atomic>

namespace
{
const IdMapTexts tagTexts{
    "select tagid from tagidmap where taguuid = :taguuid",
    "INSERT OR IGNORE INTO TagIdMap (tagid, taguuid) VALUES ((SELECT COALESCE(MAX(tagid), 0) + 1 FROM TagIdMap), "
    ":taguuid)",
    "SELECT tagid FROM TagIdMap WHERE taguuid = :taguuid",
    "select tagid, tagUuid from tagidmap",
    "select taguuid from tagidmap where tagid = :tagid",

    "TagIdMapCache: could not find tag id",
    "Could not find tag id",
    "TagIdMapCache: Attempting to create entry in TagIdMap outside transaction",
    "TagIdMapCache: could not insert tag id",
    "TagIdMapCache: inserted but could not read back tag id",
    "TagIdMapCache: Could not initCache()",
    "Could not initialise Tag system",
    "TagIdMapCache: could not resolve tag id to taguuid.",
    "TagIdMapCache: could not find tag uuid for id",
    "Could not find tag name",
};

// Unknown tag ids tend to come in floods (one per item of a stale selection): only the first
// failed look-up of the process is reported.
std::atomic<bool> unknownIdReported{false};
} // namespace

TagIdMapCache::TagIdMapCache (SqliteDB& db) : IdMapCache (db, tagTexts) {}

juce::Uuid TagIdMapCache::getUuidForId (juce::int64 id)
{
    return getKeyForId (id, &unknownIdReported).value_or (juce::Uuid::null());
}

void TagIdMapCache::clearCache()
{
    clearMaps();
}
