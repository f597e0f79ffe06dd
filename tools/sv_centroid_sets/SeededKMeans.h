#pragma once

#include <cstdint>
#include <vector>

/** Seeded k-means over vectors of one dimension: k-means++ seeding from the seed, then Lloyd
    iterations until no assignment changes (at most 60). With transposable set, vectors are
    harmony vectors: each is compared with a centroid under its best rotation and joins the
    centroid in that rotation, as the vector index places them. An emptied cluster takes the
    vector farthest from its own centroid. Same input and seed, same floats. */
std::vector<float> seededKMeans (const std::vector<std::vector<float>>& vectors, int k, uint32_t seed,
                                 bool transposable);
