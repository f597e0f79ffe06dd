#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tkf
{
/** Carries whole multi-channel sample blocks from one producer thread to one consumer
    thread without locks, copies on the consumer side or allocation on the producer side.

    Exactly one thread sends and exactly one thread receives. Each block lies contiguous in a
    byte buffer twice the capacity (a block started near the end runs on into the second half):
    marker 0x12341234, channel count, sample count (32-bit each), then the channels' floats one
    after another. The consumer reads a block in place: after using what receive() returned it
    reports a finished read of lastReadSize bytes to fifo, before the next receive().
*/
class AudioStreamFifo
{
public:
    static constexpr int blockMarker = 0x12341234;
    static constexpr int maxChannels = 16;
    static constexpr int headerSize = 12;

    explicit AudioStreamFifo (int capacityInBytes);

    /** Writes samples 0 .. numSamples - 1 of every channel as one block. False, writing
        nothing and counting a failed write, when the block does not fit the free space, has
        more than 16 channels or asks for more samples than the buffer has. */
    bool send (const juce::AudioBuffer<float>& buffer, int numSamples);
    bool send (const float* const* channels, int numChannels, int numSamples);

    /** The oldest block, referring into the FIFO's memory, or null when none is ready or the
        oldest one is not a block (it is then left in place). */
    std::unique_ptr<juce::AudioBuffer<float>> receive();

    /** The bytes a block of this shape takes. */
    static int blockSize (int numChannels, int numSamples) noexcept;

    juce::AbstractFifo fifo;
    juce::HeapBlock<char> buffer;
    /** Sends refused in a row; 0 after a successful send. Producer thread. */
    int failedWrites = 0;
    /** Bytes of the block the last receive() handed out. Consumer thread. */
    int lastReadSize = 0;
};
} // namespace tkf
