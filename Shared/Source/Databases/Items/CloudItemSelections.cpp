// Tree walks, selections of items, tag counts over them, drop targets, previews and the tag
// sort vector.
#include "Databases/Items/CloudItem.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Items/DraggedItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Files/SvFileExtensions.h"
#include "Previews/PreviewDownloadQueue.h"
#include "SvAttribs.h"
#include "Tags/TagCountMap.h"
#include "Tags/TagManager.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace
{
const juce::String parentOfSql{"SELECT parentuuid FROM CLOUDITEMS WHERE itemuuid = :uuid"};

// The largest 32-bit signed value, so an item without a matching tag sorts behind items that have
// one.
constexpr int untaggedSortOrder = 0x7fffffff;

// An empty function means that the walk cannot be stopped.
bool shouldStop (const std::function<bool()>& stopTest)
{
    return stopTest != nullptr && stopTest();
}

// An empty handle is not a folder, so it ends up among the files wherever a selection is split by
// this test.
bool isFolder (const CloudItem& item)
{
    return item.getSharedObject_DEBUG() != nullptr && item.isDirectory();
}

/** Calls visit with each uuid above the item, nearest first, until it returns false or the
    chain ends (no row, a null parent). A chain that comes back on itself ends too. */
void walkUp (LocalSampleDatabase& database, juce::Uuid current, const std::function<bool (const juce::Uuid&)>& visit)
{
    std::unordered_set<juce::Uuid> seen;
    // One prepared statement serves the whole climb. It must be reset before each new bind,
    // because SQLite does not accept bindings on a statement that is still being stepped.
    SqlScopedStatement select (database.getDatabase(), parentOfSql);
    for (;;)
    {
        select->reset();
        select->bind (1, current);
        if (! select->step() || select->isDone())
            return;
        current = select->getColumnUuid (0);
        // The order of the tests matters: a null parent ends the chain, a uuid seen before ends a
        // loop, and visit runs last. The start is not in the set, so with A below B and B below A,
        // a walk from A visits B, then A, then stops.
        if (current.isNull() || ! seen.insert (current).second || ! visit (current))
            return;
    }
}

/** Whether any folder above the item is one of the folders. Items of one folder share the
    answer, so each folder's chain is walked once. */
class SelectedAncestors
{
public:
    // Copies the uuids, so the folder list need not outlive this object. The cached answers hold
    // for this set, which does not change afterwards.
    explicit SelectedAncestors (const std::vector<CloudItem>& folders)
    {
        for (const auto& folder : folders)
            selected.insert (folder.getUuid());
    }

    bool isBelowOne (const CloudItem& item)
    {
        if (selected.empty() || item.getDatabase() == nullptr)
            return false;
        // The direct parent is tested separately because walkUp begins above the uuid it is given
        // and would not report the parent itself.
        if (selected.count (item.getParentUuid()) > 0)
            return true;

        const auto parent = item.getParentUuid();
        if (const auto known = answers.find (parent); known != answers.end())
            return known->second;

        bool below = false;
        walkUp (*item.getDatabase(), parent,
                [&] (const juce::Uuid& ancestor)
                {
                    below = selected.count (ancestor) > 0;
                    return ! below;
                });
        // Stored under the parent's uuid, whether true or false. A thousand files in one
        // unselected folder thus cost a single climb.
        return answers[parent] = below;
    }

private:
    std::unordered_set<juce::Uuid> selected;
    std::unordered_map<juce::Uuid, bool> answers;
};
} // namespace

//==============================================================================
juce::int64 CloudItem::getRecursiveSize() const
{
    if (shared == nullptr)
        return 0;
    if (! shared->isDirectory)
        return getSize();

    juce::int64 size = 0;
    // Folders are added up by recursion, files by their own size, and an empty folder gives 0. The
    // children are fetched anew on each call, so the cost grows with the whole subtree.
    for (const auto& child : getAllChildren (foldersAndFiles))
        size += child.getRecursiveSize();
    return size;
}

