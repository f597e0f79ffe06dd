/*
 * Checks the rule that a single value that is not finite spoils a whole vector, and the state a
 * result starts in. The first test fills vectors with 0.5, plants bad values at chosen positions,
 * calls failIfNotFinite and reads the outcome back from the result. The second inspects an
 * untouched result and the fixed list of features.
 */
#include "Vectors/VectorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (VectorResultTest, aVectorHoldingValuesThatAreNotFiniteIsRefusedWithACount)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        VectorFeature feature;
        size_t length;
        std::vector<size_t> positions;
        float value;
        const char* error;
    };
    // Positions 0 and 191 are the first and last of 192, so a scan that misses either end would
    // count 1 instead of 2.
    const Case cases[] = {
        {VectorFeature::rhythm, 704, {5}, nan, "rhythm vector refused: 1 of 704 values are not finite numbers"},
        {VectorFeature::harmony, 192, {0, 191}, inf, "harmony vector refused: 2 of 192 values are not finite numbers"},
        {VectorFeature::harmony, 192, {7}, -inf, "harmony vector refused: 1 of 192 values are not finite numbers"},
        {VectorFeature::rhythm, 704, {}, 0.0f, ""},
    };
    for (const auto& c : cases)
    {
        VectorResult result;
        result.feature = c.feature;
        result.vector.assign (c.length, 0.5f);
        for (const auto position : c.positions)
            result.vector[position] = c.value;
        result.failIfNotFinite();
        EXPECT_EQ (result.error, c.error);
        // A refusal drops the whole vector, good values included; the case without planted values
        // must keep its vector.
        EXPECT_EQ (result.vector.empty(), ! c.positions.empty()) << c.error;
        EXPECT_EQ (result.succeeded(), c.positions.empty()) << c.error;
    }

    VectorResult empty;
    empty.error = "no audio";
    empty.failIfNotFinite();
    EXPECT_EQ (empty.error, "no audio") << "an empty vector is left alone";
}

TEST (VectorResultTest, aDefaultResultIsAHarmonyFailureAndTheFeaturesComeInOrder)
{
    const VectorResult result;
    EXPECT_EQ (result.feature, VectorFeature::harmony);
    EXPECT_TRUE (result.engine.isEmpty());
    EXPECT_TRUE (result.engineVersion.isEmpty());
    EXPECT_TRUE (result.error.isEmpty());
    EXPECT_TRUE (result.vector.empty());
    // An empty error text alone does not mean success: a result without a vector has not
    // succeeded.
    EXPECT_FALSE (result.succeeded());

    EXPECT_EQ (VectorEngine::allFeatures(),
               (std::vector<VectorFeature>{VectorFeature::harmony, VectorFeature::rhythm}));
    EXPECT_EQ (&VectorEngine::allFeatures(), &VectorEngine::allFeatures()) << "built once";
    EXPECT_EQ (toString (VectorFeature::harmony), "harmony");
    EXPECT_EQ (toString (VectorFeature::rhythm), "rhythm");
}
