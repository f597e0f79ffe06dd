/*
 * Keeps the tag tree in three tables that change together: tags by id, the parent of each id, and
 * the children of each parent. The tree is filled from the cache file at construction and replaced
 * when a downloaded document is applied. The download thread only parks its document and triggers
 * the asynchronous update, which applies it, then recomputes orders and flags, informs the
 * listeners and saves. Public methods take the tag lock and hand over to private helpers that
 * never lock, so helpers can be combined under one lock. Local changes take the same update path,
 * except updateTag(), which calls the listeners directly.
 */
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
// Type of the root node written by saveDiskCache(). loadDiskCache() does not check it and takes
// the children of whatever root it finds.
const juce::Identifier cacheTreeType ("cache");

// Ends chainOf() when parent entries form a cycle, which would otherwise grow the chain without
// end.
constexpr size_t maxChainLength = 255;
constexpr int maxNameSearchSteps = 100;
constexpr int findByNameDepth = 10;
constexpr int cacheSaveThreshold = 10;

bool isWordCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Whether the name occurs in the text with no letter or digit on either side. Both are
// already in lower case.
bool occursAsWholeWord (const juce::String& text, const juce::String& name)
{
    // An empty name marks no word, so a tag without a name is never found this way.
    if (name.isEmpty())
        return false;

    const auto nameLength = name.length();

    // The search resumes one character after a rejected hit. In "kickdrum kick" the name "kick" is
    // first met at 0, where end is 4 and the 'd' there rejects it; the next hit at 9 ends at 13,
    // the text's length, and counts.
    for (auto pos = text.indexOf (name); pos >= 0; pos = text.indexOf (pos + 1, name))
    {
        const auto end = pos + nameLength;
        const bool startsWord = pos == 0 || ! isWordCharacter (text[pos - 1]);
        const bool endsWord = end >= text.length() || ! isWordCharacter (text[end]);

        if (startsWord && endsWord)
            return true;
    }

    return false;
}

// Lower ranks sort first. Everything not listed shares rank 5, including the user-tag category and
// the null category of tags that have none, so comesBeforeAlphabetically() needs a second
// criterion there.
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
        // The inner scope closes the stream before the rename, since an open file cannot be
        // replaced on every platform.
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return juce::Result::fail (out.getStatus().getErrorMessage());

        out.writeText (text, false, false, nullptr);
        // Flushing brings buffered write errors, such as a full disk, into the status while the
        // old target is still untouched.
        out.flush();
        if (out.getStatus().failed())
            return out.getStatus();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + file.getFullPathName());

    return juce::Result::ok();
}
} // namespace

// The key converter receives a reference to this manager while it is still being built. It is
// declared as the last member, so the locks and tables exist before it and outlive it.
TagManager::TagManager (TagManagerApiInterface& apiToUse, const juce::File& cache, LogCallback logToUse, Options optionsToUse)
    : juce::Thread ("sv download tags thread"),
      api (apiToUse),
      cacheFile (cache),
      logCallback (std::move (logToUse)),
      options (std::move (optionsToUse)),
      keyConverter (*this)
{
    // A hook given by the caller is kept. The default one ends the process without running
    // destructors, because the thread that would not stop may still be using this object.
    if (! options.threadStop.onStopFailure)
    {
        options.threadStop.onStopFailure = [this] (const juce::String& threadName)
        {
            log ("Serious problem: failed to stop thread. Please restart stemvault. (" + threadName + ")");
            std::_Exit (EXIT_FAILURE);
        };
    }

    // Runs on the constructing thread, so queries can be answered from the cache before any
    // download. A missing or empty cache just leaves the tree empty.
    loadDiskCache();
}

TagManager::~TagManager()
{
    // A download blocked in a transfer is cancelled before anything it uses is released.
    stopThreadOrExit (*this, options.threadStop);
    // Must follow the thread's stop: run() triggers an update as its last step, and one posted
    // after the cancel would reach a destroyed object.
    cancelPendingUpdate();
}

void TagManager::startServerSync()
{
    if (! isThreadRunning())
        startThread();
}

bool TagManager::isReady()
{
    const ReadLock lock (tagLock);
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
    // Removing first takes the id out of its old parent's list. Without it a tag moved from one
    // parent to another would be listed under both, and a tag stored twice would be listed twice.
    // A replaced tag goes to the end of its siblings.
    removeTag (tag.uuid);
    tags[tag.uuid] = { tag, tag.name.toLowerCase() };
    parents[tag.uuid] = tag.parentId;
    children[tag.parentId].push_back (tag.uuid);
}

