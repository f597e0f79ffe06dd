#include "SqlMigrator.h"

#include "SqlConnection.h"
#include "SqlMigration.h"
#include "SqliteDB.h"

namespace
{
// Stand-in until the logging classes land: one place to switch.
void raiseError (const juce::String& message, const juce::String& additionalData = {})
{
    juce::ignoreUnused (message, additionalData);
}
} // namespace

SqlMigrator::SqlMigrator (SqliteDB& db, const juce::OwnedArray<SqlMigration>& list, Callback ownerCallback)
    : juce::Thread ("sv Db Migration"), database (db), migrations (list), callback (std::move (ownerCallback))
{
}

SqlMigrator::~SqlMigrator()
{
    // Lock waits end within 5 s once the thread is asked to exit, so this wait is bounded.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void SqlMigrator::run()
{
    const auto threadId = juce::Thread::getCurrentThreadId();
    auto version = database.getLedgerVersion();

    for (;;)
    {
        auto* migration = database.getMigrationFrom (version);
        if (migration == nullptr)
        {
            callback ("Complete", true);
            break;
        }

        const auto result = migration->migrate (database, [this] (juce::String text) { callback (text, false); });
        if (result.failed() || migration->to <= version)
        {
            database.getConnection()->writeConnectionHistoryToLog ("Migration failed.");
            raiseError ("Database migration failed. If this error persists please contact support.",
                        "From [" + migration->from.toString() + "] To: [" + migration->to.toString() + "]"
                            + ". ResultMessage:" + result.getErrorMessage());
            break;
        }

        if (auto recorded = database.setLedgerVersion (migration->to); recorded.failed())
        {
            raiseError ("Recording the Db version during migration failed with: " + recorded.getErrorMessage());
            break;
        }

        if (auto updated = database.setUserVersion (migration->to.major); updated.failed())
        {
            raiseError ("Updating Db userVersion during migration failed with: " + updated.getErrorMessage());
            break;
        }

        version = migration->to;
    }

    database.retireConnection (threadId);
}
