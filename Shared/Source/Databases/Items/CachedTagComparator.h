#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

class CloudItem;

namespace svsdk
{
class TagManager;
}

/** Orders items by their tags below one tag of the tag tree: by the ascending sortOrders of
    those tags, compared element by element, the shorter list first when one is the start of
    the other; items without such tags last. Each item's list is computed once and kept for
    the comparator's life, so one comparator serves one sort of one listing, on one thread. */
class CachedTagComparator
{
public:
    CachedTagComparator (const juce::Uuid& parentTag, const svsdk::TagManager& tagManager)
        : parentTag (parentTag), tagManager (tagManager)
    {
    }

    /** The item's sort vector, computed on the first request for its uuid. */
    const std::vector<int>& retrieveTagSortVector (const CloudItem& item);

    /** -1, 0 or 1. */
    int compareCloudItems (const CloudItem& a, const CloudItem& b);

    /** The lexicographic order of two sort vectors: -1, 0 or 1. */
    static int compareSortVectors (const std::vector<int>& a, const std::vector<int>& b);

private:
    const juce::Uuid parentTag;
    const svsdk::TagManager& tagManager;
    std::unordered_map<juce::Uuid, std::vector<int>> cache;
};
