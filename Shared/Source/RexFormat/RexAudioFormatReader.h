#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Presents a REX loop file as ordinary audio: the whole loop rendered once, in the
    constructor, at the file's own tempo and sample rate, as 32-bit float. Reads copy from
    that rendering and take no lock. The reader owns its stream, as every framework reader does. */
class RexAudioFormatReader : public juce::AudioFormatReader
{
public:
    explicit RexAudioFormatReader (juce::InputStream* stream);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool hasFailed() const noexcept { return failed; }
    double getBpm() const noexcept { return bpm; }

private:
    double bpm = 0.0;
    bool failed = false;
    juce::AudioBuffer<float> preview;

    JUCE_DECLARE_NON_COPYABLE (RexAudioFormatReader)
};
