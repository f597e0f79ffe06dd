/*
 * Checks which picture a user-content item is given and when a remembered answer is dropped. The
 * fixture indexes one small tree and clears the default-picture setting; the tests then ask for
 * pictures and change the disk, the setting or the database between questions. A found picture is
 * remembered, so a test has to invalidate before it can see a change. The later tests put the same
 * kind of question to UserContentImageCache and compare how the two treat letter case and parent
 * loops.
 */
#include "UserContent/UcImageCache.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ImageHandling/UserContentImageCache.h"
#include "UserContentWorld.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
/** Samples/Root (a root) with Pictured, Plain/Deeper and Mixed below it, indexed. */
class UcImageCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pictured holds two stemvault files and one other picture, so deleting the preferred one
        // shows which comes next.
        world.tree.text ("Root/Pictured/stemvault.png");
        world.tree.text ("Root/Pictured/stemvault.jpg");
        world.tree.text ("Root/Pictured/other.png");
        world.tree.text ("Root/Pictured/kick.wav");
        world.tree.text ("Root/Plain/Deeper/snare.wav");
        // Mixed has no stemvault file, and Cover.JPG has an upper-case extension that the case
        // test depends on.
        world.tree.text ("Root/Mixed/Cover.JPG");
        world.tree.text ("Root/Mixed/back.png");
        world.tree.text ("Root/Mixed/notes.txt");
        world.scanNewRoot (world.tree["Root"]);
        world.settings().setOption (Sv::optionDefaultUserContentImage, juce::String());
    }

    CloudItem item (const juce::String& path) { return world.itemOf (world.tree[path]); }

    UserContentWorld world;
    UcImageCache cache;
};
} // namespace

TEST_F (UcImageCacheTest, picturesAreLookedUpInTheirOrder)
{
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Pictured")), world.tree["Root/Pictured/stemvault.png"]);

    // Neither picture here is named stemvault, so the test accepts either one.
    const auto mixed = cache.getFileForCloudItem (item ("Root/Mixed"));
    EXPECT_TRUE (mixed == world.tree["Root/Mixed/Cover.JPG"] || mixed == world.tree["Root/Mixed/back.png"])
        << mixed.getFullPathName();

    // A file has its folder's picture; only folders get entries.
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Pictured/kick.wav")), world.tree["Root/Pictured/stemvault.png"]);
    EXPECT_FALSE (cache.hasEntryFor (item ("Root/Pictured/kick.wav").getUuid()));

    world.tree["Root/Pictured/stemvault.png"].deleteFile();
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Pictured")), world.tree["Root/Pictured/stemvault.png"])
        << "a cached picture is not checked again";
    cache.invalidateCache();
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Pictured")), world.tree["Root/Pictured/stemvault.jpg"]);
}

TEST_F (UcImageCacheTest, foldersWithoutPicturesInheritOrTakeTheDefault)
{
    // Root is top-level: with the setting empty it gets the empty file, cached for it.
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Plain/Deeper/snare.wav")), juce::File());
    // The lookup climbs from Deeper through Plain to Root, and the empty answer is stored at Root,
    // where the climb ends.
    EXPECT_TRUE (cache.hasEntryFor (item ("Root").getUuid()));
    EXPECT_FALSE (cache.hasEntryFor (item ("Root/Plain/Deeper").getUuid())) << "a missing picture is not cached";

    // This file is never created. Its path is still returned as the default, but no entry is
    // stored for Plain.
    const auto missingDefault = world.temp.getChildFile ("missing.png");
    world.settings().setOption (Sv::optionDefaultUserContentImage, missingDefault.getFullPathName());
    cache.invalidateCache();
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Plain")), missingDefault);
    EXPECT_FALSE (cache.hasEntryFor (item ("Root/Plain").getUuid()));

    // Now the default exists on disk, so the folder that was asked about gets an entry of its own,
    // and so does Root.
    const auto defaultPicture = world.tree.text ("default.png");
    world.settings().setOption (Sv::optionDefaultUserContentImage, defaultPicture.getFullPathName());
    cache.invalidateCache();
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Plain/Deeper")), defaultPicture);
    EXPECT_TRUE (cache.hasEntryFor (item ("Root/Plain/Deeper").getUuid()));

    // A picture added to the root is seen after the sub-tree's entries were dropped.
    const auto rootPicture = world.tree.text ("Root/stemvault.jpg");
    // Given a file, this drops the entry of its folder Deeper but leaves Root's. Given Root, it
    // also drops Root's own, which leaves the cache empty.
    cache.partiallyInvalidateCache (item ("Root/Plain/Deeper/snare.wav"));
    EXPECT_FALSE (cache.hasEntryFor (item ("Root/Plain/Deeper").getUuid()));
    EXPECT_TRUE (cache.hasEntryFor (item ("Root").getUuid()));
    cache.partiallyInvalidateCache (item ("Root"));
    EXPECT_EQ (cache.size(), 0u);
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Plain/Deeper")), rootPicture);
}

