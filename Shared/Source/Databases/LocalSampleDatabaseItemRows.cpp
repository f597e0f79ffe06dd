// The row-level operations of LocalSampleDatabase: item rows, tag assignments, attribute
// values and the ownership tests built on them.
#include "Databases/LocalSampleDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"

#include <map>

namespace
{
// The flag column is selected only so that there is something to step to: contains() asks whether
// a row came back and leaves the value unread.
const juce::String containsSql{"select syncFlag from clouditems where itemuuid=?"};
// readRecord takes the columns by index, so this list and the one in loadByRowIdSql must keep the
// same columns in the same order. A column added in the middle of one of them would shift every
// later field.
const juce::String loadByUuidSql{
    "SELECT name, bpm, parentuuid, isDirectory, syncFlag, rowid, itemuuid FROM CLOUDITEMS WHERE itemuuid = ?"};
const juce::String loadByRowIdSql{
    "SELECT name, bpm, parentuuid, isDirectory, syncFlag, rowid, itemuuid FROM CLOUDITEMS WHERE rowid = ?"};
// The order here differs from the load statements: the uuid is fourth, before the folder mark and
// the flags, and insertRow binds by these positions.
const juce::String insertItemSql{
    "INSERT INTO CLOUDITEMS (name, bpm, parentuuid, itemuuid, isDirectory, syncFlag) VALUES (?, ?, ?, ?, ?, ?)"};
const juce::String updateNameSql{"UPDATE CLOUDITEMS SET name = ? WHERE itemuuid = ?"};
const juce::String moveItemSql{"UPDATE CLOUDITEMS SET name = ?, parentuuid = ? WHERE itemuuid = ?"};
const juce::String updateFlagsSql{"UPDATE CLOUDITEMS SET syncFlag = ? WHERE rowid = ?"};
const juce::String updateBpmSql{"UPDATE CLOUDITEMS SET bpm = ? WHERE itemuuid = ?"};
// Counts folders and files directly under the parent, while fileCountSql leaves out the folders.
// Neither looks deeper than one level.
const juce::String childCountSql{"SELECT count(itemuuid) FROM CLOUDITEMS WHERE parentuuid = ?"};
const juce::String fileCountSql{"SELECT count(itemuuid) FROM CLOUDITEMS WHERE parentuuid = ? AND isDirectory = 0"};
const juce::String deleteTagsSql{"delete from AssignedTags where itemrowid=?"};
const juce::String deleteAudioAttributesSql{"delete from audio_attributes where item_row_id=?"};
// Parameters are bound by position, so the one called :uuid takes the row id here. In
// deleteItemSql the same name takes a real uuid.
const juce::String deleteAttributesSql{"delete from AssignedAttributes where itemrowid=:uuid"};
const juce::String deleteItemSql{"delete from clouditems where itemuuid=:uuid"};

// A pair that the table rejects as a duplicate is skipped without an error and changes 0 rows.
// changeTagAssignment relies on that to leave the folder counts alone on a repeated assignment.
const juce::String assignTagSql{"INSERT OR IGNORE INTO AssignedTags (itemrowid, tagid) VALUES (?, ?)"};
const juce::String unassignTagSql{"DELETE FROM AssignedTags WHERE itemrowid = ? AND tagid = ?"};
const juce::String tagIdsSql{"SELECT tagid FROM AssignedTags WHERE itemrowid = ?"};
// Only a reservation to save reallocations, not a limit: an item with more tags still gets them
// all.
constexpr size_t expectedTagsPerItem = 32;

const juce::String setAttributeSql{
    "insert or replace into AssignedAttributes (itemRowId, attributeId, value) values (?, ?, ?)"};
const juce::String getAttributeSql{"select value from AssignedAttributes where itemRowId = ? and attributeId = ?"};
const juce::String hasAttributeSql{"select value from AssignedAttributes where itemrowid = ? and attributeid = ?"};
// As in the delete statements above, :uuid is merely the first position and receives the row id;
// :attribute is the second.
const juce::String removeAttributeSql{
    "delete from AssignedAttributes where itemrowid=:uuid and attributeId=:attribute"};
const juce::String allAttributesSql{"SELECT attributeId, value FROM AssignedAttributes WHERE itemrowId = ?"};

// Shared by both loadItemRecord overloads. Expects a statement that is bound but not yet stepped,
// and reads one row at most.
CloudItemPreloadedData readRecord (SqlStatement& statement)
{
    CloudItemPreloadedData row;
    // step() tells whether the statement ran and isDone() whether it ran out of rows, so both are
    // needed before a column may be read. A failure and a missing row both give the default
    // record, and callers can't tell them apart.
    if (! statement.step() || statement.isDone())
        return row;

    row.name = statement.getColumnStringShowingNul (0);
    // Goes through text, so a value that doesn't begin with a number becomes 0 instead of an
    // error.
    row.bpm = statement.getColumnString (1).getDoubleValue();
    row.parentUuid = statement.getColumnUuid (2);
    // Matches insertRow, which writes 1 for a folder and 0 for a file; any other number reads as a
    // file.
    row.isDirectory = statement.getColumnInt (3) == 1;
    row.flags = CloudItemFlags::fromInt64 (statement.getColumnInt64 (4));
    row.rowId = statement.getColumnInt64 (5);
    row.uuid = statement.getColumnUuid (6);
    return row;
}

} // namespace

