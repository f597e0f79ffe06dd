/*
 * Turns four bar profiles into one 192-float vector. The bars are scaled to a peak of 1, thin ones
 * are optionally filled with tones implied by an estimated key, and twelve blocks of 16 floats are
 * then written, each mixing eight weighted sums of the bars with their plain values. Scaling has
 * to come before filling, because filling counts notes and writes levels on that peak-of-1 scale.
 * The key comes from the mean of all four bars, so a thin bar borrows its harmony from the others.
 */
#include "sound_match.h"

#include <cmath>

namespace soundmatch
{

// The biases and the rows of relative pitch class 0 of every bar, of 7 in bar 0 and of 11 in
// bar 3 are the shipped decoder's. The other rows are ours: each output weighs a pitch class
// by its consonance with the block's pitch class (the transposition scorer's interval fit),
// times 0.04 for the bar the output reads and 0.008 for the other bars, so they stay small
// beside the given rows and within their range.
// clang-format off
const std::array<float, 392> kHarmonyDecoderW{
    /* bar 0, j  0 */ 0.0078904042f, 0.26215431f, 0.015499088f, 0.060995966f, 0.046711817f, 0.0092689386f, 0.16328646f, -0.0016634598f,
    /* bar 0, j  1 */ -0.0064f, -0.032f, -0.0064f, -0.0064f, -0.0064f, -0.0064f, -0.032f, -0.0064f,
    /* bar 0, j  2 */ 0.0036f, 0.018f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.018f, 0.0036f,
    /* bar 0, j  3 */ 0.008f, 0.04f, 0.008f, 0.008f, 0.008f, 0.008f, 0.04f, 0.008f,
    /* bar 0, j  4 */ 0.008f, 0.04f, 0.008f, 0.008f, 0.008f, 0.008f, 0.04f, 0.008f,
    /* bar 0, j  5 */ 0.0032f, 0.016f, 0.0032f, 0.0032f, 0.0032f, 0.0032f, 0.016f, 0.0032f,
    /* bar 0, j  6 */ -0.004f, -0.02f, -0.004f, -0.004f, -0.004f, -0.004f, -0.02f, -0.004f,
    /* bar 0, j  7 */ 0.0086108008f, -0.041366264f, 0.01157732f, -0.0091271996f, 0.0041287085f, 0.0073425514f, -0.016420951f, 0.010688199f,
    /* bar 0, j  8 */ -0.0012f, -0.006f, -0.0012f, -0.0012f, -0.0012f, -0.0012f, -0.006f, -0.0012f,
    /* bar 0, j  9 */ 0.0036f, 0.018f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.018f, 0.0036f,
    /* bar 0, j 10 */ 0.0044f, 0.022f, 0.0044f, 0.0044f, 0.0044f, 0.0044f, 0.022f, 0.0044f,
    /* bar 0, j 11 */ 0.0008f, 0.004f, 0.0008f, 0.0008f, 0.0008f, 0.0008f, 0.004f, 0.0008f,
    /* bar 1, j  0 */ 0.013968491f, -0.0071412497f, 0.014027829f, 0.2105277f, 0.11742148f, 0.01209602f, -0.0095409863f, 0.0013687763f,
    /* bar 1, j  1 */ -0.0064f, -0.0064f, -0.0064f, -0.032f, -0.032f, -0.0064f, -0.0064f, -0.0064f,
    /* bar 1, j  2 */ 0.0036f, 0.0036f, 0.0036f, 0.018f, 0.018f, 0.0036f, 0.0036f, 0.0036f,
    /* bar 1, j  3 */ 0.008f, 0.008f, 0.008f, 0.04f, 0.04f, 0.008f, 0.008f, 0.008f,
    /* bar 1, j  4 */ 0.008f, 0.008f, 0.008f, 0.04f, 0.04f, 0.008f, 0.008f, 0.008f,
    /* bar 1, j  5 */ 0.0032f, 0.0032f, 0.0032f, 0.016f, 0.016f, 0.0032f, 0.0032f, 0.0032f,
    /* bar 1, j  6 */ -0.004f, -0.004f, -0.004f, -0.02f, -0.02f, -0.004f, -0.004f, -0.004f,
    /* bar 1, j  7 */ 0.0076f, 0.0076f, 0.0076f, 0.038f, 0.038f, 0.0076f, 0.0076f, 0.0076f,
    /* bar 1, j  8 */ -0.0012f, -0.0012f, -0.0012f, -0.006f, -0.006f, -0.0012f, -0.0012f, -0.0012f,
    /* bar 1, j  9 */ 0.0036f, 0.0036f, 0.0036f, 0.018f, 0.018f, 0.0036f, 0.0036f, 0.0036f,
    /* bar 1, j 10 */ 0.0044f, 0.0044f, 0.0044f, 0.022f, 0.022f, 0.0044f, 0.0044f, 0.0044f,
    /* bar 1, j 11 */ 0.0008f, 0.0008f, 0.0008f, 0.004f, 0.004f, 0.0008f, 0.0008f, 0.0008f,
    /* bar 2, j  0 */ 0.0024543966f, -0.0046430286f, 0.12719028f, -0.0024953657f, 0.013831473f, 0.2090831f, 0.020237654f, 0.0010228775f,
    /* bar 2, j  1 */ -0.0064f, -0.0064f, -0.032f, -0.0064f, -0.0064f, -0.032f, -0.0064f, -0.0064f,
    /* bar 2, j  2 */ 0.0036f, 0.0036f, 0.018f, 0.0036f, 0.0036f, 0.018f, 0.0036f, 0.0036f,
    /* bar 2, j  3 */ 0.008f, 0.008f, 0.04f, 0.008f, 0.008f, 0.04f, 0.008f, 0.008f,
    /* bar 2, j  4 */ 0.008f, 0.008f, 0.04f, 0.008f, 0.008f, 0.04f, 0.008f, 0.008f,
    /* bar 2, j  5 */ 0.0032f, 0.0032f, 0.016f, 0.0032f, 0.0032f, 0.016f, 0.0032f, 0.0032f,
    /* bar 2, j  6 */ -0.004f, -0.004f, -0.02f, -0.004f, -0.004f, -0.02f, -0.004f, -0.004f,
    /* bar 2, j  7 */ 0.0076f, 0.0076f, 0.038f, 0.0076f, 0.0076f, 0.038f, 0.0076f, 0.0076f,
    /* bar 2, j  8 */ -0.0012f, -0.0012f, -0.006f, -0.0012f, -0.0012f, -0.006f, -0.0012f, -0.0012f,
    /* bar 2, j  9 */ 0.0036f, 0.0036f, 0.018f, 0.0036f, 0.0036f, 0.018f, 0.0036f, 0.0036f,
    /* bar 2, j 10 */ 0.0044f, 0.0044f, 0.022f, 0.0044f, 0.0044f, 0.022f, 0.0044f, 0.0044f,
    /* bar 2, j 11 */ 0.0008f, 0.0008f, 0.004f, 0.0008f, 0.0008f, 0.004f, 0.0008f, 0.0008f,
    /* bar 3, j  0 */ 0.15434225f, 0.0049436828f, 0.035309043f, -0.0079717916f, 0.011201546f, 0.033457961f, 0.020629359f, 0.24032667f,
    /* bar 3, j  1 */ -0.032f, -0.0064f, -0.0064f, -0.0064f, -0.0064f, -0.0064f, -0.0064f, -0.032f,
    /* bar 3, j  2 */ 0.018f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.018f,
    /* bar 3, j  3 */ 0.04f, 0.008f, 0.008f, 0.008f, 0.008f, 0.008f, 0.008f, 0.04f,
    /* bar 3, j  4 */ 0.04f, 0.008f, 0.008f, 0.008f, 0.008f, 0.008f, 0.008f, 0.04f,
    /* bar 3, j  5 */ 0.016f, 0.0032f, 0.0032f, 0.0032f, 0.0032f, 0.0032f, 0.0032f, 0.016f,
    /* bar 3, j  6 */ -0.02f, -0.004f, -0.004f, -0.004f, -0.004f, -0.004f, -0.004f, -0.02f,
    /* bar 3, j  7 */ 0.038f, 0.0076f, 0.0076f, 0.0076f, 0.0076f, 0.0076f, 0.0076f, 0.038f,
    /* bar 3, j  8 */ -0.006f, -0.0012f, -0.0012f, -0.0012f, -0.0012f, -0.0012f, -0.0012f, -0.006f,
    /* bar 3, j  9 */ 0.018f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.0036f, 0.018f,
    /* bar 3, j 10 */ 0.022f, 0.0044f, 0.0044f, 0.0044f, 0.0044f, 0.0044f, 0.0044f, 0.022f,
    /* bar 3, j 11 */ -0.0070387996f, 0.010185413f, 0.0088735921f, 0.0057336981f, 0.0048200842f, 0.010857873f, 0.0048428252f, 0.011419579f,
    /* biases */ 0.085125111f, 0.10308701f, 0.075443693f, 0.10632997f, 0.078712642f, 0.10483354f, 0.075423144f,
    0.11295773f};
// clang-format on

namespace query
{
// Index 0 is the tonic. estimateKey rotates the table to each tonic and removes its mean before
// correlating, so the shape of the values matters and their overall size does not.
const std::array<float, 12> kKsMajor{6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                     2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f};
const std::array<float, 12> kKsMinor{6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                                     2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f};

namespace
{
float dot (const BarProfile& a, const BarProfile& b)
{
    float sum = 0.0f;
    for (size_t i = 0; i < 12; ++i)
        sum += a[i] * b[i];
    return sum;
}

// The second modulo is needed because % keeps the sign of a negative operand: -7 % 12 is -7, which
// becomes 5 here and can be used as an index.
int wrap (int pc)
{
    return ((pc % 12) + 12) % 12;
}
} // namespace

// Each bar is scaled by its own peak, so loudness differences between bars are lost. A bar without
// a positive value is left as it is, which avoids dividing by zero.
void peakNormalise (std::array<BarProfile, 4>& bars)
{
    for (auto& bar : bars)
    {
        float peak = bar[0];
        for (float v : bar)
            if (v > peak)
                peak = v;
        if (peak > 0.0f)
            for (auto& v : bar)
                v /= peak;
    }
}

float mean (const BarProfile& p)
{
    return harmony::sum12 (p) / 12.0f;
}

// The tables are function-local statics, so the returned reference stays valid after the call.
const std::array<int, 7>& scaleSteps (Scale scale)
{
    static const std::array<int, 7> major{0, 2, 4, 5, 7, 9, 11};
    static const std::array<int, 7> naturalMinor{0, 2, 3, 5, 7, 8, 10};
    return scale == Scale::major ? major : naturalMinor;
}

int thirdIn (const std::array<bool, 12>& present, int tonic)
{
    const bool minorThird = present[(size_t) wrap (tonic + 3)];
    const bool majorThird = present[(size_t) wrap (tonic + 4)];
    if (minorThird && majorThird)
        return 2;
    if (minorThird)
        return 0;
    if (majorThird)
        return 1;
    return -1;
}

// Correlates the profile with the major and minor tables on every tonic that its thirds allow,
// then compares relative major and minor keys as pairs. A profile without a positive sum gives the
// default key: tonic -1 and score 0.
Key estimateKey (const BarProfile& p)
{
    const float total = harmony::sum12 (p);
    if (! (total > 0.0f))
        return {};

    std::array<bool, 12> present{};
    // A pitch class counts as present from 5 % of the total, so faint traces do not rule out a
    // mode below.
    for (size_t i = 0; i < 12; ++i)
        present[i] = p[i] >= 0.05f * total;

    // With the means removed from both sides, the cosine computed below is a correlation between
    // -1 and 1. A completely flat profile has no shape left, and correlate then returns 0 instead
    // of dividing by zero.
    BarProfile c{};
    const float m = mean (p);
    for (size_t i = 0; i < 12; ++i)
        c[i] = p[i] - m;
    const float cn = std::sqrt (dot (c, c));

    auto correlate = [&] (const std::array<float, 12>& profile, int tonic)
    {
        BarProfile r{};
        // Puts the table's tonic entry on the tonic: for tonic 7, r[7] takes profile[0] and r[0]
        // takes profile[5].
        for (int i = 0; i < 12; ++i)
            r[(size_t) i] = profile[(size_t) wrap (i - tonic)];
        const float rm = mean (r);
        for (auto& v : r)
            v -= rm;
        const float denominator = cn * std::sqrt (dot (r, r));
        return denominator > 0.0f ? dot (c, r) / denominator : 0.0f;
    };

    std::array<float, 12> majorScore{}, minorScore{};
    std::array<bool, 12> majorDone{}, minorDone{};
    for (int t = 0; t < 12; ++t)
    {
        // A lone minor third rules out the major key on this tonic and a lone major third rules
        // out the minor one. With both thirds or neither, both modes are scored.
        const int third = thirdIn (present, t);
        if (third != 0)
        {
            majorScore[(size_t) t] = correlate (kKsMajor, t);
            majorDone[(size_t) t] = true;
        }
        if (third != 1)
        {
            minorScore[(size_t) t] = correlate (kKsMinor, t);
            minorDone[(size_t) t] = true;
        }
    }

    Key chosen;
    bool any = false;
    for (int i = 0; i < 12; ++i)
    {
        // The relative minor lies nine semitones above its major: C (0) is paired with A (9). The
        // two share their scale notes, so they are weighed against each other before competing
        // with other pairs.
        const int j = (i + 9) % 12;
        const bool hasMajor = majorDone[(size_t) i], hasMinor = minorDone[(size_t) j];
        if (! hasMajor && ! hasMinor)
            continue;

        const float pairScore = hasMajor && hasMinor ? std::max (majorScore[(size_t) i], minorScore[(size_t) j])
                                                     : (hasMajor ? majorScore[(size_t) i] : minorScore[(size_t) j]);
        // The minor key wins unless the major one leads by at least 0.15. With major 0.80 and
        // minor 0.70 the minor is taken, yet the candidate carries the pair's higher score, 0.80,
        // into the comparison with the other pairs.
        const bool takeMinor = hasMinor && (! hasMajor || minorScore[(size_t) j] + 0.15f > majorScore[(size_t) i]);
        const Key candidate{takeMinor ? j : i, takeMinor, pairScore};
        // The strict comparison keeps the earlier pair on a tie, which is the one with the lower
        // major tonic.
        if (! any || candidate.score > chosen.score)
        {
            chosen = candidate;
            any = true;
        }
    }
    return any ? chosen : Key{};
}

// Finds the root's position in the scale and grades the other scale notes by their distance in
// scale steps. The root's own entry stays at -1 along with the notes outside the scale, so
// enrichFrames leaves them alone.
std::array<float, 12> scaleReach (int root, int tonic, Scale scale)
{
    std::array<float, 12> reach;
    reach.fill (-1.0f);
    // A root or tonic outside 0 .. 11 (never made by the library) is read modulo the octave.
    root = wrap (root);
    tonic = wrap (tonic);

    const auto& steps = scaleSteps (scale);
    std::array<int, 7> degree{};
    int rd = -1;
    for (int d = 0; d < 7; ++d)
    {
        degree[(size_t) d] = (tonic + steps[(size_t) d]) % 12;
        if (degree[(size_t) d] == root && rd < 0)
            rd = d;
    }

    // A root outside the scale has no degree to count from, so it gets a plain minor third and
    // fifth: root 1 in C major marks 4 and 8.
    if (rd < 0)
    {
        reach[(size_t) ((root + 3) % 12)] = 1.0f;
        reach[(size_t) ((root + 7) % 12)] = 1.0f;
        return reach;
    }

    // Moving two degrees at a time stacks thirds within the scale, so the chord quality follows
    // the key. For root D in C major, rd is 1 and the marked notes are F, A and C.
    reach[(size_t) degree[(size_t) ((rd + 2) % 7)]] = 1.0f;
    reach[(size_t) degree[(size_t) ((rd + 4) % 7)]] = 1.0f;
    reach[(size_t) degree[(size_t) ((rd + 6) % 7)]] = 0.7f;
    for (int m : {1, 3, 5})
    {
        auto& bin = reach[(size_t) degree[(size_t) ((rd + m) % 7)]];
        if (bin < 0.0f)
            bin = 0.3f;
    }
    return reach;
}

// Expects bars already scaled by peakNormalise. The mean, and with it the key, is taken before any
// bar is changed, so notes added here cannot influence the estimate.
void enrichFrames (std::array<BarProfile, 4>& bars, float strength)
{
    BarProfile m{};
    for (size_t i = 0; i < 12; ++i)
        for (const auto& bar : bars)
            m[i] += bar[i] / 4.0f;

    const Key key = estimateKey (m);
    // The major scale needs a major key with a score of at least 0.45. A weaker major estimate
    // keeps its tonic but is read as natural minor: C major at 0.40 uses the C minor steps.
    const Scale scale = key.score >= 0.45f && ! key.minor ? Scale::major : Scale::naturalMinor;

    for (auto& bar : bars)
    {
        const int r = harmony::estimateRoot (bar);
        if (r < 0)
            continue;
        int n = 0;
        for (float v : bar)
            if (v > 0.2f)
                ++n;
        // Filling fades as the bar gets fuller: one note above 0.2 gives the full strength, two
        // give half, and three or more give 0, so the bar is skipped.
        const float factor = strength * std::max (0.0f, 1.0f - (float) (n - 1) / 2.0f);
        if (! (factor > 0.0f))
            continue;
        // Without a key (tonic -1) the reach is read around C: never outside the octave.
        const auto reach = scaleReach (r, key.tonic, scale);
        // Taking the maximum means that filling can raise a value but not lower one that was
        // played. With strength 1 and one note, a missing third rises to 1 and a missing seventh
        // to 0.7.
        for (size_t i = 0; i < 12; ++i)
            if (reach[i] >= 0.0f)
                bar[i] = std::max (bar[i], factor * reach[i]);
    }
}
} // namespace query

// Works on a copy, so the caller's bars stay unchanged. Silent bars do not give a zero vector: the
// decoder slots then hold the biases alone.
HarmonyVector QueryVectorBuilder::buildFromBars (const std::array<BarProfile, 4>& bars) const
{
    auto copy = bars;
    query::peakNormalise (copy);
    if (enrichStrength > 0.0f)
        query::enrichFrames (copy, enrichStrength);

    HarmonyVector out{};
    for (int p = 0; p < 12; ++p)
    {
        // In each block, slots 4 to 11 take the decoder outputs and slots 0 to 3 and 12 to 15 take
        // the bar values, so all 16 floats are written.
        float* block = out.data() + 16 * p;
        for (int k = 0; k < 8; ++k)
        {
            float acc = kHarmonyDecoderW[(size_t) (384 + k)];
            // Reading pitch class (j + p) % 12 shifts the bars instead of the weights: in block 7,
            // j 5 reads pitch class 0. The largest weight index is (3 × 12 + 11) × 8 + 7 = 383,
            // just before the biases.
            for (int b = 0; b < 4; ++b)
                for (int j = 0; j < 12; ++j)
                    acc +=
                        copy[(size_t) b][(size_t) ((j + p) % 12)] * kHarmonyDecoderW[(size_t) ((b * 12 + j) * 8 + k)];
            block[4 + k] = acc;
        }
        for (int b = 0; b < 4; ++b)
            for (int slot : kFrameSlots[b])
                block[slot] = copy[(size_t) b][(size_t) p];
    }
    return out;
}

HarmonyVector QueryVectorBuilder::buildFromPosteriors (const float* posteriors, int frames, double durationSeconds,
                                                       double bpm) const
{
    // The profiler is built on each call, so a changed posteriorThreshold takes effect at once.
    // Bars after the fourth have no influence on the vector.
    const BarProfiler profiler (BarProfiler::Options{posteriorThreshold});
    return buildFromBars (BarProfiler::firstFour (profiler.fromPosteriors (posteriors, frames, durationSeconds, bpm)));
}

} // namespace soundmatch
