/*
 * Splits each centroid of a set into the same number of children by scattering random draws around
 * it and clustering them with seededKMeans. One generator runs through all the parents, so the
 * order of the loops is part of the result: changing it changes the floats for a given seed. The
 * children of a parent lie next to each other in the new set.
 */
#include "DerivedCentroidSet.h"

#include "SeededKMeans.h"

#include <cmath>
#include <random>

namespace
{
constexpr int drawsPerChild = 8;

bool allFinite (const std::vector<float>& values)
{
    for (const float value : values)
        if (! std::isfinite (value))
            return false;
    return true;
}

// A value in [0, 1) from the generator's raw output, the same on every standard library.
float unit (std::mt19937& random)
{
    return (float) ((double) random() / 4294967296.0);
}
} // namespace

std::optional<CentroidSet> deriveLargerSet (const CentroidSet& smaller, int k, uint32_t seed, juce::String& error)
{
    const int d = smaller.dimension();
    // Has to come first: the next check divides by smaller.k.
    if (smaller.k < 1 || d < 1 || smaller.centroids.size() != (size_t) smaller.k * (size_t) d)
    {
        error = "the smaller set is empty or incomplete";
        return std::nullopt;
    }
    // From 64 centroids, 256 is accepted and gives 4 children each, while 64 and 100 are refused.
    if (k <= smaller.k || k % smaller.k != 0 || k > CentroidSetFile::maxK)
    {
        error = "k " + juce::String (k) + " is not a larger multiple of " + juce::String (smaller.k);
        return std::nullopt;
    }
    if (! allFinite (smaller.centroids))
    {
        error = "the smaller set holds a value that is not finite";
        return std::nullopt;
    }

    const int children = k / smaller.k;
    std::mt19937 random (seed);
    CentroidSet larger{smaller.engine, smaller.feature, k, smaller.fileVersion, {}};
    larger.centroids.reserve ((size_t) k * (size_t) d);
    for (int c = 0; c < smaller.k; ++c)
    {
        const float* parent = smaller.centroids.data() + (size_t) c * (size_t) d;
        double squares = 0.0;
        for (int i = 0; i < d; ++i)
            squares += (double) parent[i] * (double) parent[i];
        // For a parent (3, 4) the root mean square is about 3.54 and the spread about 0.177. A
        // parent of zeros has no spread, so its children all equal it.
        const float spread = (float) std::sqrt (squares / d) * 0.05f;

        std::vector<std::vector<float>> draws ((size_t) (children * drawsPerChild), std::vector<float> ((size_t) d));
        for (auto& draw : draws)
            for (int i = 0; i < d; ++i)
                draw[(size_t) i] = (2.0f * unit (random) - 1.0f) * spread + parent[i];
        const auto centroids = seededKMeans (draws, children, seed + (uint32_t) c, false);
        larger.centroids.insert (larger.centroids.end(), centroids.begin(), centroids.end());
    }
    // Finite parents are not enough: a value near the float limit can overflow when the scatter is
    // added.
    if (! allFinite (larger.centroids))
    {
        error = "a derived value is not finite";
        return std::nullopt;
    }
    return larger;
}
