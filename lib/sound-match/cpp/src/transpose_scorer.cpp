/*
 * Scores a candidate at each of 12 upward shifts against a reference and picks the best shift.
 * Both bar lists are first repeated to a common length, so that bars meet in pairs. The musical
 * method rewards notes that suit the reference bar's root and subtracts clashes, while the other
 * method averages plain cosines. Roots come from the unshifted reference and are therefore
 * computed once for all shifts.
 */
#include "transpose_scorer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace soundmatch
{

namespace
{
using Bar = TransposeScorer::Bar;

// Indexed by semitones above the root: positive entries suit it and negative ones grate, such as
// 0.95 for a fifth and -0.8 for a semitone.
constexpr std::array<double, 12> kIntervalFit{0.7, -0.8, 0.45, 1.0, 1.0, 0.4, -0.5, 0.95, -0.15, 0.45, 0.55, 0.1};

Bar toBar (const BarProfile& p)
{
    Bar b{};
    for (size_t i = 0; i < 12; ++i)
        b[i] = p[i];
    return b;
}

double dot (const Bar& a, const Bar& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < 12; ++i)
        sum += a[i] * b[i];
    return sum;
}

double norm (const Bar& a)
{
    return std::sqrt (dot (a, a));
}

// Moves the values up by s semitones: with s = 7, out[7] takes d[0].
Bar rolled (const Bar& d, int s)
{
    Bar out{};
    for (int i = 0; i < 12; ++i)
        out[(size_t) i] = d[(size_t) (((i - s) % 12 + 12) % 12)];
    return out;
}

// Weights a note by how loudly its semitone neighbours sound in x, or by 0 when x itself holds
// that note above 0.12. If x has just C at 1, then B and C sharp weigh 1 and C weighs 0.
Bar clashWeights (const Bar& x)
{
    Bar out{};
    for (size_t i = 0; i < 12; ++i)
        out[i] = x[i] > 0.12 ? 0.0 : x[(i + 11) % 12] + x[(i + 1) % 12];
    return out;
}

BarProfile transposed (const BarProfile& bar, int s)
{
    BarProfile out{};
    for (int k = 0; k < 12; ++k)
        out[(size_t) k] = bar[(size_t) (((k - s) % 12 + 12) % 12)];
    return out;
}
} // namespace

void TransposeScorer::tileToCommon (const std::vector<BarProfile>& a, const std::vector<BarProfile>& b,
                                    std::vector<Bar>& tiledA, std::vector<Bar>& tiledB)
{
    tiledA.clear();
    tiledB.clear();
    // Handled apart because the least common multiple with 0 is 0, which would leave no bars at
    // all.
    if (a.empty() || b.empty())
    {
        const size_t length = std::max<size_t> ({a.size(), b.size(), 1});
        tiledA.assign (length, Bar{});
        tiledB.assign (length, Bar{});
        return;
    }

    // Lists of 4 and 6 bars both become 12 long, so every alignment of the two loops is met once.
    const size_t length = std::lcm (a.size(), b.size());
    tiledA.reserve (length);
    tiledB.reserve (length);
    for (size_t i = 0; i < length; ++i)
    {
        tiledA.push_back (toBar (a[i % a.size()]));
        tiledB.push_back (toBar (b[i % b.size()]));
    }
}

TransposeHeatmap TransposeScorer::score (const std::vector<BarProfile>& reference,
                                         const std::vector<BarProfile>& candidate) const
{
    TransposeHeatmap heatmap;
    std::vector<Bar> tiledReference, tiledCandidate;
    tileToCommon (reference, candidate, tiledReference, tiledCandidate);

    std::vector<int> roots;
    roots.reserve (tiledReference.size());
    for (const auto& bar : tiledReference)
    {
        BarProfile p{};
        for (size_t i = 0; i < 12; ++i)
            p[i] = (float) bar[i];
        roots.push_back (harmony::estimateRoot (p));
    }

    std::vector<BarProfile> moved (candidate.size());
    for (int s = 0; s < 12; ++s)
    {
        // Each shift starts from the original candidate. The bar count stays the same, so musical
        // tiles to the same length as the roots list.
        for (size_t i = 0; i < candidate.size(); ++i)
            moved[i] = transposed (candidate[i], s);
        // The similarity is stored as it is, and heatFloor affects the musical method alone.
        heatmap.scores[(size_t) s] =
            options.method == 0 ? toHeat (musical (reference, roots, moved)) : (float) similarity (reference, moved);
    }

    // max_element returns the first maximum, so equal scores choose the smallest shift.
    heatmap.best = (int) (std::max_element (heatmap.scores.begin(), heatmap.scores.end()) - heatmap.scores.begin());
    return heatmap;
}

