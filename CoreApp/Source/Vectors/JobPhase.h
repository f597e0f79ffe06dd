#pragma once

#include <juce_core/juce_core.h>

namespace vectorjobs
{
/** Where the job of one key stands, for the vector analysis jobs, the transpose score jobs
    and the self-check suites that poll them:
        (none) -> analysing        on request
        analysing -> done | failed when the job ends
        failed -> analysing        on the next request */
enum class Phase
{
    none = 0,
    analysing = 1,
    done = 2,
    failed = 3
};

/** "analysing", "done", "failed"; "unknown" for none and anything else. */
juce::String phaseText (Phase phase);
} // namespace vectorjobs
