#include "TagManager.h"

#include "CommonTag.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace svsdk
{
namespace
{
const juce::Uuid tonalTagId ("5dcb4009-f101-46d9-8da8-f0f96e2c386d");
const juce::Identifier cacheTreeType ("cache");

constexpr size_t maxChainLength = 255;
constexpr int maxNameSearchSteps = 100;
constexpr int findByNameDepth = 10;
constexpr int cacheSaveThreshold = 10;

bool isWordCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Whether the name occurs in the text, ignoring case, with no letter or digit on either side.
bool occursAsWholeWord (const juce::String& text, const juce::String& name)
{
    if (name.isEmpty())
        return false;

    const auto nameLength = name.length();

    for (auto pos = text.indexOfIgnoreCase (name); pos >= 0; pos = text.indexOfIgnoreCase (pos + 1, name))
    {
        const auto end = pos + nameLength;
        const bool startsWord = pos == 0 || ! isWordCharacter (text[pos - 1]);
        const bool endsWord = end >= text.length() || ! isWordCharacter (text[end]);

        if (startsWord && endsWord)
            return true;
    }

    return false;
}

int categoryRank (const juce::Uuid& category)
{
    if (category == CommonTag::contentTypeTag)
        return 0;
    if (category == CommonTag::instrumentsTag)
        return 1;
    if (category == CommonTag::genresTag)
        return 2;
    if (category == CommonTag::formatTag)
        return 3;
    if (category == CommonTag::labelsTag)
        return 4;
    return 5;
}

// Writes beside the target and renames over it, so a failed write never leaves half a cache.
juce::Result replaceFileWithText (const juce::File& file, const juce::String& text)
{
    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return juce::Result::fail (out.getStatus().getErrorMessage());

        out.writeText (text, false, false, nullptr);
        out.flush();
        if (out.getStatus().failed())
            return out.getStatus();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + file.getFullPathName());

    return juce::Result::ok();
}
} // namespace

TagManager::TagManager (TagManagerApiInterface& apiToUse, const juce::File& cache, LogCallback logToUse, Options optionsToUse)
    : juce::Thread ("sv download tags thread"),
      api (apiToUse),
      cacheFile (cache),
      logCallback (std::move (logToUse)),
      options (std::move (optionsToUse)),
      keyConverter (*this)
{
    if (! options.threadStop.onStopFailure)
    {
        options.threadStop.onStopFailure = [this] (const juce::String& threadName)
        {
            log ("Serious problem: failed to stop thread. Please restart stemvault. (" + threadName + ")");
            std::_Exit (EXIT_FAILURE);
        };
    }

    loadDiskCache();
}

TagManager::~TagManager()
{
    // A download blocked in a transfer is cancelled before anything it uses is released.
    stopThreadOrExit (*this, options.threadStop);
    cancelPendingUpdate();
}

void TagManager::startServerSync()
{
    if (! isThreadRunning())
        startThread();
}

bool TagManager::isReady()
{
    const juce::ScopedLock sl (tagLock);
    return ! tags.empty();
}

void TagManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void TagManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void TagManager::log (const juce::String& message, const juce::Uuid& tag) const
{
    if (logCallback)
        logCallback (message, tag);
}

//==============================================================================
void TagManager::storeTag (const SvTag& tag)
{
    removeTag (tag.uuid);
    tags[tag.uuid] = tag;
    parents[tag.uuid] = tag.parentId;
    children[tag.parentId].push_back (tag.uuid);
}

void TagManager::removeTag (const juce::Uuid& tag)
{
    tags.erase (tag);

    const auto parent = parents.find (tag);
    if (parent == parents.end())
        return;

    const auto siblings = children.find (parent->second);
    if (siblings != children.end())
    {
        auto& ids = siblings->second;
        ids.erase (std::remove (ids.begin(), ids.end(), tag), ids.end());
        if (ids.empty())
            children.erase (siblings);
    }

    parents.erase (parent);
}

void TagManager::clearTables()
{
    tags.clear();
    parents.clear();
    children.clear();
}

juce::String TagManager::nameOf (const juce::Uuid& tag) const
{
    const auto found = tags.find (tag);
    return found != tags.end() ? found->second.name : juce::String();
}

