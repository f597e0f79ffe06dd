/*
 * Holds a set of tag ids and triggers an asynchronous update only when the set really changes. The
 * replaceWith() overloads reduce their input to a TagSet and end in the one that compares, while
 * both addFrom() overloads share insertAll().
 */
#include "TagStateCache.h"

#include "TagCountMap.h"

namespace svsdk
{
void TagStateCache::clear()
{
    if (tags.empty())
        return;

    tags.clear();
    triggerAsyncUpdate();
}

void TagStateCache::replaceWith (const TagSet& newTags)
{
    if (newTags == tags)
        return;

    tags = newTags;
    triggerAsyncUpdate();
}

void TagStateCache::replaceWith (const TagStateCache& other)
{
    replaceWith (other.tags);
}

void TagStateCache::replaceWith (const TagCountMap& counts)
{
    TagSet counted;
    for (const auto& entry : counts)
        counted.insert (entry.first);

    replaceWith (counted);
}

void TagStateCache::replaceWith (const std::vector<juce::Uuid>& newTags)
{
    replaceWith (TagSet (newTags.begin(), newTags.end()));
}

template <typename Range>
void TagStateCache::insertAll (const Range& ids)
{
    bool added = false;
    // The insert stands on the left so that it runs for each id. With added first, the || would
    // skip every insert after the first new id.
    for (const auto& id : ids)
        added = tags.insert (id).second || added;

    if (added)
        triggerAsyncUpdate();
}

void TagStateCache::addFrom (const std::vector<juce::Uuid>& newTags)
{
    insertAll (newTags);
}

void TagStateCache::addFrom (const TagSet& newTags)
{
    insertAll (newTags);
}

std::vector<juce::Uuid> TagStateCache::toVectorOfTags() const
{
    return { tags.begin(), tags.end() };
}
} // namespace svsdk
