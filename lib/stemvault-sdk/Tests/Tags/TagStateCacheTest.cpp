/*
 * Checks when a tag cache schedules its asynchronous update and which ids it holds afterwards.
 * Calls that leave the same set of ids must stay silent, and several real changes made before the
 * message loop runs must end in one update. The fixture's settle() pumps the loop, then reads and
 * zeroes the counter, so an expectation covers just the calls since the previous settle().
 */
#include "Tags/TagStateCache.h"
#include "Tags/TagCountMap.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct CountingCache : svsdk::TagStateCache
{
    void handleAsyncUpdate() override { ++updates; }
    int updates = 0;
};
} // namespace

class TagStateCacheTest : public ::testing::Test
{
protected:
    /** Runs the pending update, if any, and returns how many ran since the last call. */
    int settle()
    {
        svtest::pumpMessagesFor (20);
        return std::exchange (cache.updates, 0);
    }

    CountingCache cache;
    // Default construction gives random ids, so their order differs from run to run; hence the
    // std::min and std::max below.
    const juce::Uuid a, b, c;
};

TEST_F (TagStateCacheTest, onlyRealChangesSignalAndChangesInARowSignalOnce)
{
    cache.clear();
    EXPECT_EQ (settle(), 0) << "clearing an empty cache";

    cache.replaceWith (std::vector<juce::Uuid> { a, b, a });
    cache.addFrom (std::vector<juce::Uuid> { c });
    EXPECT_EQ (settle(), 1);
    EXPECT_EQ (cache.getTags().size(), 3u);

    cache.replaceWith (svsdk::TagStateCache::TagSet { c, b, a });
    cache.addFrom (std::vector<juce::Uuid> { a, b });
    cache.addFrom (std::vector<juce::Uuid>());
    EXPECT_EQ (settle(), 0) << "same ids in another order, ids already present";

    // An entry with count 0 still counts as a tag: a stays, and only c drops out.
    cache.replaceWith (svsdk::TagCountMap { { a, 0 }, { b, 5 } });
    EXPECT_EQ (settle(), 1);
    EXPECT_EQ (cache.toVectorOfTags(), (std::vector<juce::Uuid> { std::min (a, b), std::max (a, b) }));

    // The update that filling this second cache triggers goes to its own counter, not into the 1
    // expected of cache.
    CountingCache other;
    other.addFrom (svsdk::TagStateCache::TagSet { c });
    cache.replaceWith (other);
    EXPECT_EQ (settle(), 1);
    EXPECT_EQ (cache.toVectorOfTags(), std::vector<juce::Uuid> { c });
    other.cancelPendingUpdate();

    cache.clear();
    EXPECT_EQ (settle(), 1);
    EXPECT_TRUE (cache.getTags().empty());
}

TEST_F (TagStateCacheTest, tagsAreKeptInAscendingIdOrder)
{
    std::vector<juce::Uuid> ids;
    for (int i = 0; i < 20; ++i)
        ids.emplace_back();

    cache.addFrom (ids);
    const auto sorted = cache.toVectorOfTags();
    EXPECT_TRUE (std::is_sorted (sorted.begin(), sorted.end()));
    EXPECT_EQ (sorted.size(), 20u);
    // Uuid order is the order of the dashed texts.
    EXPECT_LT (sorted.front().toDashedString(), sorted.back().toDashedString());
}
