#pragma once

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace svtest
{
/** A file database opened in a fresh temporary folder, the world most tests of the SQLite layer
    start from. */
struct SqliteTestDatabase
{
    explicit SqliteTestDatabase (int userVersion = 1, const juce::String& fileName = "test.db")
        : file (folder.getChildFile (fileName))
    {
        const auto result = db.open (file, userVersion, SqliteDB::defaultMessage);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    /** Runs the SQL on the calling thread's connection; true when every step succeeded. */
    bool run (const juce::String& sql)
    {
        SqlScopedStatement statement (db, sql);
        while (statement->step())
            if (statement->isDone())
                return true;
        return false;
    }

    /** The first column of the first row as text, read on the calling thread's connection. */
    juce::String firstValue (const juce::String& sql)
    {
        SqlScopedStatement statement (db, sql);
        return statement->step() ? statement->getColumnString (0) : juce::String ("<failed>");
    }

    TemporaryFolder folder;
    juce::File file;
    SqliteDB db;
};
} // namespace svtest
