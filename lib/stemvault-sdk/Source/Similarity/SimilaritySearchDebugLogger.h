#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** A sink for diagnostics of similarity distance computations; this base ignores them.
    Owned by the caller of the computation and used on its thread. */
class SimilaritySearchDebugLogger
{
public:
    virtual ~SimilaritySearchDebugLogger() = default;

    virtual void logDistanceDetail (const juce::String&) {}
};
} // namespace svsdk