//==============================================================================
SvTag TagManager::getTagWithId (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);

    if (tag.isNull())
        return { tag, CommonTag::rootTagId, "NULL", juce::Colours::white, true };

    const auto found = tags.find (tag);
    if (found != tags.end())
        return found->second;

    if (notFound.insert (tag).second)
        log ("Tag not found", tag);

    return { tag, CommonTag::rootTagId, "INVALID " + tag.toDashedString().substring (0, 8), juce::Colours::white,
             true };
}

bool TagManager::isTagUuidValid (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);
    return tags.count (tag) > 0;
}

juce::Uuid TagManager::getParent (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);
    const auto found = parents.find (tag);
    return found != parents.end() ? found->second : juce::Uuid::null();
}

bool TagManager::hasParent (const juce::Uuid& tag, const juce::Uuid& ancestor) const
{
    const juce::ScopedLock sl (tagLock);

    // An acyclic walk visits each entry at most once, so more steps than entries is a cycle.
    auto current = tag;
    for (size_t step = 0; step <= parents.size(); ++step)
    {
        if (current == ancestor)
            return true;

        const auto parent = parents.find (current);
        if (parent == parents.end())
            return false;

        current = parent->second;
    }

    return false;
}

bool TagManager::hasChildren (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);
    return children.count (tag) > 0;
}

std::vector<juce::Uuid> TagManager::getTagIdsWithParent (const juce::Uuid& parent) const
{
    const juce::ScopedLock sl (tagLock);
    const auto found = children.find (parent);
    return found != children.end() ? found->second : std::vector<juce::Uuid>();
}

std::vector<juce::Uuid> TagManager::getTagIdsWithParentRecursively (const juce::Uuid& parent, int depth) const
{
    const juce::ScopedLock sl (tagLock);

    std::vector<juce::Uuid> result;
    if (depth <= 0)
        return result;

    const auto found = children.find (parent);
    if (found == children.end())
        return result;

    result = found->second;
    for (const auto& child : found->second)
    {
        const auto below = getTagIdsWithParentRecursively (child, depth - 1);
        result.insert (result.end(), below.begin(), below.end());
    }

    return result;
}

std::vector<juce::Uuid> TagManager::getAllParentsFor (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);

    std::vector<juce::Uuid> chain;
    auto current = tag;

    while (chain.size() < maxChainLength)
    {
        if (current == CommonTag::rootTagId || current == CommonTag::invalidTagId)
            break;

        chain.push_back (current);

        const auto parent = parents.find (current);
        if (parent == parents.end())
            break;

        current = parent->second;
    }

    return chain;
}

std::vector<juce::Uuid> TagManager::getTagsWithParentsAdded (const std::vector<juce::Uuid>& ids) const
{
    const juce::ScopedLock sl (tagLock);

    std::set<juce::Uuid> all;
    for (const auto& id : ids)
        for (const auto& link : getAllParentsFor (id))
            if (link != CommonTag::systemParentTag)
                all.insert (link);

    return { all.begin(), all.end() };
}

juce::Uuid TagManager::getCategoryUuid (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);
    const auto chain = getAllParentsFor (tag);

    if (chain.empty())
        return juce::Uuid::null();
    if (chain.back() == CommonTag::userParentTag)
        return CommonTag::userParentTag;
    if (chain.size() == 1)
        return juce::Uuid::null();

    return chain[chain.size() - 2];
}

juce::String TagManager::getCategoryName (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (tagLock);
    const auto category = getCategoryUuid (tag);

    if (category == CommonTag::userParentTag)
        return "User Tags";

    return nameOf (category);
}

bool TagManager::tagHasParentWithName (const juce::Uuid& tag, const juce::String& name) const
{
    const juce::ScopedLock sl (tagLock);

    auto current = tag;
    for (int step = 0; step < maxNameSearchSteps; ++step)
    {
        if (current == CommonTag::rootTagId || current == CommonTag::invalidTagId)
            return false;

        const auto found = tags.find (current);
        if (found != tags.end() && found->second.name == name)
            return true;

        const auto parent = parents.find (current);
        if (parent == parents.end())
            return false;

        current = parent->second;
    }

    return false;
}

