/*
 * Finds the picture that stands for a folder by climbing its parent chain, and remembers the
 * answer per folder uuid. lookUp turns a file item into its folder, asks the map, then searches
 * the disk, and only then recurses to the parent; on the way back each folder passed records an
 * inherited picture that exists. Entries are returned without another look at the disk, so a
 * changed folder needs partiallyInvalidateCache or invalidateCache before a new search happens.
 * The upward and the downward walk both carry the uuids they have visited, which ends them at a
 * loop.
 */
#include "FolderPictureCache.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/FolderListing.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int awaitingUploadBit = 16;
// The library search's limit too: a parent chain that loops in a damaged database must not
// overflow the stack of a request thread. A loop is also caught as soon as an item repeats.
constexpr size_t maxFolderDepth = 1000;

bool isOnPath (const std::vector<juce::Uuid>& path, const juce::Uuid& uuid)
{
    return std::find (path.begin(), path.end(), uuid) != path.end();
}

void warnDataQuality (const CloudItem& item)
{
    SvError ("data quality issue with item or one of it's children", __FILE__, __LINE__, SvStructuredLogger::warning)
        .withUuid (item.getUuid())
        .withAdditionalData (item.getFileName())
        .raise();
}

// Works on a copy because the caller's item is const. The transaction object is created before the
// change and so outlives it.
void clearAwaitingUpload (const CloudItem& folder)
{
    if (! folder.isCloudStoredItem() || ! folder.isFlagSet (awaitingUploadBit) || folder.getDatabase() == nullptr)
        return;
    SqlScopedTransaction transaction (folder.getDatabase()->getDatabase());
    CloudItem (folder).setFlagState (awaitingUploadBit, false);
}
} // namespace

FolderPictureCache::FolderPictureCache (Rules cacheRules) : rules (cacheRules) {}

FolderPictureCache::~FolderPictureCache() = default;

juce::File FolderPictureCache::getFromOrAddToCache (const CloudItem& item)
{
    std::vector<juce::Uuid> path;
    return lookUp (item, path);
}

juce::File FolderPictureCache::lookUp (const CloudItem& item, std::vector<juce::Uuid>& path)
{
    if (! item.isValid() || path.size() >= maxFolderDepth || isOnPath (path, item.getUuid()))
    {
        warnDataQuality (item);
        return {};
    }
    // A file item's uuid goes on the path too, so it uses up one of the 1,000 steps.
    path.push_back (item.getUuid());

    if (! item.isDirectory())
    {
        const auto parent = item.getParent();
        if (parent.isValid() && parent.isDirectory())
            return lookUp (parent, path);
        warnDataQuality (item);
        return {};
    }

    {
        // The guard ends with this block, before the disk and database work below. An entry may
        // hold the empty file, which is returned as a valid answer and stops the climb.
        const juce::ScopedLock guard (lock);
        const auto found = pictures.find (item.getUuid());
        if (found != pictures.end())
            return found->second;
    }

    clearAwaitingUpload (item);

    const auto own = findInFolder (localFolderOf (item));
    if (own != juce::File())
    {
        addToCache (item.getUuid(), own);
        return own;
    }

    const auto parent = item.getParent();
    if (! parent.isValid())
    {
        warnDataQuality (item);
        return {};
    }

    if (parent.isRoot())
    {
        const auto setting = Sv::getAppOptions()[Sv::optionDefaultUserContentImage].toString();
        const auto picture = juce::File::isAbsolutePath (setting) ? juce::File (setting) : juce::File();
        // Recorded even when the setting is no absolute path: the empty file then spares the next
        // lookup the folder search.
        addToCache (item.getUuid(), picture);
        return picture;
    }

    const auto inherited = lookUp (parent, path);
    // An empty or vanished picture is not recorded for this folder, so the next lookup searches it
    // again.
    if (inherited.exists())
        addToCache (item.getUuid(), inherited);
    return inherited;
}

juce::File FolderPictureCache::localFolderOf (const CloudItem& folder) const
{
    if (rules.pathFromDirectoryCache && folder.getDatabase() != nullptr)
        return juce::File::createFileWithoutCheckingPath (
            folder.getDatabase()->getDirectoryInformationCache().getLocalPath (folder));
    // The path is taken over unchecked here, which is why findInFolder tests that it is absolute
    // before touching the disk.
    return juce::File::createFileWithoutCheckingPath (folder.getLocalFile());
}

juce::File FolderPictureCache::findInFolder (const juce::File& folder) const
{
    if (! juce::File::isAbsolutePath (folder.getFullPathName()) || ! Sv::FileStatus::of (folder).isDirectory)
        return {};

    // The order decides: with both files present the PNG wins, and either one beats the other
    // pictures in the folder.
    for (const auto* name : {"stemvault.png", "stemvault.jpg"})
        if (Sv::FileStatus::of (folder.getChildFile (name)).exists)
            return folder.getChildFile (name);

    // The folder's own listing: a user's folder may hold names that are not UTF-8, which the
    // framework's directory iterator must never read. Hidden files count, as they did.
    const bool ignoreCase = rules.patternIgnoresCase || ! juce::File::areFileNamesCaseSensitive();
    for (const auto& entry : FolderEntry::list (folder))
    {
        if (entry.isDirectory)
            continue;
        const auto name = entry.file.getFileName();
        if (name.matchesWildcard ("*.jpg", ignoreCase) || name.matchesWildcard ("*.png", ignoreCase))
            return entry.file;
    }
    return {};
}

void FolderPictureCache::addToCache (const juce::Uuid& folder, const juce::File& picture)
{
    const juce::ScopedLock guard (lock);
    // emplace leaves an existing entry alone, so when two threads searched the same folder the
    // later result is dropped.
    pictures.emplace (folder, picture);
}

void FolderPictureCache::invalidateCache()
{
    const juce::ScopedLock guard (lock);
    pictures.clear();
}

void FolderPictureCache::partiallyInvalidateCache (const CloudItem& item)
{
    std::vector<juce::Uuid> path;
    invalidateBelow (item, path);
}

void FolderPictureCache::invalidateBelow (const CloudItem& item, std::vector<juce::Uuid>& path)
{
    if (! item.isValid() || path.size() >= maxFolderDepth || isOnPath (path, item.getUuid()))
        return;
    if (! item.isDirectory())
    {
        // A file has no entry of its own; the walk starts at its folder and so also covers that
        // folder's other subfolders.
        const auto parent = item.getParent();
        if (parent.isValid() && parent.isDirectory())
            invalidateBelow (parent, path);
        return;
    }

    {
        const juce::ScopedLock guard (lock);
        // The entry goes before the children are visited, and the guard is released first, so the
        // lock is not held across the database query or the recursion.
        pictures.erase (item.getUuid());
    }
    path.push_back (item.getUuid());
    for (const auto& child : item.getAllChildren (CloudItem::folders))
        invalidateBelow (child, path);
    // The path holds just the chain from the start to the current folder. Without this step,
    // siblings would pile up and a tree with over 1,000 folders would be cut short although it is
    // not deep.
    path.pop_back();
}

size_t FolderPictureCache::size() const
{
    const juce::ScopedLock guard (lock);
    return pictures.size();
}

bool FolderPictureCache::hasEntryFor (const juce::Uuid& uuid) const
{
    const juce::ScopedLock guard (lock);
    return pictures.count (uuid) > 0;
}
