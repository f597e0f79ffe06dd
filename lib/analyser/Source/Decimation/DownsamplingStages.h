#pragma once

#include "Downsampling.h"

namespace SvAnalysis
{

/** Half-band low-pass and decimation by two as two parallel chains of first-order all-pass
    sections: each output is made from two input samples at the lower rate.
*/
template <typename SampleType>
class Downsampling2TimesPolyphaseIIR final : public Downsampling<SampleType>::DownsamplingStage
{
public:
    Downsampling2TimesPolyphaseIIR (size_t numChannels, SampleType normalisedTransitionWidth, SampleType stopbandDb);

    SampleType getLatencyInSamples() const override { return latency; }
    void reset() override;
    juce::dsp::AudioBlock<SampleType>
    processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input) override;

private:
    juce::Array<SampleType> coefficients; // the direct path's, then the delayed path's
    juce::AudioBuffer<SampleType> state;
    juce::Array<SampleType> delayedOutput; // one per channel
    SampleType latency = 0;
};

/** Half-band equiripple FIR low-pass and decimation by two, skipping the zero taps. */
template <typename SampleType>
class Downsampling2TimesEquirippleFIR final : public Downsampling<SampleType>::DownsamplingStage
{
public:
    Downsampling2TimesEquirippleFIR (size_t numChannels, SampleType normalisedTransitionWidth, SampleType stopbandDb);

    SampleType getLatencyInSamples() const override { return latency; }
    void reset() override;
    juce::dsp::AudioBlock<SampleType>
    processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input) override;

private:
    juce::dsp::FIR::Coefficients<SampleType> coefficients;
    juce::AudioBuffer<SampleType> state;
    juce::AudioBuffer<SampleType> oddState;
    juce::Array<size_t> positions;
    SampleType latency = 0;
};

/** A stage that copies its input: the cascade of no real stage. */
template <typename SampleType> class DownsamplingDummy final : public Downsampling<SampleType>::DownsamplingStage
{
public:
    explicit DownsamplingDummy (size_t numChannels);

    SampleType getLatencyInSamples() const override { return 0; }
    juce::dsp::AudioBlock<SampleType>
    processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input) override;
};

extern template class Downsampling2TimesPolyphaseIIR<float>;
extern template class Downsampling2TimesPolyphaseIIR<double>;
extern template class Downsampling2TimesEquirippleFIR<float>;
extern template class Downsampling2TimesEquirippleFIR<double>;
extern template class DownsamplingDummy<float>;
extern template class DownsamplingDummy<double>;

} // namespace SvAnalysis