// True for an ancestor at any depth, not just the direct parent. The climb starts at the other
// item's uuid but runs in this item's database, so the other item is judged by its place there.
bool CloudItem::isParentOf (const CloudItem& other) const
{
    if (shared == nullptr || other.shared == nullptr || shared->database == nullptr || shared->uuid.isNull())
        return false;

    bool found = false;
    walkUp (*shared->database, other.shared->uuid,
            [&] (const juce::Uuid& ancestor)
            {
                found = ancestor == shared->uuid;
                return ! found;
            });
    return found;
}

std::vector<juce::Uuid> CloudItem::getParentUuids (bool includeItem) const
{
    if (shared == nullptr || shared->database == nullptr)
        return {};
    // Answered by the directory cache and not by walkUp, so code that changes parents has to clear
    // that cache, as setParent does.
    return shared->database->getDirectoryInformationCache().getParentUuids (*this, includeItem);
}

//==============================================================================
void CloudItem::minimizeSelection (std::vector<CloudItem>& selection)
{
    // All selected uuids are collected before anything is erased, so the order of the selection
    // does not matter. With folder A, its subfolder B and a file in B all selected, A and B both
    // go and the file stays.
    std::unordered_set<juce::Uuid> selected;
    for (const auto& item : selection)
        if (item.shared != nullptr)
            selected.insert (item.shared->uuid);

    const auto hasSelectedChild = [&selected] (const CloudItem& item)
    {
        // Files and empty folders are kept without fetching any child list.
        if (! isFolder (item) || item.getNumChildren() == 0)
            return false;
        const auto children = item.getAllChildrenUuids (foldersAndFiles, true);
        return std::any_of (children.begin(), children.end(),
                            [&selected] (const juce::Uuid& child) { return selected.count (child) > 0; });
    };
    selection.erase (std::remove_if (selection.begin(), selection.end(), hasSelectedChild), selection.end());
}

// A stop before the insertion leaves the selection untouched; a stop right after it leaves folders
// and files side by side. A caller that stops the work should therefore not use the selection.
// Files that were selected along with their folder appear twice, since nothing is merged.
void CloudItem::replaceFoldersInSelectionWithTheirChildren (std::vector<CloudItem>& selection,
                                                           const std::function<bool()>& stopTest)
{
    if (shouldStop (stopTest))
        return;

    std::vector<CloudItem> files;
    for (const auto& item : selection)
        if (isFolder (item))
            getAllChildrenRecursively (files, item.getAllChildren (foldersAndFiles), stopTest);

    // The recursive walk returns normally when it is stopped, with an incomplete list, so the test
    // is repeated before that list is used.
    if (shouldStop (stopTest))
        return;
    selection.insert (selection.end(), files.begin(), files.end());
    if (shouldStop (stopTest))
        return;
    selection.erase (std::remove_if (selection.begin(), selection.end(), isFolder), selection.end());
}

void CloudItem::getAllChildrenRecursively (std::vector<CloudItem>& result, const std::vector<CloudItem>& items,
                                           const std::function<bool()>& stopTest)
{
    // Tested on entry to each level, not for each file, so a large flat folder is finished once
    // begun. Results are appended in depth-first order, and whatever the vector already held
    // stays.
    if (shouldStop (stopTest))
        return;
    for (const auto& item : items)
    {
        if (isFolder (item))
            getAllChildrenRecursively (result, item.getAllChildren (foldersAndFiles), stopTest);
        else
            result.push_back (item);
    }
}

// Counts tags and files for a mixed selection without counting anything twice. Files are read one
// by one, folders through their stored aggregates. If a folder's aggregate total is 10 and one of
// its files and two files elsewhere are selected too, fileCount is 12.
svsdk::TagCountMap CloudItem::createFromFileRecordsSelection (const std::vector<CloudItem>& selection,
                                                              LocalSampleDatabase& database, int& fileCount)
{
    std::vector<CloudItem> folders, files;
    for (const auto& item : selection)
        (isFolder (item) ? folders : files).push_back (item);

    svsdk::TagCountMap counts;
    fileCount = 0;

    // Anything below a selected folder is already in that folder's aggregates.
    SelectedAncestors selectedAbove (folders);
    for (const auto& file : files)
    {
        if (file.shared != nullptr && selectedAbove.isBelowOne (file))
            continue;
        ++fileCount;
        for (const auto& tag : file.getSelectedTagIds())
            ++counts[tag];
    }

    for (const auto& folder : folders)
    {
        // A selected folder inside another selected folder is skipped for the same reason as a
        // file: the outer folder's aggregate covers it.
        if (selectedAbove.isBelowOne (folder))
            continue;
        for (const auto& [tag, count] : database.getAggregateTagCounts (folder.getUuid()))
            counts[tag] += count;
        fileCount += database.getAggregateTotalChildren (folder.getUuid());
    }
    return counts;
}

