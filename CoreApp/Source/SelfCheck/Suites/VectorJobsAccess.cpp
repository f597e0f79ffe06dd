/*
 * Names a phase number by casting it to VectorAnalysisJobs' phase enum.
 */
#include "VectorJobsAccess.h"

#include "Vectors/VectorAnalysisJobs.h"

juce::String VectorJobsAccess::phaseToString (int phase)
{
    return VectorAnalysisJobs::phaseToString ((VectorAnalysisJobs::State::Phase) phase);
}
