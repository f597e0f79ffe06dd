#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tkf
{
/** Carries interleaved frames of a fixed channel count from one producer thread to one
    consumer thread without locks (exactly one of each). Frame i lives at floats
    i x C .. i x C + C - 1 of the buffer. */
class AudioStreamFifoInterleaved
{
public:
    AudioStreamFifoInterleaved (int numChannels, int capacityInFrames);

    /** Writes frames 0 .. numSamples - 1; false, writing nothing, for another channel count,
        more samples than the buffer has, or fewer free frames than asked. */
    bool send (const juce::AudioBuffer<float>& source, int numSamples);

    /** Releases the run handed out by the previous call, then hands out the next contiguous
        run of ready frames (frames past the buffer's end come at the next call). 0 when none. */
    int receive (float** frames);

    /** De-interleaves exactly destination.getNumSamples() frames into its first numChannels
        channels and releases them; false, reading nothing, when fewer frames are ready or the
        destination has too few channels. */
    bool receive (juce::AudioBuffer<float>& destination);

    juce::AbstractFifo fifo;
    juce::HeapBlock<float> buffer;
    const int numChannels;
    /** Frames handed out by receive (float**) and not released yet. Consumer thread. */
    int pendingRead = 0;
};
} // namespace tkf
