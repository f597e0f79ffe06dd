#pragma once

#include "JobPhase.h"
#include "VectorResult.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Where the vector analysis of one key stands, and what it gave. */
struct VectorJobState
{
    using Phase = vectorjobs::Phase;

    Phase phase = Phase::none;
    /** One per feature analysed, failed ones included; filled only when done. */
    std::vector<VectorResult> results;
    /** The failure text when failed. */
    juce::String message;
    /** "nothingTonal" when a tonal-stems recipe found nothing tonal. */
    juce::String reason;
};
