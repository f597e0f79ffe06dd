/*
 * Brings a database's schema up to date on its own thread. From the ledger version, run looks up
 * the migration that starts there, performs it, records the new version in the ledger and then in
 * the user version, and repeats from that version. The loop ends when no migration starts at the
 * current version or when a step fails.
 */
#include "SqlMigrator.h"

#include "SqlConnection.h"
#include "SqlMigration.h"
#include "SqliteDB.h"
#include "Logging/SvError.h"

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
            // The one place that passes true: after a failed step the callback gets no finishing
            // call.
            callback ("Complete", true);
            break;
        }

        const auto result = migration->migrate (database, [this] (juce::String text) { callback (text, false); });
        // A migration that does not lead to a higher version counts as failed, since the loop
        // could otherwise find it again without end.
        if (result.failed() || migration->to <= version)
        {
            database.getConnection()->writeConnectionHistoryToLog ("Migration failed.");
            SvError ("Database migration failed. If this error persists please contact support.", __FILE__, __LINE__,
                     SvStructuredLogger::error)
                .withAdditionalData ("From [" + migration->from.toString() + "] To: [" + migration->to.toString() +
                                     "]" + ". ResultMessage:" + result.getErrorMessage())
                .raise();
            break;
        }

        // The ledger goes first because the next run starts from it; the user version carries just
        // the major number.
        if (auto recorded = database.setLedgerVersion (migration->to); recorded.failed())
        {
            SvError ("Recording the Db version during migration failed with: " + recorded.getErrorMessage(), __FILE__,
                     __LINE__, SvStructuredLogger::error)
                .raise();
            break;
        }

        if (auto updated = database.setUserVersion (migration->to.major); updated.failed())
        {
            SvError ("Updating Db userVersion during migration failed with: " + updated.getErrorMessage(), __FILE__,
                     __LINE__, SvStructuredLogger::error)
                .raise();
            break;
        }

        version = migration->to;
    }

    // Reached after success and failure alike, so this thread's connection is given back either
    // way.
    database.retireConnection (threadId);
}