juce::Uuid TagManager::getTagIdByName (const juce::String& name) const
{
    const juce::ScopedLock sl (tagLock);

    for (const auto& [id, tag] : tags)
        if (tag.name.equalsIgnoreCase (name))
            return id;

    return CommonTag::invalidTagId;
}

juce::Uuid TagManager::findTagByName (const juce::String& name, const juce::Uuid& parent, bool recursive) const
{
    const juce::ScopedLock sl (tagLock);

    const auto top = parent.isNull() ? CommonTag::rootTagId : parent;
    const auto candidates = recursive ? getTagIdsWithParentRecursively (top, findByNameDepth) : getTagIdsWithParent (top);

    for (const auto& id : candidates)
        if (nameOf (id).equalsIgnoreCase (name))
            return id;

    return juce::Uuid::null();
}

bool TagManager::isUniqueTagName (const juce::String& name, const juce::Uuid& exceptTag) const
{
    const juce::ScopedLock sl (tagLock);

    for (const auto& [id, tag] : tags)
        if (id != exceptTag && tag.name.equalsIgnoreCase (name))
            return false;

    return true;
}

std::vector<juce::Uuid> TagManager::getAllTags() const
{
    const juce::ScopedLock sl (tagLock);

    std::vector<juce::Uuid> result;
    result.reserve (tags.size());
    for (const auto& entry : tags)
        result.push_back (entry.first);

    return result;
}

std::vector<juce::Uuid> TagManager::getAllUserTags() const
{
    const juce::ScopedLock sl (tagLock);

    std::vector<juce::Uuid> result;
    for (const auto& [id, tag] : tags)
        if (! tag.readOnly)
            result.push_back (id);

    return result;
}

std::vector<juce::Uuid> TagManager::getTagsMatching (const juce::String& text) const
{
    const juce::ScopedLock sl (tagLock);

    std::vector<juce::Uuid> result;
    for (const auto& [id, tag] : tags)
        if (tag.name.startsWithIgnoreCase (text) || occursAsWholeWord (text, tag.name))
            result.push_back (id);

    return result;
}

//==============================================================================
bool TagManager::tagSortPredicate (const juce::Uuid& a, const juce::Uuid& b) const
{
    const juce::ScopedLock sl (tagLock);

    const auto tagA = tags.find (a);
    const auto tagB = tags.find (b);
    if (tagA == tags.end() || tagB == tags.end())
        return false;

    return tagA->second.sortOrder < tagB->second.sortOrder;
}

// The predicates below are not strict weak orders for every tree (unknown tags compare
// equal to everything), so sorting uses std::stable_sort, which stays in bounds whatever
// the comparator answers; std::sort does not.
void TagManager::sortTagUuidVector (std::vector<juce::Uuid>& ids) const
{
    const juce::ScopedLock sl (tagLock);
    std::stable_sort (ids.begin(), ids.end(), [this] (const auto& a, const auto& b) { return tagSortPredicate (a, b); });
}

bool TagManager::compareInTree (const juce::Uuid& a, const juce::Uuid& b, bool childlessFirstUnderInstruments) const
{
    auto chainA = getAllParentsFor (a);
    auto chainB = getAllParentsFor (b);

    // Drop the common ancestors; what remains ends in the two sibling branches to compare.
    while (! chainA.empty() && ! chainB.empty() && chainA.back() == chainB.back())
    {
        chainA.pop_back();
        chainB.pop_back();
    }

    if (chainB.empty())
        return false;
    if (chainA.empty())
        return true;

    const auto& x = chainA.back();
    const auto& y = chainB.back();

    if (y == CommonTag::additionalTag)
        return true;
    if (x == CommonTag::additionalTag)
        return false;

    if (childlessFirstUnderInstruments && hasParent (x, CommonTag::instrumentsTag))
    {
        const bool xHasChildren = hasChildren (x);
        if (xHasChildren != hasChildren (y))
            return ! xHasChildren;
    }

    return nameOf (x).toUpperCase() < nameOf (y).toUpperCase();
}

bool TagManager::tagSortPredicateSlow (const juce::Uuid& a, const juce::Uuid& b) const
{
    const juce::ScopedLock sl (tagLock);
    return compareInTree (a, b, false);
}

