// The folder aggregates of LocalSampleDatabase: their incremental upkeep, their reads, the
// full rebuild with its report, and clear().
#include "Databases/LocalSampleDatabase.h"

#include "Databases/Aggregates/AggregateTableRebuilder.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Tags/TagCountMap.h"
#include "Tags/TagManager.h"
#include "Vectors/VectorsTable.h"

#include <set>

namespace
{
// First half of a two-step count change: it makes sure a row exists and leaves a count already
// there alone, so that the update below has a row to act on.
const juce::String ensureChildCountSql{"INSERT OR IGNORE INTO AggregateChildCount (fileuuid, count) VALUES (?, 0)"};
const juce::String addChildCountSql{"UPDATE AggregateChildCount SET count = count + ? WHERE fileuuid = ?"};
const juce::String ensureTagCountSql{
    "INSERT OR IGNORE INTO AggregateTagCount (fileuuid, taguuid, count) VALUES (?, ?, 0)"};
const juce::String addTagCountSql{"UPDATE AggregateTagCount SET count = count + ? WHERE fileuuid = ? AND taguuid = ?"};
const juce::String childCountSql{"SELECT count FROM AggregateChildCount WHERE fileuuid = ?"};
const juce::String ownTagCountsSql{"SELECT taguuid, count FROM AggregateTagCount WHERE fileuuid = ?"};
// Rows whose count has dropped to zero or below stay in the table until they are purged, so
// readers filter them out here.
const juce::String positiveTagCountsSql{
    "SELECT taguuid, count FROM AggregateTagCount WHERE fileuuid = ? AND count > 0"};
const juce::String deleteChildCountSql{"DELETE FROM AggregateChildCount WHERE fileuuid = ?"};
const juce::String deleteTagCountsSql{"DELETE FROM AggregateTagCount WHERE fileuuid = ?"};
const juce::String anyZeroCountSql{"SELECT 1 FROM AggregateTagCount WHERE count <= 0 LIMIT 1"};
const juce::String deleteZeroCountsSql{"DELETE FROM AggregateTagCount WHERE count <= 0"};
const juce::String writeChildCountSql{"INSERT OR REPLACE INTO AggregateChildCount (fileuuid, count) VALUES (?, ?)"};
// A plain insert is enough because the rebuild deletes all tag rows of the folder just before
// writing the new ones.
const juce::String writeTagCountSql{"INSERT INTO AggregateTagCount (fileuuid, taguuid, count) VALUES (?, ?, ?)"};
const juce::String allChildCountsSql{"SELECT fileuuid, count FROM AggregateChildCount"};
// Leaving out the zero rows makes a stale zero row and a missing row look alike in a snapshot, so
// a rebuild that merely drops zero rows reports no correction.
const juce::String allTagCountsSql{"SELECT fileuuid, taguuid, count FROM AggregateTagCount WHERE count > 0"};

constexpr const char* clearSql[] = {"delete from clouditems",         "delete from AssignedTags",
                                    "delete from TagIdMap",           "delete from AssignedAttributes",
                                    "delete from audio_attributes",   "delete from AggregateTagCount",
                                    "delete from AggregateChildCount"};

constexpr int slowRebuildMs = 2000;
const juce::String rebuildPurpose{"aggregate-rebuild"};

// The line is passed in because __LINE__ used inside this function would give the same position
// for every warning.
void warn (const juce::String& message, int line)
{
    SvError (message, __FILE__, line, SvStructuredLogger::warning).raise();
}

// Collects tag and count pairs for one folder; the SQL must select the tag uuid first and the
// count second, and take the folder as its single parameter. A failed step ends the loop just as
// the last row does.
std::map<juce::Uuid, int> readTagCounts (const SqliteDB& database, const juce::String& sql, const juce::Uuid& folder)
{
    std::map<juce::Uuid, int> counts;
    SqlScopedStatement select (database, sql);
    select->bind (1, folder);
    while (select->step() && ! select->isDone())
        counts[select->getColumnUuid (0)] = select->getColumnInt (1);
    return counts;
}

// Formats a difference with its sign: 3 to 5 gives "+2", while 5 to 3 gives "-2" because the
// number brings its own minus.
juce::String signedChange (int before, int after)
{
    const int change = after - before;
    return (change > 0 ? "+" : "") + juce::String (change);
}
} // namespace

