/*
 * Checks how four bars of pitch-class weights become the query vector: twelve blocks of 16 floats,
 * one per pitch class, each with eight slots of peak-normalised bar values around eight decoder
 * outputs. The tests start from that layout and go on to the decoder weights, the key estimate,
 * the enrichment of thin bars and the route from note posteriors. Many comparisons are exact, so
 * the order of float operations is part of the expected result.
 */
#include "sound_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace soundmatch;

namespace
{
// The bars peak at 0.35, 0.4, 0.35 and 0.5; the normalisation test repeats these values, so both
// places must change together.
std::array<BarProfile, 4> someBars()
{
    // Four different bars with uneven weights, as a transcription gives them.
    std::array<BarProfile, 4> bars{};
    const float values[4][12] = {{0.3f, 0, 0, 0, 0.25f, 0, 0, 0.35f, 0, 0, 0.1f, 0},
                                 {0, 0, 0.2f, 0, 0, 0.3f, 0, 0, 0, 0.4f, 0, 0.1f},
                                 {0.05f, 0, 0, 0, 0.3f, 0, 0, 0.3f, 0, 0, 0, 0.35f},
                                 {0.5f, 0.02f, 0, 0, 0, 0.2f, 0, 0, 0, 0.28f, 0, 0}};
    for (size_t b = 0; b < 4; ++b)
        std::memcpy (bars[b].data(), values[b], sizeof (values[b]));
    return bars;
}

// The classes index the array unchecked and must lie in 0 to 11. The peak is already 1, so peak
// normalisation leaves such a bar as it is.
BarProfile profile (std::initializer_list<int> pitchClasses)
{
    BarProfile p{};
    for (int pc : pitchClasses)
        p[(size_t) pc] = 1.0f;
    return p;
}
} // namespace

// Block p must move to (p + s) % 12 with the same bits: for s = 5, block 10 reappears as block 3,
// at float 48. Float addition depends on its order, so a decoder sum taken in absolute pitch-class
// order could differ in the last bit.
TEST (QueryVectorBuilderTest, rotatingTheBarsRotatesTheBlocksBitForBit)
{
    const QueryVectorBuilder builder;
    const auto bars = someBars();
    const auto original = builder.buildFromBars (bars);
    for (int s = 1; s < 12; ++s)
    {
        std::array<BarProfile, 4> rotated{};
        for (size_t b = 0; b < 4; ++b)
            for (int i = 0; i < 12; ++i)
                rotated[b][(size_t) ((i + s) % 12)] = bars[b][(size_t) i];
        const auto moved = builder.buildFromBars (rotated);
        for (int p = 0; p < 12; ++p)
            EXPECT_EQ (std::memcmp (moved.data() + 16 * ((p + s) % 12), original.data() + 16 * p, 16 * sizeof (float)),
                       0)
                << "shift " << s << " block " << p;
    }
}

TEST (QueryVectorBuilderTest, barsArePeakNormalisedIntoTheirTwoSlotsAndSilenceGivesTheBiases)
{
    const QueryVectorBuilder builder;
    const auto bars = someBars();
    const auto v = builder.buildFromBars (bars);
    const float peaks[4] = {0.35f, 0.4f, 0.35f, 0.5f};
    for (int p = 0; p < 12; ++p)
        for (int b = 0; b < 4; ++b)
            for (int slot : kFrameSlots[b])
                EXPECT_EQ (v[(size_t) (16 * p + slot)], bars[(size_t) b][(size_t) p] / peaks[b]) << p << " " << b;
    EXPECT_EQ (v[16 * 7 + 1], 1.0f);  // the loudest class of bar 0 reads 1 in its block
    EXPECT_EQ (v[16 * 0 + 12], 1.0f); // and of bar 3

    // Indexed by slot and giving the bar, with -1 for the decoder slots: bar 0 sits in slots 1 and
    // 13. This pins the slot order, which the loop above takes from kFrameSlots itself.
    const int slotsOfBar[16] = {3, 0, 2, 1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 0, 2, 1};
    for (int s = 0; s < 16; ++s)
    {
        if (slotsOfBar[s] >= 0)
        {
            EXPECT_TRUE (kFrameSlots[slotsOfBar[s]][0] == s || kFrameSlots[slotsOfBar[s]][1] == s) << s;
        }
    }

    // Silent bars have a peak of 0, which must not end in a division by zero. The decoder slots 4
    // to 11 then keep just the biases, stored from 384 on, after the 4 * 12 * 8 weights.
    const auto silent = builder.buildFromBars ({});
    for (int p = 0; p < 12; ++p)
        for (int s = 0; s < 16; ++s)
            EXPECT_EQ (silent[(size_t) (16 * p + s)],
                       s >= 4 && s < 12 ? kHarmonyDecoderW[(size_t) (384 + s - 4)] : 0.0f);

    // The decoder reads block p relative to p: a C triad in every bar gives block 0 the
    // outputs that the weights of relative pitch classes 0, 4 and 7 make.
    std::array<BarProfile, 4> triads{};
    triads.fill (profile ({0, 4, 7}));
    const auto c = builder.buildFromBars (triads);
    for (int k = 0; k < 8; ++k)
    {
        float acc = kHarmonyDecoderW[(size_t) (384 + k)];
        // The sum starts at the bias and runs bar by bar, class by class, because the result is
        // compared exactly. Bar 1, class 4, output 2 reads weight (1 * 12 + 4) * 8 + 2 = 130.
        for (int b = 0; b < 4; ++b)
            for (int j = 0; j < 12; ++j)
                acc += triads[(size_t) b][(size_t) j] * kHarmonyDecoderW[(size_t) ((b * 12 + j) * 8 + k)];
        EXPECT_EQ (c[(size_t) (4 + k)], acc) << k;
    }
}

