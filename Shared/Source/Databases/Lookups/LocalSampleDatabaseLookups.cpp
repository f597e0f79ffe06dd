// The single-statement questions the program asks about a library (parents, attributes by
// uuid, products, cloud storage, favourites, paging), the tag count map, name clashes of a
// drop, and a few plain flag writes.
#include "Databases/LocalSampleDatabase.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/Items/DraggedItem.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "Tags/TagManager.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace
{
const juce::String parentSql{"SELECT parentuuid FROM CLOUDITEMS WHERE itemuuid = :uuid"};
// Joins on the row id so that a caller holding only a uuid needs one statement and not a row id
// lookup first.
const juce::String attributeByUuidSql{
    "select value from AssignedAttributes inner join cloudItems on clouditems.rowid =  AssignedAttributes.itemrowid "
    "where clouditems.itemuuid = ? and attributeId = ?"};
const juce::String rootFolderForPackSql{
    "select clouditems.itemuuid from CLOUDITEMS inner join AssignedAttributes on AssignedAttributes.itemrowid = "
    "CLOUDITEMS.rowid where AssignedAttributes.attributeid=:attr and AssignedAttributes.value=:product_id"};
// In SQLite, & binds tighter than =, unlike in C++, so this reads (syncFlag & flag) = flag. A
// named parameter that occurs twice is still one parameter: the flag is bound once, at position 2.
const juce::String cloudStorageRootSql{
    "select itemuuid from CLOUDITEMS where parentuuid =:rootuuid and syncFlag & :flag =:flag"};
const juce::String tagUsedSql{"select count(*) from AssignedTags where tagId=:tagId limit 1"};
const juce::String ownedProductIdsSql{"select distinct value from AssignedAttributes where attributeId=?"};
const juce::String anyDeferredSql{"select rowId from CLOUDITEMS where syncFlag & :oldflag = :oldflag AND isdirectory = 0"};
// The bit is written into the text when the constant is built, so there is nothing to bind. A row
// counts when the masked value is not 0.
const juce::String countHiddenSql{"select count(itemuuid) from CloudItems where syncflag&" +
                                  juce::String ((juce::int64) CloudItemFlags::bit (CloudItemFlags::HIDDEN))};
// Shared by the count and the list so that both pick the same rows; one of the two flags is
// enough. It must stand above them, since constants of one source file are initialised from top to
// bottom. Parameters are numbered by first appearance: attribute 1, user content 2, storage 3.
const juce::String legacyFavouritesFrom{
    "from CLOUDITEMS INNER join AssignedAttributes on AssignedAttributes.itemrowId = CLOUDITEMS.ROWID AND "
    "AssignedAttributes.attributeId = :attribId WHERE CLOUDITEMS.syncflag & :usercontentflag OR "
    "CLOUDITEMS.syncflag & :storageflag"};
const juce::String countLegacyFavouritesSql{"select count(CloudItems.rowID) " + legacyFavouritesFrom};
const juce::String legacyFavouritesSql{"select CloudItems.rowID " + legacyFavouritesFrom +
                                       " order by AssignedAttributes.value desc"};
const juce::String allUuidsSql{"select itemuuid from Clouditems"};
// Appended after an optional where clause, hence the leading space. In the form with a comma,
// SQLite takes the offset first and the row count second. The fixed order keeps consecutive pages
// from overlapping while the table is unchanged.
const juce::String uuidPageOrder{" order by RowID LIMIT :start,:count"};
const juce::String countFilesSql{"select count(itemuuid) from CLOUDITEMS where isDirectory = 0"};
const juce::String allTagAssignmentsSql{"select tagid, itemrowid from AssignedTags"};
// Gives the other tags of the items that carry the given tag, but not that tag itself.
const juce::String tagAssignmentsOfTaggedItemsSql{
    "select tagid, itemrowid from AssignedTags where itemrowid in (select itemrowid from AssignedTags where tagid = "
    ":tagId) and tagid != :tagId"};
// The subtraction clears the old bit only because the where clause admits just rows that have it
// set; otherwise it would borrow from higher bits. If the old bit were 4 and the new one 8, flags
// of 5 would become 13 and then 9.
const juce::String resetDeferredSql{
    "update CLOUDITEMS set syncFlag = (syncFlag | :newflag)-:oldflag where syncFlag & :oldflag = :oldflag AND "
    "isdirectory = 0"};
const juce::String updateFlagsForUuidSql{"update clouditems set syncFlag=:syncFlag where itemuuid=:uuid"};
const juce::String filesWithShaSql{
    "SELECT clouditems.itemuuid FROM CLOUDITEMS INNER JOIN AssignedAttributes on CLOUDITEMS.rowid == "
    "AssignedAttributes.itemRowId and AssignedAttributes.attributeID = :fingerprintId WHERE clouditems.isDirectory = "
    "0 and AssignedAttributes.value = :fingerprintValue"};

constexpr juce::int64 cloudStorageBit = (juce::int64) CloudItemFlags::bit (CloudItemFlags::CLOUD_STORAGE);
constexpr juce::int64 userContentBit = (juce::int64) CloudItemFlags::bit (CloudItemFlags::USER_CONTENT);
constexpr juce::int64 deferredHashBit = (juce::int64) CloudItemFlags::bit (CloudItemFlags::DEFERRED_HASH);
constexpr juce::int64 analyseHashBit = (juce::int64) CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH);