//==============================================================================
void LocalSampleDatabase::updateAggregateChildCount (const std::vector<juce::Uuid>& folders, int delta)
{
    // Aggregates are maintained for the user library alone; the getters below mirror this by
    // answering 0 or an empty map for other databases.
    if (! userLibrary)
        return;
    for (const auto& folder : folders)
    {
        // The order matters: an update on a missing row would change nothing and lose the delta.
        // For a folder without a row and a delta of 3, the insert writes 0 and the update makes it
        // 3.
        runStatement (ensureChildCountSql, [&] (SqlStatement& insert) { insert.bind (1, folder); });
        runStatement (addChildCountSql,
                      [&] (SqlStatement& update)
                      {
                          update.bind (1, delta);
                          update.bind (2, folder);
                      });
    }
}

void LocalSampleDatabase::updateAggregateTagCount (const std::vector<juce::Uuid>& folders, const juce::Uuid& tag,
                                                   int delta)
{
    // A null tag is dropped here, so callers need not filter it out before passing it on.
    if (! userLibrary || folders.empty() || tag.isNull())
        return;
    for (const auto& folder : folders)
    {
        runStatement (ensureTagCountSql,
                      [&] (SqlStatement& insert)
                      {
                          insert.bind (1, folder);
                          insert.bind (2, tag);
                      });
        runStatement (addTagCountSql,
                      [&] (SqlStatement& update)
                      {
                          update.bind (1, delta);
                          update.bind (2, folder);
                          update.bind (3, tag);
                      });
    }
}

// Adds (sign 1) or subtracts (sign -1) what an item counts for in each given ancestor. A folder
// passes on its own stored totals instead of having its subtree walked, so its rows must be up to
// date and still present. Removing a folder with 12 files, 5 of them carrying a tag, changes every
// ancestor by -12 files and -5 for that tag.
void LocalSampleDatabase::changeContributions (const CloudItem& item, const std::vector<juce::Uuid>& ancestors,
                                               int sign)
{
    if (item.isDirectory())
    {
        if (const int files = readIntForUuid (childCountSql, item.getUuid()); files > 0)
            updateAggregateChildCount (ancestors, sign * files);
        // The counts are read completely into a map before the first update, so no select on
        // AggregateTagCount is open while the loop writes to that table.
        for (const auto& [tag, count] : readTagCounts (database, ownTagCountsSql, item.getUuid()))
            if (count > 0)
                updateAggregateTagCount (ancestors, tag, sign * count);
        return;
    }

    // A file adds one for each of its tags and one to the child count; without a shared object the
    // tags are skipped, but the file still counts as a child.
    if (item.getSharedObject_DEBUG() != nullptr)
        for (const auto& tag : getTagIdsForItem (item.getRowId()))
            updateAggregateTagCount (ancestors, tag, sign);
    updateAggregateChildCount (ancestors, sign);
}

void LocalSampleDatabase::addContributionsToParentChain (const CloudItem& item,
                                                         const std::vector<juce::Uuid>& ancestors)
{
    changeContributions (item, ancestors, 1);
}

void LocalSampleDatabase::removeContributionsFromParentChain (const CloudItem& item,
                                                              const std::vector<juce::Uuid>& ancestors)
{
    changeContributions (item, ancestors, -1);
}

void LocalSampleDatabase::deleteOwnAggregateRows (const CloudItem& item)
{
    // Files have no aggregate rows of their own; they appear only in the totals of the folders
    // above them.
    if (! item.isDirectory())
        return;
    for (const auto* sql : {&deleteChildCountSql, &deleteTagCountsSql})
        runStatement (*sql, [&] (SqlStatement& remove) { remove.bind (1, item.getUuid()); });
}

void LocalSampleDatabase::removeFromAggregates (const CloudItem& item)
{
    if (! userLibrary)
        return;
    // The ancestors are corrected first because a folder's share is read from its own rows. With
    // those rows deleted beforehand, the totals above would keep counting the removed subtree.
    removeContributionsFromParentChain (item, getAncestors (item));
    deleteOwnAggregateRows (item);
}

