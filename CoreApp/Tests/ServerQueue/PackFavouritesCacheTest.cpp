/*
 * Feeds PackFavouritesCache a scripted list or failure and compares the cache file and the bus
 * topics afterwards. A successful sync writes the whole list as a value tree and announces it; a
 * failed request or a failed write does neither, so what was there before stays. The file is read
 * back from disk, not from the cache object.
 */
#include "ServerQueue/PackFavouritesCache.h"

#include "Products/PidSyncFakes.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
class PackFavouritesCacheTest : public ::testing::Test
{
protected:
    SharedTestEnvironment environment;
    ScriptedProductApi api;
    RecordingBus bus;
    // Built from api and bus, so it has to be declared after them.
    PackFavouritesCache cache{api, bus};

    // Gives an invalid tree if the file cannot be opened, so a missing file fails the type check,
    // while an empty list still passes it.
    static juce::ValueTree readBack()
    {
        juce::FileInputStream input (PackFavouritesCache::getCacheFile());
        return input.openedOk() ? juce::ValueTree::readFromStream (input) : juce::ValueTree();
    }
};
} // namespace

TEST_F (PackFavouritesCacheTest, TheServersListIsWrittenInItsOrderAndAnnounced)
{
    // Sorted neither by id nor by time, so a reordering shows. The first time does not fit 32
    // bits.
    api.favourites = {{31, 1700000000123LL}, {7, 5}, {1200, -1}};
    cache.syncPackFavourites();

    const auto tree = readBack();
    ASSERT_TRUE (tree.hasType ("pack_favourites"));
    ASSERT_EQ (tree.getNumChildren(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto pack = tree.getChild (i);
        EXPECT_TRUE (pack.hasType ("pack"));
        EXPECT_EQ ((int) pack["packId"], api.favourites[(size_t) i].first);
        EXPECT_EQ ((juce::int64) pack["favouriteAddedTime"], api.favourites[(size_t) i].second);
    }
    EXPECT_TRUE (tree.isEquivalentTo (PackFavouritesCache::makeTree (api.favourites)));
    EXPECT_EQ (bus.getTopics(), juce::StringArray{"packFavourites"});

    api.favourites.clear();
    cache.syncPackFavourites();
    EXPECT_TRUE (readBack().hasType ("pack_favourites"));
    EXPECT_EQ (readBack().getNumChildren(), 0);
    EXPECT_EQ (bus.getTopics().size(), 2) << "an empty list is announced too";
}

TEST_F (PackFavouritesCacheTest, AFailureLeavesThePreviousFileAndAnnouncesNothing)
{
    api.favourites = {{31, 100}};
    cache.syncPackFavourites();
    juce::MemoryBlock before;
    ASSERT_TRUE (PackFavouritesCache::getCacheFile().loadFileAsData (before));

    for (const auto outcome : {ServerOutcome::postponed, ServerOutcome::rejected, ServerOutcome::connectionError})
    {
        api.favouritesOutcome = outcome;
        // Differs from the list on disk, so a write in spite of the failed outcome would change
        // the bytes.
        api.favourites = {{1, 1}, {2, 2}};
        cache.syncPackFavourites();
        juce::MemoryBlock after;
        ASSERT_TRUE (PackFavouritesCache::getCacheFile().loadFileAsData (after));
        EXPECT_EQ (after, before) << (int) outcome;
    }
    // The one topic is from the sync before the loop.
    EXPECT_EQ (bus.getTopics().size(), 1);
}

TEST_F (PackFavouritesCacheTest, ATargetThatCannotBeReplacedIsLeftAndNothingIsAnnounced)
{
    // A folder with content where the file belongs cannot be replaced by a file.
    const auto target = PackFavouritesCache::getCacheFile();
    ASSERT_TRUE (target.getChildFile ("inside").create().wasOk());
    api.favourites = {{31, 100}};
    cache.syncPackFavourites();
    EXPECT_TRUE (target.isDirectory());
    EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());
    EXPECT_TRUE (bus.getTopics().isEmpty());
    EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0)
        << "no temporary file is left";
}
