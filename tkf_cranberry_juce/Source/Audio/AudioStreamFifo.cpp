/*
 * Passes sample blocks through a byte FIFO in which the AbstractFifo does the position keeping and
 * the buffer holds the data. send() checks the shape, reserves room, copies header and channels,
 * then publishes. receive() checks the header and wraps the samples where they lie; the block
 * stays in the FIFO, and is returned again, until the consumer finishes the read.
 */
#include "Audio/AudioStreamFifo.h"

#include <cstring>

namespace tkf
{
AudioStreamFifo::AudioStreamFifo (int capacityInBytes) : fifo (juce::jmax (1, capacityInBytes))
{
    // A block starts below the total size and is shorter than it, so written in one piece it ends
    // within twice that size.
    buffer.allocate ((size_t) fifo.getTotalSize() * 2, true);
}

int AudioStreamFifo::blockSize (int numChannels, int numSamples) noexcept
{
    return headerSize + 4 * numChannels * numSamples;
}

bool AudioStreamFifo::send (const juce::AudioBuffer<float>& source, int numSamples)
{
    if (numSamples > source.getNumSamples())
    {
        ++failedWrites;
        return false;
    }
    return send (source.getArrayOfReadPointers(), source.getNumChannels(), numSamples);
}

bool AudioStreamFifo::send (const float* const* channels, int numChannels, int numSamples)
{
    // A block of more than 16 channels could never be received and would block every later one.
    const bool shapeOk = numChannels >= 0 && numChannels <= maxChannels && numSamples >= 0 &&
                         (numChannels == 0 || numSamples == 0 || channels != nullptr);
    const int size = shapeOk ? blockSize (numChannels, numSamples) : 0;
    int start1, size1, start2, size2;
    if (shapeOk)
        fifo.prepareToWrite (size, start1, size1, start2, size2);
    // prepareToWrite() cuts its runs to the free space, so a smaller sum means no room. Where the
    // runs split does not matter, as the block continues from start1.
    if (! shapeOk || size1 + size2 < size)
    {
        ++failedWrites;
        return false;
    }

    char* out = buffer.get() + start1;
    const int header[3] = {blockMarker, numChannels, numSamples};
    std::memcpy (out, header, sizeof (header));
    out += headerSize;
    for (int c = 0; c < numChannels; ++c)
    {
        std::memcpy (out, channels[c], sizeof (float) * (size_t) numSamples);
        out += sizeof (float) * (size_t) numSamples;
    }
    // Comes after the copying, so the consumer cannot see a half-written block.
    fifo.finishedWrite (size);
    failedWrites = 0;
    return true;
}

std::unique_ptr<juce::AudioBuffer<float>> AudioStreamFifo::receive()
{
    const int ready = fifo.getNumReady();
    if (ready < headerSize)
        return nullptr;

    int start1, size1, start2, size2;
    // Asking for one byte is enough to learn the start position; nothing is consumed by it.
    fifo.prepareToRead (1, start1, size1, start2, size2);
    int header[3];
    std::memcpy (header, buffer.get() + start1, sizeof (header));
    const int numChannels = header[1], numSamples = header[2];
    // The channel limit also keeps the loop below inside the channels array.
    if (header[0] != blockMarker || numChannels < 0 || numChannels > maxChannels || numSamples < 0 ||
        blockSize (numChannels, numSamples) > ready)
        return nullptr;

    float* channels[maxChannels] = {};
    auto* samples = reinterpret_cast<float*> (buffer.get() + start1 + headerSize);
    for (int c = 0; c < numChannels; ++c)
        channels[c] = samples + (size_t) c * (size_t) numSamples;
    // 2 channels of 100 samples give 12 + 800 = 812 bytes.
    lastReadSize = blockSize (numChannels, numSamples);
    return std::make_unique<juce::AudioBuffer<float>> (channels, numChannels, numSamples);
}
} // namespace tkf
