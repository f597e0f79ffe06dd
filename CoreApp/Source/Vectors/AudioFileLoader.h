#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Decodes a whole audio file into memory for the vector and transposition jobs, which run in
    the core rather than through the analysis child. Owns its own format manager with the
    framework's basic formats (WAV, AIFF, FLAC, Ogg Vorbis, MP3).

    Belongs to one job thread; load allocates a fresh buffer per call. */
class AudioFileLoader
{
public:
    struct Loaded
    {
        bool ok = false;
        juce::String error;              ///< empty when ok
        juce::AudioBuffer<float> buffer; ///< every channel, the whole length
        double sampleRate = 0.0;         ///< 0 when not ok
    };

    AudioFileLoader();

    /** True when the file is a regular file (after symbolic links; never a FIFO, socket or
        device) and a registered format claims its extension. Never opens the file. */
    bool canLoad (const juce::File& file) const;

    /** The whole file, or why not: "no reader for <path>", "unsupported length <n>" (outside
        1 .. 2^31 - 1 samples) or "read failed for <path>". Never throws for a bad file; a
        header claiming a huge length may still fail to allocate, which callers catch. */
    Loaded load (const juce::File& file);

private:
    juce::AudioFormatManager formats;
};
