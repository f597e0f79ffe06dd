/*
 * Builds the shared feature list as a function-local static, so the first call constructs it once
 * even when several threads arrive together.
 */
#include "VectorEngine.h"

const std::vector<VectorFeature>& VectorEngine::allFeatures()
{
    static const std::vector<VectorFeature> features{VectorFeature::harmony, VectorFeature::rhythm};
    return features;
}