// Expects SQL without a where clause of its own, and any ordering or limit must be added
// afterwards, as loadItemUuidRange does. A type other than folders or files leaves the statement
// unfiltered.
juce::String withFileTypeCondition (const juce::String& sql, CloudItem::FileType type)
{
    if (type == CloudItem::folders)
        return sql + " where isDirectory = 1";
    if (type == CloudItem::files)
        return sql + " where isDirectory = 0";
    return sql;
}

// A negative maxCount means no limit and 0 returns nothing. The limit is tested before the step,
// so with a maximum of 2 and five rows the statement is stepped twice and the third row is never
// fetched.
std::vector<juce::Uuid> readUuids (SqlStatement& select, int maxCount)
{
    std::vector<juce::Uuid> uuids;
    for (int taken = 0; (maxCount < 0 || taken < maxCount) && select.step() && ! select.isDone(); ++taken)
        uuids.push_back (select.getColumnUuid (0));
    return uuids;
}

// Null stands both for no row and for a failed query. Further rows are ignored.
juce::Uuid readFirstUuid (SqlStatement& select)
{
    return select.step() && ! select.isDone() ? select.getColumnUuid (0) : juce::Uuid::null();
}

/** The name a dragged thing would have in the folder: the last component of its outside path,
    else the name of the library item. */
juce::String draggedName (LocalSampleDatabase& database, const DraggedItem& dragged)
{
    // The path is handled purely as text: the file is not looked up on disk, and a relative path
    // is accepted as it is.
    if (dragged.fileName.isNotEmpty())
        return juce::File::createFileWithoutCheckingPath (dragged.fileName.replaceCharacter ('\\', '/'))
            .getFileName();
    return database.loadItemRecord (dragged.uuid).name;
}
} // namespace

//==============================================================================
juce::Uuid LocalSampleDatabase::getParent (const juce::Uuid& uuid) const
{
    // The root is answered without a query. Elsewhere null means that the uuid has no row or the
    // query failed.
    if (uuid == rootDirUuid)
        return juce::Uuid::null();
    SqlScopedStatement select (database, parentSql);
    select->bind (1, uuid);
    return readFirstUuid (*select);
}

juce::var LocalSampleDatabase::getAttribute (const juce::Uuid& uuid, const juce::Identifier& name) const
{
    // Looks the name up without creating it, and gives the same empty string for a missing value
    // as the overload taking a row id.
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return juce::String();

    SqlScopedStatement select (database, attributeByUuidSql);
    select->bind (1, uuid);
    select->bind (2, attributeId);
    return select->step() && ! select->isDone() ? select->getColumnVar (0) : juce::var (juce::String());
}

juce::Uuid LocalSampleDatabase::getRootFolderForPackID (int productId) const
{
    const auto attributeId = attributeIdMap.getOrCreateId (SvAttribs::productId.toString(), false);
    if (attributeId < 0)
        return juce::Uuid::null();

    SqlScopedStatement select (database, rootFolderForPackSql);
    select->bind (1, attributeId);
    select->bind (2, productId);
    // If several items carry this product id, the first row the database returns is taken; the
    // statement sets no order.
    return readFirstUuid (*select);
}

juce::Uuid LocalSampleDatabase::getCloudStorageRootUuid() const
{
    // Looks only at direct children of the root, so a flagged folder further down isn't found.
    SqlScopedStatement select (database, cloudStorageRootSql);
    select->bind (1, rootDirUuid);
    select->bind (2, cloudStorageBit);
    return readFirstUuid (*select);
}