void LocalSampleDatabase::purgeZeroCountAggregateRows()
{
    {
        // Looks for a single row first, so that no transaction is opened when there is nothing to
        // purge. The block ends the select before the transaction starts.
        SqlScopedStatement probe (database, anyZeroCountSql);
        if (! probe->step() || probe->isDone())
            return;
    }

    SqlScopedTransaction transaction (database);
    // If the transaction could not begin, the zero rows simply stay; the readers ignore them, so
    // the purge can wait for a later call.
    if (transaction.hasBegun())
        runStatement (deleteZeroCountsSql, [] (SqlStatement&) {});
}

//==============================================================================
int LocalSampleDatabase::getAggregateTotalChildren (const juce::Uuid& folder) const
{
    return userLibrary ? readIntForUuid (childCountSql, folder) : 0;
}

std::map<juce::Uuid, int> LocalSampleDatabase::getAggregateTagCounts (const juce::Uuid& folder) const
{
    return userLibrary ? readTagCounts (database, positiveTagCountsSql, folder) : std::map<juce::Uuid, int>();
}

// Shares the work of getAggregateTagStateAndCount and discards the counts, so both calls derive
// the states in the same way.
std::map<juce::Uuid, TagState> LocalSampleDatabase::getAggregateTagStates (const juce::Uuid& folder) const
{
    std::map<juce::Uuid, TagState> states;
    svsdk::TagCountMap counts;
    getAggregateTagStateAndCount (folder, states, counts);
    return states;
}

void LocalSampleDatabase::getAggregateTagStateAndCount (const juce::Uuid& folder,
                                                        std::map<juce::Uuid, TagState>& states,
                                                        svsdk::TagCountMap& counts) const
{
    // The states are derived from the tag counts together with the folder's total number of files.
    // Both figures cover the whole subtree, which is what makes them comparable.
    const auto tagCounts = getAggregateTagCounts (folder);
    counts = svsdk::TagCountMap (tagCounts.begin(), tagCounts.end());
    states = counts.getTagStateMap (getAggregateTotalChildren (folder));
}

//==============================================================================
bool LocalSampleDatabase::rebuildAggregateTables()
{
    // Having no aggregates to rebuild counts as success, not as failure.
    if (! userLibrary)
        return true;

    ScopedTimeTakenLogger timer ("rebuildAggregateTables", slowRebuildMs);
    // This one transaction object is handed down through the whole recursion, which restarts it at
    // every folder that has subfolders. The rebuild is therefore not atomic: other connections can
    // see some folders already corrected and others not yet.
    SqlScopedTransaction transaction (database);
    if (! transaction.hasBegun())
    {
        warn ("rebuildAggregateTables: failed to begin transaction", __LINE__);
        return false;
    }
    // The recursion sets the purpose again after each restart of the transaction.
    database.getConnection()->getLockTimings().setPurpose (rebuildPurpose);

    rebuildAggregatesRecursive (getRootRecord(), transaction);

    // On a thread that is not a juce::Thread this is false, so a rebuild called directly from such
    // a thread cannot be cancelled and runs to the end.
    if (juce::Thread::currentThreadShouldExit())
    {
        SvError ("rebuildAggregateTables: cancelled by thread exit - partial data committed", __FILE__, __LINE__,
                 SvStructuredLogger::info)
            .raise();
        return false;
    }
    return true;
}

