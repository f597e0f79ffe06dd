#pragma once

#include "Vectors/CentroidSetFile.h"

#include <cstring>
#include <random>

namespace svtest
{
/** k centroids of random values in -1..1 for the engine's dimension of the feature. */
inline CentroidSet randomCentroidSet (VectorFeature feature, int k, unsigned seed, int fileVersion = 1,
                                      const VectorsTable::Engine& engine = VectorsTable::serverZezevaru)
{
    CentroidSet set{engine, feature, k, fileVersion, {}};
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    set.centroids.resize ((size_t) k * (size_t) set.dimension());
    for (auto& v : set.centroids)
        v = value (random);
    return set;
}

/** count random values in -1..1. */
inline std::vector<float> randomVector (size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> v (count);
    for (auto& x : v)
        x = value (random);
    return v;
}

/** Whether two float lists hold the same bits (NaN payloads and the sign of 0 count). */
inline bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}
} // namespace svtest
