// Items as the server sends them, written into an item database: inserted, updated or
// removed, with their tags, server attributes, audio attributes and server vectors.
#include "Databases/LocalSampleDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorEncoding.h"
#include "Vectors/VectorsTable.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

namespace
{
// Writes each record in a fixed order: old state is read, the row in clouditems is inserted or
// updated, and the tables keyed by its row id follow. updateCloudItemsFromServer splits a list
// into transactions, adjusts pinning, checks each record and passes it to
// updateOrAddCloudItemFromServer, which removes or writes the item through the helpers in the
// unnamed namespace. Folder aggregates depend on that order, because old parents and old tags must
// be captured before they are replaced.
const juce::String deleteTagsSql{"delete from AssignedTags where itemrowid=?"};
const juce::String deleteAttributesSql{"delete from AssignedAttributes where itemrowid=?"};
const juce::String deleteItemSql{"delete from clouditems where itemuuid=?"};
const juce::String deleteAudioAttributesSql{"delete from audio_attributes where item_row_id=?"};
// The first six parameters stand in the same order as in insertItemSql, whose named ones SQLite
// numbers by first appearance, so writeItemRow binds both statements with the same lines. The
// seventh, the uuid to match, exists only here.
const juce::String updateItemSql{
    "UPDATE clouditems set name=?, bpm=?, parentuuid=?, itemuuid=?, isDirectory=?, syncflag=? where itemuuid=?"};
const juce::String insertItemSql{"INSERT INTO clouditems (name, bpm, parentuuid, itemuuid, isDirectory, syncFlag) "
                                 "values (:name, :bpm, :parent, :uuid, :dir, :sync)"};
const juce::String insertTagSql{"insert into AssignedTags (itemRowId, tagId) values (?, ?)"};

// Upper limit of records in one transaction: a list of 250 is committed as 100, 100 and 50.
constexpr size_t recordsPerTransaction = 100;
const juce::String pagePurpose{"library-sync-page"};
const juce::String serverVectorEncoding{VectorEncoding::f32Base64Name};

void warn (const juce::String& message, int line, const juce::Uuid& uuid, const juce::String& additionalData)
{
    SvError (message, __FILE__, line, SvStructuredLogger::warning)
        .withUuid (uuid)
        .withAdditionalData (additionalData)
        .raise();
}

void runOnRow (const SqliteDB& database, const juce::String& sql, juce::int64 rowId)
{
    SqlScopedStatement statement (database, sql);
    statement->bind (1, rowId);
    [[maybe_unused]] const bool ran = statement->step();
}

//==============================================================================
/** A record with the deleted mark: the item goes with everything it has; a file on disk stays. */
bool removeServerItem (LocalSampleDatabase& library, const svsdk::Item& record)
{
    if (! library.contains (record.uuid))
        return false;

    const CloudItem item (&library, record.uuid);
    auto& debugLog = library.getDebugLog();
    debugLog.log (SvError ("deleting item " + record.uuid.toDashedString()));
    if (debugLog.isActive() && library.isUserLibraryDatabase() && item.getParent().isValid())
    {
        const auto path = library.getDirectoryInformationCache().getLocalPath (item);
        if (path.isNotEmpty() && juce::File (path).exists())
            debugLog.log (SvError ("A local file was defined so this was probably already downloaded to " + path));
    }

    // Comes first, while the item's row and tags are still stored; after the deletes below its
    // contributions could no longer be worked out from them.
    library.removeFromAggregates (item);

    const auto& database = library.getDatabase();
    // Read before the clouditems row goes, because the audio attributes and vectors deleted after
    // it are still addressed by this id.
    const auto rowId = item.getRowId();
    runOnRow (database, deleteTagsSql, rowId);
    runOnRow (database, deleteAttributesSql, rowId);
    {
        SqlScopedStatement remove (database, deleteItemSql);
        remove->bind (1, record.uuid);
        [[maybe_unused]] const bool removed = remove->step();
    }
    runOnRow (database, deleteAudioAttributesSql, rowId);
    if (auto* vectors = library.getVectorsTable())
        vectors->removeItem (rowId);
    return true;
}

/** What writing the item's row came to. */
struct RowWrite
{
    /** The insert or update succeeded. */
    bool succeeded = false;
    /** rowId is this item's row, so its tags and attributes may be written there: never after
        a failed insert, whose last row id is an earlier insert's. */
    bool rowIsTheItems = false;
    juce::int64 rowId = 0;
};

RowWrite writeItemRow (const SqliteDB& database, const svsdk::Item& record, CloudItemFlags flags,
                       const CloudItemPreloadedData& existing)
{
    const bool exists = ! existing.uuid.isNull();
    SqlScopedStatement statement (database, exists ? updateItemSql : insertItemSql);
    statement->bind (1, record.name);
    statement->bind (2, record.bpm.getDoubleValue());
    statement->bind (3, record.parentUuid);
    statement->bind (4, record.uuid);
    statement->bind (5, record.isDirectory ? 1 : 0);
    statement->bind (6, (juce::int64) flags.toInt64());
    if (exists)
        statement->bind (7, record.uuid);

    // A constraint violation counts as a step that succeeded: only one changed row is success.
    const bool stepped = statement->step();
    const bool oneRow = stepped && statement->getNumRowsChanged() == 1;
    if (exists) // a failed update still addresses the existing row, never another
        return {oneRow, true, existing.rowId};
    // The row id is fetched straight away, as the tag inserts that follow would replace the
    // connection's last one.
    return {oneRow, oneRow, oneRow ? database.getRowIdOfLastInsert() : 0};
}

// Replaces the whole list, so a tag missing from the record is dropped. A tag that fails is
// reported and the rest are still tried.
void replaceTags (LocalSampleDatabase& library, juce::int64 rowId, const svsdk::Item& record)
{
    const auto& database = library.getDatabase();
    {
        SqlScopedStatement remove (database, deleteTagsSql);
        remove->bind (1, rowId);
        [[maybe_unused]] const bool removed = remove->step();
        if (remove->hasError())
            warn ("delete from assigned tags failed with itemUuid=" + record.uuid.toDashedString(), __LINE__,
                  record.uuid, {});
    }

    SqlScopedStatement insert (database, insertTagSql);
    for (const auto& tag : record.tags)
    {
        // Without an id (outside a transaction) there is nothing sound to insert.
        const auto tagId = library.getTagIdMap().getOrCreateId (tag, true);
        bool failed = tagId < 0;
        if (! failed)
        {
            insert->bind (1, rowId);
            insert->bind (2, tagId);
            [[maybe_unused]] const bool inserted = insert->step();
            failed = insert->hasError();
            // SQLite refuses new bindings on a stepped statement until it is reset. The error is
            // read first because it belongs to the step just made.
            insert->reset();
        }
        if (failed)
            warn ("insert into AssignedTags failed with itemUuid=" + record.uuid.toDashedString() +
                      " and tag=" + tag.toDashedString() + " tagid=" + juce::String (tagId),
                  __LINE__, record.uuid, {});
    }
}

/** The user library's folder aggregates after the row and its tags were written. */
void keepAggregates (LocalSampleDatabase& library, const svsdk::Item& record, const CloudItemPreloadedData& existing,
                     bool moved, const std::vector<juce::Uuid>& tagsBefore)
{
    if (! library.isUserLibraryDatabase())
        return;

    auto& directories = library.getDirectoryInformationCache();
    const bool exists = ! existing.uuid.isNull();
    // A tag listed twice is stored once, so it counts once.
    const std::set<juce::Uuid> tagsNow (record.tags.begin(), record.tags.end());

    // A folder matters here only after a move: its contributions were taken off the old chain by
    // the caller and are now added to the new one.
    if (record.isDirectory)
    {
        if (! moved)
            return;
        const CloudItem after (&library, record.uuid);
        if (after.isValid())
            library.addContributionsToParentChain (after, directories.getParentUuids (after, false));
        return;
    }

    // New and moved files are handled alike, since a moved one has already been subtracted from
    // its old ancestors. With tags A, B, A each ancestor gets child count +1, A +1 and B +1.
    if (! exists || moved)
    {
        const CloudItem after (&library, record.uuid);
        if (! after.isValid())
            return;
        const auto ancestors = directories.getParentUuids (after, false);
        library.updateAggregateChildCount (ancestors, 1);
        for (const auto& tag : tagsNow)
            library.updateAggregateTagCount (ancestors, tag, 1);
        return;
    }

    // An unmoved file keeps its ancestors and child count, so only the tag difference is applied:
    // {A, B} becoming {B, C} gives A -1 and C +1, and B is left alone.
    const std::set<juce::Uuid> before (tagsBefore.begin(), tagsBefore.end());
    const auto ancestors = directories.getParentUuids (CloudItem (&library, existing), false);
    for (const auto& tag : before)
        if (tagsNow.count (tag) == 0)
            library.updateAggregateTagCount (ancestors, tag, -1);
    for (const auto& tag : tagsNow)
        if (before.count (tag) == 0)
            library.updateAggregateTagCount (ancestors, tag, 1);
}

// Stored server attributes are removed, then those in the record with a name and a value are set.
// An empty value thus deletes an attribute, which applyPinnedRules relies on.
void replaceServerAttributes (LocalSampleDatabase& library, juce::int64 rowId, bool existed,
                              const svsdk::Item& record)
{
    // Names beginning with "_" are this machine's own and survive.
    if (const auto serverIds = library.getAttributeIdMap().getAllIdsForServerAttributes();
        existed && ! serverIds.empty())
        library.removeAttributesForRowId (rowId, serverIds);

    for (const auto& [name, value] : record.attributes)
        if (name.isNotEmpty() && value.toString().isNotEmpty())
            library.setAttribute (library.getDatabase(), rowId, name, value);
}

void writeAudioAttributes (LocalSampleDatabase& library, juce::int64 rowId, const svsdk::Item& record)
{
    AudioAttributesTable::AudioAttributeData data;
    for (const auto& [name, value] : record.audioAttributes)
    {
        if (const auto id = svsdk::AudioAttributeDefinition::getIdForApiName (name))
            data[*id] = (double) value;
        else
            warn ("failed to find place to put audio attribute: does this client need upgrading and then the user "
                  "will need to resync to get the new data",
                  __LINE__, record.uuid, name);
    }

    // The lowest double as analysis version marks an item without audio attributes.
    if (data[svsdk::AudioAttributeId::analysisVersion] == std::numeric_limits<double>::lowest())
        return;
    // The return above leaves audio attributes stored earlier for this row as they were; nothing
    // in this method deletes them.
    if (auto* table = library.getAudioAttributesTable())
        [[maybe_unused]] const bool written = table->setAudioAttributes (rowId, data);
}

/** The vector store's form of one server vector; nullopt (reported) when it cannot be used. */
std::optional<VectorsTable::ServerVector> toServerVector (const svsdk::Item::Vector& vector, const juce::Uuid& item)
{
    // Name, status, encoding and data are checked in that order. The first failure rejects this
    // vector only; writeServerVectors goes on with the others.
    VectorsTable::ServerVector entry;
    if (vector.name == "harmony")
        entry.feature = VectorFeature::harmony;
    else if (vector.name == "rhythm")
        entry.feature = VectorFeature::rhythm;
    else
    {
        warn ("unknown vector feature from server, skipped", __LINE__, item, vector.name);
        return std::nullopt;
    }

    if (vector.status == "pending" || vector.status == "unavailable")
    {
        // Neither state needs data, so encoding and dimension are not looked at and no digest or
        // data is filled in.
        entry.status = vector.status == "pending" ? VectorsTable::pending : VectorsTable::unavailable;
        return entry;
    }
    if (vector.status != "ok")
    {
        warn ("unknown vector status from server, skipped", __LINE__, item, vector.status);
        return std::nullopt;
    }
    if (vector.encoding != serverVectorEncoding)
    {
        warn ("unsupported vector encoding from server, skipped", __LINE__, item, vector.encoding);
        return std::nullopt;
    }

    // The length is compared only if the server states a dimension above 0, but an empty result is
    // refused regardless. With 128 stated and 127 decoded, the report for harmony reads "harmony
    // 127/128".
    auto values = VectorEncoding::decodeF32Base64 (vector.data);
    if (values.empty() || (vector.dimension > 0 && (size_t) vector.dimension != values.size()))
    {
        warn ("vector from server did not decode to its stated dimension, skipped", __LINE__, item,
              vector.name + " " + juce::String ((int) values.size()) + "/" + juce::String (vector.dimension));
        return std::nullopt;
    }
    entry.status = VectorsTable::ok;
    entry.digest = vector.digest;
    entry.data = std::move (values);
    return entry;
}

/** Prepares a page's record: the inspiration folder keeps the user's pinning, and "pinned"
    of "0" means none. Marks when the page carries "pinned". */
void applyPinnedRules (const LocalSampleDatabase& library, svsdk::Item& record, bool& pinnedSeen)
{
    const juce::String pinned = SvAttribs::pinned.toString();
    if (record.uuid == CommonTag::inspirationFolderRoot)
    {
        // The server's value for this folder is ignored. A folder stored without pinned gets an
        // empty string and stays unpinned; one stored as pinned, or not stored yet, gets "1".
        const auto existing = library.loadItemRecord (record.uuid);
        const bool unpinnedLocally = ! existing.uuid.isNull() &&
                                     library.getAttribute (existing.rowId, SvAttribs::pinned).toString().isEmpty();
        record.attributes[pinned] = unpinnedLocally ? juce::String() : juce::String ("1");
    }

    if (const auto found = record.attributes.find (pinned); found != record.attributes.end())
    {
        // Set for "0" and empty values too, so a page that only unpins is noticed. It is not set
        // back to false here.
        pinnedSeen = true;
        // replaceServerAttributes skips empty values after deleting the old ones, so this removes
        // the attribute instead of storing "0".
        if (found->second.toString() == "0")
            found->second = juce::String();
    }
}

} // namespace