// Works from the bottom up: each folder first collects the totals of its subfolders, adds its own
// files, writes its rows and returns the sums to its parent. With 2 files directly inside and
// subfolders totalling 3 and 4, it writes and returns 9. Each folder is thus visited once, and no
// total is computed by walking a subtree again.
std::pair<std::map<juce::Uuid, int>, int>
LocalSampleDatabase::rebuildAggregatesRecursive (const CloudItem& folder, SqlScopedTransaction& transaction)
{
    const auto childFolders = folder.getAllChildren (CloudItem::folders);
    std::map<juce::Uuid, int> tagCounts;
    int files = 0;

    // Finished folders are committed before descending, so other writers get the lock
    // between folders instead of waiting for the whole tree.
    if (! childFolders.empty())
    {
        // Sampled before restart(), since afterwards hasBegun() would speak of the new transaction
        // and no longer tell whether the earlier one was open.
        const bool wasOpen = transaction.hasBegun();
        if (! transaction.restart() || ! wasOpen)
        {
            warn ("rebuildAggregatesRecursive: failed to restart transaction", __LINE__);
            return {};
        }
        database.getConnection()->getLockTimings().setPurpose (rebuildPurpose);
    }

    for (const auto& child : childFolders)
    {
        // The empty result looks just like that of a folder without files, so a caller cannot
        // recognise a cancelled subtree by the value. That is why the exit flag is checked again
        // after the loop, before anything is written.
        if (juce::Thread::currentThreadShouldExit())
            return {};
        const auto [childTags, childFiles] = rebuildAggregatesRecursive (child, transaction);
        for (const auto& [tag, count] : childTags)
            tagCounts[tag] += count;
        files += childFiles;
    }
    // A subtree cut short would leave partial sums here: they are not written.
    if (! childFolders.empty() && juce::Thread::currentThreadShouldExit())
        return {};

    // The subfolders are already in the sums, so this map and the file count below have to cover
    // only what lies directly in this folder; otherwise files would be counted twice. A folder
    // without subfolders gets here even during a thread exit, as its sums depend on no other
    // folder.
    for (const auto& [tag, count] : folder.computeTagCountMap())
        tagCounts[tag] += count;
    files += getDirectFileCount (folder.getUuid());

    const auto uuid = folder.getUuid();
    // Written even when the total is 0, so that a stale count from before is replaced.
    runStatement (writeChildCountSql,
                  [&] (SqlStatement& write)
                  {
                      write.bind (1, uuid);
                      write.bind (2, files);
                  });
    // Inserting the new counts alone would leave the rows of tags that no longer occur in this
    // subtree, so all of the folder's tag rows go first.
    runStatement (deleteTagCountsSql, [&] (SqlStatement& remove) { remove.bind (1, uuid); });
    // The lambda takes named copies because C++17 does not allow structured bindings to be
    // captured directly.
    for (const auto& [tag, count] : tagCounts)
        runStatement (writeTagCountSql,
                      [&, tagUuid = tag, tagCount = count] (SqlStatement& write)
                      {
                          write.bind (1, uuid);
                          write.bind (2, tagUuid);
                          write.bind (3, tagCount);
                      });
    return {tagCounts, files};
}

void LocalSampleDatabase::triggerAggregateRebuildOnThread (svsdk::TagManager* tagManager,
                                                           std::function<void (juce::String)> onComplete)
{
    auto rebuilder = std::make_unique<AggregateTableRebuilder> (*this, tagManager, std::move (onComplete));
    aggregateRebuilder = std::move (rebuilder); // the previous one stops here
    // Started only after the assignment has destroyed the previous rebuilder, whose destructor
    // stops its thread. Two rebuilds started through this method therefore never write at the same
    // time, but the caller waits for the old one to stop.
    aggregateRebuilder->startThread();
}

//==============================================================================
LocalSampleDatabase::AggregateSnapshot LocalSampleDatabase::snapshotAggregateTables() const
{
    AggregateSnapshot snapshot;
    {
        SqlScopedStatement select (database, allChildCountsSql);
        while (select->step() && ! select->isDone())
            snapshot.childCounts[select->getColumnUuid (0)] = select->getColumnInt (1);
    }
    SqlScopedStatement select (database, allTagCountsSql);
    // Grouped by folder, then by tag, which lets the comparison below take the tags of one folder
    // at a time.
    while (select->step() && ! select->isDone())
        snapshot.tagCounts[select->getColumnUuid (0)][select->getColumnUuid (1)] = select->getColumnInt (2);
    return snapshot;
}

