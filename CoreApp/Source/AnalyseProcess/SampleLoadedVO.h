#pragma once

#include "SampleLoadRequestVO.h"
#include "SampleLoadState.h"

/** Body of a "sampleLoaded" reply: the outcome of one decode and, when loaded, the audio as a
    complete WAV file. The audio travels as the message's binary block, not in the JSON. */
struct SampleLoadedVO
{
    juce::File sampleFile;
    juce::int64 requestTime = juce::Time::currentTimeMillis();
    juce::int64 requestCompleteTime = -1;      ///< -1 when refused before decoding
    juce::int64 modifiedDateOfLoadedFile = -1; ///< the file's modification time; -1 unknown
    juce::String originalSampleFormat{"Unknown"};
    juce::MemoryBlock audio;
    SampleLoadState loadState = SampleLoadState::kNotRequested;

    /** The reply skeleton for a request: its file and time, the file's modification time. */
    static SampleLoadedVO fromRequest (const SampleLoadRequestVO& request);

    /** The six keys; the audio is sent separately. */
    nlohmann::json toJson() const;
    /** Reads the six keys and takes the binary block as the audio; a missing or mistyped key
        raises the JSON library's type error. */
    static SampleLoadedVO fromJson (const nlohmann::json& json, juce::MemoryBlock&& binary);
};