//==============================================================================
bool LocalSampleDatabase::runStatement (const juce::String& sql, const std::function<void (SqlStatement&)>& bind) const
{
    // The bind callback runs before the single step and must set every parameter of the SQL. True
    // means that the statement ran, not that a row matched: an update for an unknown uuid changes
    // nothing and still succeeds.
    SqlScopedStatement statement (database, sql);
    bind (*statement);
    return statement->step();
}

int LocalSampleDatabase::readIntForUuid (const juce::String& sql, const juce::Uuid& uuid) const
{
    SqlScopedStatement statement (database, sql);
    statement->bind (1, uuid);
    // A failed query, a missing row and a stored 0 all give 0.
    return statement->step() && ! statement->isDone() ? statement->getColumnInt (0) : 0;
}

std::vector<juce::Uuid> LocalSampleDatabase::getAncestors (const CloudItem& item)
{
    // An item without a database has no chain to look up and gives an empty list, so the count
    // updates and announcements that follow have no folders to work on.
    return item.getDatabase() != nullptr ? directoryCache->getParentUuids (item, false) : std::vector<juce::Uuid>();
}

void LocalSampleDatabase::announce (const std::vector<juce::Uuid>& uuids, juce::uint32 changeFlags)
{
    notifier.cloudItemsModified (uuids, changeFlags);
}

//==============================================================================
bool LocalSampleDatabase::contains (const juce::Uuid& uuid) const
{
    SqlScopedStatement select (database, containsSql);
    select->bind (1, uuid);
    return select->step() && ! select->isDone();
}

CloudItemPreloadedData LocalSampleDatabase::loadItemRecord (const juce::Uuid& uuid) const
{
    SqlScopedStatement select (database, loadByUuidSql);
    select->bind (1, uuid);
    return readRecord (*select);
}

CloudItemPreloadedData LocalSampleDatabase::loadItemRecord (juce::int64 rowId) const
{
    SqlScopedStatement select (database, loadByRowIdSql);
    select->bind (1, rowId);
    return readRecord (*select);
}

// Writes the row and nothing else. Folder counts and notifications are left to insertItem and
// insertFiles, so that a batch can do them once. Returns the new row id, or 0 when no row was
// added.
juce::int64 LocalSampleDatabase::insertRow (const juce::String& name, double bpm, const juce::Uuid& parentUuid,
                                            const juce::Uuid& uuid, bool isDirectory, CloudItemFlags flags)
{
    SqlScopedStatement insert (database, insertItemSql);
    insert->bind (1, name);
    insert->bind (2, bpm);
    insert->bind (3, parentUuid);
    insert->bind (4, uuid);
    insert->bind (5, isDirectory ? 1 : 0);
    insert->bind (6, (juce::int64) flags.toInt64());
    // A uuid already present is a constraint violation that the layer counts as success:
    // the last row id would then be an earlier insert's, another item's row.
    if (! insert->step() || insert->getNumRowsChanged() != 1)
        return 0;
    // SQLite keeps this value for the connection and the next insert overwrites it, so it has to
    // be read before anything else is inserted.
    return database.getRowIdOfLastInsert();
}