// Counts the tags assigned directly to each item given, folders included. Unlike the selection
// variant it uses no aggregates and does not remove overlaps, so an item passed twice counts
// twice.
svsdk::TagCountMap CloudItem::createFromFileRecordsComplete (const std::vector<CloudItem>& items)
{
    svsdk::TagCountMap counts;
    for (const auto& item : items)
        for (const auto& tag : item.getSelectedTagIds())
            ++counts[tag];
    return counts;
}

//==============================================================================
void CloudItem::removeItemsThatCannotBeChildren (std::vector<DraggedItem>& dragged) const
{
    if (shared == nullptr)
        return;

    const auto targetPath = getLocalFile();
    const juce::File targetFolder (juce::File::isAbsolutePath (targetPath) ? targetPath : juce::String());
    const auto cannotBeChild = [this, &targetFolder] (const DraggedItem& item)
    {
        // A null uuid marks something dragged in from disk, which is judged by its path. Library
        // items are judged by uuid further down.
        if (item.uuid.isNull())
        {
            // A relative path names nothing the folder could hold.
            if (targetFolder == juce::File() || ! juce::File::isAbsolutePath (item.fileName))
                return false;
            const juce::File file (item.fileName);
            // Rejects the target folder itself and whatever already lies directly in it. Files
            // deeper down stay in the list, since dropping them here would change their place.
            return file == targetFolder || file.getParentDirectory() == targetFolder;
        }

        const CloudItem libraryItem (shared->database, item.uuid);
        // The same rule for library items: the target itself and its present children are removed.
        // A folder that contains the target is not caught here; setParent refuses that move.
        return libraryItem.getUuid() == shared->uuid || libraryItem.getParent().getUuid() == shared->uuid;
    };
    dragged.erase (std::remove_if (dragged.begin(), dragged.end(), cannotBeChild), dragged.end());
}

void CloudItem::downloadPreview (PreviewDownloadQueue& queue, bool foreground) const
{
    if (shared != nullptr)
        shared->downloadPreviewToPreviewFolder (queue, foreground);
}

void CloudItemSharedObject::downloadPreviewToPreviewFolder (PreviewDownloadQueue& queue, bool foreground) const
{
    // Folders have no preview of their own, and items without the SYNCED flag are passed over, so
    // nothing is queued for either.
    if (isDirectory || ! flags.test (CloudItemFlags::SYNCED))
        return;
    const auto hash = getAttribute (SvAttribs::sha256).toString();
    queue.requestPreviewFile (uuid, hash, foreground, isMidiFormat());
}

// Builds a sort key for one group of tags, meant to be compared element by element. Orders 7 and 3
// give {3, 7}; no match gives the single untagged value. The key is never empty, even for an empty
// handle.
std::vector<int> CloudItem::getTagSortVector (const juce::Uuid& parentTag, const svsdk::TagManager& tagManager) const
{
    std::vector<int> sortOrders;
    if (shared != nullptr && shared->database != nullptr)
    {
        std::vector<juce::Uuid> candidates;
        // A folder is sorted by the tags in its aggregate counts, a file by the tags assigned to
        // it. The counts themselves play no part.
        if (shared->isDirectory)
            for (const auto& [tag, count] : shared->database->getAggregateTagCounts (shared->uuid))
                candidates.push_back (tag);
        else
            candidates = getSelectedTagIds();

        for (const auto& tag : candidates)
            if (tagManager.hasParent (tag, parentTag))
                sortOrders.push_back (tagManager.getTagWithId (tag).sortOrder);
    }

    std::sort (sortOrders.begin(), sortOrders.end());
    if (sortOrders.empty())
        sortOrders.push_back (untaggedSortOrder);
    return sortOrders;
}
