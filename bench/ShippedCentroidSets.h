#pragma once

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

/** The benchmarks' access to the centroid sets the build stages for the sound-signature engine
    (SV_SHIPPED_CENTROID_SETS names their folder), and rows made as the vector index
    benchmark's synthetic library is. */
namespace ShippedCentroidSets
{
/** The staged set of the feature and k; nothing when the build has not staged it. */
inline std::optional<CentroidSet> read (VectorFeature feature, int k)
{
    const auto name = juce::String (feature == VectorFeature::harmony ? "harmony" : "rhythm") +
                      ".zezevaru-0.0.1.k" + juce::String (k) + ".svvc";
    return CentroidSetFile::read (juce::File (SV_SHIPPED_CENTROID_SETS).getChildFile (name));
}

/** A random centroid of the set, each value moved by up to 5 % of that centroid's root mean
    square. */
inline std::vector<float> rowNear (const CentroidSet& around, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto dim = (size_t) around.dimension();
    const float* centroid = around.centroids.data() + (size_t) (random() % (unsigned) around.k) * dim;
    double squares = 0.0;
    for (size_t v = 0; v < dim; ++v)
        squares += (double) centroid[v] * centroid[v];
    const auto spread = (float) std::sqrt (squares / (double) dim) * 0.05f;
    std::vector<float> row (dim);
    for (size_t v = 0; v < dim; ++v)
        row[v] = centroid[v] + unit (random) * spread;
    return row;
}
} // namespace ShippedCentroidSets

/** Stores one ok vector row of the engine, its data as given (the stored form). */
inline void insertBenchVectorRow (SqliteDB& sql, juce::int64 rowId, VectorFeature feature, int engine,
                                  const juce::MemoryBlock& stored)
{
    SqlScopedStatement vector (sql, "INSERT INTO Vectors (itemrowid, feature, engine, itemuuid, source, status, "
                                    "digest, data, updatedAt) VALUES (?,?,?,randomblob(16),1,1,'d',?,1000)");
    vector->bind (1, rowId);
    vector->bind (2, (int) feature);
    vector->bind (3, engine);
    vector->bind (4, stored);
    vector->step();
}
