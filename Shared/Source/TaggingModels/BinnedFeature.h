#pragma once

#include "Features/FeatureType.h"

#include <vector>

/** One feature given to a model as a one-hot block of splits.size() + 1 inputs: the set
    position is the first i with value < splits[i], or the last when there is none. The
    splits keep the description's order; they are neither sorted nor checked for order.
    A value type. */
struct BinnedFeature
{
    BinnedFeature() = default;

    /** From a description entry ["Duration", [0.5, 2.0, 8.0]]; throws std::runtime_error
        naming the first rule the definition breaks. */
    explicit BinnedFeature (const juce::var& definition);

    /** The position of the set input for the value. */
    size_t getBin (float value) const;

    SvAnalysis::FeatureType feature = SvAnalysis::FeatureType::fileName;
    std::vector<float> splits;
};

/** Orders binned features by their features' display names, case-sensitively; a model holds
    its binned features in this order. For juce::Array::sort. */
struct BinnedFeatureSort
{
    static int compareElements (const BinnedFeature& a, const BinnedFeature& b);
};
