#pragma once

#include "SampleLoadedVO.h"

#include <juce_audio_formats/juce_audio_formats.h>

class RexFormat;
class SvLogger;

/** Turns one decode request into one reply in the analysis child: opens the file with the
    first format that reads it, checks it against the decode limits, decodes it in chunks of
    about five seconds into one float buffer, rejects NaN/Inf audio and writes the audio as a
    WAV file into memory. Up to ten decode threads call loadSample() at once: after
    construction the formats are only read, and each call works on objects of its own. */
class SvAnalyseProcessFileLoader
{
public:
    /** Watches one decode from its thread: told after every chunk, asked between chunks. */
    class DecodeListener
    {
    public:
        virtual ~DecodeListener() = default;
        virtual void chunkDecoded() = 0;
        virtual bool shouldStopDecoding() = 0;

        /** Called once the file's size is known, before its audio is allocated; the listener
            holds the memory until its reply has gone. @returns false when the decode was
            stopped while waiting for the memory. */
        virtual bool reserveDecodeMemory (juce::uint64 bytes)
        {
            juce::ignoreUnused (bytes);
            return true;
        }
    };

    enum class [[nodiscard]] ReadResult{kComplete = 0, kReadFailed = 1, kStopped = 2};

    explicit SvAnalyseProcessFileLoader (SvLogger& logger);
    ~SvAnalyseProcessFileLoader();

    /** Fills a reply made by SampleLoadedVO::fromRequest. Exceptions from the framework's
        readers and writers (such as a failed allocation) leave the function. */
    void loadSample (const SampleLoadRequestVO& request, SampleLoadedVO& reply, DecodeListener* listener = nullptr);

    /** A reader from the first registered format that opens the file, with JUCE's MP3
        decoder as the fallback for ".mp3" files; null when nothing reads it. */
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file);

    /** Reads the whole stream into the buffer, stopping between chunks when asked to. */
    ReadResult readInChunks (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer,
                             DecodeListener* listener);

    /** What one decode holds at its peak: the float buffer and the WAV written from it. */
    static juce::uint64 decodeMemoryFor (int channels, juce::int64 frames, unsigned int bitsPerSample);

    /** Five seconds of frames at the rate, at least 65,536 and at most 2^24. */
    static int chunkFramesFor (double sampleRate);

    /** True when any sample of any channel is NaN or infinite. */
    static bool containsInvalidValues (const juce::AudioBuffer<float>& buffer);

    /** Adds a format after the built-in ones; for tests, before any decode starts. */
    void registerFormatForTesting (std::unique_ptr<juce::AudioFormat> format);

private:
    bool handleTestTrap (const juce::File& file, SampleLoadedVO& reply, DecodeListener* listener);
    bool isWithinLimits (const juce::AudioFormatReader& reader, SampleLoadedVO& reply, const juce::String& path);
    void writeWav (const juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& buffer, SampleLoadedVO& reply,
                   const juce::String& path);

    SvLogger& logger;
    juce::SharedResourcePointer<RexFormat> rexFormat;
    juce::AudioFormatManager formatManager;
    // JUCE's own MP3 decoder stands in for the platform decoder told that its input is MP3.
    juce::MP3AudioFormat mp3Format;

    JUCE_DECLARE_NON_COPYABLE (SvAnalyseProcessFileLoader)
};
