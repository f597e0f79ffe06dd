#pragma once

#include <memory>
#include <vector>

/** A quick first pass of the nearest-centroid search over one centroid set.

    The exact search (VectorClusterIndex::nearestIn) sums every dot product in double, one
    value after the other, for each of the set's k centroids and each rotation of the vector.
    The screen computes the same distances in single precision, eight centroids side by side,
    each with a bound on how far the exact distance can lie from it (single-precision rounding
    of a dot product of n terms is at most n units in the last place of the sum of the terms'
    sizes, which Cauchy-Schwarz bounds by the two lengths). Every centroid whose lower bound
    lies above the least upper bound is then out of the race: only the few pairs left are
    summed exactly, so the search finds exactly the centroid, shift and distance of the full
    exact scan at a fraction of its work.

    Made once per loaded set; immutable, so any thread may use it. */
class NearestCentroidScreen
{
public:
    /** Centroids are grouped by this many. */
    static constexpr int lanes = 8;

    /** The screen of k centroids of dim values (k x dim floats, centroid 0 first) with their
        squared lengths as the set keeps them; null when k or dim is below 1, the lists do not
        hold k x dim and k values, or a value or length is not finite or too large for single
        precision to bound (then the exact search alone is used). */
    static std::shared_ptr<const NearestCentroidScreen> make (const std::vector<float>& centroids,
                                                              const std::vector<float>& norms, int k, int dim);

    int getK() const noexcept { return k; }
    int getDimension() const noexcept { return dim; }
    /** k rounded up to whole groups: the stride of the bounds of one rotation. */
    int getPaddedK() const noexcept { return paddedK; }

    /** The bounds of one vector's distances to every centroid under each of its rotations.

        @param queries   rotations x dim floats, value i of rotation r at i x rotations + r
        @param rotations 1 or 12
        @param lowBounds rotations x getPaddedK() floats to fill: for rotation r and centroid j,
                         at r x getPaddedK() + j, a value no larger than the exact distance
                         (padding entries are +infinity)
        @param upper     set to a value no smaller than the least exact distance of any pair
        @returns false when the bounds cannot be vouched for (a query value is not finite or
                 too large, or the rotation count is not supported): then use the exact
                 search alone. */
    bool bound (const float* queries, int rotations, float* lowBounds, float& upper) const;

private:
    NearestCentroidScreen() = default;

    int k = 0, dim = 0, paddedK = 0;
    /** Groups of eight centroids, each as dim rows of eight values: [group][i][lane]. */
    std::vector<float> grouped;
    /** Per padded centroid: the squared length, the length, and 0 (+infinity for padding). */
    std::vector<float> norms, lengths, padding;
};
