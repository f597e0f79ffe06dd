#include "Databases/Migrations/ItemDatabaseMigrations.h"

#include "Databases/ItemDatabaseSchema.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/SvError.h"

PendingLegacyMigration::PendingLegacyMigration (DbVersion fromVersion, DbVersion toVersion,
                                                LocalSampleDatabase* database)
    : SqlMigration (fromVersion, toVersion), owner (database)
{
}

juce::Result PendingLegacyMigration::migrate (SqliteDB&, std::function<void (juce::String)> progress)
{
    const auto text = "Upgrading a library from database version " + from.toString() +
                      " is not available in this version of Stemvault";
    progress (text);
    return juce::Result::fail (text);
}

juce::Result MigrationVersion5_0To5_1::migrate (SqliteDB& database, std::function<void (juce::String)> progress)
{
    progress ("Adding unique indexes to ID map tables");

    // Indexes of earlier builds under other names; the unique ones replace them.
    [[maybe_unused]] auto tagIndex = database.execOnMgmntConnection ("DROP INDEX IF EXISTS TagIdMap_idx_taguuid");
    [[maybe_unused]] auto attributeIndex =
        database.execOnMgmntConnection ("DROP INDEX IF EXISTS AttributeIdMap_idx_attributeName");

    if (database.execOnMgmntConnection (ItemDatabaseSchema::tagIdMapUniqueIndex).failed())
        return juce::Result::fail ("Could not create unique index on TagIdMap(taguuid)");

    if (database.execOnMgmntConnection (ItemDatabaseSchema::attributeIdMapUniqueIndex).failed())
        return juce::Result::fail ("Could not create unique index on AttributeIdMap(attributeName)");

    return juce::Result::ok();
}

juce::Result MigrationVersion5_1To5_2::migrate (SqliteDB&, std::function<void (juce::String)> progress)
{
    progress ("Creating aggregate tables...");
    if (owner == nullptr)
        return juce::Result::ok();

    progress ("Populating aggregate tables...");
    if (! owner->rebuildAggregateTables())
    {
        SvError ("MigrationVersion5_1To5_2: rebuild cancelled - will retry on next startup", __FILE__, __LINE__,
                 SvStructuredLogger::info)
            .raise();
        return juce::Result::fail ("Aggregate table rebuild was cancelled");
    }
    return juce::Result::ok();
}
