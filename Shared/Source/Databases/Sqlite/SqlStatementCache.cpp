/*
 * Gives each thread its own prepared statement for an SQL text. A repeat is found under the shared
 * lock; a miss takes the exclusive lock and prepares a new one. The map keeps ownership, so
 * callers hold a plain pointer.
 */
#include "SqlStatementCache.h"

#include "SqlConnection.h"
#include "SqlStatement.h"

#include <cstring>
#include <string_view>

SqlStatementCache::SqlStatementCache (const SqliteDB& owner, SqlConnection& ownerConnection)
    : database (owner), connection (ownerConnection)
{
}

SqlStatementCache::~SqlStatementCache() = default;

namespace
{
// The view points into the string's own storage, so it holds only while that string lives
// unchanged.
std::string_view bytesOf (const juce::String& text) noexcept
{
    const char* bytes = text.toRawUTF8();
    return {bytes, std::strlen (bytes)};
}
} // namespace

size_t SqlStatementCache::KeyHash::operator() (const Key& key) const noexcept
{
    return std::hash<std::string_view>{}(bytesOf (key.second)) ^ std::hash<const void*>{}(key.first);
}

bool SqlStatementCache::KeyEqual::operator() (const Key& a, const Key& b) const noexcept
{
    // Copies of a juce::String share one buffer, so equal pointers settle the match without
    // reading bytes.
    return a.first == b.first &&
           (a.second.getCharPointer() == b.second.getCharPointer() || bytesOf (a.second) == bytesOf (b.second));
}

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
    // The key holds the calling thread's id, so no other thread can have filled this slot between
    // the two locks.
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