TEST (QueryVectorBuilderTest, theDecoderTableHoldsTheGivenBiasesAndRowsAndStaysInRange)
{
    const float biases[8] = {0.085125111f, 0.10308701f, 0.075443693f, 0.10632997f,
                             0.078712642f, 0.10483354f, 0.075423144f, 0.11295773f};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (kHarmonyDecoderW[(size_t) (384 + k)], biases[k]);

    struct Row
    {
        int bar, j;
        float w[8];
    };
    const Row rows[] = {
        {0,
         0,
         {0.0078904042f, 0.26215431f, 0.015499088f, 0.060995966f, 0.046711817f, 0.0092689386f, 0.16328646f,
          -0.0016634598f}},
        {1,
         0,
         {0.013968491f, -0.0071412497f, 0.014027829f, 0.2105277f, 0.11742148f, 0.01209602f, -0.0095409863f,
          0.0013687763f}},
        {2,
         0,
         {0.0024543966f, -0.0046430286f, 0.12719028f, -0.0024953657f, 0.013831473f, 0.2090831f, 0.020237654f,
          0.0010228775f}},
        {3,
         0,
         {0.15434225f, 0.0049436828f, 0.035309043f, -0.0079717916f, 0.011201546f, 0.033457961f, 0.020629359f,
          0.24032667f}},
        {0,
         7,
         {0.0086108008f, -0.041366264f, 0.01157732f, -0.0091271996f, 0.0041287085f, 0.0073425514f, -0.016420951f,
          0.010688199f}},
        {3,
         11,
         {-0.0070387996f, 0.010185413f, 0.0088735921f, 0.0057336981f, 0.0048200842f, 0.010857873f, 0.0048428252f,
          0.011419579f}},
    };
    // The last row, bar 3 with j = 11, covers weights 376 to 383, right before the biases.
    for (const auto& row : rows)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (kHarmonyDecoderW[(size_t) ((row.bar * 12 + row.j) * 8 + k)], row.w[k])
                << row.bar << " " << row.j;

    for (size_t i = 0; i < kHarmonyDecoderW.size(); ++i)
        EXPECT_TRUE (kHarmonyDecoderW[i] >= -0.05166304f && kHarmonyDecoderW[i] <= 0.26215431f) << i;
}

TEST (QueryVectorBuilderTest, estimateKeyFollowsTheProfilesAndPrefersTheMinorReading)
{
    BarProfile major{};
    std::copy (query::kKsMajor.begin(), query::kKsMajor.end(), major.begin());
    const auto fromProfile = query::estimateKey (major);
    EXPECT_EQ (fromProfile.tonic, 0);
    EXPECT_FALSE (fromProfile.minor);
    EXPECT_NEAR (fromProfile.score, 1.0f, 1.0e-5f);

    const auto triad = query::estimateKey (profile ({0, 4, 7}));
    EXPECT_EQ (triad.tonic, 0);
    EXPECT_FALSE (triad.minor);
    EXPECT_NEAR (triad.score, 0.834f, 0.001f);

    // The seven notes of C major are also those of A natural minor, and the expected answer is the
    // minor one, tonic 9.
    const auto scale = query::estimateKey (profile ({0, 2, 4, 5, 7, 9, 11}));
    EXPECT_EQ (scale.tonic, 9);
    EXPECT_TRUE (scale.minor);
    EXPECT_NEAR (scale.score, 0.756f, 0.001f);

    const auto none = query::estimateKey ({});
    EXPECT_EQ (none.tonic, -1);
    EXPECT_EQ (none.score, 0.0f);

    // The result is -1 for no third, 0 for the minor one alone, 1 for the major one alone and 2
    // for both.
    std::array<bool, 12> present{};
    EXPECT_EQ (query::thirdIn (present, 0), -1);
    present[3] = true;
    EXPECT_EQ (query::thirdIn (present, 0), 0);
    present[4] = true;
    EXPECT_EQ (query::thirdIn (present, 0), 2);
    present[3] = false;
    EXPECT_EQ (query::thirdIn (present, 0), 1);
    EXPECT_EQ (query::thirdIn (present, 0 + 12 - 1), -1); // tonic B looks at D and D sharp, round the octave
}

