#include "SqlStatementCache.h"

#include "SqlConnection.h"
#include "SqlStatement.h"

SqlStatementCache::SqlStatementCache (const SqliteDB& owner, SqlConnection& ownerConnection)
    : database (owner), connection (ownerConnection)
{
}

SqlStatementCache::~SqlStatementCache() = default;

SqlStatement* SqlStatementCache::getStatement (const juce::String& sql)
{
    Key key{juce::Thread::getCurrentThreadId(), sql};
    {
        const std::shared_lock<std::shared_mutex> readLock (lock);
        if (auto found = statements.find (key); found != statements.end())
        {
            // Only this thread uses its own statements, so it may prepare one again unlocked.
            found->second->prepareAgain();
            return found->second.get();
        }
    }

    const std::unique_lock<std::shared_mutex> writeLock (lock);
    auto& slot = statements[std::move (key)];
    slot = std::make_unique<SqlStatement> (database, connection, sql);
    connection.addToHistory ("Prepare for first use and retrieve: " + sql);
    return slot.get();
}

int SqlStatementCache::size() const
{
    const std::shared_lock<std::shared_mutex> readLock (lock);
    return (int) statements.size();
}
