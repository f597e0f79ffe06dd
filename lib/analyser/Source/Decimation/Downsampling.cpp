/*
 * Lowers the sample rate by passing a block through a chain of decimating stages. The chain runs
 * from the highest array index down to 0, so stage 0 works at the lowest input rate and its buffer
 * holds the result. Adding or clearing stages drops isReady, and process returns an empty block
 * until initProcessing has sized the stage buffers and set the delay line again. The latency sum,
 * the buffer sizes and the filter designs all depend on that reversed order.
 */
#include "Downsampling.h"

#include "DownsamplingStages.h"

#include <cmath>

namespace SvAnalysis
{

template <typename SampleType>
Downsampling<SampleType>::DownsamplingStage::DownsamplingStage (size_t channels, size_t stageFactor)
    : numChannels (channels), factor (stageFactor)
{
}

template <typename SampleType> void Downsampling<SampleType>::DownsamplingStage::initProcessing (size_t maximumSamples)
{
    // Counted in output samples: an input limit of 1024 with factor 2 needs 512. The contents are
    // unspecified after a resize, so a reset has to follow.
    const int samples = (int) (maximumSamples / factor);
    if (buffer.getNumChannels() != (int) numChannels || buffer.getNumSamples() != samples)
        buffer.setSize ((int) numChannels, samples, false, false, true);
}

template <typename SampleType> void Downsampling<SampleType>::DownsamplingStage::reset()
{
    buffer.clear();
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType> Downsampling<SampleType>::DownsamplingStage::getProcessedSamples (size_t count)
{
    // JUCE's clear() skips a buffer still flagged as clear. Dropping the flag here keeps samples
    // written through the returned block from surviving the next reset.
    buffer.setNotClear();
    return juce::dsp::AudioBlock<SampleType> (buffer).getSubBlock (0,
                                                                   std::min (count, (size_t) buffer.getNumSamples()));
}

template <typename SampleType> Downsampling<SampleType>::Downsampling (size_t channels) : numChannels (channels)
{
    addDummyDownsamplingStage();
}

template <typename SampleType>
Downsampling<SampleType>::Downsampling (size_t channels, size_t numStages, FilterType type, bool isMaximumQuality,
                                        bool useIntegerLatency)
    : numChannels (channels), shouldUseIntegerLatency (useIntegerLatency)
{
    if (numStages == 0)
    {
        addDummyDownsamplingStage();
        return;
    }

    // An unknown type leaves the cascade without stages, and process then returns an empty block.
    if (type != FilterType::filterHalfBandFIREquiripple && type != FilterType::filterHalfBandPolyphaseIIR)
        return;

    for (size_t n = 0; n < numStages; ++n)
    {
        // Stage 0 runs last, next to the final band edge, so it gets half the transition width and
        // the strongest attenuation. At maximum quality stage 0 is designed with 0.06 and -75 dB,
        // stage 1 with 0.12 and -65 dB.
        const SampleType h = n == 0 ? SampleType (0.5) : SampleType (1);
        const SampleType step = SampleType (n);

        if (isMaximumQuality)
            addDownsamplingStage (type, SampleType (0.10) * h, SampleType (-90) + SampleType (10) * step,
                                  SampleType (0.12) * h, SampleType (-75) + SampleType (10) * step);
        else
            addDownsamplingStage (type, SampleType (0.12) * h, SampleType (-70) + SampleType (8) * step,
                                  SampleType (0.15) * h, SampleType (-60) + SampleType (8) * step);
    }
}

template <typename SampleType> Downsampling<SampleType>::~Downsampling() = default;

template <typename SampleType>
void Downsampling<SampleType>::addDownsamplingStage (FilterType type, SampleType, SampleType,
                                                     SampleType normalisedTransitionWidthDown,
                                                     SampleType stopbandDbDown)
{
    if (type == FilterType::filterHalfBandPolyphaseIIR)
        stages.add (new Downsampling2TimesPolyphaseIIR<SampleType> (numChannels, normalisedTransitionWidthDown,
                                                                    stopbandDbDown));
    else
        stages.add (new Downsampling2TimesEquirippleFIR<SampleType> (numChannels, normalisedTransitionWidthDown,
                                                                     stopbandDbDown));
    factor *= 2;
    isReady = false;
}

template <typename SampleType> void Downsampling<SampleType>::addDummyDownsamplingStage()
{
    stages.add (new DownsamplingDummy<SampleType> (numChannels));
    isReady = false;
}

template <typename SampleType> void Downsampling<SampleType>::clearDownsamplingStages()
{
    // No dummy stage is put back, so at least one stage must be added before process can deliver
    // audio again.
    stages.clear();
    factor = 1;
    isReady = false;
}

template <typename SampleType> void Downsampling<SampleType>::setUsingIntegerLatency (bool useIntegerLatency) noexcept
{
    shouldUseIntegerLatency = useIntegerLatency;
}

template <typename SampleType> SampleType Downsampling<SampleType>::getUncompensatedLatency() const noexcept
{
    SampleType latency = 0;
    size_t order = 1;

    for (auto* stage : stages)
    {
        order *= stage->getFactor();
        latency += stage->getLatencyInSamples() / static_cast<SampleType> (order);
    }

    return latency;
}

template <typename SampleType> SampleType Downsampling<SampleType>::getLatencyInSamples() const noexcept
{
    return getUncompensatedLatency() + (shouldUseIntegerLatency ? fractionalDelay : SampleType (0));
}

// Finds the delay that lifts the latency to a whole number. It is either 0 or at least 0.618 and
// below 1.618, because a first-order Thiran all-pass behaves badly for delays close to 0. A
// latency of 6.25 gives 0.75 and a total of 7; 6.5 gives 0.5, raised to 1.5, and a total of 8.
template <typename SampleType> void Downsampling<SampleType>::updateDelayLine()
{
    const SampleType latency = getUncompensatedLatency();
    fractionalDelay = static_cast<SampleType> (1) - (latency - std::floor (latency));

    if (fractionalDelay == static_cast<SampleType> (1))
        fractionalDelay = 0;
    else if (fractionalDelay < static_cast<SampleType> (0.618))
        fractionalDelay += static_cast<SampleType> (1);

    delay.setDelay (fractionalDelay);
}

template <typename SampleType> void Downsampling<SampleType>::initProcessing (size_t maximumInput)
{
    maximumInputSamples = maximumInput;
    size_t samples = maximumInput;

    // Follows the order used by process: for 4096 input samples and two 2x stages, stage 1 is
    // prepared for 4096 and stage 0 for 2048.
    for (int i = stages.size(); --i >= 0;)
    {
        stages[i]->initProcessing (samples);
        samples /= stages[i]->getFactor();
    }

    delay.prepare (
        {0.0, (juce::uint32) std::max ((size_t) 1, maximumInput), (juce::uint32) std::max ((size_t) 1, numChannels)});
    updateDelayLine();

    // Must be set before reset, which leaves the stages alone while this is false.
    isReady = true;
    reset();
}

template <typename SampleType> void Downsampling<SampleType>::reset() noexcept
{
    if (isReady)
        for (auto* stage : stages)
            stage->reset();

    delay.reset();
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
Downsampling<SampleType>::process (const juce::dsp::AudioBlock<const SampleType>& input)
{
    if (! isReady || stages.isEmpty())
        return {};

    // Longer blocks than prepared would overrun the stage buffers: they are cut to the prepared size.
    jassert (input.getNumSamples() <= maximumInputSamples);
    juce::dsp::AudioBlock<const SampleType> block =
        input.getSubBlock (0, std::min (input.getNumSamples(), maximumInputSamples));
    juce::dsp::AudioBlock<SampleType> result;

    // Each stage reads the buffer of the stage before it in the chain, so no copies are made
    // between them.
    for (int i = stages.size(); --i >= 0;)
    {
        result = stages[i]->processSamplesDown (block);
        block = result;
    }

    // The delay works in place on stage 0's buffer, at the output rate, which is the rate
    // fractionalDelay is counted in.
    if (shouldUseIntegerLatency && fractionalDelay > static_cast<SampleType> (0))
    {
        juce::dsp::ProcessContextReplacing<SampleType> context (result);
        delay.process (context);
    }

    return result;
}

// The member definitions live in this source file, so other sample types would not link.
template class Downsampling<float>;
template class Downsampling<double>;

} // namespace SvAnalysis
