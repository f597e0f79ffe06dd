/*
 * Translates between keys and ids by asking the in-memory maps first and the table second, and
 * puts what the table answers into both maps. A key that neither knows can be inserted, but only
 * inside a transaction on the calling thread's connection. Such new pairs are also listed in
 * createdInTransaction, so whoever ends the transaction has to call transactionEnded, which
 * removes them from the maps again after a rollback. Statements run outside the lock, which covers
 * just the short accesses to the maps and that list.
 */
#include "Databases/IdMapCache.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"

namespace
{
SvError report (const char* message, int line, SvStructuredLogger::Criticality criticality)
{
    return SvError (message, __FILE__, line, criticality);
}

// The two overloads let readKey stay generic: the type of the key picks the column getter.
void readColumn (const SqlStatement& statement, int column, juce::Uuid& key)
{
    key = statement.getColumnUuid (column);
}

void readColumn (const SqlStatement& statement, int column, juce::String& key)
{
    key = statement.getColumnString (column);
}
} // namespace

template <typename Key>
IdMapCache<Key>::IdMapCache (SqliteDB& db, const IdMapTexts& mapTexts) : database (db), texts (mapTexts)
{
}

template <typename Key> juce::int64 IdMapCache<Key>::getOrCreateId (const Key& key, bool create)
{
    if (auto id = findInMemory (key))
        return *id;

    {
        // The block ends the select before createCacheEntry starts its own statements.
        SqlScopedStatement select (database, texts.selectIdForKey);
        select->bind (1, key);
        // A false step() means the statement failed. A missing row is no failure: step() is then
        // true and isDone() is set, which leads on to the creation below.
        if (! select->step())
        {
            report (texts.lookUpFailed, __LINE__, SvStructuredLogger::error)
                .withUserText (texts.lookUpFailedUserText)
                .withAdditionalData (describeFailure (*select))
                .raise();
            return -1;
        }
        if (! select->isDone())
        {
            const auto id = select->getColumnInt64 (0);
            remember (key, id);
            return id;
        }
    }

    return create ? createCacheEntry (key) : -1;
}

template <typename Key> juce::int64 IdMapCache<Key>::createCacheEntry (const Key& key)
{
    // The calling thread's own connection decides: another thread's transaction neither
    // protects this insert nor makes it safe to wait for the write lock here.
    if (! database.getConnection()->isInTransaction())
    {
        report (texts.createdOutsideTransaction, __LINE__, SvStructuredLogger::warning).raise();
        return -1;
    }

    {
        SqlScopedStatement insert (database, texts.insertKey);
        insert->bind (1, key);
        if (! insert->step())
        {
            report (texts.insertFailed, __LINE__, SvStructuredLogger::error)
                .withAdditionalData (describeFailure (*insert))
                .raise();
            return -1;
        }
    }

    // The id comes from a query by key rather than from the insert itself, so the maps receive
    // what the table really holds for this key.
    SqlScopedStatement readBack (database, texts.readBackIdForKey);
    readBack->bind (1, key);
    if (! readBack->step() || readBack->isDone())
    {
        report (texts.readBackFailed, __LINE__, SvStructuredLogger::error)
            .withAdditionalData (describeFailure (*readBack))
            .raise();
        return -1;
    }

    const auto id = readBack->getColumnInt64 (0);
    remember (key, id);
    const juce::ScopedLock scopedLock (lock);
    // Listed so that a rollback can take the pair out of the maps again.
    createdInTransaction.emplace_back (key, id);
    return id;
}

template <typename Key> void IdMapCache<Key>::transactionEnded (bool committed)
{
    const juce::ScopedLock scopedLock (lock);
    if (! committed)
        for (const auto& [key, id] : createdInTransaction)
        {
            // Each direction is erased only if it still holds the pair created here. If key K was
            // created with id 7 but the map now says 9, the entry for 9 stays.
            if (auto found = keyToId.find (key); found != keyToId.end() && found->second == id)
                keyToId.erase (found);
            if (auto found = idToKey.find (id); found != idToKey.end() && found->second == key)
                idToKey.erase (found);
        }
    // Cleared after a commit as well, or a later rollback would drop ids whose rows are already
    // permanent.
    createdInTransaction.clear();
}

