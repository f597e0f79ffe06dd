/*
 * Checks how tags turn into sort vectors and how a comparator orders items by them. SetUp() builds
 * a small tag tree in memory, fileWith() adds library files carrying chosen tags, and the tests
 * compare the vectors of files, a folder and an empty handle. The comparator keeps the vectors it
 * has computed, so a result depends on whether an item was tagged before or after its first
 * comparison.
 */
#include "Databases/Items/CachedTagComparator.h"

#include "Databases/Items/CloudItem.h"
#include "ItemLibraryFixture.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

#include <algorithm>

/** A parent tag with three tags below it (sortOrders 3, 4 and 5, one of them a level deeper)
    and one tag elsewhere (sortOrder 1). */
class CachedTagComparatorTest : public svtest::ItemLibraryTest
{
protected:
    void SetUp() override
    {
        addTag (parent, CommonTag::rootTagId, 0);
        addTag (three, parent, 3);
        addTag (four, parent, 4);
        addTag (five, three, 5);
        addTag (elsewhere, CommonTag::rootTagId, 1);
    }

    void addTag (const juce::Uuid& uuid, const juce::Uuid& parentTag, int sortOrder)
    {
        svsdk::SvTag tag (uuid, parentTag, "tag " + juce::String (sortOrder), juce::Colours::red, true);
        tag.sortOrder = sortOrder;
        tags.addTagToMemoryCache (tag, false);
    }

    /** A new file in the folder (Snares unless told) carrying the tags. */
    CloudItem fileWith (std::initializer_list<juce::Uuid> tagIds, const juce::Uuid& folder = {})
    {
        SqlScopedTransaction transaction (library->getDatabase());
        const juce::Uuid uuid;
        library->insertItem ("file.wav", 0, folder.isNull() ? fixture.snares : folder, uuid, false, 0x201);
        CloudItem file (library.get(), uuid);
        for (const auto& tag : tagIds)
            file.setTag (tag);
        return file;
    }

    // Declared before the manager, which is constructed with it.
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    const juce::Uuid parent, three, four, five, elsewhere;
};

TEST_F (CachedTagComparatorTest, sortVectorsHoldTheAscendingOrdersOfTheTagsBelowTheParent)
{
    using Vector = std::vector<int>;
    // Orders 5, 1 and 3 go in: 1 is dropped because its tag is not below the parent, and 5 counts
    // although it sits two levels down.
    EXPECT_EQ (fileWith ({five, elsewhere, three}).getTagSortVector (parent, tags), (Vector{3, 5}));
    EXPECT_EQ (fileWith ({parent}).getTagSortVector (parent, tags), Vector{0}) << "the parent tag itself counts";
    // With no tag from the parent's branch the vector holds the largest int, which puts the item
    // behind the tagged ones.
    EXPECT_EQ (fileWith ({elsewhere}).getTagSortVector (parent, tags), Vector{0x7fffffff});
    EXPECT_EQ (CloudItem().getTagSortVector (parent, tags), Vector{0x7fffffff});

    // A folder's candidates are the tags counted in its aggregates.
    fileWith ({four}, fixture.kicks);
    fileWith ({five, elsewhere}, fixture.kicks);
    EXPECT_EQ (CloudItem (library.get(), fixture.kicks).getTagSortVector (parent, tags), (Vector{4, 5}));
}

TEST_F (CachedTagComparatorTest, itemsSortByTheirVectorsWithTheShorterFirstAndUntaggedLast)
{
    // The vectors are {3}, {3, 5}, {4} and {0x7fffffff}, in the order expected after sorting.
    const auto first = fileWith ({three});
    const auto second = fileWith ({three, five});
    const auto third = fileWith ({four});
    const auto untagged = fileWith ({});
    std::vector<CloudItem> listing{untagged, third, second, first};

    CachedTagComparator comparator (parent, tags);
    // std::sort may copy its comparison function, so the lambda captures the comparator by
    // reference and the copies share one cache.
    std::sort (listing.begin(), listing.end(),
               [&comparator] (const CloudItem& a, const CloudItem& b) { return comparator.compareCloudItems (a, b) < 0; });

    EXPECT_EQ (listing, (std::vector<CloudItem>{first, second, third, untagged}));
    EXPECT_EQ (comparator.compareCloudItems (second, first), 1);
    // Both vectors are {0x7fffffff}: a tag outside the parent's branch counts as none.
    EXPECT_EQ (comparator.compareCloudItems (untagged, fileWith ({elsewhere})), 0);

    // The vectors are computed once per comparator: later tags are not seen.
    CloudItem (first).setTag (four);
    // The file now carries orders 3 and 4, so a fresh computation would give {3, 4}.
    EXPECT_EQ (comparator.retrieveTagSortVector (first), std::vector<int>{3});
}
