#pragma once

#include "SqliteDB.h"

/** Gives a worker thread's connection back when the scope ends. Worker threads hold one for as
    long as they use the database; an open transaction is rolled back by SQLite when the
    connection is retired. */
class SqlScopedConnectionManager
{
public:
    /** @param openNow create the calling thread's connection at once */
    SqlScopedConnectionManager (SqliteDB& db, bool openNow)
        : database (&db), threadId (juce::Thread::getCurrentThreadId())
    {
        if (openNow)
            database->getConnection();
    }

    ~SqlScopedConnectionManager() { database->retireConnection (threadId); }

private:
    SqliteDB* database;
    juce::Thread::ThreadID threadId;

    JUCE_DECLARE_NON_COPYABLE (SqlScopedConnectionManager)
};
