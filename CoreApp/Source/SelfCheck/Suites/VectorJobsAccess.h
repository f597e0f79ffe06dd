#pragma once

#include "Vectors/VectorEngineFactory.h"
#include "Vectors/VectorResult.h"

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
    struct State
    {
        enum Phase
        {
            none = 0,
            analysing = 1,
            done = 2,
            failed = 3
        };
        int phase = none;
        std::vector<VectorResult> results;
        juce::String message;
        juce::String reason; ///< "nothingTonal" when a tonal-stems run found nothing tonal
    };

    virtual ~VectorJobsAccess() = default;

    virtual State request (const juce::File& file, double bpm, const juce::String& engineName) = 0;
    virtual State getState (const juce::File& file, double bpm, const juce::String& engineName) const = 0;
    /** Whether the jobs own that engine. */
    virtual bool hasEngine (VectorEngineFactory::Engine engine) const = 0;

    /** "analysing", "done", "failed", anything else "unknown". */
    static juce::String phaseToString (int phase);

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