// Compares two snapshots over the union of their keys, so rows that vanished or appeared are found
// too. With before {A: 3, B: 2} and after {A: 3, C: 1}, the result lists B as 2 to 0 and C as 0 to
// 1, and leaves out A.
LocalSampleDatabase::AggregateDiff LocalSampleDatabase::diffSnapshots (const AggregateSnapshot& before,
                                                                       const AggregateSnapshot& after)
{
    const auto countIn = [] (const auto& map, const juce::Uuid& key)
    {
        const auto found = map.find (key);
        // A missing row equals a count of 0, so creating or dropping a zero row is no difference.
        return found != map.end() ? found->second : 0;
    };
    const auto keysOf = [] (const auto& first, const auto& second)
    {
        // The set removes duplicates and sorts by uuid. As folders are visited in this order, all
        // tag differences of one folder end up next to each other, which the report relies on.
        std::set<juce::Uuid> keys;
        for (const auto& entry : first)
            keys.insert (entry.first);
        for (const auto& entry : second)
            keys.insert (entry.first);
        return keys;
    };

    AggregateDiff diff;
    for (const auto& folder : keysOf (before.childCounts, after.childCounts))
        if (const int was = countIn (before.childCounts, folder), is = countIn (after.childCounts, folder); was != is)
            diff.childCountDiffs.push_back ({folder, was, is});

    // Stands in for a folder that one snapshot lacks. It is declared outside the loop because the
    // references below may bind to it.
    const std::map<juce::Uuid, int> none;
    for (const auto& folder : keysOf (before.tagCounts, after.tagCounts))
    {
        const auto wasFound = before.tagCounts.find (folder);
        const auto isFound = after.tagCounts.find (folder);
        const auto& tagsBefore = wasFound != before.tagCounts.end() ? wasFound->second : none;
        const auto& tagsAfter = isFound != after.tagCounts.end() ? isFound->second : none;
        for (const auto& tag : keysOf (tagsBefore, tagsAfter))
            if (const int was = countIn (tagsBefore, tag), is = countIn (tagsAfter, tag); was != is)
                diff.tagCountDiffs.push_back ({folder, tag, was, is});
    }
    return diff;
}

juce::String LocalSampleDatabase::formatAggregateDiffReport (const AggregateDiff& diff, svsdk::TagManager& tagManager)
{
    if (diff.childCountDiffs.empty() && diff.tagCountDiffs.empty())
        return "Aggregate tables were consistent - no corrections made.";

    std::map<juce::Uuid, juce::String> labels;
    // A folder can appear under both headings, so its label is looked up once and then reused.
    const auto labelOf = [this, &labels] (const juce::Uuid& folder) -> juce::String
    {
        if (auto found = labels.find (folder); found != labels.end())
            return found->second;
        // A folder that has a count but no valid item any more has no path, so its uuid is shown
        // instead.
        const CloudItem item (this, folder);
        return labels[folder] =
                   item.isValid() ? directoryCache->getInternalPath (item, false) : folder.toDashedString();
    };

    // The summary line counts folders, not single tag changes: three changed tags in one folder
    // count as one.
    std::set<juce::Uuid> tagFolders;
    for (const auto& change : diff.tagCountDiffs)
        tagFolders.insert (change.folder);

    juce::String report;
    report << "Rebuild corrected " << (int) diff.childCountDiffs.size() << " child count(s) and "
           << (int) tagFolders.size() << " folder(s) with tag count differences.\n\n";

    if (! diff.childCountDiffs.empty())
    {
        report << "--- Child Count Differences ---\n";
        for (const auto& change : diff.childCountDiffs)
            report << labelOf (change.folder) << ": " << change.before << " -> " << change.after << " ("
                   << signedChange (change.before, change.after) << ")\n";
        report << "\n";
    }

    if (! diff.tagCountDiffs.empty())
    {
        report << "--- Tag Count Differences ---\n";
        const AggregateDiff::TagCountDiff* previous = nullptr;
        for (const auto& change : diff.tagCountDiffs) // grouped: the list is in folder order
        {
            // A heading is written only when the folder changes. Keeping a pointer to the previous
            // entry is fine because the list is not modified during the loop.
            if (previous == nullptr || previous->folder != change.folder)
                report << labelOf (change.folder) << ":\n";
            // A tag going from 4 to 6 is shown as its name followed by ": 4 -> 6 (+2)".
            report << "  " << tagManager.getTagWithId (change.tag).getCapitalizedName() << ": " << change.before
                   << " -> " << change.after << " (" << signedChange (change.before, change.after) << ")\n";
            previous = &change;
        }
    }
    return report;
}

//==============================================================================
CloudItem LocalSampleDatabase::getRootRecord()
{
    CloudItem root (this, rootDirUuid);
    if (! root.isValid())
        warn ("invalid root", __LINE__);
    return root;
}

void LocalSampleDatabase::clear()
{
    for (const auto* sql : clearSql)
        runStatement (sql, [] (SqlStatement&) {});
    // The cached ids refer to TagIdMap rows that have just been deleted; kept, they would be
    // handed out for tags that no longer have a row.
    tagIdMap.clearCache();

    // Row ids start again at 1 after this: vectors left behind would attach to new items.
    if (vectorsTable != nullptr)
        vectorsTable->removeAllItems();
    // Cached directory data describes items that are gone now, so it is dropped once the tables
    // are empty.
    directoryCache->clear();
}
