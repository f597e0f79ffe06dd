#pragma once

#include "Databases/CloudItemNotifier.h"

#include <juce_events/juce_events.h>

#include <unordered_set>
#include <vector>

/** The row ids of tag families that library searches have read from the user's library,
    kept for 45 minutes so a repeated search costs only a copy of the set. Any reported change
    of a library item drops every entry and raises the generation; a preload that began before
    a change cannot store its (stale) set afterwards.

    A process-wide singleton, created on first use (the user library asks for it through
    UserLibrarySearchTagCacheHook) and deleted at shutdown. The sweep and the change callback
    run on the message thread, look-ups and stores on search threads; one lock guards all. */
class UserLibrarySearchTagCache : private juce::Timer,
                                  public juce::DeletedAtShutdown,
                                  public CloudItemNotifier::Listener
{
public:
    using RowIds = std::unordered_set<juce::int64>;

    struct CacheEntry
    {
        juce::Time stored;
        juce::Uuid tag;
        RowIds rows;
    };

    static constexpr int sweepPeriodMs = 5000;
    static constexpr juce::int64 maximumAgeMs = 45 * 60 * 1000;

    UserLibrarySearchTagCache();
    ~UserLibrarySearchTagCache() override;

    JUCE_DECLARE_SINGLETON (UserLibrarySearchTagCache, false)

    /** Makes this cache the one the user library database feeds. The core does this before
        its database step opens the library. */
    static void installInDatabaseHook();

    juce::uint64 getGeneration() const;
    /** Copies the rows of the first entry for the tag; false when there is none. */
    bool lookUp (const juce::Uuid& tag, RowIds& rows) const;
    /** Appends an entry, unless the generation is no longer the current one. */
    void store (const juce::Uuid& tag, const RowIds& rows, juce::uint64 generation);
    /** Drops the entries older than the maximum age at the given time, keeping the order. */
    void sweep (juce::Time now);
    size_t getNumEntries() const;

    void cloudItemDataChanged (CloudItemNotifier& notifier, juce::uint32 changeFlags) override;

private:
    void timerCallback() override;

    juce::CriticalSection lock;
    std::vector<CacheEntry> entries; // guarded by lock
    juce::uint64 generation = 0;     // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (UserLibrarySearchTagCache)
};