//==============================================================================
bool LocalSampleDatabase::isValidServerRecord (const svsdk::Item& record)
{
    // Only a folder may lack a parent; a file needs one, and both need a uuid and a name.
    return ! record.uuid.isNull() && (record.isDirectory || ! record.parentUuid.isNull()) && record.name.isNotEmpty();
}

// Returns whether the row was written or, for the deleted mark, whether the item was here to
// remove. It opens no transaction itself, and tags that have no id yet need one to get theirs.
bool LocalSampleDatabase::updateOrAddCloudItemFromServer (const svsdk::Item& record, UpdateBehaviour behaviour)
{
    if (record.deleted)
        return removeServerItem (*this, record);

    const auto existing = loadItemRecord (record.uuid);
    const bool exists = ! existing.uuid.isNull();

    auto flags = CloudItemFlags::fromInt64 (record.flags);
    if (behaviour == UpdateBehaviour::mergeServerFlags)
    {
        const auto unexpected = flags.toUInt64() & ~CloudItemFlags::serverKnownFlags;
        // fetch_or returns the bits reported earlier and adds these in the same step, so a
        // repeated bit stays quiet: 0x10 is new the first time, and the second time 0x10 & ~0x10
        // is 0.
        if ((unexpected & ~reportedServerFlags.fetch_or (unexpected)) != 0)
            SvError ("Unexpected flag(s) received from server.", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withUuid (record.uuid)
                .withAdditionalData (juce::String (flags.toUInt64()))
                .withFilename (record.name)
                .raise();

        // Owned bits come from the server, the others from the stored row. With an owned mask of,
        // say, 0x0F, 0x35 from the server and 0xA2 stored give 0x05 | 0xA0 = 0xA5; a new item gets
        // just 0x05.
        auto word = flags.toUInt64() & CloudItemFlags::serverOwnedFlags;
        if (exists)
            word |= existing.flags.toUInt64() & ~CloudItemFlags::serverOwnedFlags;
        flags = CloudItemFlags (word).set (CloudItemFlags::SYNCED);
    }

    const bool moved = exists && existing.parentUuid != record.parentUuid;
    // Both must be read before the write: afterwards the chain would follow the new parent and
    // replaceTags would have deleted the old tags. A moved file needs no tagsBefore, as its tags
    // are subtracted and added again in full.
    std::vector<juce::Uuid> oldAncestors, tagsBefore;
    if (moved)
        oldAncestors = directoryCache->getParentUuids (CloudItem (this, existing), false);
    else if (exists && ! record.isDirectory)
        tagsBefore = getTagIdsForItem (existing.rowId);

    const auto row = writeItemRow (database, record, flags, existing);
    // Cached parent chains may still run through the old parent. oldAncestors was taken before
    // this, and lookups after it start afresh.
    if (moved)
        directoryCache->clear();
    if (! row.succeeded)
        SvError ("LocalSampleDatabase::updateOrAddCloudItemFromServer INSERT OR REPLACE failed for uuid " +
                     record.uuid.toDashedString(),
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();

    // This also holds after a failed update, so the existing row's tags and attributes are
    // refreshed although the call returns false.
    if (row.rowIsTheItems)
    {
        // Has to precede replaceTags, while the tags counted in the old chain are still the stored
        // ones.
        if (moved && ! oldAncestors.empty())
            removeContributionsFromParentChain (CloudItem (this, existing), oldAncestors);
        replaceTags (*this, row.rowId, record);
        keepAggregates (*this, record, existing, moved, tagsBefore);
        replaceServerAttributes (*this, row.rowId, exists, record);
        writeAudioAttributes (*this, row.rowId, record);
        // A record that carries no vector information leaves the stored vectors untouched, unlike
        // one that lists a vector as unavailable.
        if (record.vectorsPresent)
            writeServerVectors (row.rowId, record);
    }

    notifier.cloudItemWasModified (record.uuid, CloudItemNotifier::dataChanged);
    return row.succeeded;
}

// Adds to updatedCount and pinnedSeen without resetting them, so a caller can gather over several
// calls. An empty list returns true; false means a batch could not begin or commit, and no later
// batch is tried.
bool LocalSampleDatabase::updateCloudItemsFromServer (const std::vector<svsdk::Item>& records, int& updatedCount,
                                                      bool& pinnedSeen)
{
    for (size_t first = 0; first < records.size(); first += recordsPerTransaction)
    {
        const auto end = std::min (records.size(), first + recordsPerTransaction);
        std::vector<std::pair<juce::Uuid, juce::uint32>> announcements;
        {
            SqlScopedTransaction transaction (database);
            if (! transaction.hasBegun())
                return false; // the earlier batches stay committed
            database.getConnection()->getLockTimings().setPurpose (pagePurpose);

            for (auto i = first; i < end; ++i)
            {
                auto record = records[i];
                applyPinnedRules (*this, record, pinnedSeen);
                if (! isValidServerRecord (record))
                    SvError ("error: invalid record: " + record.name, __FILE__, __LINE__, SvStructuredLogger::warning)
                        .raise();
                else if (updateOrAddCloudItemFromServer (record, UpdateBehaviour::mergeServerFlags))
                    ++updatedCount;

                // Queued for invalid and unchanged records as well. The parent is told separately,
                // as its list of children may differ.
                announcements.emplace_back (record.uuid, CloudItemNotifier::dataChanged);
                announcements.emplace_back (record.parentUuid, CloudItemNotifier::structureChanged);
            }

            // Runs once for the whole batch, after all its vectors have been assigned and before
            // the commit.
            if (vectorClusterIndex != nullptr)
                vectorClusterIndex->rebuildDirtyClusters();
            // A commit that failed was rolled back: the batch is not there to announce.
            if (! transaction.commit())
                return false;
        }
        // The block above has closed, so the transaction is over before other threads get their
        // turn and before listeners hear of the rows.
        juce::Thread::yield();
        notifier.cloudItemsModified (announcements);
    }
    return true;
}

// For three ids the list is (?,?,?), with the row id bound at 1 and the ids at 2, 3 and 4.
// SQLite's limit on parameters per statement bounds how many ids fit.
void LocalSampleDatabase::removeAttributesForRowId (juce::int64 rowId, const std::vector<juce::int64>& attributeIds)
{
    juce::StringArray placeholders;
    for (size_t i = 0; i < attributeIds.size(); ++i)
        placeholders.add ("?");

    SqlScopedStatement remove (database, "delete from assignedAttributes where itemrowid=? and attributeId in (" +
                                             placeholders.joinIntoString (",") + ")");
    remove->bind (1, rowId);
    for (size_t i = 0; i < attributeIds.size(); ++i)
        remove->bind ((int) i + 2, attributeIds[i]);
    [[maybe_unused]] const bool removed = remove->step();
}

void LocalSampleDatabase::writeServerVectors (juce::int64 rowId, const svsdk::Item& record)
{
    std::vector<VectorsTable::ServerVector> accepted;
    for (const auto& vector : record.vectors)
        if (auto entry = toServerVector (vector, record.uuid))
            accepted.push_back (std::move (*entry));

    if (accepted.empty() || vectorsTable == nullptr)
        return;
    const int engine = vectorsTable->engineId (VectorsTable::serverZezevaru);
    const auto written = vectorsTable->writeServerVectors (rowId, record.uuid, engine, accepted);
    // Assigns what the table returned as written; updateCloudItemsFromServer rebuilds the clusters
    // later, once for the batch.
    if (vectorClusterIndex != nullptr)
        [[maybe_unused]] const int assigned = vectorClusterIndex->assign (engine, written);
}
