#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace svtest
{
/** What the readers of a FakeAudioFormat did, for the test to look at. */
struct FakeReadLog
{
    std::mutex mutex;
    std::vector<int> readSizes;
};

/** An audio format for ".fake" files whose text says what the stream is:
    "<rate> <channels> <frames> <bits> [fail]". Its reader reports exactly that and delivers
    silence, writing it only where the buffer is not zero already: a freshly mapped buffer is,
    so even a stream of gigabytes costs no memory until something writes into it. "fail" makes every read fail. */
class FakeAudioFormat final : public juce::AudioFormat
{
public:
    explicit FakeAudioFormat (FakeReadLog& logToUse) : juce::AudioFormat ("Fake file", ".fake"), log (logToUse) {}

    static juce::File write (const juce::File& file, double rate, int channels, juce::int64 frames, int bits = 8,
                             bool failReads = false)
    {
        file.replaceWithText (juce::String (rate) + " " + juce::String (channels) + " " + juce::String (frames) + " " +
                              juce::String (bits) + (failReads ? " fail" : ""));
        return file;
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        auto reader = std::make_unique<Reader> (stream, getFormatName(), log);
        if (reader->valid)
            return reader.release();
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    class Reader final : public juce::AudioFormatReader
    {
    public:
        Reader (juce::InputStream* stream, const juce::String& name, FakeReadLog& logToUse)
            : juce::AudioFormatReader (stream, name), log (logToUse)
        {
            const auto fields = juce::StringArray::fromTokens (stream->readEntireStreamAsString(), false);
            valid = fields.size() >= 4;
            sampleRate = fields[0].getDoubleValue();
            numChannels = (unsigned int) fields[1].getIntValue();
            lengthInSamples = fields[2].getLargeIntValue();
            bitsPerSample = (unsigned int) fields[3].getIntValue();
            failReads = fields[4] == "fail";
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64,
                          int numSamples) override
        {
            {
                const std::lock_guard<std::mutex> lock (log.mutex);
                log.readSizes.push_back (numSamples);
            }
            // A fresh mapping reads as zero without costing memory; a block the allocator
            // reuses holds old data and is cleared.
            for (int channel = 0; channel < numDestChannels; ++channel)
                if (auto* samples = destChannels[channel])
                    if (std::any_of (samples + startOffsetInDestBuffer, samples + startOffsetInDestBuffer + numSamples,
                                     [] (int value) { return value != 0; }))
                        std::fill (samples + startOffsetInDestBuffer, samples + startOffsetInDestBuffer + numSamples, 0);
            return ! failReads;
        }

        bool valid = false;

    private:
        FakeReadLog& log;
        bool failReads = false;
    };

    FakeReadLog& log;
};
} // namespace svtest