bool TagManager::tagSortPredicateSlowWithLateSortedCategories (const juce::Uuid& a, const juce::Uuid& b) const
{
    const juce::ScopedLock sl (tagLock);
    return compareInTree (a, b, true);
}

bool TagManager::tagSortPredicateSlowAlphaMode (const juce::Uuid& a, const juce::Uuid& b) const
{
    const juce::ScopedLock sl (tagLock);

    const auto categoryA = getCategoryUuid (a);
    const auto categoryB = getCategoryUuid (b);

    if (categoryA != categoryB)
    {
        const auto rankA = categoryRank (categoryA);
        const auto rankB = categoryRank (categoryB);
        if (rankA != rankB)
            return rankA < rankB;

        return getCategoryName (a) < getCategoryName (b);
    }

    return nameOf (a).toUpperCase() < nameOf (b).toUpperCase();
}

void TagManager::recalculateSortOrder()
{
    if (! calculateSortOrders)
        return;

    const juce::ScopedLock sl (tagLock);
    auto ids = getAllTags();

    std::stable_sort (ids.begin(), ids.end(),
                      [this] (const auto& a, const auto& b) { return tagSortPredicateSlowAlphaMode (a, b); });
    for (size_t i = 0; i < ids.size(); ++i)
        tags[ids[i]].sortOrder = (juce::int32) i;

    std::stable_sort (ids.begin(), ids.end(), [this] (const auto& a, const auto& b)
                      { return tagSortPredicateSlowWithLateSortedCategories (a, b); });
    for (size_t i = 0; i < ids.size(); ++i)
        tags[ids[i]].gridSortOrder = (juce::int32) i;
}

void TagManager::updateHiddenFlags()
{
    const juce::ScopedLock sl (tagLock);

    for (auto& [id, tag] : tags)
        if (hasParent (id, CommonTag::hiddenTag) || hasParent (id, CommonTag::rhythmTag) || id == tonalTagId)
            tag.hidden = true;
}

//==============================================================================
MusicalNote TagManager::getMusicalNoteForTags (const std::vector<juce::Uuid>& ids) const
{
    return keyConverter.getRootNoteFor (ids);
}

MusicalMode TagManager::getMusicalModeForTags (const std::vector<juce::Uuid>& ids) const
{
    return keyConverter.getModeFor (ids);
}

MusicalNote TagManager::getRootNoteForTag (const juce::Uuid& tag) const
{
    return keyConverter.getRootNoteFor (tag);
}

juce::Uuid TagManager::getTagForMusicalNote (MusicalNote note) const
{
    return keyConverter.getTagFor (note);
}

//==============================================================================
juce::StringArray TagManager::validate() const
{
    const juce::ScopedLock sl (tagLock);

    juce::StringArray problems;
    if (! cacheFile.existsAsFile())
        problems.add ("tag cache file missing: " + cacheFile.getFullPathName());

    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    std::set<juce::String> namesMet;

    for (const auto& [id, tag] : tags)
    {
        const auto& parent = tag.parentId;
        if (parent != CommonTag::rootTagId && tags.count (parent) == 0)
            problems.add ("tag orphan found: " + tag.serializeToValueTree().toXmlString (format));

        if (tag.name.trim().isEmpty())
            problems.add ("tag missing name: " + tag.serializeToValueTree().toXmlString (format));

        const auto upperName = tag.name.toUpperCase();
        if (! namesMet.insert (upperName).second)
            problems.add ("warning: duplicate name " + upperName);
    }

    return problems;
}

juce::StringPairArray TagManager::getLogArrayForTags (const std::vector<juce::Uuid>& ids, const TagManager& manager)
{
    std::map<juce::String, juce::StringArray> namesByCategory;
    for (const auto& id : ids)
        namesByCategory[manager.getCategoryName (id)].add (manager.getTagWithId (id).name);

    juce::StringPairArray result (true);
    for (const auto& [category, names] : namesByCategory)
        result.set ("selected_tags_" + category.toLowerCase(), names.joinIntoString (",").toUpperCase());

    return result;
}

//==============================================================================
void TagManager::addTagToMemoryCache (const SvTag& tag, bool notify)
{
    {
        const juce::ScopedLock sl (tagLock);
        storeTag (tag);
    }

    if (notify)
        triggerAsyncUpdate();
}

