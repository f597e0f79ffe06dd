#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <utility>

class SqliteDB;
class SqlConnection;
class SqlStatement;

/** The prepared statements of one connection, keyed by the calling thread and the SQL text,
    so threads sharing the message thread's connection still get statements of their own.
    Statements are never evicted: they live until their connection goes. One whose preparation
    failed is prepared again at its next use rather than kept failed for the rest of the run. */
class SqlStatementCache
{
public:
    SqlStatementCache (const SqliteDB& database, SqlConnection& connection);
    ~SqlStatementCache();

    SqlStatement* getStatement (const juce::String& sql);

    /** How many statements are prepared; for tests and diagnostics. */
    int size() const;

private:
    using Key = std::pair<juce::Thread::ThreadID, juce::String>;

    mutable std::shared_mutex lock;
    std::map<Key, std::unique_ptr<SqlStatement>> statements;
    const SqliteDB& database;
    SqlConnection& connection;

    JUCE_DECLARE_NON_COPYABLE (SqlStatementCache)
};