bool LocalSampleDatabase::isTagUsed (const juce::Uuid& tag) const
{
    // An unknown tag needs no case of its own: its id is negative, assignTag never stores such an
    // id, and so the count is 0.
    const auto tagId = tagIdMap.getOrCreateId (tag, false);
    SqlScopedStatement select (database, tagUsedSql);
    select->bind (1, tagId);
    // A count gives one row even when nothing matches, so having no row here means a failure and
    // not an unused tag. It is logged and answered with false.
    if (! select->step() || select->isDone())
    {
        SvError ("database error", __FILE__, __LINE__, SvStructuredLogger::error).withUuid (tag).withNotify (false).raise();
        return false;
    }
    return select->getColumnInt64 (0) > 0;
}

// Gives each stored product id once, in no set order. The list is empty if the attribute has no id
// yet.
std::vector<int> LocalSampleDatabase::getAllOwnedProductIds() const
{
    std::vector<int> productIds;
    const auto attributeId = attributeIdMap.getOrCreateId (SvAttribs::productId.toString(), false);
    if (attributeId < 0)
        return productIds;

    SqlScopedStatement select (database, ownedProductIdsSql);
    select->bind (1, attributeId);
    while (select->step() && ! select->isDone())
        productIds.push_back (select->getColumnInt (0));
    return productIds;
}

bool LocalSampleDatabase::hasAnyDeferred() const
{
    SqlScopedStatement select (database, anyDeferredSql);
    select->bind (1, deferredHashBit);
    // One step is enough: the question is whether there is such a file, not how many.
    return select->step() && ! select->isDone();
}

// Returns -1 on failure, so that 0 can mean that nothing is hidden.
juce::int64 LocalSampleDatabase::countHidden() const
{
    SqlScopedStatement select (database, countHiddenSql);
    return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : -1;
}

// Uses the same conditions as the list below. A failed query also gives 0.
int LocalSampleDatabase::countLegacyFavouriteUserContentItems() const
{
    const auto attributeId = attributeIdMap.getOrCreateId (SvAttribs::favouriteAddedDate.toString(), false);
    SqlScopedStatement select (database, countLegacyFavouritesSql);
    select->bind (1, attributeId);
    select->bind (2, userContentBit);
    select->bind (3, cloudStorageBit);
    return select->step() && ! select->isDone() ? select->getColumnInt (0) : 0;
}

// The rows come with the highest attribute value first, so callers must keep the order if it
// matters to them.
std::vector<juce::int64> LocalSampleDatabase::getAllLegacyFavoriteUserContentItems() const
{
    std::vector<juce::int64> rowIds;
    const auto attributeId = attributeIdMap.getOrCreateId (SvAttribs::favouriteAddedDate.toString(), false);
    SqlScopedStatement select (database, legacyFavouritesSql);
    select->bind (1, attributeId);
    select->bind (2, userContentBit);
    select->bind (3, cloudStorageBit);
    while (select->step() && ! select->isDone())
        rowIds.push_back (select->getColumnInt64 (0));
    return rowIds;
}

// No order is set, so with a maxCount below the number of items it is left open which ones are
// returned. Use loadItemUuidRange to go through the table page by page.
std::vector<juce::Uuid> LocalSampleDatabase::loadAllItemUuids (int maxCount, CloudItem::FileType type) const
{
    SqlScopedStatement select (database, withFileTypeCondition (allUuidsSql, type));
    return readUuids (*select, maxCount);
}

std::vector<juce::Uuid> LocalSampleDatabase::loadItemUuidRange (juce::int64 start, int count, CloudItem::FileType type) const
{
    SqlScopedStatement select (database, withFileTypeCondition (allUuidsSql, type) + uuidPageOrder);
    // A negative start is treated as 0. The start counts rows of the filtered, ordered result and
    // is not a row id: 200 with a count of 100 skips 200 rows and returns up to 100. SQLite takes
    // a negative count as no limit.
    select->bind (1, std::max<juce::int64> (start, 0));
    select->bind (2, count);
    // The SQL has already limited the rows, so everything it returns is read.
    return readUuids (*select, -1);
}

