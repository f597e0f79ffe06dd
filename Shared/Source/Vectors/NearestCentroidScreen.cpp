#include "Vectors/NearestCentroidScreen.h"

#include "Vectors/VectorCpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Eight-lane vectors go into and out of the helpers below by reference: passed by value, their
// ABI depends on whether AVX is enabled, and the compiler notes that at every build. The helpers
// are always inlined, so the references cost nothing.
namespace
{
using ScreenLanes = float __attribute__ ((vector_size (NearestCentroidScreen::lanes * sizeof (float))));

/** Values beyond this length could overflow single precision in the screen's sums (its largest
    intermediate is about the square of two lengths added): such sets and vectors go to the
    exact search. */
constexpr double largestScreenedLength = 1.0e18;

/** One unit in the last place of 1 in single precision, halved: the relative rounding error of
    one operation. */
constexpr float unitRoundoff = 1.0f / 16777216.0f;

/** Added to every bound: results too small for a normal float round by an absolute amount
    (about 1e-45 an operation), which the relative bound does not cover. */
constexpr float absoluteSlack = 1.0e-37f;

__attribute__ ((always_inline)) inline void loadScreenLanes (ScreenLanes& lanes, const float* p) noexcept
{
    std::memcpy (&lanes, p, sizeof (lanes));
}

__attribute__ ((always_inline)) inline void storeScreenLanes (float* p, const ScreenLanes& lanes) noexcept
{
    std::memcpy (p, &lanes, sizeof (lanes));
}

struct ScreenPass
{
    const float* grouped;
    const float* norms;
    const float* lengths;
    const float* padding;
    int dim;
    int paddedK;
    const float* queries;
    float queryNorm;
    float queryLength;
    /** The bound of a pair is this times (centroid length + query length) squared. */
    float slack;
    float* lowBounds;
};

/** Screens groups first..last-1, G groups at a time, for R rotations, lowering the least upper
    bound so far. Each lane's dot product is one running sum over i. */
template <int R, int G>
__attribute__ ((always_inline)) inline void screenGroups (const ScreenPass& pass, int first, int last,
                                                          ScreenLanes& upper) noexcept
{
    const auto dim = (size_t) pass.dim;
    for (int group = first; group + G <= last; group += G)
    {
        // The constant loops are unrolled so that every running sum stays in a register.
        ScreenLanes sums[G][R] = {};
        const float* rows[G];
#pragma GCC unroll 12
        for (int g = 0; g < G; ++g)
            rows[g] = pass.grouped + (size_t) (group + g) * dim * NearestCentroidScreen::lanes;
        for (size_t i = 0; i < dim; ++i)
        {
            ScreenLanes centroidValues[G];
#pragma GCC unroll 12
            for (int g = 0; g < G; ++g)
                loadScreenLanes (centroidValues[g], rows[g] + i * NearestCentroidScreen::lanes);
            const float* query = pass.queries + i * R;
#pragma GCC unroll 12
            for (int r = 0; r < R; ++r)
#pragma GCC unroll 12
                for (int g = 0; g < G; ++g)
                    sums[g][r] += centroidValues[g] * query[r];
        }
#pragma GCC unroll 12
        for (int g = 0; g < G; ++g)
        {
            const auto at = (size_t) (group + g) * NearestCentroidScreen::lanes;
            ScreenLanes norms, lengths, padding;
            loadScreenLanes (norms, pass.norms + at);
            loadScreenLanes (lengths, pass.lengths + at);
            loadScreenLanes (padding, pass.padding + at);
            const ScreenLanes base = norms + pass.queryNorm;
            const ScreenLanes reach = lengths + pass.queryLength;
            const ScreenLanes slack = pass.slack * reach * reach + absoluteSlack;
#pragma GCC unroll 12
            for (int r = 0; r < R; ++r)
            {
                const ScreenLanes distance = base - (sums[g][r] + sums[g][r]);
                const ScreenLanes low = distance - slack + padding;
                storeScreenLanes (pass.lowBounds + (size_t) r * (size_t) pass.paddedK + at, low);
                const ScreenLanes high = distance + slack + padding;
                upper = high < upper ? high : upper;
            }
        }
    }
}

__attribute__ ((always_inline)) inline float screenAll (const ScreenPass& pass, int rotations) noexcept
{
    const int groups = pass.paddedK / NearestCentroidScreen::lanes;
    ScreenLanes upper;
    for (int lane = 0; lane < NearestCentroidScreen::lanes; ++lane)
        upper[lane] = std::numeric_limits<float>::infinity();
    if (rotations == 12)
    {
        screenGroups<12, 1> (pass, 0, groups, upper);
    }
    else
    {
        // Four groups side by side: four independent running sums share each query value.
        const int whole = groups - groups % 4;
        screenGroups<1, 4> (pass, 0, whole, upper);
        screenGroups<1, 1> (pass, whole, groups, upper);
    }
    float least = upper[0];
    for (int lane = 1; lane < NearestCentroidScreen::lanes; ++lane)
        least = std::min (least, upper[lane]);
    return least;
}

#if SV_EIGHT_LANE_FLOATS
SV_EIGHT_LANE_FUNCTION float screenWithEightLanes (const ScreenPass& pass, int rotations) noexcept
{
    return screenAll (pass, rotations);
}
#endif

float screenPlain (const ScreenPass& pass, int rotations) noexcept
{
    return screenAll (pass, rotations);
}
} // namespace

