/*
 * Compares the platform's free-space provider with JUCE's reading of the same volume, then asks it
 * about a file whose parent folders do not exist either.
 */
#include "Files/FreeSpaceProvider.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (FreeSpaceProviderTest, thePlatformProviderAgreesWithTheVolumeAndAnswersForFilesNotYetWritten)
{
    svtest::TemporaryFolder folder;
    const auto provider = FreeSpaceProvider::createPlatformProvider();

    const auto free = provider->getBytesFree (folder.getFolder());
    const auto volume = folder.getFolder().getBytesFreeOnVolume();
    EXPECT_GT (free, 0);
    // Other processes write meanwhile; the two readings only need to be close.
    EXPECT_LT (std::llabs (free - volume), juce::int64{256} << 20) << free << " vs " << volume;

    const auto missing = provider->getBytesFree (folder.getChildFile ("not/yet/written.db"));
    // 256 << 20 is 268,435,456 bytes, so the readings must differ by less than 256 MiB.
    EXPECT_LT (std::llabs (missing - free), juce::int64{256} << 20);
}
