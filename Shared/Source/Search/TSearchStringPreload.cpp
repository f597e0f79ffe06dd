// Preparing a compiled query for the library search's statement: tag preloads, the tag
// cache of the user's library, and the grouping of the tags every match must carry.

#include "Search/TSearchString.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Search/TSearchStringNodes.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "Tags/TagCountMap.h"
#include "Tags/TagManager.h"

#include <algorithm>

namespace
{
// This is the same depth of 10 levels that a tag node covers. A smaller value here would let a
// restriction leave out items that the node itself accepts.
constexpr int descendantDepth = 10;
constexpr int nodePreloadReportMs = 1000;
constexpr int allNodesPreloadReportMs = 10000;

// A tag that is missing from the map counts as 0, and the lookup adds no entry.
juce::int64 countOf (const svsdk::TagCountMap& counts, const juce::Uuid& tag)
{
    const auto found = counts.find (tag);
    return found != counts.end() ? found->second : 0;
}
} // namespace

//==============================================================================
juce::String TSearchString::SearchTagPreloadStrategy::makePreloadSql (size_t numTagIds)
{
    // The first "?" is part of the base text, so the loop starts at 1: three ids give "IN
    // (?,?,?)". An item that carries several of the tags has several rows, which "distinct"
    // reduces to one.
    juce::String sql ("select distinct itemrowid from AssignedTags where tagid IN (?");
    for (size_t i = 1; i < numTagIds; ++i)
        sql << ",?";
    return sql + ")";
}

void TSearchString::SearchTagPreloadStrategy::preloadMatchingUuids (LocalSampleDatabase& database)
{
    auto* cache = UserLibrarySearchTagCache::getInstance();
    // Taken before any row is read. If it were read after the statement, a change reported in
    // between would go unnoticed and store would accept the outdated set.
    const auto generation = cache->getGeneration();
    const bool userLibrary = database.isUserLibraryDatabase();

    // Cache entries are keyed by tag alone, with nothing to tell databases apart, so row ids of
    // another database must neither be looked up nor stored here.
    if (userLibrary && cache->lookUp (tagId, rowIds))
    {
        preloaded = true;
        return;
    }

    ScopedTimeTakenLogger timer ("SearchTagPreloadStrategy:" + valueText, nodePreloadReportMs);

    // The statement needs at least one id. Without ids the node still ends up preloaded, with no
    // rows added.
    if (! tagIds.empty())
    {
        SqlScopedStatement statement (database.getDatabase(), makePreloadSql (tagIds.size()));
        int index = 1;
        for (const auto& tag : tagIds)
            statement->bind (index++, database.getTagIdMap().getOrCreateId (tag, false));

        // A failing step ends the rows as if they had run out.
        while (statement->step() && ! statement->isDone())
        {
            rowIds.insert (statement->getColumnInt64 (0));
            if (juce::Thread::currentThreadShouldExit())
                return; // not preloaded: the node answers per item, nothing is cached
        }
    }

    // Set only once the reading loop has ended, because the early return above can leave rowIds
    // partly filled.
    preloaded = true;
    if (userLibrary)
        cache->store (tagId, rowIds, generation);
}

//==============================================================================
void TSearchString::applyToTagNodesRecursively (Expression* node,
                                                const std::function<void (SearchTagPreloadStrategy&)>& action)
{
    // Tag nodes under OR and NOT are visited too, unlike in identifyVitalTags: a preload changes
    // how a node finds its answer, not whether a match needs the tag. Other leaf types fall
    // through untouched.
    if (node == nullptr)
        return;
    if (auto* tagNode = dynamic_cast<SearchTagPreloadStrategy*> (node))
    {
        action (*tagNode);
    }
    else if (auto* andNode = dynamic_cast<SearchAND*> (node))
    {
        applyToTagNodesRecursively (andNode->first.get(), action);
        applyToTagNodesRecursively (andNode->second.get(), action);
    }
    else if (auto* orNode = dynamic_cast<SearchOR*> (node))
    {
        applyToTagNodesRecursively (orNode->first.get(), action);
        applyToTagNodesRecursively (orNode->second.get(), action);
    }
    else if (auto* notNode = dynamic_cast<SearchNOT*> (node))
    {
        applyToTagNodesRecursively (notNode->child.get(), action);
    }
}

