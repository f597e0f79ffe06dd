/*
 * Both queries walk the map's own entries and leave it unchanged. One compares each count with a
 * total, the other ranks the counts and lets the tag tree decide which belong to a branch.
 */
#include "TagCountMap.h"

#include "TagManager.h"

#include <algorithm>

namespace svsdk
{
std::map<juce::Uuid, TagState> TagCountMap::getTagStateMap (int total) const
{
    std::map<juce::Uuid, TagState> states;

    for (const auto& [tag, count] : *this)
    {
        if (count == total)
            states.emplace (tag, TagState::selected);
        else if (count <= 0)
            states.emplace (tag, TagState::none);
        else
            states.emplace (tag, TagState::partial);
    }

    return states;
}

std::vector<juce::Uuid> TagCountMap::getPopularTags (const TagManager& tags, const juce::Uuid& parent,
                                                    int maxTags) const
{
    std::vector<juce::Uuid> popular;
    if (maxTags <= 0)
        return popular;

    // The map is ordered by tag id, so ranking needs a copy. Equal counts keep their id order, as
    // the sort is stable.
    std::vector<std::pair<juce::Uuid, juce::int32>> byCount (begin(), end());
    std::stable_sort (byCount.begin(), byCount.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });

    for (const auto& entry : byCount)
    {
        if (! tags.hasParent (entry.first, parent))
            continue;

        popular.push_back (entry.first);
        // The limit is tested after the push, hence the early return for 0 above.
        if ((int) popular.size() >= maxTags)
            break;
    }

    return popular;
}
} // namespace svsdk
