#pragma once

#include "Vectors/CentroidSetFile.h"

#include <cstdint>
#include <optional>

/** A larger centroid set made from a smaller one of the same engine and feature, for the
    sets the training clips are too few to make directly. Each centroid of the smaller set is
    split into k / smaller.k children: a seeded k-means (no transposition) over drawsPerChild
    draws per child scattered around it, each value within 5 % of the centroid's
    root-mean-square value, as the index benchmark scatters its vectors. The children stay in
    their parent's cell, so the larger set refines the smaller one. Same input and seed, same
    floats. Nothing, with a message, when k is not a larger multiple of the smaller set's k or
    a value is not finite. */
std::optional<CentroidSet> deriveLargerSet (const CentroidSet& smaller, int k, uint32_t seed, juce::String& error);
