/*
 * Pins the arithmetic of the recall helpers with hand-worked cases, without a database. Small
 * inputs go through brute-force scoring, ranking, overlap and probe counts, and the last test
 * fixes the text in which a measurement is reported. The search suite's recall figures come in
 * that same wording, so a changed rule or rounding shows up here first.
 */
#include "SelfCheck/Suites/VectorRecall.h"

#include "SelfCheck/Suites/VectorSearchSuite.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using VectorRecall::Rowids;

TEST (VectorRecallTest, theWindowLetsOnlyItsRotationsReachZero)
{
    // Row f is the query turned back by f semitones, so only shift f brings it onto the query.
    const auto query = VectorSearchSuite::harmonyCentre (3);
    Rowids rowids;
    VectorRecall::Vectors rows;
    for (int f = 0; f < 12; ++f)
    {
        rowids.push_back (f);
        rows.push_back (HarmonyVectorMaths::rotate (query, -f));
    }
    struct Case
    {
        HarmonyVectorMaths::TransposeWindow window;
        std::vector<int> atZero;
    };
    // A window's shifts count modulo 12, so {-2, 3} reaches rows 10 and 11 (shifts -2 and -1) as
    // well as 0 to 3. With lo above hi, as in {4, 3}, no shift is left.
    const Case cases[] = {
        {{-2, 3}, {0, 1, 2, 3, 10, 11}},
        {{-6, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{0, 0}, {0}},
        {{4, 3}, {}},
    };
    for (const auto& c : cases)
    {
        const auto brute = VectorRecall::bruteForce (rowids, rows, VectorRecall::queryTurnsWithin (query, c.window));
        ASSERT_EQ (brute.size(), 12u);
        std::vector<int> atZero;
        for (int f = 0; f < 12; ++f)
        {
            const auto distance = brute.at (f);
            if (distance == 0.0f)
            {
                atZero.push_back (f);
            }
            else
            {
                // Rows that miss the query must miss it clearly, so that the exact comparison with
                // zero can't hide a near match. An infinite distance passes here too.
                EXPECT_GT (distance, 1.0f) << "window {" << c.window.lo << ", " << c.window.hi << "}, row " << f;
            }
            if (c.atZero.empty())
            {
                EXPECT_TRUE (std::isinf (distance)) << "a window that allows no shift leaves no distance";
            }
        }
        EXPECT_EQ (atZero, c.atZero) << "window {" << c.window.lo << ", " << c.window.hi << "}";
    }
}

TEST (VectorRecallTest, rankingBreaksTiesByRowidAndOverlapComparesWhatThereIs)
{
    EXPECT_EQ (VectorRecall::ranked ({{30, 1.0f}, {7, 2.0f}, {12, 1.0f}, {5, 0.5f}, {40, 1.0f}}),
               (Rowids{5, 12, 30, 40, 7}));

    struct Case
    {
        Rowids reference, candidate;
        int n, expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {4, 3, 9, 1}, 3, 1},       // the first three of each: only 3 is shared
        {{1, 2, 3}, {3, 2}, 10, 2},               // shorter than n: the whole rankings
        {{}, {1, 2}, 10, 0},                      // nothing to compare with
        {{1, 2, 3}, {1, 2, 3}, 0, 0},             // n of 0
        {{5, 6, 7, 8, 9}, {9, 8, 7, 6, 5}, 5, 5}, // order inside the top does not count
    };
    for (const auto& c : cases)
        EXPECT_EQ (VectorRecall::topOverlap (c.reference, c.candidate, c.n), c.expected) << "n " << c.n;
}

TEST (VectorRecallTest, theProbeCountGrowsWithTheSet)
{
    struct Case
    {
        int k, harmony, rhythm;
    };
    // The values fit an eighth of k for harmony and a thirty-second for rhythm, with fractions
    // going up and 1 as the floor: 48 / 32 = 1.5 gives 2, and 8 / 32 gives 1.
    const Case cases[] = {{16, 2, 1}, {64, 8, 2}, {1024, 128, 32}, {8, 1, 1}, {1, 1, 1}, {48, 6, 2}};
    for (const auto& c : cases)
    {
        EXPECT_EQ (VectorRecall::probeCount (c.k, VectorFeature::harmony), c.harmony) << "k " << c.k;
        EXPECT_EQ (VectorRecall::probeCount (c.k, VectorFeature::rhythm), c.rhythm) << "k " << c.k;
    }
}

TEST (VectorRecallTest, theMeasurementLineUsesFixedDecimals)
{
    VectorRecall::Measurement measured;
    measured.rows = 400;
    measured.k = 64;
    measured.nprobe = 8;
    // The sums stand for 20 queries: 1000 of 20 * 400 rows is 12.5%, and 170 hits of 20 * 10 is
    // 0.85. The tiny brute-force time must print as 0.0, not in exponent form.
    measured.rowsScanned = 20 * 50;
    measured.hits = 170;
    measured.searchMs = 20 * 1.26;
    measured.bruteForceMs = 20 * 0.00001;
    EXPECT_DOUBLE_EQ (measured.recall(), 0.85);
    EXPECT_EQ (measured.describe(),
               "400 rows, k 64, nprobe 8, rows scanned 12.5%, recall@10 0.850, search 1.3 ms, brute force 0.0 ms");
}
} // namespace
