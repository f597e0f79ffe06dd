/*
 * Compares two items by their tag sort vectors, which it fetches from a cache keyed by item uuid
 * and fills on demand. Tag changes made after an item's first comparison are therefore not seen.
 */
#include "Databases/Items/CachedTagComparator.h"

#include "Databases/Items/CloudItem.h"

#include <algorithm>

const std::vector<int>& CachedTagComparator::retrieveTagSortVector (const CloudItem& item)
{
    const auto uuid = item.getUuid();
    if (const auto found = cache.find (uuid); found != cache.end())
        return found->second;
    return cache[uuid] = item.getTagSortVector (parentTag, tagManager);
}

int CachedTagComparator::compareCloudItems (const CloudItem& a, const CloudItem& b)
{
    // The map's elements stay where they are while it grows.
    const auto& first = retrieveTagSortVector (a);
    return compareSortVectors (first, retrieveTagSortVector (b));
}

int CachedTagComparator::compareSortVectors (const std::vector<int>& a, const std::vector<int>& b)
{
    // For example {2, 5} comes before {2, 5, 1}, giving -1, while {2, 9} comes after it, giving 1.
    // Equal vectors fail both tests and give 0.
    if (std::lexicographical_compare (a.begin(), a.end(), b.begin(), b.end()))
        return -1;
    if (std::lexicographical_compare (b.begin(), b.end(), a.begin(), a.end()))
        return 1;
    return 0;
}