// Undoes storeTag() in all three tables; an unknown id changes nothing. The list of the tag's own
// children stays, so replacing a tag in the middle of the tree does not cut off its branch.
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
        // No empty list may remain: hasChildren() and the tree order take the mere presence of a
        // key in this table as proof of children.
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
    // Looks up with find() because operator[] would insert a missing id, which is a change and not
    // allowed under the shared lock. The other read helpers do the same.
    const auto found = tags.find (tag);
    return found != tags.end() ? found->second.tag.name : juce::String();
}

std::vector<juce::Uuid> TagManager::childrenOf (const juce::Uuid& parent) const
{
    const auto found = children.find (parent);
    return found != children.end() ? found->second : std::vector<juce::Uuid>();
}

// Appends all children before entering the first of them. With children A and B, where A holds C,
// C holds E and B holds D, the result is A, B, C, E, D. The depth also ends the recursion on a
// cycle, though ids then repeat.
void TagManager::appendDescendants (const juce::Uuid& parent, int depth, std::vector<juce::Uuid>& result) const
{
    if (depth <= 0)
        return;

    const auto found = children.find (parent);
    if (found == children.end())
        return;

    result.insert (result.end(), found->second.begin(), found->second.end());
    for (const auto& child : found->second)
        appendDescendants (child, depth - 1, result);
}

