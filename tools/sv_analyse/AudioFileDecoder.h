#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "RexFormat/RexFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** One decoded audio file as the analysis pool hands it to the analysers: all channels as
    floats, the same audio as WAV bytes, the decoder's format name and metadata. */
struct DecodedAudioFile
{
    juce::AudioBuffer<float> buffer;
    juce::MemoryBlock wavBytes;
    juce::String path, format;
    double sampleRate = 0.0;
    juce::StringPairArray metadata;

    /** The analysers' record; it borrows this object's buffer and bytes. */
    SvAnalysis::DeepTaggerFileInfo getInfo() const;
};

/** Decodes audio files with the framework's readers (WAV, AIFF, FLAC, Ogg, MP3) and the
    application's REX format. One decoder per thread: readers are made from its own manager.
*/
class AudioFileDecoder
{
public:
    AudioFileDecoder();
    ~AudioFileDecoder();

    /** Fails with a reason when no format reads the file, the audio is empty, too long or not
        finite; the out-parameter is then left in an unspecified state. */
    juce::Result decode (const juce::File& file, DecodedAudioFile& decoded);

    /** True when the name's extension is one of the registered formats'. */
    bool isAudioFileName (const juce::File& file) const;

    /** More frames than this (over three hours at 48 kHz) are refused before any allocation. */
    static constexpr juce::int64 maxFrames = (juce::int64) 1 << 29;

private:
    juce::SharedResourcePointer<RexFormat> rexLibrary;
    juce::AudioFormatManager formatManager;
};
