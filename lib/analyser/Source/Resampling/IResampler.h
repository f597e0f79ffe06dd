#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace SvAnalysis
{

/** Changes the sample rate of blocks of audio. Prepared once with both rates and a block
    size, then fed block by block on one thread.
*/
class IResampler
{
public:
    virtual ~IResampler() = default;

    virtual void prepareToPlay (double outputRate, int blockSize) = 0;
    virtual void releaseResources() {}
    virtual void setSourceRate (double inputRate) = 0;

    /** Writes numOutputSamples samples per channel into output, reading input from its start. */
    virtual void processBlock (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                               int numOutputSamples) = 0;
};

} // namespace SvAnalysis
