/*
 * Clusters vectors around k centroids and returns these as one flat array. Seeding picks starting
 * vectors at random, weighted by their distance from the centroids already picked; then each pass
 * places every vector with place and moves each centroid to the mean of its vectors. All
 * randomness comes from one generator used in the seeding alone, and ties go to the lowest index,
 * so the result is repeatable.
 */
#include "SeededKMeans.h"

#include "Vectors/HarmonyVectorMaths.h"

#include <algorithm>
#include <limits>
#include <random>

namespace
{
struct Placement
{
    int cluster = 0;
    int shift = 0;
    float distance = 0.0f;
};

Placement place (const std::vector<float>& vector, const std::vector<std::vector<float>>& centroids, bool transposable)
{
    // Starting at infinity with a strict comparison keeps the first of equally near centroids, and
    // cluster 0 when no distance is finite.
    Placement best{0, 0, std::numeric_limits<float>::infinity()};
    for (size_t c = 0; c < centroids.size(); ++c)
    {
        int shift = 0;
        float distance = 0.0f;
        if (transposable)
        {
            const auto found = HarmonyVectorMaths::bestShift (centroids[c], vector);
            shift = found.shift;
            // Without a usable rotation the centroid counts as infinitely far, so it can't win.
            distance = found.found ? found.distance : std::numeric_limits<float>::infinity();
        }
        else
            distance = HarmonyVectorMaths::squaredL2 (centroids[c], vector);
        if (distance < best.distance)
            best = {(int) c, shift, distance};
    }
    return best;
}

// A value in [0, 1) from the generator's raw output, the same on every standard library.
double unit (std::mt19937& random)
{
    // The largest output, 4294967295, still gives a double below 1, which keeps the first index
    // drawn below n.
    return (double) random() / 4294967296.0;
}
} // namespace

// Needs at least one vector, since the first centroid is taken from them without a check. make
// makes sure of k vectors, and deriveLargerSet passes several draws per child.
std::vector<float> seededKMeans (const std::vector<std::vector<float>>& vectors, int k, uint32_t seed,
                                 bool transposable)
{
    std::mt19937 random (seed);
    const size_t n = vectors.size();
    std::vector<std::vector<float>> centroids;
    centroids.push_back (vectors[(size_t) (unit (random) * (double) n)]);
    std::vector<double> nearest (n, std::numeric_limits<double>::infinity());
    while ((int) centroids.size() < k)
    {
        double total = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            // nearest keeps the smallest distance so far, so only the newest centroid has to be
            // compared.
            nearest[i] = std::min (nearest[i], (double) place (vectors[i], {centroids.back()}, transposable).distance);
            total += nearest[i];
        }
        // Picks a vector with a chance proportional to its distance. With distances 0, 1, 3 and a
        // draw of 0.5, pick starts at 2, goes to 2, 1 and then -2, so the third vector is chosen.
        double pick = unit (random) * total;
        // Stays the choice when pick never falls below zero, as when all distances are 0 because
        // every vector equals a centroid.
        size_t chosen = n - 1;
        for (size_t i = 0; i < n; ++i)
            if ((pick -= nearest[i]) < 0.0)
            {
                chosen = i;
                break;
            }
        centroids.push_back (vectors[chosen]);
    }

    // Cluster -1 matches no real placement, so the first pass counts as changed and the means are
    // computed at least once.
    std::vector<Placement> placements (n, Placement{-1, 0, 0.0f});
    for (int iteration = 0; iteration < 60; ++iteration)
    {
        bool changed = false;
        for (size_t i = 0; i < n; ++i)
        {
            const auto placement = place (vectors[i], centroids, transposable);
            // A new rotation in the same cluster counts too, because it changes what the vector
            // adds to the mean.
            changed |= placement.cluster != placements[i].cluster || placement.shift != placements[i].shift;
            placements[i] = placement;
        }
        if (! changed)
            break;

        const size_t d = vectors.front().size();
        std::vector<std::vector<double>> sums ((size_t) k, std::vector<double> (d, 0.0));
        std::vector<int> counts ((size_t) k, 0);
        for (size_t i = 0; i < n; ++i)
        {
            const auto& p = placements[i];
            const auto placed = transposable ? HarmonyVectorMaths::rotate (vectors[i], p.shift) : vectors[i];
            for (size_t j = 0; j < d; ++j)
                sums[(size_t) p.cluster][j] += placed[j];
            ++counts[(size_t) p.cluster];
        }
        for (size_t c = 0; c < (size_t) k; ++c)
        {
            if (counts[c] == 0)
            {
                const auto farthest =
                    std::max_element (placements.begin(), placements.end(),
                                      [] (const Placement& a, const Placement& b) { return a.distance < b.distance; });
                const auto index = (size_t) (farthest - placements.begin());
                centroids[c] = vectors[index];
                // The distance of 0 keeps a second empty cluster in this pass from taking the same
                // vector while another is still away from its centroid.
                placements[index] = {(int) c, 0, 0.0f};
                continue;
            }
            for (size_t j = 0; j < d; ++j)
                centroids[c][j] = (float) (sums[c][j] / counts[c]);
        }
    }

    // Centroid c starts at c times the dimension, the layout toText and deriveLargerSet read.
    std::vector<float> flat;
    for (const auto& centroid : centroids)
        flat.insert (flat.end(), centroid.begin(), centroid.end());
    return flat;
}
