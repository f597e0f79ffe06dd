#pragma once

#include "SqlStatement.h"
#include "SqliteDB.h"

/** The calling thread's cached statement for one SQL text, reset when the scope ends so the
    next use starts a fresh run. Lives on the stack of the thread that made it. */
class SqlScopedStatement
{
public:
    SqlScopedStatement (const SqliteDB& database, const juce::String& sql)
        : statement (database.getCachedStatement (sql))
    {
    }

    ~SqlScopedStatement() { statement->reset(); }

    SqlStatement* operator->() const noexcept { return statement; }
    SqlStatement& operator*() const noexcept { return *statement; }
    SqlStatement* get() const noexcept { return statement; }

private:
    SqlStatement* statement;

    JUCE_DECLARE_NON_COPYABLE (SqlScopedStatement)
};
