/*
 * Checks both FIFOs by sending blocks whose samples encode their own channel and position, so a
 * swapped, shifted or lost sample shows up as a wrong bit pattern. patternBuffer() makes the
 * blocks and validateBlock() checks what comes back. Each block is received before the next is
 * sent, all on one thread, so the tests cover layout and wrapping but not concurrent use.
 */
#include "Audio/AudioStreamFifo.h"
#include "Audio/AudioStreamFifoInterleaved.h"

#include <cstring>

namespace tkf
{
/** Sends pattern blocks of many sizes and channel counts through both FIFOs and checks every
    sample that comes out. Registered with the framework's test list; the process never runs it. */
class InterleavedFifoTest : public juce::UnitTest
{
public:
    InterleavedFifoTest() : juce::UnitTest ("AudioStreamFifoInterleaved") {}

    void runTest() override
    {
        // Runs the two pattern helpers against each other without a FIFO, so that a later failure
        // points at the FIFO.
        beginTest ("fifo test code test");
        {
            auto buffer = patternBuffer (3, 44100);
            validateBlock (buffer, 3, 44100);
        }

        beginTest ("interleaved fifo");
        for (int channels = 1; channels <= 7; ++channels)
        {
            AudioStreamFifoInterleaved fifo (channels, 8192);
            for (int j = 0; j <= 32; ++j)
            {
                // Sizes run from 20 to 1940 frames. Together they come to 32340, so the 8192-frame
                // ring wraps several times for each channel count.
                const int samples = 20 * (1 + 3 * j);
                auto sent = patternBuffer (channels, samples);
                expect (fifo.send (sent, samples), "failed to send");
                juce::AudioBuffer<float> received (channels, samples);
                expect (fifo.receive (received), "failed to receieve");
                validateBlock (received, channels, samples);
            }
        }

        beginTest ("block fifo");
        {
            AudioStreamFifo fifo (262144);
            // The fixed seed gives the same channel counts on each run.
            juce::Random random (1234);
            for (int j = 0; j <= 32; ++j)
            {
                const int samples = 20 * (1 + 3 * j);
                // The range excludes its end, so this yields 1 to 15 channels. The largest
                // possible block, 12 + 4 x 15 x 1940 = 116412 bytes, fits the FIFO.
                const int channels = random.nextInt (juce::Range<int> (1, 16));
                auto sent = patternBuffer (channels, samples);
                expect (fifo.send (sent, samples), "failed to send");
                auto received = fifo.receive();
                expect (received != nullptr, "failed to receieve");
                if (received == nullptr)
                    continue;
                validateBlock (*received, channels, samples);
                // Must follow the validation, because received refers to the FIFO's own memory.
                fifo.fifo.finishedRead (fifo.lastReadSize);
            }
        }
    }

private:
    static juce::uint32 pattern (int channel, int sample)
    {
        // Channel 2, sample 5 gives 0x02000005. Patterns stay distinct for sample numbers below
        // 2^24.
        return ((juce::uint32) channel << 24) | (juce::uint32) sample;
    }

    static juce::AudioBuffer<float> patternBuffer (int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < samples; ++s)
            {
                const auto bits = pattern (c, s);
                std::memcpy (buffer.getWritePointer (c, s), &bits, sizeof (bits));
            }
        return buffer;
    }

    void validateBlock (const juce::AudioBuffer<float>& buffer, int channels, int samples)
    {
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < samples; ++s)
            {
                // Compared as raw bits, since a float comparison would treat some different
                // patterns, such as NaNs or signed zeros, specially.
                juce::uint32 found;
                std::memcpy (&found, buffer.getReadPointer (c, s), sizeof (found));
                const auto expected = pattern (c, s);
                if (found != expected)
                {
                    expect (false, "error in returned buffer: expected " + juce::String::toHexString ((int) expected) +
                                       " but got " + juce::String::toHexString ((int) found));
                    // Stops at the first mismatch, so one shifted block does not report thousands
                    // of errors.
                    return;
                }
            }
    }
};

// Constructing this global object is what puts the test on the framework's list.
InterleavedFifoTest audio_stream_fifo_test;
} // namespace tkf