juce::int64 LocalSampleDatabase::insertItem (const juce::String& name, double bpm, const juce::Uuid& parentUuid,
                                             const juce::Uuid& uuid, bool isDirectory, CloudItemFlags flags)
{
    const auto rowId = insertRow (name, bpm, parentUuid, uuid, isDirectory, flags);
    // Folders add nothing to the aggregate counts, which are made of the files below them, so a
    // new folder changes no count and is not announced here. The same holds for a library that is
    // not a user library.
    if (rowId != 0 && ! isDirectory && userLibrary)
    {
        // The ancestors are looked up through the uuid, so the row must already be in the table.
        // For a file put in B, where B lies in A, the chain holding B and A goes up by 1.
        const auto ancestors = getAncestors (CloudItem (this, uuid));
        updateAggregateChildCount (ancestors, 1);
        announce (ancestors, CloudItemNotifier::structureChanged);
    }
    return rowId;
}

// The vector is also the result: each entry gets the parent, the file mark and its row id written
// back. An entry whose row id is 0 afterwards was not inserted.
void LocalSampleDatabase::insertFiles (const juce::Uuid& parentUuid, std::vector<CloudItemPreloadedData>& files)
{
    int inserted = 0;
    // Points into the caller's vector, which is neither grown nor shrunk during the loop, so the
    // pointer stays valid.
    const CloudItemPreloadedData* first = nullptr;
    for (auto& file : files)
    {
        file.parentUuid = parentUuid;
        file.isDirectory = false;
        file.rowId = insertRow (file.name, file.bpm, parentUuid, file.uuid, false, file.flags);
        // A refused file doesn't stop the others. With five files of which two have uuids already
        // present, three rows are added and the ancestors go up by 3 in one update with one
        // announcement.
        if (file.rowId == 0)
            continue;
        ++inserted;
        if (first == nullptr)
            first = &file;
    }
    // Files of one folder share their ancestors: the counts go up once by all of them.
    if (first != nullptr && userLibrary)
    {
        // The first file that really went in is used, not the first of the list: that one may have
        // been refused and then says nothing about this folder.
        const auto ancestors = getAncestors (CloudItem (this, first->uuid));
        updateAggregateChildCount (ancestors, inserted);
        announce (ancestors, CloudItemNotifier::structureChanged);
    }
}

// Writes the name alone and announces nothing, unlike moveItem, which also takes a new name.
// Callers have to send any notification themselves.
bool LocalSampleDatabase::updateItemName (const juce::Uuid& uuid, const juce::String& name)
{
    return runStatement (updateNameSql,
                         [&] (SqlStatement& update)
                         {
                             update.bind (1, name);
                             update.bind (2, uuid);
                         });
}

// Renames and reparents in one statement, then moves the item's share of the aggregate counts from
// the old chain of folders to the new one. The old chain must be read before the update, as the
// table no longer knows it afterwards.
bool LocalSampleDatabase::moveItem (const juce::Uuid& uuid, const juce::String& newName,
                                    const juce::Uuid& newParentUuid)
{
    const CloudItem before (this, uuid);
    const auto oldAncestors = getAncestors (before);

    const bool moved = runStatement (moveItemSql,
                                     [&] (SqlStatement& update)
                                     {
                                         update.bind (1, newName);
                                         update.bind (2, newParentUuid);
                                         update.bind (3, uuid);
                                     });
    // Cached parent chains may still run through the old parent. Without clearing them here, the
    // lookup of the new ancestors below could return the old chain.
    directoryCache->clear();

    if (moved && userLibrary)
    {
        // Folders common to both chains are first reduced and then raised again, so they end
        // unchanged. For a file moved from A/B to A/C, B loses 1, C gains 1, and A goes down and
        // up by 1.
        removeContributionsFromParentChain (before, oldAncestors);
        // A new object made after the update, so that the lookup starts from the new parent and
        // not from what "before" may hold.
        const CloudItem after (this, uuid);
        const auto newAncestors = getAncestors (after);
        addContributionsToParentChain (after, newAncestors);

        notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
        // The two lists are simply joined, so a folder above both places appears twice in the
        // announcement.
        auto changedFolders = oldAncestors;
        changedFolders.insert (changedFolders.end(), newAncestors.begin(), newAncestors.end());
        announce (changedFolders, CloudItemNotifier::structureChanged);
    }
    return moved;
}

