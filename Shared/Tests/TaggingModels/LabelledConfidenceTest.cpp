/*
 * Checks the text form of a labelled confidence and the order in which results are sorted.
 */
#include "LabelledConfidence.h"

#include <gtest/gtest.h>

TEST (LabelledConfidenceTest, toStringRoundsHalvesToEvenAndPadsToThreeDigits)
{
    // 0.125, 0.375, 0.625 and 0.875 are exact in binary, so their percentages are real ties: 12.5
    // goes down to 12 and 37.5 up to 38. Values above 1 are not clamped.
    const std::pair<float, const char*> rows[] = {
        {0.853f, "KICK (085%)"}, {1.0f, "KICK (100%)"},   {0.04f, "KICK (004%)"}, {0.0f, "KICK (000%)"},
        {0.125f, "KICK (012%)"}, {0.375f, "KICK (038%)"}, {0.625f, "KICK (062%)"}, {0.875f, "KICK (088%)"},
        {0.005f, "KICK (000%)"}, {0.996f, "KICK (100%)"}, {1.5f, "KICK (150%)"},  {12.34f, "KICK (1234%)"},
    };
    for (const auto& [confidence, text] : rows)
        EXPECT_EQ ((LabelledConfidence{"KICK", confidence}.toString()), text) << confidence;
}

TEST (LabelledConfidenceTest, comparisonIsStrictlyGreaterAndSortsHighestFirst)
{
    EXPECT_TRUE (cmpLabelledConfidence ({"A", 0.5f}, {"B", 0.25f}));
    EXPECT_FALSE (cmpLabelledConfidence ({"A", 0.25f}, {"B", 0.5f}));
    // Equal confidences must compare false, as a standard sort needs a strict ordering.
    EXPECT_FALSE (cmpLabelledConfidence ({"A", 0.5f}, {"B", 0.5f}));

    std::vector<LabelledConfidence> results{{"A", 0.1f}, {"B", 0.9f}, {"C", 0.5f}};
    sortByConfidence (results);
    EXPECT_EQ (results[0].label + results[1].label + results[2].label, "BCA");
}
