#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** A supplier of the audio of a similar-sound reference (a recording, say), asked by the
    ranked library search only when that audio is to be analysed, on the search's thread. */
class ReferenceAudioSource
{
public:
    /** The audio to analyse; an empty file with the reason in message when there is none. */
    struct ReferenceAudio
    {
        juce::File file;
        /** Handed back to the search's user untouched (QueryEngineInfo::mark). */
        bool mark = false;
        double bpm = 0.0;
        juce::String message;
    };

    virtual ~ReferenceAudioSource() = default;

    /** @param cancelled answers true when the search no longer wants the audio */
    virtual ReferenceAudio provideAudio (const std::function<bool()>& cancelled) = 0;
};