template <typename Key> void IdMapCache<Key>::initCache()
{
    // The rows are collected first and copied into the maps afterwards, so that the lock is not
    // held while the select runs.
    std::vector<std::pair<Key, juce::int64>> rows;
    SqlScopedStatement select (database, texts.selectAll);
    while (select->step() && ! select->isDone())
        rows.emplace_back (readKey (*select, 1), select->getColumnInt64 (0));

    {
        const juce::ScopedLock scopedLock (lock);
        for (const auto& [key, id] : rows)
        {
            keyToId[key] = id;
            idToKey[id] = key;
        }
    }

    // The loop above ends both at the last row and on a failure; this tells them apart. Rows read
    // before a failure are already in the maps by now and stay there.
    if (select->hasError())
        report (texts.initFailed, __LINE__, SvStructuredLogger::error)
            .withUserText (texts.initFailedUserText)
            .withAdditionalData (describeFailure (*select))
            .raise();
}

template <typename Key>
std::optional<Key> IdMapCache<Key>::getKeyForId (juce::int64 id, std::atomic<bool>* reportOnceFlag)
{
    {
        const juce::ScopedLock scopedLock (lock);
        if (auto found = idToKey.find (id); found != idToKey.end())
            return found->second;
    }

    // exchange returns the previous value, so of several threads failing at once with the same
    // flag only the first sees false and reports. It is called on the failure paths alone, so a
    // successful look-up does not use up the flag.
    const auto mayReport = [reportOnceFlag] { return reportOnceFlag == nullptr || ! reportOnceFlag->exchange (true); };

    SqlScopedStatement select (database, texts.selectKeyForId);
    select->bind (1, id);
    if (! select->step())
    {
        if (mayReport())
            report (texts.keyLookUpFailed, __LINE__, SvStructuredLogger::error)
                .withUserText (texts.keyLookUpFailedUserText)
                .withAdditionalData (describeFailure (*select))
                .raise();
        return std::nullopt;
    }
    if (select->isDone())
    {
        if (mayReport())
            report (texts.idNotInTable, __LINE__, SvStructuredLogger::error)
                .withAdditionalData (juce::String (id))
                .raise();
        // An absent id is not remembered, so the next request for it queries the table again and
        // finds a row added since.
        return std::nullopt;
    }

    auto key = readKey (*select, 0);
    remember (key, id);
    return key;
}

template <typename Key> void IdMapCache<Key>::clearMaps()
{
    // createdInTransaction is left as it is; transactionEnded copes with pairs that are no longer
    // in the maps.
    const juce::ScopedLock scopedLock (lock);
    keyToId.clear();
    idToKey.clear();
}

template <typename Key> std::optional<juce::int64> IdMapCache<Key>::findInMemory (const Key& key) const
{
    const juce::ScopedLock scopedLock (lock);
    if (auto found = keyToId.find (key); found != keyToId.end())
        return found->second;
    return std::nullopt;
}

template <typename Key> void IdMapCache<Key>::remember (const Key& key, juce::int64 id)
{
    const juce::ScopedLock scopedLock (lock);
    keyToId[key] = id;
    idToKey[id] = key;
}

template <typename Key> Key IdMapCache<Key>::readKey (const SqlStatement& statement, int column)
{
    Key key;
    readColumn (statement, column, key);
    return key;
}

template <typename Key> juce::String IdMapCache<Key>::describeFailure (const SqlStatement& statement)
{
    return statement.getExpandedSql() + " " + statement.getLastError();
}

// The member templates are defined in this file, so each key type must be instantiated here.
// Another key type also needs a readColumn overload and an extern declaration in the header.
template class IdMapCache<juce::Uuid>;
template class IdMapCache<juce::String>;
