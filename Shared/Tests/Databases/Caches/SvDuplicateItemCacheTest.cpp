/*
 * Checks the background thread that finds items sharing a fingerprint. Each run replaces the
 * stored result, which isDuplicate and getNumberOfDuplicatedItems read, and then calls the waiting
 * callbacks. The two list queries give answers even before a run.
 */
#include "Databases/Caches/SvDuplicateItemCache.h"

#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

class SvDuplicateItemCacheTest : public ::testing::Test
{
protected:
    SvDuplicateItemCacheTest()
    {
        // F twice, G three times, H once.
        SqlScopedTransaction transaction (database->getDatabase());
        // Groups of three different sizes: G has to sort before F, and H, with a single item, must
        // not count as a duplicate.
        const std::pair<juce::Uuid, const char*> fingerprints[] = {
            {fixture.kickFiles[0], "F"},  {fixture.kickFiles[1], "F"},  {fixture.kickFiles[2], "G"},
            {fixture.snareFiles[0], "G"}, {fixture.snareFiles[1], "G"}, {fixture.loopFile, "H"},
        };
        for (const auto& [uuid, fingerprint] : fingerprints)
            CloudItem (database.get(), uuid).setAttribute (SvAttribs::sha256, fingerprint);
    }

    /** One complete run of the finder's thread. */
    void runOnce()
    {
        cache.startThread();
        // Once the thread has ended, its result can be checked without further waiting.
        ASSERT_TRUE (cache.waitForThreadToExit (5000));
    }

    svtest::ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> database = fixture.makeDatabase ("collection");
    SvDuplicateItemCache& cache = database->getDuplicateDataCache();
};

TEST_F (SvDuplicateItemCacheTest, aRunFindsTheSharedFingerprintsMostDuplicatedFirst)
{
    EXPECT_EQ (cache.getThreadName(), "sv duplicate finder");
    EXPECT_FALSE (cache.isDuplicate ("F")) << "before the first run";
    EXPECT_EQ (cache.getNumberOfDuplicatedItems(), 0);
    // G comes first with three items, then F with two.
    EXPECT_EQ (cache.getAllDuplicateHashes(), juce::StringArray ({"G", "F"}));
    EXPECT_EQ (cache.getUuidsWithFingerprint ("F").size(), 2u);

    int calls = 0;
    cache.addCompletionCallback ([&calls] { ++calls; });
    runOnce();
    EXPECT_TRUE (cache.isDuplicate ("F"));
    EXPECT_TRUE (cache.isDuplicate ("G"));
    EXPECT_FALSE (cache.isDuplicate ("H"));
    // Counts items, not fingerprints: three with G and two with F.
    EXPECT_EQ (cache.getNumberOfDuplicatedItems(), 5);
    EXPECT_EQ (calls, 1);

    runOnce();
    EXPECT_EQ (calls, 1) << "a callback is called once and then forgotten";
}

// Readers never see a run half replaced: the answers are those of one run or the next.
TEST_F (SvDuplicateItemCacheTest, readersDuringRunsSeeWholeResults)
{
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader (
        [&]
        {
            // 0 is the count before the first run ends and 5 the count of a full result. Another
            // number, such as 2 or 3, would mean that a run was seen half stored.
            while (! done)
                if (const int count = cache.getNumberOfDuplicatedItems(); count != 0 && count != 5)
                    ++torn;
        });
    for (int run = 0; run < 20; ++run)
        runOnce();
    // Must be set before join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (cache.getNumberOfDuplicatedItems(), 5);
}
