/*
 * Converts blocks between two sample rates with linear interpolation and a chain of low-pass
 * filters per channel. The filters run on whichever side has the higher rate: on the input before
 * down-sampling, on the output after up-sampling. Setting either rate redesigns them once both
 * rates and the block size are known, so the two setters may come in either order. Filter state
 * carries over from block to block, while interpolation starts afresh at the first input sample of
 * each block.
 */
#include "DirtyResampler.h"

#include <cmath>

namespace SvAnalysis
{

namespace
{
// Writes outputs until the channel reaches the input's last sample; returns how many it wrote.
int interpolateChannel (const float* in, int numInputs, float* out, int numOutputs, double step)
{
    double position = 0.0;

    for (int j = 0; j < numOutputs; ++j)
    {
        // An empty input has no last sample to hold: the channel stops before writing.
        if (numInputs <= 0)
            return j;

        const int i = (int) position;
        // Interpolating needs in[i + 1], so the last sample is written as it is and ends the
        // channel. Four inputs at step 1.5 give in[0], the midpoint of in[1] and in[2], then
        // in[3], and 3 is returned.
        if (i >= numInputs - 1)
        {
            out[j] = in[numInputs - 1 < i ? numInputs - 1 : i];
            return j + 1;
        }

        out[j] = in[i] + (float) (position - i) * (in[i + 1] - in[i]);
        position += step;
    }

    return numOutputs;
}
} // namespace

DirtyResampler::DirtyResampler (int channels, int sectionsPerChannel)
    : numChannels (std::max (channels, 0)), filtersPerChannel (std::max (sectionsPerChannel, 0))
{
    initialise();
}

void DirtyResampler::initialise()
{
    // One flat list holds all sections: those of channel c start at c * filtersPerChannel.
    while (filters.size() < numChannels * filtersPerChannel)
        filters.add (new juce::IIRFilter());

    for (auto* filter : filters)
        filter->reset();
}

void DirtyResampler::prepareToPlay (double newOutputRate, int newBlockSize)
{
    // Stored before the rate check because setFilters gives up while the block size is not
    // positive.
    blockSize = newBlockSize;

    // setFilters also wipes the filters' history, so an unchanged rate must not reach it in the
    // middle of a stream.
    if (newOutputRate != outputRate)
    {
        outputRate = newOutputRate;
        setFilters();
    }
}

void DirtyResampler::setSourceRate (double inputRate)
{
    if (inputRate != sourceRate)
    {
        sourceRate = inputRate;
        setFilters();
    }
}

void DirtyResampler::setFilters()
{
    // Returning here leaves ratio as it was; while it is still 0, processBlock writes nothing.
    if (blockSize <= 0 || outputRate < 10.0 || sourceRate < 10.0 || numChannels == 0 || filters.isEmpty())
        return;

    const double higher = std::max (outputRate, sourceRate);
    const double lower = std::min (outputRate, sourceRate);
    // Designed for the higher rate because that is where the filters run, with the cutoff 4000 Hz
    // below half the lower rate: 44100 to 22050 gives 11025 - 4000 = 7025 Hz. The lower rate must
    // exceed 8000 Hz for the cutoff to be positive.
    const auto coefficients = juce::IIRCoefficients::makeLowPass (higher, lower * 0.5 - 4000.0);

    for (auto* filter : filters)
    {
        filter->setCoefficients (coefficients);
        filter->reset();
    }

    downsampling = outputRate < sourceRate;
    // 44100 to 22050 gives 2, the reverse 0.5. Equal rates give 1 and take the up-sampling path.
    ratio = sourceRate / outputRate;
}

void DirtyResampler::filterChannel (juce::AudioBuffer<float>& buffer, int channel, int numSamples)
{
    float* samples = buffer.getWritePointer (channel);
    // The sections run in series, each working in place on the result of the one before.
    for (int f = 0; f < filtersPerChannel; ++f)
        filters.getUnchecked (channel * filtersPerChannel + f)->processSamples (samples, numSamples);
}

void DirtyResampler::interpolatedCopy (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                       int channels, int numSamples, double step)
{
    channels = std::min ({channels, input.getNumChannels(), output.getNumChannels()});
    numSamples = std::min (numSamples, output.getNumSamples());

    for (int c = 0; c < channels; ++c)
        interpolateChannel (input.getReadPointer (c), input.getNumSamples(), output.getWritePointer (c), numSamples,
                            step);
}

void DirtyResampler::processBlock (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                   int numOutputSamples)
{
    // Unprepared, the ratio is 0 and the interpolation would repeat the first sample forever.
    if (ratio <= 0.0)
        return;

    // Filters exist for numChannels channels only, so further channels in the buffers are left
    // alone.
    const int channels = std::min ({input.getNumChannels(), output.getNumChannels(), numChannels});
    const int outputs = juce::jlimit (0, output.getNumSamples(), numOutputSamples);

    for (int c = 0; c < channels; ++c)
    {
        if (downsampling)
        {
            // Filters only the input these outputs span, so the filter history advances by what is
            // consumed: 256 outputs at ratio 2 take 512 samples, or fewer if the input is shorter.
            const int count =
                (int) std::min ((juce::int64) input.getNumSamples(), (juce::int64) std::llround (outputs * ratio));
            filterChannel (input, c, count);
            interpolateChannel (input.getReadPointer (c), input.getNumSamples(), output.getWritePointer (c), outputs,
                                ratio);
        }
        else
        {
            const int written = interpolateChannel (input.getReadPointer (c), input.getNumSamples(),
                                                    output.getWritePointer (c), outputs, ratio);
            // Only what was written is filtered: a channel that stopped early leaves the rest alone.
            filterChannel (output, c, written);
        }
    }

    // JUCE may skip work on a buffer still flagged as clear, so the flag has to go once samples
    // are in it.
    output.setNotClear();
}

} // namespace SvAnalysis