std::shared_ptr<const NearestCentroidScreen> NearestCentroidScreen::make (const std::vector<float>& centroids,
                                                                        const std::vector<float>& norms, int k, int dim)
{
    if (k < 1 || dim < 1 || centroids.size() != (size_t) k * (size_t) dim || norms.size() != (size_t) k)
        return nullptr;

    std::shared_ptr<NearestCentroidScreen> screen (new NearestCentroidScreen());
    screen->k = k;
    screen->dim = dim;
    screen->paddedK = (k + lanes - 1) / lanes * lanes;
    const auto padded = (size_t) screen->paddedK;
    screen->grouped.assign (padded * (size_t) dim, 0.0f);
    screen->norms.assign (padded, 0.0f);
    screen->lengths.assign (padded, 0.0f);
    screen->padding.assign (padded, std::numeric_limits<float>::infinity());

    for (size_t j = 0; j < (size_t) k; ++j)
    {
        const float* centroid = centroids.data() + j * (size_t) dim;
        double squares = 0.0;
        for (size_t i = 0; i < (size_t) dim; ++i)
        {
            if (! std::isfinite (centroid[i]))
                return nullptr;
            squares += (double) centroid[i] * centroid[i];
            screen->grouped[(j / lanes) * (size_t) dim * lanes + i * lanes + j % lanes] = centroid[i];
        }
        // The bound needs the set's own rounded norm, and a length no shorter than the true one.
        const double length = std::sqrt (std::max (squares, (double) norms[j])) * (1.0 + 1.0e-6);
        if (! std::isfinite (norms[j]) || ! (length < largestScreenedLength))
            return nullptr;
        screen->norms[j] = norms[j];
        screen->lengths[j] = (float) length;
        screen->padding[j] = 0.0f;
    }
    return screen;
}

bool NearestCentroidScreen::bound (const float* queries, int rotations, float* lowBounds, float& upper) const
{
    if (rotations != 1 && rotations != 12)
        return false;

    double squares = 0.0;
    for (size_t i = 0; i < (size_t) dim; ++i)
    {
        const float value = queries[i * (size_t) rotations];
        if (! std::isfinite (value))
            return false;
        squares += (double) value * value;
    }
    const double length = std::sqrt (squares) * (1.0 + 1.0e-6);
    if (! (length < largestScreenedLength))
        return false;

    // The exact search rounds each distance to single precision once; the screen's own
    // rounding is at most about (dim / 2 + 4) units of (centroid length + query length)
    // squared: twice that is allowed.
    const ScreenPass pass{grouped.data(), norms.data(), lengths.data(), padding.data(), dim, paddedK, queries,
                          (float) squares, (float) length, (float) (dim + 16) * unitRoundoff, lowBounds};
#if SV_EIGHT_LANE_FLOATS
    upper = VectorCpuFeatures::hasEightLaneFloats() ? screenWithEightLanes (pass, rotations)
                                                    : screenPlain (pass, rotations);
#else
    upper = screenPlain (pass, rotations);
#endif
    return std::isfinite (upper);
}
