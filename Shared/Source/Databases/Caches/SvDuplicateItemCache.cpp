/*
 * A run groups the stored fingerprint values in SQL, asks a second query for the items behind each
 * repeated value, and collects both in a map no other thread can see yet. The finished map
 * replaces the previous one under duplicatesLock, and only then are the waiting callbacks called,
 * so they find the new answers in place. Readers copy the shared pointer under the same lock and
 * search the map after releasing it, so a long search never holds them up.
 */
#include "Databases/Caches/SvDuplicateItemCache.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Process/SvThreadStop.h"
#include "SvAttribs.h"

namespace
{
// Values a, a, a, b, b, c give a with 3 and b with 2; c is dropped by numdupes>1. count(value)
// skips nulls, so a group of nulls counts 0 and is dropped too.
const juce::String duplicatedFingerprintsSql{
    "select dupes.value as fingerprint, dupes.numdupes from (select value,count(value) as numdupes from "
    "AssignedAttributes where attributeid = :fingerprint group by value ) as dupes where dupes.numdupes>1 order by "
    "dupes.numdupes desc"};
const juce::String uuidsWithFingerprintSql{
    "select CLOUDITEMS.itemuuid from CLOUDITEMS inner join AssignedAttributes on CLOUDITEMS.rowid = "
    "AssignedAttributes.itemrowid where attributeId = :attrId and value = :fingerprint"};
} // namespace

SvDuplicateItemCache::SvDuplicateItemCache (LocalSampleDatabase& db)
    : juce::Thread ("sv duplicate finder"), database (db), duplicates (std::make_shared<const DuplicateMap>())
{
}

SvDuplicateItemCache::~SvDuplicateItemCache()
{
    // run() uses the database reference and the members below this class, so the thread has to end
    // before any of them is destroyed.
    Sv::stopThreadAndExitOnFailure (*this);
}

void SvDuplicateItemCache::run()
{
    const SqlScopedConnectionManager connection (database.getDatabase(), true);

    auto found = std::make_shared<DuplicateMap>();
    for (const auto& fingerprint : getAllDuplicateHashes())
    {
        // Tested once per fingerprint, so a stop request waits for the query under way. Leaving
        // here keeps the callbacks queued for the next run.
        if (threadShouldExit())
            return; // an unfinished run changes nothing and completes nothing
        found->emplace (fingerprint, DuplicateSample (fingerprint, getUuidsWithFingerprint (fingerprint)));
    }

    {
        const std::lock_guard<std::mutex> lock (duplicatesLock);
        duplicates = std::move (found);
    }

    std::vector<std::function<void()>> toCall;
    {
        // The list is swapped out so that callbacks run without the lock: one that calls
        // addCompletionCallback would otherwise deadlock on this non-recursive mutex. What it adds
        // waits for the next run.
        const std::lock_guard<std::mutex> lock (callbackLock);
        toCall.swap (callbacks);
    }
    for (auto& callback : toCall)
        callback();
}

void SvDuplicateItemCache::addCompletionCallback (std::function<void()> callback)
{
    const std::lock_guard<std::mutex> lock (callbackLock);
    callbacks.push_back (std::move (callback));
}

juce::int64 SvDuplicateItemCache::getFingerprintAttributeId() const
{
    return database.getAttributeIdMap().getOrCreateId (SvAttribs::sha256.toString(), false);
}

juce::StringArray SvDuplicateItemCache::getAllDuplicateHashes() const
{
    juce::StringArray fingerprints;
    SqlScopedStatement select (database.getDatabase(), duplicatedFingerprintsSql);
    select->bind (1, getFingerprintAttributeId());
    while (select->step() && ! select->isDone())
        fingerprints.add (select->getColumnString (0));
    return fingerprints;
}

std::vector<juce::Uuid> SvDuplicateItemCache::getUuidsWithFingerprint (const juce::String& fingerprint) const
{
    std::vector<juce::Uuid> uuids;
    SqlScopedStatement select (database.getDatabase(), uuidsWithFingerprintSql);
    select->bind (1, getFingerprintAttributeId());
    select->bind (2, fingerprint);
    while (select->step() && ! select->isDone())
        uuids.push_back (select->getColumnUuid (0));
    return uuids;
}

std::shared_ptr<const SvDuplicateItemCache::DuplicateMap> SvDuplicateItemCache::getDuplicates() const
{
    const std::lock_guard<std::mutex> lock (duplicatesLock);
    return duplicates;
}

bool SvDuplicateItemCache::isDuplicate (const juce::String& fingerprint) const
{
    const auto current = getDuplicates();
    return ! current->empty() && current->count (fingerprint) > 0;
}

int SvDuplicateItemCache::getNumberOfDuplicatedItems() const
{
    // The pointer is held for the whole loop: the map lives only as long as a pointer to it.
    const auto current = getDuplicates();
    int count = 0;
    // Counts every member of a group: one fingerprint on 3 items and another on 2 give 5.
    for (const auto& [fingerprint, sample] : *current)
        count += (int) sample.uuids.size();
    return count;
}
