/*
 * Builds the inputs for tests that read audio files, without touching the disk: makeSine gives a
 * buffer, makeWav encodes it to bytes, and fileInfoFor wraps those bytes in a record that only
 * points to them. A fake format, added to a format manager through addFakeRex, counts the attempts
 * to open its files and refuses each one.
 */
#pragma once

#include "Analysis/DeepTaggerFileInfo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace SvAnalysisTest
{

/** The bytes of an audio file written by the framework's writer into memory. */
inline juce::MemoryBlock writeAudioBytes (juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                                          double sampleRate, int bitsPerSample)
{
    juce::MemoryBlock block;
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
    // The writer takes over the stream only when it is created, so on failure the stream is still
    // ours to delete. The caller then gets an empty block.
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    // Destroying the writer completes the WAV header and deletes the stream, which trims the block
    // to the bytes written. This has to happen before the block is returned.
    writer.reset();
    return block;
}

inline juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudioBytes (wav, buffer, sampleRate, bits);
}

/** A sine of the given level on every channel (the second channel at half level when asked). */
inline juce::AudioBuffer<float> makeSine (int channels, int numSamples, double sampleRate, double frequency,
                                          float level = 0.5f, bool quieterSecondChannel = false)
{
    // Only channel index 1 is ever halved: at level 0.5 it peaks at 0.25, while a third channel
    // would stay at 0.5.
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (
                c, i,
                (c == 1 && quieterSecondChannel ? 0.5f : 1.0f) * level *
                    (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    return buffer;
}

/** A file record over bytes the caller keeps alive. */
inline SvAnalysis::DeepTaggerFileInfo fileInfoFor (const juce::MemoryBlock& bytes)
{
    SvAnalysis::DeepTaggerFileInfo info;
    info.fileData = &bytes;
    return info;
}

/** Stands in for the application's REX format: claims ".rx2" and ".rex" and reads nothing. */
class FakeRexFormat final : public juce::AudioFormat
{
public:
    FakeRexFormat() : juce::AudioFormat ("REX", juce::StringArray (".rx2", ".rex")) {}
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        ++attempts;
        // Without this flag the caller keeps the stream and may offer it to another format, so it
        // must not be deleted then.
        if (deleteStreamIfOpeningFails)
            delete stream;
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    // Shared by all instances and never reset here, so a test should compare the count before and
    // after.
    static inline int attempts = 0;
};

inline void addFakeRex (juce::AudioFormatManager& manager)
{
    // The manager takes ownership of the format; false keeps it from becoming the default one.
    manager.registerFormat (new FakeRexFormat(), false);
}

} // namespace SvAnalysisTest
