#pragma once

#include "TagState.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace svsdk
{
class TagManager;

/** How many items of a shown set carry each tag, ordered by tag id. Turns the counts into
    tag states for a tag panel and into the most frequent tags of one branch. Belongs to
    one thread at a time. */
class TagCountMap : public std::map<juce::Uuid, juce::int32>
{
public:
    using std::map<juce::Uuid, juce::int32>::map;

    /** Selected when the count equals the total (tested first), none at 0 or less, else partial. */
    std::map<juce::Uuid, TagState> getTagStateMap (int total) const;

    /** The counted tags at or below the parent, largest count first, at most maxTags. */
    std::vector<juce::Uuid> getPopularTags (const TagManager& tags, const juce::Uuid& parent, int maxTags) const;
};
} // namespace svsdk
