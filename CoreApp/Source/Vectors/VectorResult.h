#pragma once

#include "Vectors/VectorFeature.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The outcome of one vector engine call: a plain value, copied and moved freely. It counts as
    a success only when error is empty and vector is not; every caller tests exactly that. */
struct VectorResult
{
    VectorFeature feature = VectorFeature::harmony;
    juce::String engine;        ///< the engine's name, or a description a post-processing caller puts there
    juce::String engineVersion; ///< the engine's version text
    std::vector<float> vector;  ///< empty on failure
    juce::String error;         ///< empty on success, else one line saying why

    bool succeeded() const noexcept { return error.isEmpty() && ! vector.empty(); }

    /** Refuses a vector holding values that are not finite numbers: error then says how many
        ("rhythm vector refused: 1 of 704 values are not finite numbers") and the vector is
        emptied. An empty vector is left alone. */
    void failIfNotFinite();
};
