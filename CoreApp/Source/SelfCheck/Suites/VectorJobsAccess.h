#pragma once

#include "Vectors/VectorEngineFactory.h"
#include "Vectors/VectorJobState.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/** What the vector self-check suites use of the vector analysis jobs: requests and states by
    file, tempo and engine name, and which engines the jobs own. The suites check the real jobs
    through it; tests put fakes behind it. Message thread, like the suites. */
class VectorJobsAccess
{
public:
    using State = VectorJobState;

    virtual ~VectorJobsAccess() = default;

    virtual State request (const juce::File& file, double bpm, const juce::String& engineName) = 0;
    virtual State getState (const juce::File& file, double bpm, const juce::String& engineName) const = 0;
    /** Whether the jobs own that engine. */
    virtual bool hasEngine (VectorEngineFactory::Engine engine) const = 0;

    /** VectorAnalysisJobs over the two engines (either may be null), the run-folder root of the
        tonal-stems recipes (an empty file for none) and the separator's unavailability reason. */
    static std::unique_ptr<VectorJobsAccess> makeReal (std::unique_ptr<VectorEngine> outsideEngine,
                                                       std::unique_ptr<VectorEngine> soundMatchEngine,
                                                       const juce::File& stemsRoot,
                                                       const juce::String& separatorUnavailableReason);

    /** How a suite makes its jobs: the same arguments as makeReal. */
    using Maker = std::function<std::unique_ptr<VectorJobsAccess> (
        std::unique_ptr<VectorEngine>, std::unique_ptr<VectorEngine>, const juce::File&, const juce::String&)>;
};
