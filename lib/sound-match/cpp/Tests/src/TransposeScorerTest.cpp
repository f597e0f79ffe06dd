/*
 * Checks how two lists of bar profiles are compared at the twelve upward transpositions of the
 * candidate, by the default musical method and by plain similarity (method 1). Both lists are
 * first tiled to a common length, then scored, and the scores become heat values between 0 and 1
 * with the first largest as best. Triads serve as input because their shared notes can be counted
 * by hand.
 */
#include "transpose_scorer.h"

#include <gtest/gtest.h>

using namespace soundmatch;

namespace
{
BarProfile triad (int root, bool minor = false)
{
    BarProfile p{};
    for (int interval : {0, minor ? 3 : 4, 7})
        p[(size_t) ((root + interval) % 12)] = 1.0f / 3.0f;
    return p;
}

TransposeScorer similarityScorer()
{
    TransposeScorer::Options options;
    options.method = 1;
    return TransposeScorer (options);
}
} // namespace

TEST (TransposeScorerTest, oneBarTriadsScoreMusicallyAndBySimilarity)
{
    const TransposeScorer musical;
    const auto self = musical.score ({triad (0)}, {triad (0)});
    EXPECT_EQ (self.best, 0);
    EXPECT_NEAR (self.scores[0], 0.870f, 0.001f);
    for (int s : {1, 6, 11})
        EXPECT_EQ (self.scores[(size_t) s], 0.0f) << s;

    // D major against C major: up ten semitones brings D to C, with the same score.
    const auto fromD = musical.score ({triad (0)}, {triad (2)});
    EXPECT_EQ (fromD.best, 10);
    EXPECT_FLOAT_EQ (fromD.scores[10], self.scores[0]);
    // D is C raised by 2, so D needs two semitones less to reach the same chord: D up 3 and C up 5
    // are both F, and (5 + 10) % 12 = 3.
    for (int s = 0; s < 12; ++s)
        EXPECT_FLOAT_EQ (fromD.scores[(size_t) ((s + 10) % 12)], self.scores[(size_t) s]) << s;

    const auto similar = similarityScorer().score ({triad (0)}, {triad (0)});
    // Each value is the share of common notes: C up 3 is E flat major, which has only G in common
    // with C major, so it scores 1/3. C up 2 is D major, which shares none.
    const float expected[12] = {1.0f, 0, 0, 1.0f / 3, 1.0f / 3, 1.0f / 3, 0, 1.0f / 3, 1.0f / 3, 1.0f / 3, 0, 0};
    for (int s = 0; s < 12; ++s)
        EXPECT_NEAR (similar.scores[(size_t) s], expected[s], 1.0e-6f) << s;
    EXPECT_EQ (similar.best, 0);

    const auto minorFromE = similarityScorer().score ({triad (9, true)}, {triad (4, true)});
    EXPECT_EQ (minorFromE.best, 5);
}

TEST (TransposeScorerTest, barsAreTiledToTheLeastCommonMultiple)
{
    struct Case
    {
        size_t a, b, tiled;
    };
    const Case cases[] = {{3, 4, 12}, {16, 24, 48}, {1, 4, 4}, {48, 48, 48}, {0, 5, 5}, {3, 0, 3}, {0, 0, 1}};
    for (const auto& c : cases)
    {
        std::vector<BarProfile> a, b;
        for (size_t i = 0; i < c.a; ++i)
            a.push_back (triad ((int) i % 12));
        for (size_t i = 0; i < c.b; ++i)
            b.push_back (triad ((int) (i + 5) % 12));
        std::vector<TransposeScorer::Bar> ta, tb;
        TransposeScorer::tileToCommon (a, b, ta, tb);
        ASSERT_EQ (ta.size(), c.tiled);
        ASSERT_EQ (tb.size(), c.tiled);
        for (size_t i = 0; i < c.tiled; ++i)
        {
            // Each source bar has its own root within an octave, so the value at that root tells
            // which bar was tiled here. If either list is empty the bars are silent. The expected
            // third is widened from float, since 1.0 / 3.0 in double is a different number.
            EXPECT_EQ (ta[i][(size_t) (i % std::max<size_t> (c.a, 1)) % 12],
                       c.a == 0 || c.b == 0 ? 0.0 : (double) (1.0f / 3.0f));
        }
    }

    // A two-bar progression against itself repeated twice scores as against itself.
    const TransposeScorer scorer;
    const std::vector<BarProfile> twoBars{triad (0), triad (7)};
    const std::vector<BarProfile> fourBars{triad (0), triad (7), triad (0), triad (7)};
    EXPECT_EQ (scorer.score (twoBars, fourBars).scores, scorer.score (twoBars, twoBars).scores);
}

TEST (TransposeScorerTest, anEmptySideScoresHalfMusicallyAndNothingBySimilarity)
{
    const TransposeScorer musical;
    for (const auto& [reference, candidate] :
         {std::pair<std::vector<BarProfile>, std::vector<BarProfile>>{{}, {triad (0)}}, {{triad (0)}, {}}, {{}, {}}})
    {
        const auto m = musical.score (reference, candidate);
        const auto s = similarityScorer().score (reference, candidate);
        for (int i = 0; i < 12; ++i)
        {
            // The two methods differ without input: 0.5 is the neutral musical heat, while
            // similarity has nothing in common to count.
            EXPECT_EQ (m.scores[(size_t) i], 0.5f);
            EXPECT_EQ (s.scores[(size_t) i], 0.0f);
        }
        EXPECT_EQ (m.best, 0);
        EXPECT_EQ (s.best, 0);
    }
}

TEST (TransposeScorerTest, bestIsTheFirstLargestAndHeatFollowsTheFloor)
{
    // A chromatic cluster looks the same at every transposition: best is 0.
    BarProfile all{};
    all.fill (1.0f / 12.0f);
    EXPECT_EQ (TransposeScorer().score ({triad (0)}, {all}).best, 0);
    // Two equal maxima (an augmented triad repeats every four semitones): the first wins.
    BarProfile augmented{};
    for (int pc : {0, 4, 8})
        augmented[(size_t) pc] = 1.0f / 3.0f;
    const auto h = similarityScorer().score ({augmented}, {augmented});
    EXPECT_EQ (h.best, 0);
    EXPECT_EQ (h.scores[4], h.scores[0]);

    struct Case
    {
        float floor;
        double x;
        float heat;
    };
    // The heat is (x - floor) / (1 - floor), held within 0 to 1: floor -3 and x 0 give 3 / 4 =
    // 0.75. A floor of 1 or more leaves no range to divide by, and the heat is 0.
    const Case cases[] = {{-1.0f, 0.0, 0.5f}, {-1.0f, 1.0, 1.0f}, {-1.0f, -2.0, 0.0f}, {0.0f, 0.25, 0.25f},
                          {0.0f, -0.1, 0.0f}, {0.5f, 0.75, 0.5f}, {0.5f, 2.0, 1.0f},   {-3.0f, 0.0, 0.75f},
                          {1.0f, 0.5, 0.0f},  {2.0f, 3.0, 0.0f}};
    for (const auto& c : cases)
    {
        TransposeScorer::Options options;
        options.heatFloor = c.floor;
        EXPECT_FLOAT_EQ (TransposeScorer (options).toHeat (c.x), c.heat) << c.floor << " " << c.x;
    }
}