// Builds the path from the tag upward, with the tag first and the topmost ancestor last. An id
// without a parent entry is still added before the walk ends, so an unknown tag gives a chain of
// just itself, while the root and the invalid id give an empty one.
std::vector<juce::Uuid> TagManager::chainOf (const juce::Uuid& tag) const
{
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

bool TagManager::isAtOrBelow (const juce::Uuid& tag, const juce::Uuid& ancestor) const
{
    // An acyclic walk visits each entry at most once, so more steps than entries is a cycle.
    auto current = tag;
    // The bound allows one step more than there are entries, because the last id reached may have
    // no entry itself. Three entries a→b→c→root need four comparisons to find the root.
    for (size_t step = 0; step <= parents.size(); ++step)
    {
        // Compared before the parent lookup, so that a tag counts as below itself and an ancestor
        // without a parent entry can still match.
        if (current == ancestor)
            return true;

        const auto parent = parents.find (current);
        if (parent == parents.end())
            return false;

        current = parent->second;
    }

    return false;
}

// Reads the category from the end of the chain, where the top-level tag is. The chain {t, c, top}
// gives c, {c, top} gives c as its own category, and {top} gives null. Chains ending in the
// user-tag parent are caught earlier and give that parent, whatever their length.
juce::Uuid TagManager::categoryOf (const juce::Uuid& tag) const
{
    const auto chain = chainOf (tag);

    if (chain.empty())
        return juce::Uuid::null();
    if (chain.back() == CommonTag::userParentTag)
        return CommonTag::userParentTag;
    if (chain.size() == 1)
        return juce::Uuid::null();

    return chain[chain.size() - 2];
}

juce::String TagManager::categoryNameOf (const juce::Uuid& tag) const
{
    const auto category = categoryOf (tag);
    return category == CommonTag::userParentTag ? juce::String ("User Tags") : nameOf (category);
}

bool TagManager::comesBeforeInTree (const juce::Uuid& a, const juce::Uuid& b, bool childlessFirstUnderInstruments) const
{
    auto chainA = chainOf (a);
    auto chainB = chainOf (b);

    // Drop the common ancestors; what remains ends in the two sibling branches to compare.
    while (! chainA.empty() && ! chainB.empty() && chainA.back() == chainB.back())
    {
        chainA.pop_back();
        chainB.pop_back();
    }

    // An empty remainder means that this tag is an ancestor of the other, or the same tag. Testing
    // B first makes equal tags answer false, as a comparison needs; an ancestor A then comes
    // before its descendant B.
    if (chainB.empty())
        return false;
    if (chainA.empty())
        return true;

    // The last remaining ids are the branches where the paths part. For {kick, drums, top} and
    // {flute, winds, top} the names compared are drums and winds, not kick and flute, which keeps
    // each branch together.
    const auto& x = chainA.back();
    const auto& y = chainB.back();

    if (y == CommonTag::additionalTag)
        return true;
    if (x == CommonTag::additionalTag)
        return false;

    if (childlessFirstUnderInstruments && isAtOrBelow (x, CommonTag::instrumentsTag))
    {
        const bool xHasChildren = children.count (x) > 0;
        if (xHasChildren != (children.count (y) > 0))
            return ! xHasChildren;
    }

    return nameOf (x).toUpperCase() < nameOf (y).toUpperCase();
}

bool TagManager::comesBeforeAlphabetically (const juce::Uuid& a, const juce::Uuid& b) const
{
    const auto categoryA = categoryOf (a);
    const auto categoryB = categoryOf (b);

    if (categoryA != categoryB)
    {
        const auto rankA = categoryRank (categoryA);
        const auto rankB = categoryRank (categoryB);
        if (rankA != rankB)
            return rankA < rankB;

        // Reached by different categories of equal rank, so by those sharing rank 5. Tags without
        // a category have an empty category name and come first among them.
        return categoryNameOf (a) < categoryNameOf (b);
    }

    return nameOf (a).toUpperCase() < nameOf (b).toUpperCase();
}

//==============================================================================
SvTag TagManager::getTagWithId (const juce::Uuid& tag) const
{
    // Answered before the lookup, so a null id is neither searched for nor logged as missing.
    if (tag.isNull())
        return { tag, CommonTag::rootTagId, "NULL", juce::Colours::white, true };

    {
        const ReadLock lock (tagLock);
        const auto found = tags.find (tag);
        if (found != tags.end())
            return found->second.tag;
    }

    bool firstMiss;
    {
        // The set of missed ids has its own mutex because this is a query that holds the tag lock
        // at most shared, and several threads may miss at once. Both locks are released before the
        // log callback runs.
        const std::lock_guard<std::mutex> lock (notFoundLock);
        firstMiss = notFound.insert (tag).second;
    }

    if (firstMiss)
        log ("Tag not found", tag);

    return { tag, CommonTag::rootTagId, "INVALID " + tag.toDashedString().substring (0, 8), juce::Colours::white,
             true };
}

bool TagManager::isTagUuidValid (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    return tags.count (tag) > 0;
}

juce::Uuid TagManager::getParent (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    const auto found = parents.find (tag);
    return found != parents.end() ? found->second : juce::Uuid::null();
}

bool TagManager::hasParent (const juce::Uuid& tag, const juce::Uuid& ancestor) const
{
    const ReadLock lock (tagLock);
    return isAtOrBelow (tag, ancestor);
}

bool TagManager::hasChildren (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    return children.count (tag) > 0;
}

std::vector<juce::Uuid> TagManager::getTagIdsWithParent (const juce::Uuid& parent) const
{
    const ReadLock lock (tagLock);
    return childrenOf (parent);
}

std::vector<juce::Uuid> TagManager::getTagIdsWithParentRecursively (const juce::Uuid& parent, int depth) const
{
    const ReadLock lock (tagLock);
    std::vector<juce::Uuid> result;
    appendDescendants (parent, depth, result);
    return result;
}

std::vector<juce::Uuid> TagManager::getAllParentsFor (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    return chainOf (tag);
}

std::vector<juce::Uuid> TagManager::getTagsWithParentsAdded (const std::vector<juce::Uuid>& ids) const
{
    const ReadLock lock (tagLock);

    // The set merges ancestors that several tags share and gives the result its uuid order. Ids
    // not in the tree stay in the result, as their chain holds the id itself.
    std::set<juce::Uuid> all;
    for (const auto& id : ids)
        for (const auto& link : chainOf (id))
            if (link != CommonTag::systemParentTag)
                all.insert (link);

    return { all.begin(), all.end() };
}

juce::Uuid TagManager::getCategoryUuid (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    return categoryOf (tag);
}

juce::String TagManager::getCategoryName (const juce::Uuid& tag) const
{
    const ReadLock lock (tagLock);
    return categoryNameOf (tag);
}

bool TagManager::tagHasParentWithName (const juce::Uuid& tag, const juce::String& name) const
{
    const ReadLock lock (tagLock);

    // The chain stops at the root, the invalid id and unknown tags, as this search does.
    const auto chain = chainOf (tag);
    // The smaller value keeps the end iterator within a chain shorter than the limit.
    const auto searched = std::min (chain.size(), (size_t) maxNameSearchSteps);
    return std::any_of (chain.begin(), chain.begin() + (std::ptrdiff_t) searched,
                        [&] (const auto& id)
                        {
                            const auto found = tags.find (id);
                            return found != tags.end() && found->second.tag.name == name;
                        });
}

juce::Uuid TagManager::getTagIdByName (const juce::String& name) const
{
    const ReadLock lock (tagLock);

    // The table has no defined order, so when several tags share the name, which one is returned
    // is not fixed.
    for (const auto& [id, entry] : tags)
        if (entry.tag.name.equalsIgnoreCase (name))
            return id;

    return CommonTag::invalidTagId;
}

juce::Uuid TagManager::findTagByName (const juce::String& name, const juce::Uuid& parent, bool recursive) const
{
    const ReadLock lock (tagLock);

    const auto top = parent.isNull() ? CommonTag::rootTagId : parent;
    std::vector<juce::Uuid> candidates;
    appendDescendants (top, recursive ? findByNameDepth : 1, candidates);

    // A direct child wins over a deeper tag of the same name, because appendDescendants() lists
    // the children first.
    for (const auto& id : candidates)
        if (nameOf (id).equalsIgnoreCase (name))
            return id;

    return juce::Uuid::null();
}

bool TagManager::isUniqueTagName (const juce::String& name, const juce::Uuid& exceptTag) const
{
    const ReadLock lock (tagLock);

    for (const auto& [id, entry] : tags)
        if (id != exceptTag && entry.tag.name.equalsIgnoreCase (name))
            return false;

    return true;
}

std::vector<juce::Uuid> TagManager::getAllTags() const
{
    const ReadLock lock (tagLock);

    std::vector<juce::Uuid> result;
    result.reserve (tags.size());
    for (const auto& entry : tags)
        result.push_back (entry.first);

    return result;
}

std::vector<juce::Uuid> TagManager::getAllUserTags() const
{
    const ReadLock lock (tagLock);

    std::vector<juce::Uuid> result;
    for (const auto& [id, entry] : tags)
        if (! entry.tag.readOnly)
            result.push_back (id);

    return result;
}

std::vector<juce::Uuid> TagManager::getTagsMatching (const juce::String& text) const
{
    const auto lowerText = text.toLowerCase();
    const ReadLock lock (tagLock);

    std::vector<juce::Uuid> result;
    // The two tests look in opposite directions. Typing "ki" finds "Kick" by its start, and "kick
    // loop" finds "Kick" as a word of the text. An empty text is the start of every name and so
    // matches all tags.
    for (const auto& [id, entry] : tags)
        if (entry.lowerCaseName.startsWith (lowerText) || occursAsWholeWord (lowerText, entry.lowerCaseName))
            result.push_back (id);

    return result;
}

//==============================================================================
bool TagManager::tagSortPredicate (const juce::Uuid& a, const juce::Uuid& b) const
{
    const ReadLock lock (tagLock);

    const auto tagA = tags.find (a);
    const auto tagB = tags.find (b);
    if (tagA == tags.end() || tagB == tags.end())
        return false;

    return tagA->second.tag.sortOrder < tagB->second.tag.sortOrder;
}

// The orders are not strict weak orders for every tree (unknown tags compare equal to
// everything, cycles have no top), so sorting uses std::stable_sort, which stays in bounds
// whatever the comparator answers; std::sort does not.
void TagManager::sortTagUuidVector (std::vector<juce::Uuid>& ids) const
{
    std::stable_sort (ids.begin(), ids.end(), [this] (const auto& a, const auto& b) { return tagSortPredicate (a, b); });
}

bool TagManager::tagSortPredicateSlow (const juce::Uuid& a, const juce::Uuid& b) const
{
    const ReadLock lock (tagLock);
    return comesBeforeInTree (a, b, false);
}

bool TagManager::tagSortPredicateSlowWithLateSortedCategories (const juce::Uuid& a, const juce::Uuid& b) const
{
    const ReadLock lock (tagLock);
    return comesBeforeInTree (a, b, true);
}

bool TagManager::tagSortPredicateSlowAlphaMode (const juce::Uuid& a, const juce::Uuid& b) const
{
    const ReadLock lock (tagLock);
    return comesBeforeAlphabetically (a, b);
}

void TagManager::recalculateSortOrder()
{
    if (! calculateSortOrders)
        return;

    // Held exclusively for both sorts and both numberings, so no query sees half-numbered orders.
    // The comparators must be the private helpers: the public predicates would lock again on the
    // same thread.
    const WriteLock lock (tagLock);

    std::vector<juce::Uuid> ids;
    ids.reserve (tags.size());
    for (const auto& entry : tags)
        ids.push_back (entry.first);

    std::stable_sort (ids.begin(), ids.end(),
                      [this] (const auto& a, const auto& b) { return comesBeforeAlphabetically (a, b); });
    // Numbers the tags from 0 in category order. The ids were copied from the table under this
    // same lock, so operator[] finds each one and inserts nothing.
    for (size_t i = 0; i < ids.size(); ++i)
        tags[ids[i]].tag.sortOrder = (juce::int32) i;

    // Starts from the order of the first sort, so tags that compare equal in the tree order stay
    // in category order.
    std::stable_sort (ids.begin(), ids.end(),
                      [this] (const auto& a, const auto& b) { return comesBeforeInTree (a, b, true); });
    for (size_t i = 0; i < ids.size(); ++i)
        tags[ids[i]].tag.gridSortOrder = (juce::int32) i;
}

void TagManager::updateHiddenFlags()
{
    const WriteLock lock (tagLock);

    // Flags are only raised here, so a tag stored as hidden stays hidden. The first two tests
    // cover whole branches; the last covers that one tag and not those below it.
    for (auto& [id, entry] : tags)
        if (isAtOrBelow (id, CommonTag::hiddenTag) || isAtOrBelow (id, CommonTag::rhythmTag) || id == tonalTagId)
            entry.tag.hidden = true;
}

//==============================================================================
MusicalNote TagManager::getMusicalNoteForTags (const std::vector<juce::Uuid>& ids) const
{
    // Called without the tag lock, as in the three methods below, because the converter's own lock
    // comes before the tag lock in the lock order.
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
    const ReadLock lock (tagLock);

    juce::StringArray problems;
    if (! cacheFile.existsAsFile())
        problems.add ("tag cache file missing: " + cacheFile.getFullPathName());

    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    std::set<juce::String> namesMet;

    for (const auto& [id, entry] : tags)
    {
        const auto& tag = entry.tag;
        // Every tag has a parent entry, so an orphan is one whose parent is not in the tree.
        const auto& parent = tag.parentId;
        if (parent != CommonTag::rootTagId && tags.count (parent) == 0)
            problems.add ("tag orphan found: " + tag.serializeToValueTree().toXmlString (format));

        if (tag.name.trim().isEmpty())
            problems.add ("tag missing name: " + tag.serializeToValueTree().toXmlString (format));

        const auto upperName = tag.name.toUpperCase();
        // The first tag with a name is not reported, only those met after it: three tags of one
        // name give two warnings. Upper case makes "Kick" and "KICK" duplicates.
        if (! namesMet.insert (upperName).second)
            problems.add ("warning: duplicate name " + upperName);
    }

    return problems;
}

// Tags "Kick" and "Snare" in the category "Instruments" give "selected_tags_instruments" with the
// value "KICK,SNARE". Names keep the order of the given ids. An unknown id appears under its
// placeholder name and may be logged by getTagWithId().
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
        const WriteLock lock (tagLock);
        storeTag (tag);
    }

    // Without notify, orders, hidden flags, listeners and the cache file stay as they are until
    // some later update. Several triggers before the update runs are merged into one.
    if (notify)
        triggerAsyncUpdate();
}

