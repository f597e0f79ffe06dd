#pragma once

#include "VectorEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** The queue of vector analysis jobs over the two engines (either may be missing). Until the
    jobs land it accepts nothing; shutdown refuses new requests. Owned by the service
    container; message thread. */
class VectorAnalysisJobs
{
public:
    VectorAnalysisJobs (std::unique_ptr<VectorEngine> engine0, std::unique_ptr<VectorEngine> engine1,
                        const juce::File& outputFolder, const juce::String& stemSplitterReason)
        : engines{std::move (engine0), std::move (engine1)}, output (outputFolder), stemReason (stemSplitterReason)
    {
    }

    void shutdown() { shutDown = true; }
    bool isShutDown() const noexcept { return shutDown; }

private:
    std::unique_ptr<VectorEngine> engines[2];
    const juce::File output;
    const juce::String stemReason;
    std::atomic<bool> shutDown{false};
};