// The row is found by its id and the listeners are told by uuid, so the two arguments must belong
// to the same item; nothing here checks that they do.
void LocalSampleDatabase::updateItemFlags (juce::int64 rowId, const juce::Uuid& uuid, CloudItemFlags flags)
{
    [[maybe_unused]] const bool written = runStatement (updateFlagsSql,
                                                        [&] (SqlStatement& update)
                                                        {
                                                            update.bind (1, (juce::int64) flags.toInt64());
                                                            update.bind (2, rowId);
                                                        });
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

// Like updateItemName, this changes one column and sends no notification.
bool LocalSampleDatabase::updateItemBpm (const juce::Uuid& uuid, double bpm)
{
    return runStatement (updateBpmSql,
                         [&] (SqlStatement& update)
                         {
                             update.bind (1, bpm);
                             update.bind (2, uuid);
                         });
}

int LocalSampleDatabase::getDirectChildCount (const juce::Uuid& folder) const
{
    return readIntForUuid (childCountSql, folder);
}

int LocalSampleDatabase::getDirectFileCount (const juce::Uuid& folder) const
{
    return readIntForUuid (fileCountSql, folder);
}

// Removes the item's row together with its tags, audio attributes and attribute values, but only
// if the uuid and the row id still belong together. The statements cover this one item; rows of
// items inside a folder are not deleted by them.
void LocalSampleDatabase::deleteFromLocalDb (const juce::Uuid& uuid, juce::int64 rowId)
{
    const CloudItem item (this, uuid);
    std::vector<juce::Uuid> ancestors;

    if (item.isValid() && item.getRowId() == rowId)
    {
        // Both steps need the row and its tags still in place: the ancestors are found through the
        // item, and its share of the counts must be taken off before the data behind it is gone.
        ancestors = getAncestors (item);
        removeFromAggregates (item);

        // Each of these tables is keyed by the row id at position 1, so one binding serves all of
        // them. Pointers are used to avoid copying the strings into the list.
        for (const auto* sql : {&deleteTagsSql, &deleteAudioAttributesSql, &deleteAttributesSql})
            [[maybe_unused]] const bool deleted =
                runStatement (*sql, [rowId] (SqlStatement& statement) { statement.bind (1, rowId); });
        // The item's own row goes last, after the rows that refer to it by row id.
        [[maybe_unused]] const bool deleted =
            runStatement (deleteItemSql, [&uuid] (SqlStatement& statement) { statement.bind (1, uuid); });
    }
    else if (item.isValid())
    {
        // The row id no longer belongs to this item: deleting by it would take another
        // item's tags and attributes.
        ancestors = getAncestors (item);
        SvError ("deleteFromLocalDb: row id " + juce::String (rowId) + " is not the row of the item; nothing deleted",
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .withUuid (uuid)
            .raise();
    }

    // For an item that is not valid the list is still empty here, so no folder is named.
    announce (ancestors, CloudItemNotifier::structureChanged);
}

// A file is owned when its uuid has a row in this database. A folder is judged by its content
// alone; its own row is not tested.
bool LocalSampleDatabase::isOwned (const CloudItem& item)
{
    return item.isDirectory() ? isDirectoryOwned (item) : contains (item.getUuid());
}

// Walks down recursively and stops at the first file without a row. An empty folder counts as
// owned. If a folder holds one known file and a subfolder with an unknown one, the subfolder gives
// false and so does the folder.
bool LocalSampleDatabase::isDirectoryOwned (const CloudItem& folder)
{
    for (const auto& child : folder.getAllChildren (CloudItem::foldersAndFiles))
        if (child.isDirectory() ? ! isDirectoryOwned (child) : ! contains (child.getUuid()))
            return false;
    return true;
}

//==============================================================================
bool LocalSampleDatabase::assignTag (juce::int64 rowId, const juce::Uuid& item, const juce::Uuid& tag, bool isDirectory)
{
    // The true asks for an id to be made for a tag not seen before; unassignTag passes false, so
    // that removing a tag never creates one.
    const auto tagId = tagIdMap.getOrCreateId (tag, true);
    if (tagId < 0)
        return false; // no id could be made (outside a transaction): nothing to assign
    return changeTagAssignment (assignTagSql, rowId, tagId, item, tag, isDirectory, 1);
}

bool LocalSampleDatabase::unassignTag (juce::int64 rowId, const juce::Uuid& item, const juce::Uuid& tag,
                                       bool isDirectory)
{
    const auto tagId = tagIdMap.getOrCreateId (tag, false);
    if (tagId < 0)
        return false; // an unknown tag is assigned to nothing
    return changeTagAssignment (unassignTagSql, rowId, tagId, item, tag, isDirectory, -1);
}

// Common part of assigning and unassigning: both statements take the row id first and the tag id
// second, and delta is what a changed row adds to the folder counts. True only if a row really
// changed, unlike runStatement, which reports that the statement ran.
bool LocalSampleDatabase::changeTagAssignment (const juce::String& sql, juce::int64 rowId, juce::int64 tagId,
                                               const juce::Uuid& item, const juce::Uuid& tag, bool isDirectory,
                                               int delta)
{
    // Kept outside the block so that the statement is released before the aggregate update and the
    // notifications use the database again.
    int changed = 0;
    {
        SqlScopedStatement statement (database, sql);
        statement->bind (1, rowId);
        statement->bind (2, tagId);
        if (! statement->step())
            return false;
        // Assigning the same tag twice gives 1 and then 0: the first call raises the counts by 1,
        // the second returns false and leaves them alone. Removing a tag that isn't there works
        // the same way.
        changed = statement->getNumRowsChanged();
    }

    // Tags of folders are stored alone: folder counts come from the files below them.
    if (changed == 1 && ! isDirectory && userLibrary)
    {
        const auto ancestors = getAncestors (CloudItem (this, item));
        updateAggregateTagCount (ancestors, tag, delta);
        notifier.cloudItemWasModified (item, CloudItemNotifier::dataChanged);
        announce (ancestors, CloudItemNotifier::dataChanged);
    }
    return changed == 1;
}

std::vector<juce::Uuid> LocalSampleDatabase::getTagIdsForItem (juce::int64 rowId) const
{
    // The statement has no ordering, so callers must not rely on the order of the tags.
    std::vector<juce::Uuid> tags;
    tags.reserve (expectedTagsPerItem);
    SqlScopedStatement select (database, tagIdsSql);
    select->bind (1, rowId);
    while (select->step() && ! select->isDone())
        tags.push_back (tagIdMap.getUuidForId (select->getColumnInt64 (0)));
    return tags;
}

//==============================================================================
void LocalSampleDatabase::setAttribute (SqliteDB& db, juce::int64 rowId, const juce::Identifier& name,
                                        const juce::var& value)
{
    // 0 is what insertRow returns for a row that wasn't added, so the attributes of a refused
    // insert are dropped here.
    if (rowId == 0)
        return;
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), true);
    if (attributeId < 0)
        return; // no id could be made (outside a transaction)

    // Writes through the connection handed in, not through the member the other methods use. A
    // failed write is not reported to the caller.
    SqlScopedStatement insert (db, setAttributeSql);
    insert->bind (1, rowId);
    insert->bind (2, attributeId);
    insert->bind (3, value);
    [[maybe_unused]] const bool written = insert->step();
}