void TagManager::updateTag (const SvTag& tag)
{
    {
        const WriteLock lock (tagLock);
        storeTag (tag);
    }

    // Outside the lock, so that a listener may query the tree it was told about.
    listeners.call ([] (Listener& l) { l.tagManagerTagsUpdated(); });
}

void TagManager::deleteTagFromMemoryCache (const SvTag& tag)
{
    {
        const WriteLock lock (tagLock);
        removeTag (tag.uuid);
    }

    triggerAsyncUpdate();
}

bool TagManager::loadDiskCache()
{
    // Taken before the file is read, so queries wait for the whole load and never see the tree
    // between clearing and refilling.
    const WriteLock lock (tagLock);
    clearTables();

    const auto xml = juce::XmlDocument::parse (cacheFile);
    // A missing or unparsable file becomes an invalid tree without children, so the loop stores
    // nothing and the method returns false with the tables already cleared.
    const auto cache = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();

    for (const auto& child : cache)
        storeTag (SvTag (child));

    if (cache.getNumChildren() == 0)
        return false;

    triggerAsyncUpdate();
    return true;
}

void TagManager::saveDiskCache()
{
    if (cacheFile == juce::File())
        return;

    const std::lock_guard<std::mutex> saving (saveLock);

    juce::ValueTree cache (cacheTreeType);
    {
        // The tag lock covers only the copying into the value tree. Changes to the tags need not
        // wait for the disk, while the save lock stays held until the file is written.
        const ReadLock lock (tagLock);
        for (const auto& entry : tags)
            cache.appendChild (entry.second.tag.serializeToValueTree(), nullptr);
    }

    if (replaceFileWithText (cacheFile, cache.toXmlString()).failed())
        log ("Could not save tag cache");
}

