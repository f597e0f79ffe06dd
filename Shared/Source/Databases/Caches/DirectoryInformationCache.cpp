/*
 * Works out where an item lies: its path on disk, its path below the root folder's name and the
 * uuids of the folders above it, with one cached entry per folder. A lookup starts at the item's
 * folder, climbs to the nearest cached ancestor or the root, then builds and stores entries on the
 * way back down; a file's own name is added per call. Entries go by age in tick(), on a structure
 * change or when the library folder changes. The cache and the folder setting have separate
 * mutexes, and the code here never takes one while holding the other.
 */
#include "Databases/Caches/DirectoryInformationCache.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"

namespace
{
const juce::String noValidParentCounter{"directory_cache_no_valid_parent"};
const juce::String invalidNameCounter{"directory_cache_invalid_name"};
constexpr int counterThreshold = 1000;
constexpr int deepestFolderChain = 1000;

// A file is looked up by its parent's uuid, which needs no parent item; folderOf() fetches that
// item only after the cache has missed.
juce::Uuid keyOf (const CloudItem& item)
{
    return item.isDirectory() ? item.getUuid() : item.getParentUuid();
}

CloudItem folderOf (const CloudItem& item)
{
    return item.isDirectory() ? item : item.getParent();
}

/** An absolute path in normal form, or empty text: a relative folder would be resolved
    against whatever the working directory happens to be. */
juce::String absoluteFolderOrEmpty (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFullPathName() : juce::String();
}

juce::String joinPath (const juce::String& folder, const juce::String& name)
{
    return folder.endsWithChar ('/') ? folder + name : folder + "/" + name;
}
} // namespace

//==============================================================================
DirectoryInformationCache::Cache::Cache (LocalSampleDatabase& db) : database (db)
{
    database.getNotifier().globalListeners.add (this);
    startTimer (tickIntervalMs);
}

DirectoryInformationCache::Cache::~Cache()
{
    // The timer stops before anything else is torn down, so that no further callback is started on
    // an object that is going away.
    stopTimer();
    database.getNotifier().globalListeners.remove (this);
}

DirectoryInformationCache::CacheEntry DirectoryInformationCache::Cache::get (const juce::Uuid& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (auto found = entries.find (folder); found != entries.end())
    {
        ++hits;
        return found->second;
    }
    ++misses;
    return {};
}

void DirectoryInformationCache::Cache::set (const juce::Uuid& folder, const CacheEntry& entry)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& stored = entries[folder] = entry;
    // The stamp is set here, whatever the given entry carried, so an entry's age counts from when
    // it was stored, and storing it again makes it young.
    stored.generation = generation;
}

void DirectoryInformationCache::Cache::remove (const juce::Uuid& folder)
{
    debugLog.debug ("removed uuid: " + folder.toDashedString());
    const std::lock_guard<std::mutex> guard (lock);
    entries.erase (folder);
}

void DirectoryInformationCache::Cache::removeItemAndChildren (const CloudItem& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    removeItemAndChildrenLocked (folder);
}

// The caller holds the lock, which is not recursive, so the recursion stays in this variant. For
// the same reason, fetching the children must not lead back into this cache on the same thread.
void DirectoryInformationCache::Cache::removeItemAndChildrenLocked (const CloudItem& folder)
{
    debugLog.debug ("removed: " + folder.getFileName());
    entries.erase (folder.getUuid());
    for (const auto& child : folder.getAllChildren (CloudItem::foldersAndFiles))
        removeItemAndChildrenLocked (child);
}

void DirectoryInformationCache::Cache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++fullClears;
    entries.clear();
}

void DirectoryInformationCache::Cache::tick()
{
    const std::lock_guard<std::mutex> guard (lock);
    const int previous = generation++;
    const auto sizeBefore = entries.size();
    // Compares with the generation before this tick's increment. With generationsKept at 2, the
    // tick that finds generation 5 drops entries stamped 2 or lower and keeps 3, 4 and 5. Reads do
    // not renew the stamp, so even a folder in constant use is rebuilt from time to time.
    for (auto entry = entries.begin(); entry != entries.end();)
        entry = entry->second.generation < previous - generationsKept ? entries.erase (entry) : std::next (entry);

    debugLog.debug ("cache size reduced from " + juce::String ((int) sizeBefore) + " to " +
                    juce::String ((int) entries.size()));
    debugLog.debug ("cache hits: " + juce::String (hits));
    debugLog.debug ("cache misses: " + juce::String (misses));
    debugLog.debug ("cache full clears: " + juce::String (fullClears));
    hits = misses = fullClears = 0;
}

int DirectoryInformationCache::Cache::size() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) entries.size();
}

int DirectoryInformationCache::Cache::getFullClears() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return fullClears;
}