// Batch form of setAttribute: first the attribute ids are worked out and unusable writes dropped,
// then the rest is written in groups with one statement each.
void LocalSampleDatabase::setAttributes (SqliteDB& db, const std::vector<AttributeWrite>& writes)
{
    // Up to this many rows to a statement (three parameters each, within SQLite's 999).
    constexpr size_t rowsPerStatement = 150;
    // Holds pointers into the caller's vector, not copies, so no value is duplicated before it is
    // bound.
    std::vector<std::pair<const AttributeWrite*, juce::int64>> rows; // the write and its attribute id
    rows.reserve (writes.size());
    // Keyed by the address of the identifier, not by its text. Two objects with the same text
    // merely cost a second id lookup.
    std::map<const juce::Identifier*, juce::int64> ids;
    for (const auto& write : writes)
    {
        if (write.rowId == 0 || write.name == nullptr)
            continue;
        auto found = ids.find (write.name);
        // A negative id is remembered as well, so a name that can't get one is asked for once and
        // not again for each write.
        if (found == ids.end())
            found = ids.emplace (write.name, attributeIdMap.getOrCreateId (write.name->toString(), true)).first;
        if (found->second >= 0) // else no id could be made (outside a transaction)
            rows.emplace_back (&write, found->second);
    }

    // 320 rows make three statements of 150, 150 and 20. With no rows left after the filtering,
    // the loop doesn't run and no SQL is built.
    for (size_t first = 0; first < rows.size(); first += rowsPerStatement)
    {
        const auto count = std::min (rowsPerStatement, rows.size() - first);
        // The text already holds the first group of three, so the loop below starts at 1; count is
        // at least 1 here. A count of 3 adds two more groups.
        juce::String sql ("insert or replace into AssignedAttributes (itemRowId, attributeId, value) values (?, ?, ?)");
        for (size_t i = 1; i < count; ++i)
            sql << ", (?, ?, ?)";
        SqlScopedStatement insert (db, sql);
        for (size_t i = 0; i < count; ++i)
        {
            // SQLite numbers parameters from 1 and each row takes three, so i = 0 fills 1 to 3 and
            // i = 2 fills 7 to 9.
            const auto& [write, attributeId] = rows[first + i];
            insert->bind ((int) (3 * i + 1), write->rowId);
            insert->bind ((int) (3 * i + 2), attributeId);
            insert->bind ((int) (3 * i + 3), write->value);
        }
        // Each group succeeds or fails by itself: a failed one doesn't stop those after it, and no
        // transaction is opened here to bind them together.
        [[maybe_unused]] const bool written = insert->step();
    }
}

