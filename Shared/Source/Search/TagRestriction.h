#pragma once

#include <juce_core/juce_core.h>

#include <set>

/** The tags of one category that every match of a search must carry (or carry a tag below),
    with how many library files carry them. A plain value, copied and sorted by the search
    that builds it. */
struct TagRestriction
{
    juce::String groupName;
    juce::Uuid groupUuid;
    std::set<juce::Uuid> tagIds;
    juce::int64 count = 0;
};

/** Smallest count first: the most selective restriction leads. */
inline bool sortTagResriction (const TagRestriction& a, const TagRestriction& b)
{
    return a.count < b.count;
}