void DirectoryInformationCache::Cache::cloudItemDataChanged (CloudItemNotifier&, juce::uint32 changeFlags)
{
    // An entry contains the names and uuids of its whole chain, so one moved folder makes the
    // entries of everything below it stale; all are dropped instead of searching for those
    // affected.
    if ((changeFlags & CloudItemNotifier::structureChanged) != 0)
        clear();
}

//==============================================================================
DirectoryInformationCache::DirectoryInformationCache (LocalSampleDatabase& db) : database (db), cache (db)
{
    readLibraryFolder();
    Sv::getAppOptions().addListener (this);
}

DirectoryInformationCache::~DirectoryInformationCache()
{
    // The options object may be gone before this one at shutdown, and then there is no listener
    // list left to leave.
    if (auto* options = Sv::getAppOptionsIfExists())
        options->removeListener (this);
}

void DirectoryInformationCache::optionsChanged (const juce::Identifier&)
{
    readLibraryFolder();
}

void DirectoryInformationCache::readLibraryFolder()
{
    const auto folder = absoluteFolderOrEmpty (Sv::getAppOptions()[Sv::optionLibraryFolderLocation].toString());
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard (folderLock);
        changed = folder != libraryFolder;
        libraryFolder = folder;
    }
    // Cached local paths begin with the library folder. The new folder is stored before the clear,
    // since in the opposite order another thread could refill the cache from the old one in
    // between. Changes to other options end here without a clear.
    if (changed)
        cache.clear();
}

juce::String DirectoryInformationCache::getLibraryFolder() const
{
    const std::lock_guard<std::mutex> guard (folderLock);
    return libraryFolder;
}

void DirectoryInformationCache::clear()
{
    cache.clear();
}

void DirectoryInformationCache::clearItemAndChildren (const CloudItem& item)
{
    if (item.isDirectory())
        cache.removeItemAndChildren (item);
    else
        cache.remove (item.getUuid());
}

