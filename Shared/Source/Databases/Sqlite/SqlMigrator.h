#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class SqliteDB;
class SqlMigration;

/** The migration thread ("sv Db Migration"): applies a database's registered migrations one
    after another from its ledger version, recording each new version, then retires its
    connection. Owned by the SqliteDB it migrates; deleting it waits for the thread. */
class SqlMigrator : public juce::Thread
{
public:
    using Callback = std::function<void (juce::String message, bool finished)>;

    /** The migration list must not change while the thread runs. */
    SqlMigrator (SqliteDB& database, const juce::OwnedArray<SqlMigration>& migrations, Callback callback);
    ~SqlMigrator() override;

    void run() override;

private:
    SqliteDB& database;
    const juce::OwnedArray<SqlMigration>& migrations;
    const Callback callback;

    JUCE_DECLARE_NON_COPYABLE (SqlMigrator)
};
