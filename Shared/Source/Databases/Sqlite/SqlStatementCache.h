#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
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

    /** Hashes and compares the SQL as bytes: a look-up costs one pass over the text, where an
        ordered map compared it character by character with several others. */
    struct KeyHash
    {
        size_t operator() (const Key& key) const noexcept;
    };
    struct KeyEqual
    {
        bool operator() (const Key& a, const Key& b) const noexcept;
    };

    mutable std::shared_mutex lock;
    std::unordered_map<Key, std::unique_ptr<SqlStatement>, KeyHash, KeyEqual> statements;
    const SqliteDB& database;
    SqlConnection& connection;

    JUCE_DECLARE_NON_COPYABLE (SqlStatementCache)
};
