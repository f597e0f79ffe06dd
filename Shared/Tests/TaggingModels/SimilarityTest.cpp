/*
 * Checks a model that scores how close a feature vector lies to a reference vector. A JSON
 * description is written to a temporary file, a Similarity is built from it and given a reference,
 * and process then returns one score; before a reference is set it returns nothing. An optional
 * scaler and then an optional PCA transform the vectors before the distance is taken. The expected
 * scores are 1.2 to the power of minus that distance.
 */
#include "Similarity.h"

#include "TestModelFiles.h"

using svtest::errorOf;

namespace
{
struct SimilarityTest : ::testing::Test
{
    // Must stay declared before file, whose initialiser reads it.
    juce::TemporaryFile temp;
    juce::File file = temp.getFile();

    Similarity make (const juce::String& description)
    {
        EXPECT_TRUE (file.replaceWithText (description));
        return Similarity (file, "Like this");
    }

    // Returns -1 for a missing result, which cannot be mistaken for a score because a power of 1.2
    // is above 0.
    static float confidenceOf (Similarity& model, std::vector<float> values)
    {
        const auto results = model.process (values, true);
        EXPECT_EQ (results.size(), 1u);
        return results.empty() ? -1.0f : results[0].confidence;
    }

    // Builds a JSON matrix whose row r has its single 1 in column r % width; with width 3, rows 0,
    // 3, 6 and so on are the first axis.
    static juce::String rows (int count, int width)
    {
        juce::StringArray list;
        for (int r = 0; r < count; ++r)
        {
            juce::StringArray row;
            for (int c = 0; c < width; ++c)
                row.add (c == r % width ? "1" : "0");
            list.add ("[" + row.joinIntoString (",") + "]");
        }
        return "[" + list.joinIntoString (",") + "]";
    }
};
} // namespace

TEST_F (SimilarityTest, confidenceFallsWithTheDistanceToTheReference)
{
    auto model = make (R"({"numInputs": 2, "features": ["Duration", "Attack time"]})");
    EXPECT_EQ (model.getName(), "Like this");
    EXPECT_EQ (model.getFeatureNames().joinIntoString ("|"), "Attack time|Duration");
    EXPECT_EQ (model.getLabels().joinIntoString ("|"), "Similarity");
    EXPECT_EQ (model.getNumOutputs(), 1);

    std::vector<float> values{1.0f, 2.0f};
    EXPECT_TRUE (model.process (values, true).empty()) << "no reference yet";

    model.setReference ({1.0f, 2.0f});
    model.setReference ({5.0f, 5.0f, 5.0f}); // another length: ignored
    // The distances from {1, 2} are 0, 1 and sqrt (36 + 64) = 10, so the scores are 1, 1 / 1.2 and
    // 1.2^-10.
    const std::pair<std::vector<float>, float> rows[] = {
        {{1.0f, 2.0f}, 1.0f}, {{1.0f, 3.0f}, 0.8333333f}, {{7.0f, 10.0f}, 0.16150552f}};
    for (const auto& [scored, confidence] : rows)
        EXPECT_NEAR (confidenceOf (model, scored), confidence, 1e-6);

    std::vector<float> wrong{1.0f};
    EXPECT_EQ (errorOf ([&] { model.process (wrong, true); }), "Feature size (1) does not match input size (2)");
}

TEST_F (SimilarityTest, scalerAndProjectionApplyToBothSides)
{
    // Scaled by 2 then projected on the first axis: only the first value's difference counts.
    auto model = make (R"({"numInputs": 2, "features": ["Duration", "Attack time"],
        "scaler": {"mean": [0, 0], "scale": [2, 2]}, "pca": {"means": [0, 0], "eigenvectors": [[1, 0]]}})");
    model.setReference ({0.0f, 0.0f});
    // Dividing by the scale turns {2, 100} into {1, 50} and the projection keeps the 1, so the
    // score is 1 / 1.2.
    EXPECT_NEAR (confidenceOf (model, {2.0f, 100.0f}), 0.8333333f, 1e-6);
}

TEST_F (SimilarityTest, projectionKeepsFiftyRowsAndPassesThroughOnRowsOfAnotherLength)
{
    PCA sixty;
    {
        auto model = make (R"({"numInputs": 3, "features": ["Duration"], "pca": {"means": [0, 0, 0], "eigenvectors": )" +
                           rows (60, 3) + "}}");
        // All 60 rows would hold the first axis 20 times, so a distance of sqrt (17) rather than
        // sqrt (20) shows the cut at 50.
        model.setReference ({0.0f, 0.0f, 0.0f});
        // 50 rows of unit axes in turn: the first axis appears 17 times.
        EXPECT_NEAR (confidenceOf (model, {1.0f, 0.0f, 0.0f}), std::pow (1.2f, -std::sqrt (17.0f)), 1e-6);
    }

    // The second row has one value for two means, which leaves the PCA empty; it then returns its
    // input unchanged, even three values.
    PCA ragged ({0.0f, 0.0f}, {{1.0f, 0.0f}, {1.0f}});
    EXPECT_TRUE (ragged.isEmpty());
    EXPECT_EQ (ragged.project ({3.0f, 4.0f, 5.0f}), (std::vector<float>{3.0f, 4.0f, 5.0f}));

    // Subtracting the means gives {2, 1}, and the rows then give 2 + 1 = 3 and 2 - 1 = 1.
    PCA projection ({1.0f, 1.0f}, {{1.0f, 1.0f}, {1.0f, -1.0f}});
    EXPECT_EQ (projection.project ({3.0f, 2.0f}), (std::vector<float>{3.0f, 1.0f}));
    EXPECT_FALSE (errorOf ([&] { projection.project ({1.0f}); }).empty());
}

TEST_F (SimilarityTest, descriptionsThatCannotWorkAreRefused)
{
    // Scaler and PCA means must match numInputs, not just each other: one mean with one scale is
    // refused for two inputs. The last row expects no error, as an eigenvector row that does not
    // fit the means is no reason to refuse the file.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"numInputs": 2})", "malformed meta file"},
        {"not json", "malformed meta file"},
        {R"({"numInputs": 2, "features": ["Duration"], "scaler": {"mean": [0, 0], "scale": [1]}})", "malformed meta file"},
        {R"({"numInputs": 2, "features": ["Duration"], "scaler": {"mean": [0], "scale": [1]}})", "malformed meta file"},
        {R"({"numInputs": 2, "features": ["Duration"], "pca": {"means": [0], "eigenvectors": [[1]]}})", "malformed meta file"},
        {R"({"numInputs": 2, "features": ["Duration"], "pca": {"means": [0], "eigenvectors": [[1, 2]]}})", ""},
    };
    for (const auto& [description, error] : rows)
    {
        ASSERT_TRUE (file.replaceWithText (description));
        EXPECT_EQ (errorOf ([&] { Similarity model (file, "x"); }), error) << description;
    }
    EXPECT_EQ (errorOf ([&] { Similarity model (file.getSiblingFile ("absent.json"), "x"); }), "meta file not found");
}