TEST (QueryVectorBuilderTest, scaleReachAndEnrichmentFillThinBarsWithChordTones)
{
    // From D the reach follows stacked thirds: F and A get 1, the seventh C gets 0.7 and the other
    // scale notes 0.3. D itself and the notes outside the scale are marked -1.
    const auto d = query::scaleReach (2, 0, query::Scale::major);
    const float expectedD[12] = {0.7f, -1, -1, -1, 0.3f, 1, -1, 0.3f, -1, 1, -1, 0.3f};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ (d[i], expectedD[i]) << i;

    const auto cSharp = query::scaleReach (1, 0, query::Scale::major);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ (cSharp[i], i == 4 || i == 8 ? 1.0f : -1.0f) << i;

    EXPECT_EQ (query::scaleSteps (query::Scale::naturalMinor), (std::array<int, 7>{0, 2, 3, 5, 7, 8, 10}));

    // C major context (C triads in bars 0 to 2), a lone D in bar 3: the D bar gains F and A at
    // the full strength and C at 0.7 of it; the three-note bars stay as they were.
    std::array<BarProfile, 4> bars{profile ({0, 4, 7}), profile ({0, 4, 7}), profile ({0, 4, 7}), profile ({2})};
    auto enriched = bars;
    query::enrichFrames (enriched, 0.8f);
    for (size_t b = 0; b < 3; ++b)
        EXPECT_EQ (enriched[b], bars[b]) << b;
    EXPECT_FLOAT_EQ (enriched[3][5], 0.8f);
    EXPECT_FLOAT_EQ (enriched[3][9], 0.8f);
    EXPECT_FLOAT_EQ (enriched[3][0], 0.56f);
    EXPECT_EQ (enriched[3][2], 1.0f);
    EXPECT_EQ (enriched[3][1], 0.0f);

    // Two notes get half the strength; silence gets nothing.
    std::array<BarProfile, 4> two{profile ({0, 4, 7}), profile ({0, 4, 7}), profile ({0, 4, 7}), profile ({0, 7})};
    // E gets 0.8 / 2 = 0.4 and B gets 0.4 * 0.7 = 0.28. B counts as the seventh of C here; as the
    // third of G it would get the full 0.4.
    query::enrichFrames (two, 0.8f);
    EXPECT_FLOAT_EQ (two[3][4], 0.4f);
    EXPECT_FLOAT_EQ (two[3][11], 0.28f);
    std::array<BarProfile, 4> silent{};
    query::enrichFrames (silent, 1.0f);
    EXPECT_EQ (silent, (std::array<BarProfile, 4>{}));

    // Enrichment on changes the vector; off, the key plays no part.
    QueryVectorBuilder plain, rich;
    rich.enrichStrength = 0.8f;
    EXPECT_NE (plain.buildFromBars (bars), rich.buildFromBars (bars));
}

TEST (QueryVectorBuilderTest, buildFromPosteriorsProfilesTheFramesWithItsThreshold)
{
    // MIDI 60 is column 39 of the 88 that start at MIDI 21. Its 0.3 passes the default threshold
    // and is normalised to 1; at a threshold of 0.5 the bar is silent and the slot reads 0.
    std::vector<float> posteriors (400 * 88, 0.0f);
    for (int f = 0; f < 400; ++f)
        posteriors[(size_t) f * 88 + (60 - 21)] = 0.3f;
    QueryVectorBuilder builder;
    const auto v = builder.buildFromPosteriors (posteriors.data(), 400, 4.0, 120.0);
    EXPECT_EQ (v[1], 1.0f); // bar 0, pitch class C
    builder.posteriorThreshold = 0.5f;
    EXPECT_EQ (builder.buildFromPosteriors (posteriors.data(), 400, 4.0, 120.0)[1], 0.0f);
}