void TagManager::updateTag (const SvTag& tag)
{
    const juce::ScopedLock sl (tagLock);
    storeTag (tag);
    listeners.call ([] (Listener& l) { l.tagManagerTagsUpdated(); });
}

void TagManager::deleteTagFromMemoryCache (const SvTag& tag)
{
    {
        const juce::ScopedLock sl (tagLock);
        removeTag (tag.uuid);
    }

    triggerAsyncUpdate();
}

bool TagManager::loadDiskCache()
{
    const juce::ScopedLock sl (tagLock);
    clearTables();

    const auto xml = juce::XmlDocument::parse (cacheFile);
    if (xml == nullptr)
        return false;

    const auto cache = juce::ValueTree::fromXml (*xml);
    for (const auto& child : cache)
        addTagToMemoryCache (SvTag (child), true);

    return cache.getNumChildren() > 0;
}

juce::Result TagManager::writeCacheFile() const
{
    juce::ValueTree cache (cacheTreeType);
    for (const auto& entry : tags)
        cache.appendChild (entry.second.serializeToValueTree(), nullptr);

    return replaceFileWithText (cacheFile, cache.toXmlString());
}

void TagManager::saveDiskCache()
{
    const juce::ScopedLock sl (tagLock);

    if (cacheFile == juce::File())
        return;

    if (writeCacheFile().failed())
        log ("Could not save tag cache");
}

juce::Result TagManager::refreshTagsFromXml()
{
    const juce::ScopedLock dl (documentLock);
    const juce::ScopedLock sl (tagLock);

    if (downloadedDocument == nullptr)
        return juce::Result::fail ("No tag data");

    std::vector<SvTag> downloaded;
    for (auto* element : downloadedDocument->getChildWithTagNameIterator ("tag"))
    {
        auto tag = SvTag::fromXml (*element);
        if (! tag.uuid.isNull() && tag.name.isNotEmpty())
            downloaded.push_back (std::move (tag));
    }

    // An empty answer from the server must not wipe a tree the rest of the program relies on.
    if (downloaded.empty() && ! tags.empty())
    {
        const auto message = "TagManager: the downloaded tag document holds no valid tags; keeping the "
                             + juce::String ((int) tags.size()) + " known tags";
        log (message);
        return juce::Result::fail (message);
    }

    clearTables();
    for (const auto& tag : downloaded)
        addTagToMemoryCache (tag, false);

    if (downloaded.size() > (size_t) cacheSaveThreshold)
        saveDiskCache();

    return juce::Result::ok();
}

//==============================================================================
void TagManager::handleAsyncUpdate()
{
    {
        const juce::ScopedLock dl (documentLock);
        if (documentPending)
        {
            [[maybe_unused]] const auto result = refreshTagsFromXml();
            documentPending = false;
        }
    }

    recalculateSortOrder();
    updateHiddenFlags();
    keyConverter.refresh();
    listeners.call ([] (Listener& l) { l.tagManagerTagsUpdated(); });
    saveDiskCache();
}

void TagManager::waitBeforeRetry (int milliseconds)
{
    if (options.retryWait)
        options.retryWait (milliseconds);
    else
        wait (milliseconds);
}

void TagManager::run()
{
    while (! api.isTagManagerApiEnabled() && ! threadShouldExit())
        wait (200);

    // A stop request skips the download: a transfer started after the owner cancelled this
    // thread's transfers would hold up its destruction.
    for (int attempt = 0; attempt < maxDownloadAttempts && ! threadShouldExit(); ++attempt)
    {
        juce::XmlElement* received = nullptr;
        const auto result = api.getTagsXml (&received);
        std::unique_ptr<juce::XmlElement> document (received);

        if (result == TagManagerApiInterface::ok && document != nullptr)
        {
            const juce::ScopedLock dl (documentLock);
            downloadedDocument = std::move (document);
            documentPending = true;
            break;
        }

        if (result == TagManagerApiInterface::doNotRetry || threadShouldExit())
            break;

        waitBeforeRetry (retryDelaysMs[attempt]);
    }

    triggerAsyncUpdate();
}
} // namespace svsdk
