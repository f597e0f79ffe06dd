/*
 * Checks a screen that gives a lower bound on the distance from a query to each centroid in each
 * rotation, and one upper bound on the least of these distances. The bounds are first held against
 * distances worked out here in double, then input that cannot be bounded must be refused, and last
 * nearestIn must give the same cluster, shift and distance with the screen as without it. The sets
 * hold close centroids, often on a large common offset, because rounding errors are then large
 * beside the differences that decide.
 */
#include "Vectors/NearestCentroidScreen.h"
#include "Vectors/VectorClusterIndex.h"

#include "CentroidSetTestSupport.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace svtest;

namespace
{
constexpr auto screenHarmony = VectorFeature::harmony;
constexpr auto screenRhythm = VectorFeature::rhythm;

/** A set of groups of close centroids around a few centres that share a large common part,
    like the larger shipped sets (each derived centroid lies near its parent): single precision
    cancels most of every distance here. */
VectorClusterIndex::LoadedSet clusteredSet (VectorFeature feature, int k, float offset, float scale, float spread,
                                            unsigned seed, bool withScreen)
{
    const int dim = feature == screenHarmony ? 192 : 704;
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    // Clusters j with the same j / 8 share a centre: 0 to 7 the first, 8 to 15 the second. For k
    // 61 that takes 61 / 8 + 1 = 8 centres.
    std::vector<float> centres ((size_t) (k / 8 + 1) * (size_t) dim);
    for (auto& value : centres)
        value = offset + scale * unit (random);
    VectorsTable::StoredCentroidSet stored{1, 1, feature, k, dim, std::vector<float> ((size_t) k * (size_t) dim)};
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < dim; ++i)
            stored.centroids[(size_t) j * (size_t) dim + (size_t) i] =
                centres[(size_t) (j / 8) * (size_t) dim + (size_t) i] + spread * scale * unit (random);
    // The same seed gives the same centroids with and without the screen, so two sets built alike
    // can be compared result by result.
    return VectorClusterIndex::fromStored (std::move (stored), withScreen);
}

// Starts from a random centroid and moves each value by at most spread times its size, or by at
// most spread where the size is below 1. A harmony query is then turned by 0 to 11 blocks, so its
// nearest centroid is usually met in another rotation than 0.
std::vector<float> nearCentroid (const VectorClusterIndex::LoadedSet& set, float spread, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto dim = (size_t) set.dim;
    const auto* centroid = set.centroids.data() + (size_t) (random() % (unsigned) set.k) * dim;
    std::vector<float> v (centroid, centroid + dim);
    for (auto& value : v)
        value += spread * unit (random) * std::max (1.0f, std::abs (value));
    if (set.feature == screenHarmony)
        v = HarmonyVectorMaths::rotate (v, (int) (random() % 12));
    return v;
}

/** A clusteredSet and how far from its centroids the queries lie. */
struct ClusteredCase
{
    const char* what;
    VectorFeature feature;
    int k;
    float offset, scale, spread, querySpread;
};

/** The distance the exact search computes for one pair. */
float exactDistance (const VectorClusterIndex::LoadedSet& set, int cluster, const std::vector<float>& q)
{
    // |c|^2 + |q|^2 - 2 c.q with the sums in double, and with the norm the set holds instead of a
    // fresh one: the bounds have to hold for the norm as it was rounded there.
    double qq = 0.0, dot = 0.0;
    for (size_t i = 0; i < q.size(); ++i)
    {
        qq += (double) q[i] * q[i];
        dot += (double) set.centroids[(size_t) cluster * q.size() + i] * q[i];
    }
    return (float) ((double) set.norms[(size_t) cluster] + qq - 2.0 * dot);
}
} // namespace