int LocalSampleDatabase::getCloudItemCountExcludingFolders() const
{
    SqlScopedStatement select (database, countFilesSql);
    // Stepped before the test below because the error state is only meaningful afterwards. The 0
    // returned on failure looks like an empty library; only the log tells them apart.
    const bool stepped = select->step();
    if (select->hasError() || ! stepped || select->isDone())
    {
        SvError ("failure in getCloudItemCountExcludingFolders " + select->getLastError(), __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .raise();
        return 0;
    }
    return select->getColumnInt (0);
}

// Works in two passes: it gathers a set of tags for each item from the assignments, then counts in
// how many sets each tag occurs. Tags without an item are missing from the map, not present with
// 0.
std::map<juce::Uuid, int> LocalSampleDatabase::getConsolidateTagCountMap (const svsdk::TagManager& tags,
                                                                          bool onlyWav) const
{
    std::map<juce::Uuid, int> counts;
    juce::int64 wavTagId = -1;
    if (onlyWav)
    {
        wavTagId = tagIdMap.getOrCreateId (tags.getTagIdByName ("wav"), false);
        // If the tag has no id, no item can carry it, so the empty map is the right answer without
        // a query.
        if (wavTagId < 0)
            return counts;
    }

    // Each item counts once per tag, however many of its tags lie below that tag.
    std::unordered_map<juce::int64, std::set<juce::Uuid>> tagsOfItem;
    {
        SqlScopedStatement select (database, onlyWav ? tagAssignmentsOfTaggedItemsSql : allTagAssignmentsSql);
        if (onlyWav)
            select->bind (1, wavTagId);
        while (select->step() && ! select->isDone())
        {
            const auto tag = tagIdMap.getUuidForId (select->getColumnInt64 (0));
            auto& chain = tagsOfItem[select->getColumnInt64 (1)];
            // The set drops repeats. If an item has two tags that both lie below Drums, Drums is
            // inserted twice, kept once, and adds 1 to its count for that item.
            for (const auto& ancestor : tags.getAllParentsFor (tag))
                chain.insert (ancestor);
        }
    }

    for (const auto& [rowId, chain] : tagsOfItem)
        for (const auto& tag : chain)
            ++counts[tag];
    return counts;
}

//==============================================================================
void LocalSampleDatabase::setDownloadStatus (const juce::Uuid& uuid, CloudItemFlags::DownloadStatus status)
{
    CloudItem item (this, uuid);
    // For an unknown item nothing is written and nobody is notified.
    if (! item.isValid())
        return;
    item.setDownloadStatus (status);
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

// Turns the deferred mark of all files that have it into the analyse mark, in one statement.
// Folders are left out and no notification is sent.
void LocalSampleDatabase::resetDeferredAnalyseAndHash()
{
    runStatement (resetDeferredSql,
                  [] (SqlStatement& update)
                  {
                      // The new flag comes first because it appears first in the SQL; swapping the
                      // two would reverse the change.
                      update.bind (1, analyseHashBit);
                      update.bind (2, deferredHashBit);
                  });
}

// Replaces the whole flag value, so callers must pass the bits they want kept. Unlike
// updateItemFlags it finds the row by uuid and sends no notification.
void LocalSampleDatabase::updateFlagsForUUID (const juce::Uuid& uuid, CloudItemFlags flags)
{
    runStatement (updateFlagsForUuidSql,
                  [&] (SqlStatement& update)
                  {
                      update.bind (1, (juce::int64) flags.toInt64());
                      update.bind (2, uuid);
                  });
}

// Reports the dragged names that are already taken in the target, ignoring case, in the order they
// were dragged.
juce::StringArray LocalSampleDatabase::findDuplicatesInTargetFolder (const CloudItem& target,
                                                                     const std::vector<DraggedItem>& dragged)
{
    std::unordered_set<juce::String> seen;
    for (const auto& child : target.getAllChildren (CloudItem::foldersAndFiles))
        seen.insert (child.getFileName().toLowerCase());

    juce::StringArray clashes;
    for (const auto& item : dragged)
    {
        const auto name = draggedName (*this, item);
        // The insert fails if the name is in the folder or came earlier in the same drop. With
        // Kick.wav in the folder, dropping kick.wav and two files called Snare.wav reports
        // kick.wav and the second Snare.wav. The name is returned in its own spelling, and a third
        // Snare.wav would be listed again.
        if (! seen.insert (name.toLowerCase()).second)
            clashes.add (name);
    }
    return clashes;
}

// Several files may share one hash, so all matches are returned; folders are left out by the SQL.
std::vector<CloudItem> LocalSampleDatabase::findAllItemsWithSHA (const juce::String& sha)
{
    std::vector<CloudItem> items;
    const auto fingerprintId = attributeIdMap.getOrCreateId (SvAttribs::sha256.toString(), false);
    if (fingerprintId == -1)
        return items;

    // The uuids are gathered first and the select is released with its block, so no statement is
    // left open while the items are made on the same database.
    std::vector<juce::Uuid> uuids;
    {
        SqlScopedStatement select (database, filesWithShaSql);
        select->bind (1, fingerprintId);
        select->bind (2, sha);
        while (select->step() && ! select->isDone())
            uuids.push_back (select->getColumnUuid (0));
    }
    for (const auto& uuid : uuids)
        items.emplace_back (this, uuid);
    return items;
}
