#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <unordered_map>
#include <vector>

class SqliteDB;
class SqlStatement;

/** The SQL texts and report messages that make an IdMapCache the tag map or the attribute map. */
struct IdMapTexts
{
    const char* selectIdForKey;
    const char* insertKey;
    const char* readBackIdForKey;
    const char* selectAll;
    const char* selectKeyForId;

    const char* lookUpFailed;
    const char* lookUpFailedUserText;
    const char* createdOutsideTransaction;
    const char* insertFailed;
    const char* readBackFailed;
    const char* initFailed;
    const char* initFailedUserText;
    const char* idNotInTable;
    const char* keyLookUpFailed;
    const char* keyLookUpFailedUserText;
};

/** A two-way cache between the keys of one id-map table (tag uuids or attribute names) and the
    small positive ids the assignment tables store; -1 means "no id". Both directions live in
    memory, are filled from the table on misses and by initCache, and gain a pair only when it
    was read from the table or written to it.

    Any thread. The lock guards the maps only and is never held while a statement runs: a
    thread that waits for SQLite's write lock must not keep the threads that hold it from
    their look-ups. New ids are written only by a thread whose own connection has a
    transaction open, which also means the insert never waits for the write lock.

    @see TagIdMapCache, AttributeIdMapCache */
template <typename Key> class IdMapCache
{
public:
    /** The key's id; when the table lacks it, a new id if create is set (and the calling
        thread has a transaction open), else -1. */
    juce::int64 getOrCreateId (const Key& key, bool create);

    /** Loads the whole table into both maps; entries already in memory stay. */
    void initCache();

    /** Told when the write transaction that created new ids ended: committed, they stay;
        otherwise their rows are gone, and so are they (an id kept would name another key's
        row once that key is given the same id). */
    void transactionEnded (bool committed);

protected:
    IdMapCache (SqliteDB& database, const IdMapTexts& texts);
    ~IdMapCache() = default;

    /** Writes a new id (one more than the highest) for a key the table lacks, and reads it back
        so that a key another connection added meanwhile gives that connection's id. */
    juce::int64 createCacheEntry (const Key& key);

    /** The key of an id, from memory or the table; nullopt when the table lacks the id or the
        look-up failed. Failures are reported; with a once-flag only while it is still clear,
        and the first report sets it. */
    std::optional<Key> getKeyForId (juce::int64 id, std::atomic<bool>* reportOnceFlag);

    void clearMaps();

    template <typename Function> void forEachEntry (Function&& function) const
    {
        const juce::ScopedLock scopedLock (lock);
        for (const auto& [key, id] : keyToId)
            function (key, id);
    }

    SqliteDB& database;

private:
    std::optional<juce::int64> findInMemory (const Key& key) const;
    void remember (const Key& key, juce::int64 id);
    static Key readKey (const SqlStatement& statement, int column);
    static juce::String describeFailure (const SqlStatement& statement);

    const IdMapTexts& texts;
    juce::CriticalSection lock;
    std::unordered_map<Key, juce::int64> keyToId; // guarded by lock
    std::unordered_map<juce::int64, Key> idToKey; // guarded by lock
    /** Created in the write transaction that is open now (one at a time per database). */
    std::vector<std::pair<Key, juce::int64>> createdInTransaction; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (IdMapCache)
};

extern template class IdMapCache<juce::Uuid>;
extern template class IdMapCache<juce::String>;
