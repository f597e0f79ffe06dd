/*
 * Pins down the arithmetic on harmony vectors of 192 floats, read as 12 blocks of 16: rotation by
 * blocks, the squared distance, the search for the rotation that brings two vectors together, and
 * windows of transpositions. The checks build on each other: bestShift is given a vector turned by
 * rotate and must return the shift that undoes the turn. Rotation only moves values, so results
 * are compared for exact equality.
 */
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
std::vector<float> randomHarmony (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> spread (-1.0f, 1.0f);
    std::vector<float> v (192);
    for (auto& x : v)
        x = spread (random);
    return v;
}
} // namespace

TEST (HarmonyVectorMathsTest, rotateMovesWholeBlocksAroundTheOctave)
{
    const auto v = randomHarmony (1);
    // -25 to 25 goes past two full turns both ways, so amounts outside 0..11 have to be reduced:
    // -13 + 24 = 11.
    for (int s = -25; s <= 25; ++s)
        ASSERT_EQ (HarmonyVectorMaths::rotate (HarmonyVectorMaths::rotate (v, s), -s), v) << s;
    EXPECT_EQ (HarmonyVectorMaths::rotate (v, 0), v);
    EXPECT_EQ (HarmonyVectorMaths::rotate (v, 12), v);
    EXPECT_EQ (HarmonyVectorMaths::rotate (v, -13), HarmonyVectorMaths::rotate (v, 11));

    const auto up3 = HarmonyVectorMaths::rotate (v, 3);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_EQ (up3[3 * 16 + j], v[j]) << "block 0 moves to block 3";
        EXPECT_EQ (up3[1 * 16 + j], v[10 * 16 + j]) << "block 10 wraps to block 1";
    }
    EXPECT_TRUE (HarmonyVectorMaths::rotate (std::vector<float> (191), 1).empty());
    EXPECT_TRUE (HarmonyVectorMaths::rotate ({}, 0).empty());
}

TEST (HarmonyVectorMathsTest, squaredL2SumsInDoubleAndRefusesLengthsThatDiffer)
{
    // Infinity, not the distance of the common part, so a pair that does not fit cannot win a
    // search for the least.
    EXPECT_EQ (HarmonyVectorMaths::squaredL2 ({1, 2, 3}, {1, 2, 3, 4}), std::numeric_limits<float>::infinity());
    EXPECT_EQ (HarmonyVectorMaths::squaredL2 ({}, {}), 0.0f);
    EXPECT_EQ (HarmonyVectorMaths::squaredL2 ({1, 2}, {4, -2}), 25.0f);

    // Summed in float, 1e8 + 1 + 1 ... would lose every 1; in double they count.
    std::vector<float> a (101, 0.0f), b (101, 1.0f);
    // (0 - 1e4)^2 is 1e8, where floats lie 8 apart; the 100 ones after it only count in a wider
    // sum. The expected literal and the result round to the same float.
    b[0] = 1e4f;
    EXPECT_EQ (HarmonyVectorMaths::squaredL2 (a, b), 100000100.0f);
}

TEST (HarmonyVectorMathsTest, bestShiftFindsTheRotationBackIntoMinusFiveToSix)
{
    const auto v = randomHarmony (2);
    for (int r = 0; r < 12; ++r)
    {
        const auto result = HarmonyVectorMaths::bestShift (v, HarmonyVectorMaths::rotate (v, r));
        EXPECT_TRUE (result.found);
        // Turning by 4 is undone by -4, turning by 7 by -7, which is reported as 12 - 7 = 5. For 6
        // both ways are equally long and 6 is reported, not -6.
        const int expected = r == 0 ? 0 : (r <= 6 ? -r : 12 - r);
        EXPECT_EQ (result.shift, expected == -6 ? 6 : expected) << r;
        EXPECT_EQ (result.distance, 0.0f) << r;
    }

    struct Case
    {
        int rotation, shift;
    };
    for (const auto& c : {Case{-3, 3}, Case{4, -4}, Case{-5, 5}, Case{-6, 6}, Case{6, 6}})
        EXPECT_EQ (HarmonyVectorMaths::bestShift (v, HarmonyVectorMaths::rotate (v, c.rotation)).shift, c.shift)
            << c.rotation;

    EXPECT_FALSE (HarmonyVectorMaths::bestShift (v, std::vector<float> (191)).found);
    EXPECT_FALSE (HarmonyVectorMaths::bestShift (std::vector<float> (193), v).found);
}

TEST (HarmonyVectorMathsTest, bestShiftTiesKeepTheShiftMetFirstAndNaNNeverWins)
{
    // Every block equal: every rotation ties, so 0 wins.
    const std::vector<float> flat (192, 0.5f);
    const auto tie = HarmonyVectorMaths::bestShift (flat, std::vector<float> (192, 0.25f));
    EXPECT_EQ (tie.shift, 0);
    EXPECT_EQ (tie.distance, 192.0f * 0.0625f);

    // Blocks 1 and 11 of the reference equal: rotating the candidate by +1 or -1 ties, upwards wins.
    std::vector<float> reference (192, 0.0f), candidate (192, 0.0f);
    for (int j = 0; j < 16; ++j)
    {
        reference[1 * 16 + j] = reference[11 * 16 + j] = 1.0f;
        candidate[0 * 16 + j] = 1.0f;
    }
    // At shift 0 three blocks differ, a distance of 48; at +1 or -1 one block matches and 16 is
    // left.
    const auto up = HarmonyVectorMaths::bestShift (reference, candidate);
    EXPECT_EQ (up.shift, 1);

    auto poisoned = candidate;
    poisoned[5] = std::nanf ("");
    // The NaN stays in the sum whichever way the candidate is turned, so no distance compares as
    // smaller and the starting values remain; found still says that the lengths fit.
    const auto nan = HarmonyVectorMaths::bestShift (reference, poisoned);
    EXPECT_TRUE (nan.found);
    EXPECT_EQ (nan.shift, 0);
    EXPECT_EQ (nan.distance, std::numeric_limits<float>::infinity());
}

TEST (HarmonyVectorMathsTest, transposeWindowsAllowTranspositionsModuloTheOctave)
{
    using Window = HarmonyVectorMaths::TransposeWindow;
    struct Case
    {
        Window window;
        std::vector<int> allowed; // of 0..11
        bool coversOctave;
    };
    // A transposition reduced to u in 0..11 is allowed where u or u - 12 lies in the window: -2..2
    // takes 10 as -2, while 1..20 leaves out 0 although 12 is inside.
    const Case cases[] = {
        {{-6, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
        {{0, 0}, {0}, false},
        {{-2, 2}, {0, 1, 2, 10, 11}, false},
        {{0, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
        {{-1, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
        {{1, 20}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false},
        {{-12, -1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
        {{-30, -20}, {}, false},
        {{3, 1}, {}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.window.coversOctave(), c.coversOctave) << c.window.lo << ".." << c.window.hi;
        for (int t = -24; t <= 24; ++t)
        {
            const int u = HarmonyVectorMaths::reduceModuloOctave (t);
            const bool expected = std::find (c.allowed.begin(), c.allowed.end(), u) != c.allowed.end();
            EXPECT_EQ (c.window.allows (t), expected) << c.window.lo << ".." << c.window.hi << " t=" << t;
        }
    }
}