juce::Result TagManager::refreshTagsFromXml()
{
    // The document is kept after use, so a direct call applies the last download again. The update
    // already holds this lock when it calls here, which the re-entrant lock allows.
    const juce::ScopedLock documentScope (documentLock);

    if (downloadedDocument == nullptr)
        return juce::Result::fail ("No tag data");

    std::vector<SvTag> downloaded;
    for (auto* element : downloadedDocument->getChildWithTagNameIterator ("tag"))
    {
        auto tag = SvTag::fromXml (*element);
        // Elements without an id or a name are skipped one by one and do not make the whole
        // document fail.
        if (! tag.uuid.isNull() && tag.name.isNotEmpty())
            downloaded.push_back (std::move (tag));
    }

    size_t keptTags = 0;
    {
        const WriteLock lock (tagLock);

        // An empty answer from the server must not wipe a tree the rest of the program relies on.
        if (downloaded.empty())
            keptTags = tags.size();

        // Zero means either that there are downloaded tags or that both sides are empty. Replacing
        // the tree also drops tags that were added locally and are not in the document.
        if (keptTags == 0)
        {
            clearTables();
            for (const auto& tag : downloaded)
                storeTag (tag);
        }
    }

    // Reported after the tag lock is released, because the log callback may query the tree.
    if (keptTags > 0)
    {
        const auto message = "TagManager: the downloaded tag document holds no valid tags; keeping the "
                             + juce::String ((int) keptTags) + " known tags";
        log (message);
        return juce::Result::fail (message);
    }

    // Ten tags do not save here, eleven do. A smaller tree is still written at the end of
    // handleAsyncUpdate().
    if (downloaded.size() > (size_t) cacheSaveThreshold)
        saveDiskCache();

    return juce::Result::ok();
}