TEST (NearestCentroidScreenTest, itsBoundsHoldEveryExactDistanceAlsoWhereSinglePrecisionCancels)
{
    const ClusteredCase cases[] = {
        {"harmony around zero", screenHarmony, 64, 0.0f, 1.0f, 0.1f, 0.05f},
        {"harmony on a large common part", screenHarmony, 61, 1000.0f, 1.0f, 0.001f, 0.0001f},
        {"rhythm on a large common part", screenRhythm, 37, 50.0f, 0.01f, 0.01f, 0.00001f},
        {"rhythm of tiny values", screenRhythm, 16, 0.0f, 1.0e-18f, 0.05f, 0.05f},
        {"rhythm of values whose products underflow", screenRhythm, 16, 0.0f, 1.0e-24f, 0.05f, 0.05f},
        {"harmony of large values", screenHarmony, 24, 1.0e12f, 1.0e10f, 0.01f, 0.001f},
    };
    std::mt19937 random (77);
    for (const auto& c : cases)
    {
        const auto set = clusteredSet (c.feature, c.k, c.offset, c.scale, c.spread, 5, true);
        ASSERT_NE (set.screen, nullptr) << c.what;
        const auto& screen = *set.screen;
        const auto padded = (size_t) screen.getPaddedK();
        EXPECT_EQ (padded % NearestCentroidScreen::lanes, 0u) << c.what;
        for (int query = 0; query < 20; ++query)
        {
            const auto v = nearCentroid (set, c.querySpread, random);
            const int rotations = c.feature == screenHarmony ? 12 : 1;
            std::vector<float> queries (v.size() * (size_t) rotations);
            std::vector<std::vector<float>> turned;
            for (int r = 0; r < rotations; ++r)
            {
                turned.push_back (r == 0 ? v : HarmonyVectorMaths::rotate (v, r));
                // Interleaved: value i of each rotation side by side, so with 12 rotations value 2
                // of rotation 3 is at 2 * 12 + 3 = 27.
                for (size_t i = 0; i < v.size(); ++i)
                    queries[i * (size_t) rotations + (size_t) r] = turned.back()[i];
            }
            // Laid out the other way round from the queries: a run of padded bounds for each
            // rotation, in cluster order.
            std::vector<float> low (padded * (size_t) rotations);
            float upper = 0.0f;
            ASSERT_TRUE (screen.bound (queries.data(), rotations, low.data(), upper)) << c.what;

            float least = std::numeric_limits<float>::infinity();
            for (int r = 0; r < rotations; ++r)
            {
                for (int j = 0; j < set.k; ++j)
                {
                    const float exact = exactDistance (set, j, turned[(size_t) r]);
                    least = std::min (least, exact);
                    // A bound above its exact distance could rule out the very centroid that is
                    // nearest.
                    ASSERT_LE (low[(size_t) r * padded + (size_t) j], exact)
                        << c.what << ", query " << query << ", rotation " << r << ", cluster " << j;
                }
                // The entries that fill up the last group belong to no cluster; infinity keeps
                // them from being taken for candidates.
                for (auto j = (size_t) set.k; j < padded; ++j)
                    EXPECT_EQ (low[(size_t) r * padded + j], std::numeric_limits<float>::infinity()) << c.what;
            }
            // One limit over the rotations and clusters together: if it fell below the least
            // distance, the winner itself would lie above it.
            EXPECT_GE (upper, least) << c.what << ", query " << query;
        }
    }
}

