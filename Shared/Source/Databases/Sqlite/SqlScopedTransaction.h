#pragma once

#include "SqliteDB.h"

/** A write transaction for the length of a scope: it commits at the end only the transaction
    it began. Inside another transaction of the same thread it begins nothing and ends nothing;
    its statements join the outer transaction, whose owner commits. Code that must know the
    outcome ends it early with commit() or rollback(). */
class SqlScopedTransaction
{
public:
    explicit SqlScopedTransaction (SqliteDB& db) : began (db.beginTransaction()), database (&db) {}

    ~SqlScopedTransaction()
    {
        if (began)
            database->endTransaction (false);
    }

    /** Whether this scope began (and will commit) the transaction. */
    bool hasBegun() const noexcept { return began; }

    /** Commits now; true only when this scope began the transaction and the commit succeeded
        (a failed commit leaves nothing of it). The scope then ends nothing more. */
    bool commit() { return finish (false); }

    /** Discards what the transaction this scope began has written; nothing when it began none. */
    void rollback() { [[maybe_unused]] auto ended = finish (true); }
    /** Commits the transaction this scope began, if any, lets the writers that wait for the
        lock meanwhile go first, and begins a new one: long work done in pieces this way keeps
        other writers' waits short. Whether the new one began. */
    bool restart()
    {
        if (began)
            database->endTransaction (false);
        database->letWaitingWritersGoFirst();
        began = database->beginTransaction();
        return began;
    }

private:
    bool finish (bool discard)
    {
        if (! began)
            return false;
        began = false;
        return database->endTransaction (discard);
    }

    bool began;
    SqliteDB* database;

    JUCE_DECLARE_NON_COPYABLE (SqlScopedTransaction)
};
