/*
 * Checks the mapping between a slider position from 0 to 1 and a frequency from 20 to 20000, in
 * both directions. The expected numbers fit three pieces that meet at 0.1 (200) and 0.9 (4000):
 * straight outer ones and a quadratic middle one. The remaining tests cover the joints and input
 * outside the range.
 */
#include "Filters/BreakpointNormalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (BreakpointNormalizerTest, positionsGiveTheWorkedFrequencies)
{
    // In the middle piece, position 0.3 lies a quarter of the way from 0.1 to 0.9, so the result
    // is 200 + 3800 * 0.25 * 0.25 = 437.5. In the last piece, 0.95 is halfway from 4000 to 20000
    // and gives 12000.
    const std::pair<float, float> cases[] = {
        { 0.0f, 20.0f },     { 0.05f, 110.0f },   { 0.1f, 200.0f },    { 0.3f, 437.5f },    { 0.5f, 1150.0f },
        { 0.7f, 2337.5f },   { 0.9f, 4000.0f },   { 0.95f, 12000.0f }, { 1.0f, 20000.0f },
    };
    for (const auto& [position, hertz] : cases)
        EXPECT_NEAR (svsdk::centroidFrom0To1 (20.0f, 20000.0f, position), hertz, hertz * 1e-5f) << position;
}

TEST (BreakpointNormalizerTest, frequenciesGiveTheirPositions)
{
    // The inverse takes a square root in the middle piece: (2575 - 200) / 3800 = 0.625, whose root
    // 0.79057 gives 0.1 + 0.8 * 0.79057 = 0.73246.
    const std::pair<float, float> cases[] = {
        { 20.0f, 0.0f },   { 110.0f, 0.05f },   { 1150.0f, 0.5f },  { 2575.0f, 0.73246f },
        { 12000.0f, 0.95f }, { 20000.0f, 1.0f },
    };
    for (const auto& [hertz, position] : cases)
        EXPECT_NEAR (svsdk::centroidTo0To1 (20.0f, 20000.0f, hertz), position, 1e-5f) << hertz;
}

TEST (BreakpointNormalizerTest, upperEndOfAPieceBelongsToThatPiece)
{
    const svsdk::BreakpointNormalizer normalizer;
    // Compared exactly, so a joint must map to its position without any rounding error.
    EXPECT_EQ (normalizer.convertTo0To1 (200.0f), 0.1f);
    EXPECT_EQ (normalizer.convertTo0To1 (4000.0f), 0.9f);
    EXPECT_EQ (normalizer.convertTo0To1 (20000.0f), 1.0f);
}

TEST (BreakpointNormalizerTest, valuesOutsideEveryPieceStayWithinTheSlider)
{
    const svsdk::BreakpointNormalizer normalizer;
    const auto largest = std::numeric_limits<float>::max();
    EXPECT_EQ (normalizer.convertTo0To1 (largest), 1.0f);
    EXPECT_EQ (normalizer.convertTo0To1 (-largest), 0.0f);
    EXPECT_EQ (normalizer.convertTo0To1 (5.0f), 0.0f);
    EXPECT_EQ (normalizer.convertTo0To1 (25000.0f), 1.0f);
    // NaN compares false with any bound, so it needs an outcome of its own: the low end, in both
    // directions.
    EXPECT_EQ (normalizer.convertTo0To1 (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (normalizer.convertTo0To1 (std::numeric_limits<float>::infinity()), 1.0f);

    EXPECT_EQ (normalizer.convertFrom0To1 (std::numeric_limits<float>::quiet_NaN()), 20.0f);
    EXPECT_EQ (normalizer.convertFrom0To1 (-1.0f), 20.0f);
    EXPECT_EQ (normalizer.convertFrom0To1 (3.0f), 20000.0f);
}