TEST (NearestCentroidScreenTest, valuesItCannotBoundAreLeftToTheExactSearch)
{
    const auto set = clusteredSet (screenRhythm, 9, 0.0f, 1.0f, 0.1f, 3, true);
    ASSERT_NE (set.screen, nullptr);
    std::vector<float> low ((size_t) set.screen->getPaddedK() * 12);
    float upper = 0.0f;

    // Accepted as it is, so the refusals below come from the rotation count or from the one value
    // changed.
    std::vector<float> query (704, 0.5f);
    EXPECT_TRUE (set.screen->bound (query.data(), 1, low.data(), upper));
    EXPECT_FALSE (set.screen->bound (query.data(), 2, low.data(), upper)) << "only 1 or 12 rotations";
    // 1e19 is finite, but its square of 1e38 is near the float maximum of about 3.4e38, so a few
    // such values would overflow a sum.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e19f})
    {
        query[100] = bad;
        EXPECT_FALSE (set.screen->bound (query.data(), 1, low.data(), upper)) << bad;
    }

    // Sets: a value that is not finite, one too large to bound, and lists of the wrong sizes.
    auto values = set.centroids;
    values[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (NearestCentroidScreen::make (values, set.norms, set.k, set.dim), nullptr);
    values[5] = 2.0e18f;
    EXPECT_EQ (NearestCentroidScreen::make (values, set.norms, set.k, set.dim), nullptr);
    // k + 1 = 10 clusters of 704 need 7040 values, and the list holds 6336.
    EXPECT_EQ (NearestCentroidScreen::make (set.centroids, set.norms, set.k + 1, set.dim), nullptr);
    EXPECT_EQ (NearestCentroidScreen::make (set.centroids, {}, set.k, set.dim), nullptr);
    EXPECT_EQ (NearestCentroidScreen::make ({}, {}, 0, set.dim), nullptr);
}

TEST (NearestCentroidScreenTest, theNearestCentroidIsTheSameWithAndWithoutTheScreen)
{
    const ClusteredCase cases[] = {
        {"harmony, groups of close centroids", screenHarmony, 256, 0.2f, 0.3f, 0.02f, 0.05f},
        {"harmony, nearly equal centroids on a large common part", screenHarmony, 40, 500.0f, 1.0f, 1.0e-5f, 1.0e-6f},
        {"rhythm, groups of close centroids", screenRhythm, 130, 0.0f, 1.0f, 0.05f, 0.05f},
        {"rhythm, nearly equal centroids", screenRhythm, 17, 3.0f, 1.0f, 1.0e-6f, 1.0e-7f},
        {"harmony, a set smaller than one group", screenHarmony, 3, 0.0f, 1.0f, 0.5f, 0.1f},
    };
    std::mt19937 random (91);
    for (const auto& c : cases)
    {
        const auto screened = clusteredSet (c.feature, c.k, c.offset, c.scale, c.spread, 11, true);
        const auto plain = clusteredSet (c.feature, c.k, c.offset, c.scale, c.spread, 11, false);
        ASSERT_NE (screened.screen, nullptr) << c.what;
        ASSERT_EQ (plain.screen, nullptr) << c.what;
        for (int query = 0; query < 40; ++query)
        {
            auto v = nearCentroid (screened, c.querySpread, random);
            // Queries 9, 19, 29 and 39 are a centroid itself, unturned, where the terms of the
            // distance cancel almost completely. With k 3 these are the clusters 0, 1, 2 and 0.
            if (query % 10 == 9)
                v = std::vector<float> (screened.centroids.begin() + (std::ptrdiff_t) ((size_t) (query % c.k) * v.size()),
                                        screened.centroids.begin() + (std::ptrdiff_t) ((size_t) (query % c.k + 1) * v.size()));
            const auto expected = VectorClusterIndex::nearestIn (plain, c.feature, v);
            const auto found = VectorClusterIndex::nearestIn (screened, c.feature, v);
            const auto what = std::string (c.what) + ", query " + std::to_string (query);
            ASSERT_TRUE (expected.found) << what;
            EXPECT_EQ (found.found, expected.found) << what;
            EXPECT_EQ (found.cluster, expected.cluster) << what;
            EXPECT_EQ (found.shift, expected.shift) << what;
            // Equal to the bit: the screen may decide which pairs are worked out, not what comes
            // out for the winner.
            EXPECT_EQ (found.distance, expected.distance) << what;
        }
    }
}

TEST (NearestCentroidScreenTest, tiesThatOnlyDoublePrecisionSettlesKeepTheLowerRotationThenTheLowerCluster)
{
    // Copies of one centroid, one of them moved by a single unit in the last place, all far
    // from zero: single precision sees the same distance for each, double does not, and among
    // the exact copies the lowest cluster must win.
    const int k = 20;
    VectorsTable::StoredCentroidSet stored{1, 1, screenHarmony, k, 192, {}};
    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> base (192);
    for (auto& value : base)
        value = 100.0f + unit (random);
    for (int j = 0; j < k; ++j)
    {
        // Clusters 0, 3, 6 ... hold base itself, 1, 4, 7 ... base turned by one block and 2, 5, 8
        // ... by two; 7 % 3 = 1, so the changed copy belongs to the second kind.
        auto centroid = HarmonyVectorMaths::rotate (base, j % 3);
        if (j == 7)
            centroid[40] = std::nextafter (centroid[40], 0.0f);
        stored.centroids.insert (stored.centroids.end(), centroid.begin(), centroid.end());
    }
    // A copy goes in here because the next line moves stored away.
    const auto screened = VectorClusterIndex::fromStored (VectorsTable::StoredCentroidSet (stored), true);
    const auto plain = VectorClusterIndex::fromStored (std::move (stored), false);
    ASSERT_NE (screened.screen, nullptr);

    // The three turns of base and the changed copy. The plain set supplies the expected answer, so
    // agreement is checked, not a particular cluster.
    for (const int target : {0, 1, 2, 7})
    {
        auto v = std::vector<float> (screened.centroids.begin() + target * 192,
                                     screened.centroids.begin() + (target + 1) * 192);
        v[40] = std::nextafter (v[40], 0.0f);
        // A query made from cluster 1 is now base turned by 5, so near copies turn up in rotations
        // 7, 8 and 9 and the order in which they are met matters.
        v = HarmonyVectorMaths::rotate (v, 4);
        const auto expected = VectorClusterIndex::nearestIn (plain, screenHarmony, v);
        const auto found = VectorClusterIndex::nearestIn (screened, screenHarmony, v);
        EXPECT_EQ (found.cluster, expected.cluster) << target;
        EXPECT_EQ (found.shift, expected.shift) << target;
        EXPECT_EQ (found.distance, expected.distance) << target;
    }
}
