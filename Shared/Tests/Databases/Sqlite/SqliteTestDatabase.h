#pragma once

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace svtest
{
/** A file database opened in a fresh temporary folder, inside a private home with its own
    settings and logs: the world most tests of the SQLite layer start from. */
struct SqliteTestDatabase
{
    struct Setup
    {
        int userVersion = 1;
        bool structuredLog = false; ///< start core.log before opening
        bool debugLogging = false;  ///< the setting "debug_logging", on before opening
    };

    SqliteTestDatabase() : SqliteTestDatabase (Setup{}) {}

    explicit SqliteTestDatabase (Setup setup) : file (folder.getChildFile ("test.db"))
    {
        if (setup.structuredLog)
            environment.startLogging();
        if (setup.debugLogging)
            Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
        const auto result = db.open (file, setup.userVersion, SqliteDB::defaultMessage);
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

    /** Lines of core.log (the structured log must have been started) that contain the text. */
    juce::StringArray coreLogLinesWith (const juce::String& text) const
    {
        return linesContaining (environment.readCoreLog(), text);
    }

    SharedTestEnvironment environment;
    TemporaryFolder folder;
    juce::File file;
    SqliteDB db;
};
} // namespace svtest
