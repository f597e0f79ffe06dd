// Which item a file on disk is, and which user-content root lies above an item and whether
// it is online.
#include "Databases/Lookups/BasePathCache.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"

namespace
{
const juce::String itemWithNameAndParentSql{"select itemuuid from clouditems where parentuuid=? and name=?"};
constexpr int deepestFolderChain = 1000;
#if JUCE_WINDOWS
constexpr bool separatorsOnlySlash = false;
#else
constexpr bool separatorsOnlySlash = true;
#endif

/** Every "/" splits, so a leading "/" gives an empty first component and "//" an empty one
    between. */
juce::StringArray splitPath (const juce::String& path)
{
    juce::StringArray components;
    int start = 0;
    for (int slash = path.indexOfChar ('/'); slash >= 0; slash = path.indexOfChar (start, '/'))
    {
        components.add (path.substring (start, slash));
        start = slash + 1;
    }
    components.add (path.substring (start));
    return components;
}

/** The library folder setting with "/" separators and without trailing ones; empty when unset. */
juce::String readLibraryFolder()
{
    auto folder = Sv::getAppOptions()[Sv::optionLibraryFolderLocation].toString().replaceCharacter ('\\', '/');
    while (folder.length() > 1 && folder.endsWithChar ('/'))
        folder = folder.dropLastCharacters (1);
    return folder;
}

/** Whether the path is the library folder or lies in it: a folder "…/Lib" does not hold
    "…/Library2". */
bool liesInLibraryFolder (const juce::String& path, const juce::String& libraryFolder)
{
    if (libraryFolder.isEmpty() || ! path.startsWith (libraryFolder))
        return false;
    return path.length() == libraryFolder.length() || path[libraryFolder.length()] == '/' ||
           libraryFolder.endsWithChar ('/');
}

/** A top folder's name on disk is "<name> (<last uuid group>)": the name is what comes before
    the last " (" - nothing when there is none. */
juce::String topFolderName (const juce::String& component)
{
    const int cut = component.lastIndexOf (" (");
    return cut >= 0 ? component.substring (0, cut) : juce::String();
}
} // namespace

//==============================================================================
LocalSampleDatabase::BasePathCache::Match
LocalSampleDatabase::BasePathCache::match (const juce::StringArray& components) const
{
    const juce::SpinLock::ScopedLockType guard (lock);
    if (baseComponents.isEmpty() || components.size() < baseComponents.size())
        return {};
    for (int i = 0; i < baseComponents.size(); ++i)
        if (components[i] != baseComponents[i])
            return {};
    return {true, baseUuid, baseComponents.size()};
}

void LocalSampleDatabase::BasePathCache::store (const juce::Uuid& root, const juce::StringArray& components,
                                                int numComponents)
{
    juce::StringArray rootComponents (components);
    rootComponents.removeRange (numComponents, rootComponents.size() - numComponents);
    const juce::SpinLock::ScopedLockType guard (lock);
    baseUuid = root;
    baseComponents.swapWith (rootComponents);
}

//==============================================================================
juce::Uuid LocalSampleDatabase::localFileToUUID (const juce::String& fullPath, BasePathCache* cache)
{
    // Below a user-content root only "/" separates: a backslash is a character of a user's file
    // name on this platform. The folders recorded for roots have theirs turned into "/", so
    // they are compared that way. The library folder's names never hold one.
    const auto path = fullPath.replaceCharacter ('\\', '/');
    const auto libraryFolder = readLibraryFolder();
    const bool inLibraryFolder = liesInLibraryFolder (path, libraryFolder);
    const auto components = splitPath (separatorsOnlySlash && ! inLibraryFolder ? fullPath : path);

    juce::Uuid current;
    int next = 0;
    if (inLibraryFolder)
    {
        const int libraryComponents = libraryFolder == "/" ? 1 : splitPath (libraryFolder).size();
        const auto name = topFolderName (components[libraryComponents]);
        current = findItemWithNameAndParent (rootDirUuid, name);
        next = libraryComponents + 1;
    }
    else if (const auto cached = cache != nullptr ? cache->match (components) : BasePathCache::Match();
             cached.found)
    {
        current = cached.root;
        next = cached.numComponents;
    }
    else
    {
        current = getBaseFolderForPath (components, next);
        if (cache != nullptr && ! current.isNull())
            cache->store (current, components, next);
    }

    for (; next < components.size() && ! current.isNull(); ++next)
        current = findItemWithNameAndParent (current, components[next]);
    return current;
}

juce::Uuid LocalSampleDatabase::getBaseFolderForPath (const juce::StringArray& components, int& componentsUsed) const
{
    juce::String prefix;
    juce::Uuid best;
    componentsUsed = 0;
    for (int i = 0; i < components.size(); ++i)
    {
        prefix << components[i];
        // Several roots with the same recorded folder count as none.
        if (const auto rows =
                getItemsWithAttribute (SvAttribs::localUserContentRoot, prefix.replaceCharacter ('\\', '/'), -1);
            rows.size() == 1)
            if (const auto root = loadItemRecord (rows.front()).uuid; ! root.isNull())
            {
                best = root;
                componentsUsed = i + 1;
            }
        prefix << "/";
    }
    return best;
}

juce::Uuid LocalSampleDatabase::findItemWithNameAndParent (const juce::Uuid& parent, const juce::String& name) const
{
    SqlScopedStatement select (database, itemWithNameAndParentSql);
    select->bind (1, parent);
    select->bind (2, name);
    return select->step() && ! select->isDone() ? select->getColumnUuid (0) : juce::Uuid::null();
}

//==============================================================================
std::vector<juce::Uuid> LocalSampleDatabase::getUserContentBaseFolders() const
{
    return getItemsWithAttribute (SvAttribs::localUserContentRoot);
}

CloudItem LocalSampleDatabase::navigateToAncestor (const CloudItem& item)
{
    if (item.getDatabase() == nullptr || ! item.getDatabase()->isUserLibraryDatabase())
        return {};

    // A chain of parents that loops never reaches a folder outside user content: no ancestor.
    auto current = item;
    int steps = 0;
    for (auto parent = current.getParent(); parent.isValid() && parent.isUserContent(); parent = parent.getParent())
    {
        if (++steps > deepestFolderChain)
            return {};
        current = parent;
    }
    return current;
}

juce::Uuid LocalSampleDatabase::getAncestorFor (const CloudItem& item)
{
    const auto ancestor = navigateToAncestor (item);
    return ancestor.isValid() ? ancestor.getUuid() : juce::Uuid::null();
}

juce::Uuid LocalSampleDatabase::getAncestorFor (const juce::Uuid& uuid)
{
    const CloudItem item (this, uuid);
    return item.isValid() ? getAncestorFor (item) : juce::Uuid::null();
}

bool LocalSampleDatabase::isAncestorOnline (const CloudItem& item)
{
    const auto ancestor = navigateToAncestor (item);
    return ancestor.isValid() && ancestorOnlineCache->isOnline (ancestor.getUuid());
}

bool LocalSampleDatabase::isAllUserContentOnline() const
{
    return ancestorOnlineCache->isAllOnline();
}
