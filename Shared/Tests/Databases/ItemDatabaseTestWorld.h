#pragma once

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace svtest
{
/** A private home with the structured log running, and a folder for database files: the world
    the item database tests start from. Message thread. */
struct ItemDatabaseTestWorld
{
    ItemDatabaseTestWorld() { environment.startLogging(); }

    juce::File fileNamed (const juce::String& name) const { return folder.getChildFile (name); }

    /** A collection database (no folder aggregates, no library extras) over the file. */
    std::unique_ptr<LocalSampleDatabase> open (const juce::File& file, bool isUserLibrary = false) const
    {
        std::unique_ptr<LocalSampleDatabase> database;
        const auto result = LocalSampleDatabase::create (database, file, isUserLibrary);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return database;
    }

    /** Runs every step of the SQL on the calling thread's connection; true when all succeeded. */
    static bool run (const SqliteDB& database, const juce::String& sql)
    {
        SqlScopedStatement statement (database, sql);
        while (statement->step())
            if (statement->isDone())
                return true;
        return false;
    }

    /** The first column of the first row as text; "<none>" when there is no row. */
    static juce::String firstValue (const SqliteDB& database, const juce::String& sql)
    {
        SqlScopedStatement statement (database, sql);
        return statement->step() && ! statement->isDone() ? statement->getColumnString (0) : juce::String ("<none>");
    }

    juce::StringArray logLinesWith (const juce::String& text) const
    {
        return linesContaining (environment.readCoreLog(), text);
    }

    SharedTestEnvironment environment;
    TemporaryFolder folder;
};
} // namespace svtest