//==============================================================================
void TagManager::handleAsyncUpdate()
{
    {
        const juce::ScopedLock documentScope (documentLock);
        // Only a fresh download is applied. Updates triggered by a local change find the flag
        // cleared, so the older document does not overwrite that change.
        if (documentPending)
        {
            [[maybe_unused]] const auto result = refreshTagsFromXml();
            // Cleared whatever the result, so a rejected document is not tried again at the next
            // update.
            documentPending = false;
        }
    }

    // These steps work on the tree as just replaced, so they follow the document. The listeners
    // come after them and find orders, flags and key converter brought up to date. No tag lock is
    // held here, as each step takes its own.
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
    // Polls every 200 ms until the API is enabled. A stop request ends the wait early and also
    // keeps the loop below from starting.
    while (! api.isTagManagerApiEnabled() && ! threadShouldExit())
        wait (200);

    // A stop request skips the download: a transfer started after the owner cancelled this
    // thread's transfers would hold up its destruction.
    for (int attempt = 0; attempt < maxDownloadAttempts && ! threadShouldExit(); ++attempt)
    {
        juce::XmlElement* received = nullptr;
        const auto result = api.getTagsXml (&received);
        // Takes ownership at once, so the document is freed on every path, also when the result is
        // not ok.
        std::unique_ptr<juce::XmlElement> document (received);

        // An ok result without a document counts as a failed attempt and is retried.
        if (result == TagManagerApiInterface::ok && document != nullptr)
        {
            // The document and its flag change under one lock, so the message thread never sees
            // the flag without the matching document.
            const juce::ScopedLock documentScope (documentLock);
            downloadedDocument = std::move (document);
            documentPending = true;
            break;
        }

        if (result == TagManagerApiInterface::doNotRetry || threadShouldExit())
            break;

        // The attempt runs from 0 to 2 and the table has three delays, so raising the number of
        // attempts needs more delays. Three failures wait 1500, 3000 and 4500 ms, 9 seconds
        // together, before the final update.
        waitBeforeRetry (retryDelaysMs[attempt]);
    }

    // Triggered even when nothing was downloaded: the update then recomputes, announces and saves
    // the tree already held.
    triggerAsyncUpdate();
}
} // namespace svsdk