void TSearchString::preloadAllTagNodes (LocalSampleDatabase& database)
{
    applyToTagNodesRecursively (expression.get(),
                                [&database] (SearchTagPreloadStrategy& node) { node.preloadMatchingUuids (database); });
}

// Descends through AND only, since a tag below OR or NOT need not be on a match: "a AND (b OR c)
// AND NOT d" yields just a. The first operand is handled by recursion, the second by the loop.
void TSearchString::identifyVitalTags (Expression* node)
{
    while (node != nullptr)
    {
        if (auto* tagNode = dynamic_cast<SearchTagPreloadStrategy*> (node))
        {
            vitalTags.insert (tagNode->getTagId());
            return;
        }
        auto* andNode = dynamic_cast<SearchAND*> (node);
        if (andNode == nullptr)
            return;
        identifyVitalTags (andNode->first.get());
        node = andNode->second.get();
    }
}

// Required tags of one category are merged into a union. If A and B share a category, an item with
// A alone falls within the restriction although the query wants both, so a restriction is a
// necessary condition and not a sufficient one.
std::vector<TagRestriction> TSearchString::groupVitalTags() const
{
    std::vector<TagRestriction> restrictions;
    for (const auto& tag : vitalTags)
    {
        const auto category = tagManager.getCategoryUuid (tag);
        // A tag without a category forms no group. When this holds for every vital tag, the result
        // is empty and optimizeForSqlExecution preloads all nodes.
        if (category.isNull())
            continue;

        auto restriction = std::find_if (restrictions.begin(), restrictions.end(),
                                         [&category] (const TagRestriction& r) { return r.groupUuid == category; });
        // Inserting can reallocate the vector, so the iterator is replaced by the one that insert
        // returns.
        if (restriction == restrictions.end())
            restriction = restrictions.insert (restrictions.end(), TagRestriction{{}, category, {}, 0});

        if (tagManager.hasChildren (tag))
            for (const auto& descendant : tagManager.getTagIdsWithParentRecursively (tag, descendantDepth))
                restriction->tagIds.insert (descendant);
        // Being a set, tagIds keeps a tag once even if it is both required itself and a descendant
        // of another required tag, so its count is not added twice.
        restriction->tagIds.insert (tag);
    }
    return restrictions;
}

// The steps depend on each other: the vital tags give the groups, the groups get their counts, the
// sort brings the smallest to the front, and that count then decides which nodes are preloaded.
void TSearchString::optimizeForSqlExecution (const svsdk::TagCountMap& counts, LocalSampleDatabase& database)
{
    identifyVitalTags (expression.get());
    tagRestrictions = groupVitalTags();

    for (auto& restriction : tagRestrictions)
    {
        // Adds up counts per tag, so a file carrying two tags of the group contributes twice. The
        // result is a measure of size, not a number of distinct files.
        restriction.count = 0;
        for (const auto& tag : restriction.tagIds)
            restriction.count += countOf (counts, tag);
        restriction.groupName = tagManager.getCategoryName (restriction.groupUuid);
    }
    std::sort (tagRestrictions.begin(), tagRestrictions.end(), sortTagResriction);

    // With no restriction there is no leading count to compare against, so every tag node is
    // preloaded whatever its size.
    if (tagRestrictions.empty())
    {
        ScopedTimeTakenLogger timer ("SearchTagPreloadStrategy: ALL NODES", allNodesPreloadReportMs);
        preloadAllTagNodes (database);
        return;
    }

    // With groups of 200 and 5000 files, front() is the 200 and the limit is 200 times
    // preloadCountFactor. A leading count of 0 makes the limit 0, and only nodes whose own sum is
    // 0 are preloaded.
    const auto limit = preloadCountFactor * tagRestrictions.front().count;
    applyToTagNodesRecursively (expression.get(),
                                [&] (SearchTagPreloadStrategy& node)
                                {
                                    juce::int64 sum = 0;
                                    for (const auto& tag : node.getTagIds())
                                        sum += countOf (counts, tag);
                                    // Nodes far larger than the leading join answer per row instead.
                                    if (sum <= limit)
                                        node.preloadMatchingUuids (database);
                                });
}
