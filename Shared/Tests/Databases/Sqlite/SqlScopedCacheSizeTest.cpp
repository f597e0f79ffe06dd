#include "Databases/Sqlite/SqlScopedCacheSize.h"

#include "SqliteTestDatabase.h"

#include <gtest/gtest.h>

// A smaller limit, in KiB or in pages, is raised while the object lives and comes back as it
// was; a larger one (in either form, at 4 KiB pages) is left alone.
TEST (SqlScopedCacheSizeTest, raisesOnlyASmallerLimitAndPutsItBackAsItWas)
{
    struct Case
    {
        const char* limit;
        bool raised;
    };
    for (const auto& c : {Case{"-2000", true}, Case{"100", true}, Case{"-65536", false}, Case{"8192", false}})
    {
        SCOPED_TRACE (c.limit);
        svtest::SqliteTestDatabase test;
        ASSERT_TRUE (test.run (juce::String ("PRAGMA cache_size=") + c.limit));
        ASSERT_EQ (test.firstValue ("PRAGMA page_size"), "4096");
        {
            const SqlScopedCacheSize cache (test.db, 16384);
            EXPECT_EQ (cache.isRaised(), c.raised);
            EXPECT_EQ (test.firstValue ("PRAGMA cache_size"), c.raised ? "-16384" : c.limit);
        }
        EXPECT_EQ (test.firstValue ("PRAGMA cache_size"), c.limit);
    }
}
