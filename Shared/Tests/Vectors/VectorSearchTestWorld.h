#pragma once

#include "ClusterIndexTestWorld.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <cmath>
#include <limits>
#include <random>

namespace svtest
{
/** The smallest squared distance, in double, between the query and the candidate transposed by
    any t the window allows (every t for rhythm); +infinity when the window allows none. */
inline double bruteForceDistance (VectorFeature feature, const std::vector<float>& query,
                                  const std::vector<float>& candidate, HarmonyVectorMaths::TransposeWindow window)
{
    const auto plain = [&query] (const std::vector<float>& c)
    {
        if (c.size() != query.size())
            return std::numeric_limits<double>::infinity();
        double sum = 0.0;
        for (size_t i = 0; i < c.size(); ++i)
            sum += ((double) query[i] - c[i]) * ((double) query[i] - c[i]);
        return sum;
    };
    if (feature != VectorFeature::harmony)
        return plain (candidate);
    auto best = std::numeric_limits<double>::infinity();
    for (int t = 0; t < HarmonyVectorMaths::numBlocks; ++t)
        if (window.allows (t))
            best = std::min (best, plain (HarmonyVectorMaths::rotate (candidate, t)));
    return best;
}

/** Vectors grouped around random centres, each harmony vector transposed by a random shift:
    rows firstRow + i, their centres installed as a centroid set, every row assigned to its centre
    under the shift that undoes its transposition, and the clusters packed by the cluster index. */
struct ClusteredLibrary
{
    ClusteredLibrary (ClusterIndexTestWorld& world, VectorFeature feature, int rows, int k, unsigned seed,
                      juce::int64 firstRow = 1000)
    {
        auto set = randomCentroidSet (feature, k, seed);
        setId = world.install (set);
        std::mt19937 random (seed + 1);
        std::normal_distribution<float> noise (0.0f, 0.25f);
        std::uniform_int_distribution<int> pick (0, k - 1), shift (0, 11);
        const auto dim = (size_t) set.dimension();
        SqlScopedTransaction transaction (world.sql());
        for (int i = 0; i < rows; ++i)
        {
            const int cluster = pick (random);
            const auto centre = set.centroids.begin() + (std::ptrdiff_t) ((size_t) cluster * dim);
            std::vector<float> v (centre, centre + (std::ptrdiff_t) dim);
            for (auto& x : v)
                x += noise (random);
            const int transposed = feature == VectorFeature::harmony ? shift (random) : 0;
            if (transposed != 0)
                v = HarmonyVectorMaths::rotate (v, transposed);
            const auto rowId = world.item (firstRow + i);
            world.write (rowId, feature, v);
            world.vectors().setAssignment (rowId, feature, world.engine(), setId, cluster,
                                           HarmonyVectorMaths::reduceModuloOctave (-transposed), true);
            stored.push_back ({rowId, std::move (v)});
        }
        world.index().rebuildDirtyClusters();
        EXPECT_TRUE (transaction.commit());
    }

    struct StoredRow
    {
        juce::int64 rowId = 0;
        std::vector<float> vector;
    };

    int setId = 0;
    std::vector<StoredRow> stored;
};
} // namespace svtest