TEST_F (UcImageCacheTest, existingEntryIsKeptAndBrokenItemsGiveNoPicture)
{
    const auto uuid = item ("Root/Plain").getUuid();
    // The second add for the same uuid is ignored: other.png stays although stemvault.png would
    // win a lookup on disk.
    cache.addToCache (uuid, world.tree["Root/Pictured/other.png"]);
    cache.addToCache (uuid, world.tree["Root/Pictured/stemvault.png"]);
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Plain")), world.tree["Root/Pictured/other.png"]);

    // A default-constructed juce::Uuid is a new random id, not a null one, so the orphan's parent
    // is an id that no item has.
    const juce::Uuid orphan;
    world.database->insertItem ("orphan.wav", 0, juce::Uuid(), orphan, false, CloudItemFlags::newUserContentFile);
    EXPECT_EQ (cache.getFileForCloudItem (CloudItem (world.database.get(), orphan)), juce::File());
    EXPECT_EQ (cache.getFileForCloudItem (CloudItem()), juce::File());
    // One warning for the orphan and one for the default-constructed item.
    EXPECT_EQ (world.coreLogLinesWith ("data quality issue with item or one of it's children").size(), 2);
}

TEST_F (UcImageCacheTest, cloudStorageFolderLosesItsAwaitingUploadFlag)
{
    const juce::Uuid folder;
    world.database->insertItem ("Cloud", 0, LocalSampleDatabase::rootDirUuid, folder, true,
                                CloudItemFlags (CloudItemFlags::newCloudStorageFile));
    ASSERT_TRUE (CloudItem (world.database.get(), folder).isFlagSet (16));

    // The returned picture is ignored; what counts is that the lookup clears the flag in the
    // database. The item is built anew for each check so that the stored flags are read.
    cache.getFileForCloudItem (CloudItem (world.database.get(), folder));

    EXPECT_FALSE (CloudItem (world.database.get(), folder).isFlagSet (16));
    EXPECT_TRUE (CloudItem (world.database.get(), folder).isCloudStoredItem());
}

TEST_F (UcImageCacheTest, imageRouteCacheFollowsThePlatformCaseRule)
{
    // With back.png gone, Cover.JPG is the only picture in Mixed. On a case-sensitive system the
    // route cache passes over it and inherits Root's stemvault.png, while UcImageCache takes it on
    // every platform.
    world.tree["Root/Mixed/back.png"].deleteFile();
    const auto picture = world.tree.text ("Root/stemvault.png");

    UserContentImageCache routeCache;
    const auto expected = juce::File::areFileNamesCaseSensitive() ? picture : world.tree["Root/Mixed/Cover.JPG"];
    EXPECT_EQ (routeCache.getCustomImageFile (item ("Root/Mixed")), expected);
    EXPECT_EQ (cache.getFileForCloudItem (item ("Root/Mixed")), world.tree["Root/Mixed/Cover.JPG"]);
}

TEST_F (UcImageCacheTest, aParentChainThatLoopsGivesTheWarningAndNoPictureEachTime)
{
    const juce::Uuid first, second, sample;
    const auto flags = CloudItemFlags (CloudItemFlags::newUserContentFolder);
    // First names Second as its parent before Second exists, and Second names First, so a climb
    // from loop.wav never reaches a root.
    world.database->insertItem ("First", 0, second, first, true, flags);
    world.database->insertItem ("Second", 0, first, second, true, flags);
    world.database->insertItem ("loop.wav", 0, first, sample, false, CloudItemFlags::newUserContentFile);

    UserContentImageCache routeCache;
    // Two caches asked twice give four warnings, which shows that the failed climb is not
    // remembered.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_EQ (routeCache.getCustomImageFile (CloudItem (world.database.get(), sample)), juce::File());
        EXPECT_EQ (cache.getFileForCloudItem (CloudItem (world.database.get(), second)), juce::File());
    }
    EXPECT_EQ (world.coreLogLinesWith ("data quality issue with item or one of it's children").size(), 4);
    EXPECT_EQ (routeCache.size(), 0u);

    // The entry sits on Second while invalidation starts at First, so it has to go round the loop
    // to drop it and still come to an end.
    routeCache.addToCache (second, world.tree["Root/Pictured/other.png"]);
    routeCache.invalidateImageCacheForItem (CloudItem (world.database.get(), first));
    EXPECT_EQ (routeCache.size(), 0u) << "invalidation ends at the same depth";
}
