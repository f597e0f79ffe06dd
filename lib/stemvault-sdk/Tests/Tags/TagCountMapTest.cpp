/*
 * Checks how per-tag counts become selected, partial or none for a number of items, and which
 * counted tags rank as popular below a parent. The second test needs a TagManager as well, because
 * ancestry comes from its tree.
 */
#include "Tags/TagCountMap.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "FakeTagManagerApi.h"

#include <gtest/gtest.h>

using svsdk::TagCountMap;

TEST (TagCountMapTest, countsBecomeSelectedPartialOrNone)
{
    // Default-constructed juce::Uuids are random, so these four differ.
    const juce::Uuid a, b, c, negative;
    const TagCountMap counts { { a, 3 }, { b, 1 }, { c, 0 }, { negative, -2 } };

    const auto states = counts.getTagStateMap (3);
    EXPECT_EQ (states.at (a), TagState::selected);
    EXPECT_EQ (states.at (b), TagState::partial);
    EXPECT_EQ (states.at (c), TagState::none);
    EXPECT_EQ (states.at (negative), TagState::none);

    // The equality is tested first, so with no items a count of 0 is "all of them".
    EXPECT_EQ (counts.getTagStateMap (0).at (c), TagState::selected);
    EXPECT_EQ (counts.getTagStateMap (0).at (a), TagState::partial);
}

TEST (TagCountMapTest, popularTagsAreTheLargestCountsBelowTheParent)
{
    svsdktest::FakeTagManagerApi api;
    svsdk::TagManager tags (api, {}, {});
    const juce::Uuid parent, other;
    const svsdk::SvTag a (juce::Uuid(), other, "A", {}, true);
    const svsdk::SvTag b (juce::Uuid(), parent, "B", {}, true);
    const svsdk::SvTag c (juce::Uuid(), b.uuid, "C", {}, true);
    const svsdk::SvTag d (juce::Uuid(), parent, "D", {}, true);
    for (const auto& tag : { svsdk::SvTag (parent, CommonTag::rootTagId, "Parent", {}, true), a, b, c, d })
        tags.addTagToMemoryCache (tag, false);

    // A has the largest count but hangs under an unrelated parent, so it is skipped. C qualifies
    // through B, although it is a grandchild of the parent.
    const TagCountMap counts { { a.uuid, 9 }, { b.uuid, 7 }, { c.uuid, 5 }, { d.uuid, 1 } };

    EXPECT_EQ (counts.getPopularTags (tags, parent, 2), (std::vector<juce::Uuid> { b.uuid, c.uuid }));
    EXPECT_EQ (counts.getPopularTags (tags, parent, 10), (std::vector<juce::Uuid> { b.uuid, c.uuid, d.uuid }));
    // The parent itself is a candidate, so B leads its own result.
    EXPECT_EQ (counts.getPopularTags (tags, b.uuid, 10), (std::vector<juce::Uuid> { b.uuid, c.uuid }));
    // A limit of zero or below gives an empty list.
    EXPECT_TRUE (counts.getPopularTags (tags, parent, 0).empty());
    EXPECT_TRUE (counts.getPopularTags (tags, parent, -1).empty());
}