double TransposeScorer::musical (const std::vector<BarProfile>& reference, const std::vector<int>& roots,
                                 const std::vector<BarProfile>& candidate) const
{
    std::vector<Bar> r, c;
    tileToCommon (reference, candidate, r, c);

    // Splitting the table keeps unsuitable notes out of the numerator of the cosine and charges
    // them in the penalty instead.
    Bar fitPositive{}, fitNegative{};
    for (size_t i = 0; i < 12; ++i)
    {
        fitPositive[i] = std::max (kIntervalFit[i], 0.0);
        fitNegative[i] = std::min (kIntervalFit[i], 0.0);
    }

    // The loudest value of each pitch class over the whole reference lets a note clash with bars
    // other than the one it meets.
    Bar referenceMax{};
    for (const auto& bar : r)
        for (size_t i = 0; i < 12; ++i)
            referenceMax[i] = std::max (referenceMax[i], bar[i]);
    const Bar globalClash = clashWeights (referenceMax);

    const auto& w = options.weights;
    double total = 0.0, worst = 0.0;
    int counted = 0;
    for (size_t b = 0; b < r.size(); ++b)
    {
        // A roots list shorter than the tiled bars (a caller's mistake) leaves the rest unscored.
        const int root = b < roots.size() ? roots[b] : -1;
        if (root < 0)
            continue;
        ++counted;

        const Bar fit = rolled (fitPositive, root);
        const double norms = norm (c[b]) * norm (fit);
        const double cosine = norms > 0.0 ? dot (c[b], fit) / norms : 0.0;
        const double dissonance = dot (c[b], rolled (fitNegative, root));
        const double clashBar = dot (c[b], clashWeights (r[b]));
        const double clashAll = dot (c[b], globalClash);
        // The dissonance is already negative, so it is added while the clashes are subtracted. For
        // an equal C major triad at 1/3 per note and the same triad a semitone up, the default
        // weights give -0.317 - 0.333 - 0.167, about -0.82.
        const double penalty = w.negativeFit * dissonance - w.barClash * clashBar - w.globalClash * clashAll;
        total += w.fit * cosine + penalty;

        double sum = 0.0;
        for (double v : c[b])
            sum += v;
        if (sum > 0.0)
            worst = std::min (worst, penalty);
    }

    // The worst penalty is added undivided, so one bad bar is not averaged away: fits of 0.9 and
    // 0.9 with penalties 0 and -0.4 give 0.7 - 0.4 = 0.3.
    return counted == 0 ? 0.0 : w.worstBar * worst + total / counted;
}

double TransposeScorer::similarity (const std::vector<BarProfile>& reference, const std::vector<BarProfile>& candidate)
{
    std::vector<Bar> r, c;
    tileToCommon (reference, candidate, r, c);
    double sum = 0.0;
    int counted = 0;
    for (size_t b = 0; b < r.size(); ++b)
    {
        const double norms = norm (r[b]) * norm (c[b]);
        // Pairs with a silent side are left out of the mean instead of counting as 0.
        if (norms > 0.0)
        {
            sum += dot (r[b], c[b]) / norms;
            ++counted;
        }
    }
    return counted == 0 ? 0.0 : sum / counted;
}

// With the default floor of -1, scores of -1, 0 and 1 become 0, 0.5 and 1, so a reference without
// any root reads 0.5 at every shift.
float TransposeScorer::toHeat (double x) const
{
    const double floor = options.heatFloor;
    const double heat = (x - floor) / (1.0 - floor);
    // A floor of 1 or more (nothing to scale over) or a NaN score reads as no heat.
    if (! (1.0 - floor > 0.0) || std::isnan (heat))
        return 0.0f;
    return (float) std::clamp (heat, 0.0, 1.0);
}

} // namespace soundmatch
