#pragma once

#include "AnalyseProcess/SampleLoadState.h"

/** What the decode broker answers a caller: the status and, for kLoaded from
    requestSampleAndGetData only, the decoded audio as a WAV file and the name of the format
    it was read from. */
struct SampleLoadOutcome
{
    SampleLoadState status = SampleLoadState::kNotRequested;
    juce::String formatName{" unknown"}; ///< " unknown" (with the blank) for every status but kLoaded
    juce::MemoryBlock audio;
};
