/*
 * Keeps the row sets in a plain vector that is searched from the front, and pairs it with a
 * generation counter. A search reads the generation, tries a look-up, and on a miss reads the
 * database and offers its set together with that earlier generation. Item changes empty the vector
 * at once, while the timer removes entries that have merely grown old.
 */
#include "Search/UserLibrarySearchTagCache.h"

#include "Databases/UserLibrarySearchTagCacheHook.h"

#include <algorithm>

JUCE_IMPLEMENT_SINGLETON (UserLibrarySearchTagCache)

UserLibrarySearchTagCache::UserLibrarySearchTagCache()
{
    startTimer (sweepPeriodMs);
}

UserLibrarySearchTagCache::~UserLibrarySearchTagCache()
{
    stopTimer();
    clearSingletonInstance();
}

void UserLibrarySearchTagCache::installInDatabaseHook()
{
    // A caller that passes false gets null while no cache exists, so asking does not create one.
    UserLibrarySearchTagCacheHook::install ([] (bool createIfMissing) -> CloudItemNotifier::Listener*
                                            { return createIfMissing ? getInstance() : getInstanceWithoutCreating(); });
}

juce::uint64 UserLibrarySearchTagCache::getGeneration() const
{
    const juce::ScopedLock guard (lock);
    return generation;
}

bool UserLibrarySearchTagCache::lookUp (const juce::Uuid& tag, RowIds& rows) const
{
    const juce::ScopedLock guard (lock);
    for (const auto& entry : entries)
    {
        if (entry.tag == tag)
        {
            rows = entry.rows;
            return true;
        }
    }
    return false;
}

void UserLibrarySearchTagCache::store (const juce::Uuid& tag, const RowIds& rows, juce::uint64 generationAtStart)
{
    const juce::ScopedLock guard (lock);
    // Does not check for an entry of the same tag: two searches that both missed may each append
    // one, and lookUp then answers from the older.
    if (generationAtStart == generation)
        entries.push_back ({juce::Time::getCurrentTime(), tag, rows});
}

void UserLibrarySearchTagCache::sweep (juce::Time now)
{
    const juce::ScopedLock guard (lock);
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [now] (const CacheEntry& entry)
                                   { return (now - entry.stored).inMilliseconds() > maximumAgeMs; }),
                   entries.end());
}

size_t UserLibrarySearchTagCache::getNumEntries() const
{
    const juce::ScopedLock guard (lock);
    return entries.size();
}

void UserLibrarySearchTagCache::cloudItemDataChanged (CloudItemNotifier&, juce::uint32)
{
    // Both steps happen under one lock, so no store can slip in between the clearing and the new
    // generation.
    const juce::ScopedLock guard (lock);
    entries.clear();
    ++generation;
}

void UserLibrarySearchTagCache::timerCallback()
{
    sweep (juce::Time::getCurrentTime());
}
