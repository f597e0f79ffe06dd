/*
 * Moves audio through a ring of interleaved frames, with the AbstractFifo counting frames rather
 * than floats. send() interleaves planar channels into the ring. The consumer either borrows runs
 * in place through receive (float**), which releases them one call later, or has them copied out
 * to planar channels and released at once.
 */
#include "Audio/AudioStreamFifoInterleaved.h"

namespace tkf
{
AudioStreamFifoInterleaved::AudioStreamFifoInterleaved (int channels, int capacityInFrames)
    : fifo (juce::jmax (1, capacityInFrames)), numChannels (juce::jmax (1, channels))
{
    buffer.allocate ((size_t) fifo.getTotalSize() * (size_t) numChannels, true);
}

bool AudioStreamFifoInterleaved::send (const juce::AudioBuffer<float>& source, int numSamples)
{
    if (source.getNumChannels() != numChannels || numSamples < 0 || numSamples > source.getNumSamples())
        return false;
    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
    // All or nothing: a shortened reservation is dropped without finishedWrite(), which leaves the
    // FIFO unchanged.
    if (size1 + size2 != numSamples)
        return false;

    // Copies one contiguous run. With 8 frames in total and writing at frame 6, sending 4 frames
    // makes two runs: source frames 0 and 1 go to 6 and 7, then 2 and 3 go to 0 and 1.
    auto copyRun = [this, &source] (int firstFrame, int numFrames, int bufferFrame)
    {
        if (numFrames <= 0)
            return;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = source.getReadPointer (c, firstFrame);
            float* out = buffer.get() + (size_t) bufferFrame * (size_t) numChannels + (size_t) c;
            for (int i = 0; i < numFrames; ++i)
                out[(size_t) i * (size_t) numChannels] = in[i];
        }
    };
    copyRun (0, size1, start1);
    copyRun (size1, size2, start2);
    fifo.finishedWrite (numSamples);
    return true;
}

int AudioStreamFifoInterleaved::receive (float** frames)
{
    // The caller may use the previous run until this point; afterwards the producer can overwrite
    // it.
    if (pendingRead > 0)
    {
        fifo.finishedRead (pendingRead);
        pendingRead = 0;
    }
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getTotalSize(), start1, size1, start2, size2);
    if (size1 <= 0)
        return 0;
    *frames = buffer.get() + (size_t) start1 * (size_t) numChannels;
    pendingRead = size1;
    return size1;
}

bool AudioStreamFifoInterleaved::receive (juce::AudioBuffer<float>& destination)
{
    destination.setNotClear();
    const int numFrames = destination.getNumSamples();
    // This overload does not release a run still pending from receive (float**), so switch to it
    // only after that one has returned 0.
    if (destination.getNumChannels() < numChannels || fifo.getNumReady() < numFrames)
        return false;

    int start1, size1, start2, size2;
    fifo.prepareToRead (numFrames, start1, size1, start2, size2);
    auto copyRun = [this, &destination] (int bufferFrame, int numRunFrames, int firstFrame)
    {
        if (numRunFrames <= 0)
            return;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = buffer.get() + (size_t) bufferFrame * (size_t) numChannels + (size_t) c;
            float* out = destination.getWritePointer (c, firstFrame);
            for (int i = 0; i < numRunFrames; ++i)
                out[i] = in[(size_t) i * (size_t) numChannels];
        }
    };
    copyRun (start1, size1, 0);
    // The second run continues in the destination where the first one ended, at frame size1.
    copyRun (start2, size2, size1);
    fifo.finishedRead (size1 + size2);
    return true;
}
} // namespace tkf
