#include "Databases/Migrations/DeleteOldFactoryContent.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileLocations.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"

#include <vector>

namespace
{
const juce::String selectOldFactoryContentSql{
    "select itemuuid, rowid from clouditems where (syncFlag & :flag) = :flag AND parentuuid is not :parent"};
const juce::String deleteTagsSql{"delete from AssignedTags where itemrowid=?"};
const juce::String deleteAttributesSql{"delete from AssignedAttributes where itemrowid=?"};
const juce::String deleteItemSql{"delete from clouditems where itemuuid = :uuid"};

/** Runs the statement once per value; false at the first failure. */
template <typename Value>
bool deleteEach (const SqliteDB& database, const juce::String& sql, const std::vector<Value>& values)
{
    SqlScopedStatement statement (database, sql);
    for (const auto& value : values)
    {
        statement->bind (1, value);
        if (! statement->step())
            return false;
        statement->reset();
    }
    return true;
}
} // namespace

LocalSampleDatabase::DeleteOldFactoryContent::DeleteOldFactoryContent (LocalSampleDatabase& library)
    : juce::Thread ("sv delete rofc"), owner (library), database (library.getDatabase())
{
}

LocalSampleDatabase::DeleteOldFactoryContent::~DeleteOldFactoryContent()
{
    // The purge does not look at the exit request (a running one is waited for); the rebuild
    // after it does.
    Sv::stopThreadAndExitOnFailure (*this);
}

juce::File LocalSampleDatabase::DeleteOldFactoryContent::getFlagFile()
{
    return Sv::getUserFileLocation ("sv5_del_rofc_done", {}, true);
}

void LocalSampleDatabase::DeleteOldFactoryContent::run()
{
    const SqlScopedConnectionManager connection (database, true);

    size_t deleted = 0;
    {
        SqlScopedTransaction transaction (database);
        if (! transaction.hasBegun())
            return; // no marker: the next opening tries again

        if (! deleteOldFactoryContent (deleted))
        {
            transaction.rollback();
            SvError ("Old factory content could not be removed; it will be tried again at the next start", __FILE__,
                     __LINE__, SvStructuredLogger::warning)
                .raise();
            return;
        }

        // Only a committed purge may be marked done; an unwritten marker means one more
        // (harmless) run that finds nothing left.
        if (! transaction.commit())
            return;
    }

    // The deleted files still count in their folders' aggregates until the rebuild.
    if (deleted > 0 && ! rebuildAggregatesWhenReady())
        return;
    [[maybe_unused]] auto written = getFlagFile().replaceWithText ("done", false, false, "\r\n");
}

bool LocalSampleDatabase::DeleteOldFactoryContent::rebuildAggregatesWhenReady()
{
    // A migration still running would rebuild over half-moved tables.
    while (! owner.isReady())
    {
        if (threadShouldExit())
            return false;
        wait (100);
    }
    return owner.rebuildAggregateTables();
}

bool LocalSampleDatabase::DeleteOldFactoryContent::deleteOldFactoryContent (size_t& deleted)
{
    std::vector<juce::Uuid> uuids;
    std::vector<juce::int64> rowIds;
    {
        // Everything is collected before anything is deleted.
        SqlScopedStatement select (database, selectOldFactoryContentSql);
        select->bind (1, (juce::int64) CloudItemFlags::bit (CloudItemFlags::ROFC));
        select->bind (2, LocalSampleDatabase::rootDirUuid);
        bool stepped = false;
        while ((stepped = select->step()) && ! select->isDone())
        {
            uuids.push_back (select->getColumnUuid (0));
            rowIds.push_back (select->getColumnInt64 (1));
        }
        if (! stepped)
            return false;
    }

    deleted = uuids.size();
    return deleteEach (database, deleteTagsSql, rowIds) && deleteEach (database, deleteAttributesSql, rowIds) &&
           deleteEach (database, deleteItemSql, uuids);
}