// An unknown name, a missing value and a failed query all give an empty string, not a void var.
// Use hasAttribute to tell a missing value from a stored empty one.
juce::var LocalSampleDatabase::getAttribute (juce::int64 rowId, const juce::Identifier& name) const
{
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return juce::String();

    SqlScopedStatement select (database, getAttributeSql);
    select->bind (1, rowId);
    select->bind (2, attributeId);
    return select->step() && ! select->isDone() ? select->getColumnVar (0) : juce::var (juce::String());
}

bool LocalSampleDatabase::hasAttribute (juce::int64 rowId, const juce::Identifier& name) const
{
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return false;

    SqlScopedStatement select (database, hasAttributeSql);
    select->bind (1, rowId);
    select->bind (2, attributeId);
    // Only the presence of the row counts, so an attribute stored with an empty value is still
    // there.
    return select->step() && ! select->isDone();
}

// The row id selects what is deleted and the uuid only says whom to notify. There is no early
// return for an unknown name: the delete then runs with the negative id, and the notification is
// sent either way.
void LocalSampleDatabase::removeAttribute (juce::int64 rowId, const juce::Uuid& uuid, const juce::Identifier& name)
{
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    [[maybe_unused]] const bool removed = runStatement (removeAttributeSql,
                                                        [&] (SqlStatement& remove)
                                                        {
                                                            remove.bind (1, rowId);
                                                            remove.bind (2, attributeId);
                                                        });
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

std::map<juce::String, juce::var> LocalSampleDatabase::getAllItemAttributes (juce::int64 rowId) const
{
    // The inner block releases the select before the audio table is queried.
    std::map<juce::String, juce::var> attributes;
    {
        SqlScopedStatement select (database, allAttributesSql);
        select->bind (1, rowId);
        while (select->step() && ! select->isDone())
            attributes[attributeIdMap.getNameForId (select->getColumnInt64 (0))] = select->getColumnVar (1);
    }

    // Without an audio table the placeholder data is used, so the loop below needs no case of its
    // own.
    const auto audio = audioAttributesTable != nullptr ? audioAttributesTable->getAudioAttributes (rowId)
                                                       : AudioAttributesTable::AudioAttributeData::noData();
    // Puts in an entry for every audio attribute, whether the item has data or not. As this comes
    // after the stored attributes, an audio value replaces a stored one of the same name.
    for (int id = 0; id < svsdk::numAudioAttributes; ++id)
    {
        const auto& definition = svsdk::AudioAttributeDefinition::get ((svsdk::AudioAttributeId) id);
        attributes[definition.identifier.toString()] = audio.values[(size_t) id];
    }
    return attributes;
}
