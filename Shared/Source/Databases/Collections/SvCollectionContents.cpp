/*
 * Gives one collection an item database of its own and carries out adding, removing, looking up
 * and counting as calls on that LocalSampleDatabase. create() derives the file from the uuid,
 * opens it and moves the database into the new object, which owns it from then on. A failed open
 * gives an empty pointer instead, so callers test the result before using it.
 */
#include "Databases/Collections/SvCollectionContents.h"

#include "Databases/Collections/SvCollectionRow.h"
#include "Databases/Items/CloudItemPreloadedData.h"
#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/SvError.h"

SvCollectionContents::Ptr SvCollectionContents::create (const juce::Uuid& id, CloudItemNotifier& notifier)
{
    const auto file = SvCollectionRow::getDBPath (id);
    std::unique_ptr<LocalSampleDatabase> database;
    const auto result = LocalSampleDatabase::create (database, file, false, {}, &notifier, 2);
    if (result.failed())
    {
        SvError ("collection database cannot be opened", __FILE__, __LINE__, SvStructuredLogger::error)
            .withNotify (false)
            .withUuid (id)
            .withFilename (file.getFullPathName())
            .withAdditionalData (result.getErrorMessage())
            .raise();
        return {};
    }
    return Ptr (new SvCollectionContents (ConstructionKey{}, id, std::move (database)));
}

SvCollectionContents::SvCollectionContents (ConstructionKey, const juce::Uuid& collectionId,
                                            std::unique_ptr<LocalSampleDatabase> itemDatabase)
    : id (collectionId), database (std::move (itemDatabase))
{
}

// Defined here, where LocalSampleDatabase is a complete type; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
SvCollectionContents::~SvCollectionContents() = default;

bool SvCollectionContents::insertItem (const svsdk::Item& item)
{
    // The stamp goes on a copy, so the caller's item stays unchanged; a stamp the item already
    // carries is overwritten.
    auto copy = item;
    copy.attributes[addedToCollectionAt] = juce::Time::currentTimeMillis();
    // The stamp, or a tag, may be a name this database has no id for yet, and ids are made only
    // inside a transaction; inside the caller's own transaction this one joins it.
    SqlScopedTransaction transaction (database->getDatabase());
    return database->updateOrAddCloudItemFromServer (copy, LocalSampleDatabase::UpdateBehaviour::takeFlagsAsGiven);
}

void SvCollectionContents::removeItem (const juce::Uuid& itemId)
{
    if (! database->contains (itemId))
        return;
    // Deletion takes the row id beside the uuid, so the record is loaded first to get it.
    database->deleteFromLocalDb (itemId, database->loadItemRecord (itemId).rowId);
}

bool SvCollectionContents::containsItem (const juce::Uuid& itemId) const
{
    return database->contains (itemId);
}

juce::int64 SvCollectionContents::getItemCount() const
{
    return database->getItemCount();
}