//==============================================================================
bool DirectoryInformationCache::isUsableAsPathComponent (const juce::String& name)
{
    // A NUL cannot live in a juce::String: item rows show a stored NUL as "\0", which the
    // backslash rule refuses.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

bool DirectoryInformationCache::isUsableAsUserFileName (const juce::String& name)
{
#if JUCE_WINDOWS
    return isUsableAsPathComponent (name);
#else
    // The name a folder listing gave: on this platform a backslash is a character of a name.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
#endif
}

bool DirectoryInformationCache::hasUsableName (const CloudItem& item)
{
    const auto name = item.getFileName();
    // User content is named by the local file system, so the platform's rule applies; other names
    // must pass the strict rule everywhere. Outside Windows, "a\b.wav" is therefore accepted for
    // user content and refused for a library item.
    if (item.isUserContent() ? isUsableAsUserFileName (name) : isUsableAsPathComponent (name))
        return true;

    SvError ("item name '" + name + "' cannot be part of a path: it is empty, '.' or '..', or holds '/', '\\' or NUL",
             __FILE__, __LINE__, SvStructuredLogger::warning)
        .withUuid (item.getUuid())
        .once (item.getUuid().toDashedString())
        .raise();
    SvStructuredLogger::countAggregate (invalidNameCounter, name, counterThreshold);
    return false;
}

juce::String DirectoryInformationCache::appendName (const juce::String& folderPath, const CloudItem& item)
{
    // An empty folder path stays empty for everything below it, so one unusable name leaves its
    // whole subtree without a local path instead of with a wrong one.
    if (folderPath.isEmpty() || ! hasUsableName (item))
        return {};
    return joinPath (folderPath, item.getFileName());
}

DirectoryInformationCache::CacheEntry DirectoryInformationCache::createCacheEntry (const CloudItem& root)
{
    CacheEntry entry;
    // The root gets no local path. Its list of one uuid is how createCacheEntryFromParent()
    // recognises a top-level folder.
    entry.internalPath = "/" + root.getFileName();
    entry.parentUuids.push_back (root.getUuid());
    return entry;
}

juce::String DirectoryInformationCache::getMangledPathForTopLevelFolder (const CloudItem& folder)
{
    if (! hasUsableName (folder))
        return {};

    const std::lock_guard<std::mutex> guard (folderLock);
    return libraryFolder.isEmpty() ? juce::String() : joinPath (libraryFolder, folder.getMangledName());
}

DirectoryInformationCache::CacheEntry
DirectoryInformationCache::createCacheEntryFromParent (const CloudItem& item, const CacheEntry& parentEntry)
{
    if (! parentEntry.isPresent())
        return {};

    CacheEntry entry;
    if (item.isUserContent())
    {
        // The userContent flag passes down the chain. The first user-content folder below an
        // ordinary one takes its path from its own attribute, and the folders under it append
        // their names to that path.
        if (parentEntry.userContent)
            entry.localPath = appendName (parentEntry.localPath, item);
        else
            entry.localPath =
                absoluteFolderOrEmpty (item.getAttribute (SvAttribs::localUserContentRoot)); // a user-content root
        entry.userContent = true;
    }
    else if (parentEntry.parentUuids.size() == 1)
    {
        entry.localPath = getMangledPathForTopLevelFolder (item);
    }
    else
    {
        entry.localPath = appendName (parentEntry.localPath, item);
    }

    // Built even when the local path is empty. For root "Root", folder "Drums" and subfolder
    // "Kicks" this gives "/Root/Drums/Kicks" and three uuids, root first and the folder itself
    // last.
    entry.internalPath = parentEntry.internalPath + "/" + item.getFileName();
    entry.parentUuids = parentEntry.parentUuids;
    entry.parentUuids.push_back (item.getUuid());
    return entry;
}

DirectoryInformationCache::CacheEntry DirectoryInformationCache::getOrCreateCacheEntry (const CloudItem& folder)
{
    return getOrCreateCacheEntry (folder, 0);
}

// Each level asks for its parent's entry first, so a miss deep in the tree also fills in the
// ancestors. When the depth limit is passed, the empty entry travels back through every level and
// nothing is stored.
DirectoryInformationCache::CacheEntry DirectoryInformationCache::getOrCreateCacheEntry (const CloudItem& folder,
                                                                                       int depth)
{
    // A chain of parents that loops (rows from the server or an old file) would never reach
    // the root: it gets no entry instead of exhausting the stack.
    if (! folder.isValid() || depth > deepestFolderChain)
        return {};

    // The cache is not locked between this read and the later set(), so two threads may build the
    // same entry; the later one simply replaces the other.
    if (auto cached = cache.get (folder.getUuid()); cached.isPresent())
        return cached;

    const bool isRoot = folder.getUuid() == LocalSampleDatabase::rootDirUuid;
    auto entry = isRoot ? createCacheEntry (folder)
                        : createCacheEntryFromParent (folder, getOrCreateCacheEntry (folder.getParent(), depth + 1));

    // Chains that do not reach the root are never kept.
    if (entry.isPresent() && entry.parentUuids.front() == LocalSampleDatabase::rootDirUuid)
        cache.set (folder.getUuid(), entry);
    return entry;
}

//==============================================================================
std::optional<DirectoryInformationCache::CacheEntry> DirectoryInformationCache::findEntryFor (const CloudItem& item,
                                                                                              bool countMissingFolder)
{
    if (auto cached = cache.get (keyOf (item)); cached.isPresent())
        return cached;

    const auto folder = folderOf (item);
    if (! folder.isValid())
    {
        if (countMissingFolder)
            SvStructuredLogger::countAggregate (noValidParentCounter, item.getFileName(), counterThreshold);
        // No value means that the item has no valid folder, already counted if the caller wished.
        // A folder whose chain does not reach the root gives an empty entry instead.
        return std::nullopt;
    }
    return getOrCreateCacheEntry (folder);
}

juce::String DirectoryInformationCache::getLocalPath (const CloudItem& item)
{
    auto* itemDatabase = item.getDatabase();
    if (itemDatabase == nullptr || ! itemDatabase->isUserLibraryDatabase())
    {
        SvError ("item was not a user library item", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withUuid (item.getUuid())
            .withFilename (item.getFileName())
            .raise();
        return {};
    }

    const auto entry = findEntryFor (item, true);
    if (! entry)
        return {};
    if (item.isDirectory())
        return entry->localPath;

    // The folder exists but its chain is broken, a case findEntryFor() does not count, so it is
    // counted here.
    if (! entry->isPresent())
    {
        SvStructuredLogger::countAggregate (noValidParentCounter, item.getFileName(), counterThreshold);
        return {};
    }
    return appendName (entry->localPath, item);
}

std::vector<juce::Uuid> DirectoryInformationCache::getParentUuids (const CloudItem& item, bool includeItem)
{
    const auto entry = findEntryFor (item, true);
    if (! entry || ! entry->isPresent())
        return {};

    // Works on a copy, so the cached list stays whole. A folder's list ends with the folder
    // itself, a file's with its parent: for folder B in A, leaving the item out turns root, A, B
    // into root, A, while a file in B keeps all three.
    auto uuids = entry->parentUuids;
    if (item.isDirectory())
    {
        if (! includeItem)
            uuids.pop_back();
    }
    else if (includeItem)
    {
        uuids.push_back (item.getUuid());
    }
    return uuids;
}

juce::String DirectoryInformationCache::getInternalPath (const CloudItem& item, bool includeName)
{
    // A missing entry is read as an empty one, so a folder then gives empty text and a file with
    // its name gives "/" and the name.
    const auto entry = findEntryFor (item, false).value_or (CacheEntry());
    if (item.isDirectory() || ! includeName)
        return entry.internalPath;
    return entry.internalPath + "/" + item.getFileName();
}
