#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace SvAnalysis
{
/** What every analyser is given of one decoded file. The bytes and the buffer are borrowed:
    their owner keeps them alive for the whole analysis. */
struct DeepTaggerFileInfo
{
    const juce::MemoryBlock* fileData = nullptr;       // the complete decoded file (WAV bytes)
    const juce::AudioBuffer<float>* buffer = nullptr;  // all channels, all frames
    juce::String path;                                 // the file's full path
    juce::String format;                               // the decoder's name for the source format
    double sampleRate = 0.0;
    juce::StringPairArray metadata;                    // the WAV reader's pairs, copied as they are
};
} // namespace SvAnalysis
