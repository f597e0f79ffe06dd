#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace SvAnalysis
{

/** Lowers the sample rate of audio by a power of two: a cascade of half-band low-pass stages,
    each halving the rate, with the latency the cascade adds and an optional fractional delay
    that rounds that latency up to whole output samples.

    The down-sampling half of the framework's oversampler: the same stage designs, constants and
    latency reckoning. Buffers are sized in initProcessing; process allocates nothing. One thread
    at a time per object; objects share nothing, so any number of threads may use their own.
*/
template <typename SampleType> class Downsampling
{
public:
    /** 0 half-band equiripple FIR, 1 half-band polyphase IIR: the framework's own kinds. */
    using FilterType = typename juce::dsp::Oversampling<SampleType>::FilterType;

    /** One stage of the cascade: filters and decimates a block into its own buffer. */
    class DownsamplingStage
    {
    public:
        DownsamplingStage (size_t numChannels, size_t factor);
        virtual ~DownsamplingStage() = default;

        /** Latency in samples of the stage's input rate. */
        virtual SampleType getLatencyInSamples() const = 0;

        /** Sizes the output buffer for inputs of up to maximumSamples samples. */
        virtual void initProcessing (size_t maximumSamples);

        /** Clears the buffer and any filter state. */
        virtual void reset();

        /** Filters and decimates the block; the result lives in the stage's buffer. */
        virtual juce::dsp::AudioBlock<SampleType>
        processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input) = 0;

        /** A block over the first count samples of the stage's buffer. */
        juce::dsp::AudioBlock<SampleType> getProcessedSamples (size_t count);

        size_t getFactor() const noexcept { return factor; }
        size_t getMaximumOutputSamples() const noexcept { return (size_t) buffer.getNumSamples(); }

    protected:
        const size_t numChannels;
        const size_t factor;
        juce::AudioBuffer<SampleType> buffer;
    };

    /** A cascade that passes its input through: one dummy stage. */
    explicit Downsampling (size_t numChannels);

    /** A cascade of numStages stages of one filter type (none gives one dummy stage); the
        transition widths and attenuations follow the quality.
    */
    Downsampling (size_t numChannels, size_t numStages, FilterType type, bool isMaximumQuality, bool useIntegerLatency);

    ~Downsampling();

    /** Adds a 2x stage designed from the "down" pair; the "up" pair is kept for the
        framework's signature and ignored. A type other than polyphase IIR gives an FIR stage.
        Needs a new initProcessing afterwards.
    */
    void addDownsamplingStage (FilterType type, SampleType normalisedTransitionWidthUp, SampleType stopbandDbUp,
                               SampleType normalisedTransitionWidthDown, SampleType stopbandDbDown);
    void addDummyDownsamplingStage();
    void clearDownsamplingStages();

    void setUsingIntegerLatency (bool shouldUseIntegerLatency) noexcept;

    size_t getDownsamplingFactor() const noexcept { return factor; }
    size_t getNumStages() const noexcept { return (size_t) stages.size(); }
    size_t getNumChannels() const noexcept { return numChannels; }

    /** The cascade's latency in output samples, plus the fractional delay when integer latency is used. */
    SampleType getLatencyInSamples() const noexcept;

    /** Every stage's latency expressed in samples of the output rate, summed. */
    SampleType getUncompensatedLatency() const noexcept;

    /** The delay that makes the latency whole (0 when it already is); applied only with integer latency. */
    SampleType getFractionalDelay() const noexcept { return fractionalDelay; }

    /** Prepares the stages and the delay line for inputs of up to maximumInputSamples, then resets. */
    void initProcessing (size_t maximumInputSamples);

    void reset() noexcept;

    /** Decimates a block of at most the prepared size (longer blocks are cut to it) and of at most
        numChannels channels. Returns a block over the first stage's buffer, valid until the next
        call; an empty block before initProcessing.
    */
    juce::dsp::AudioBlock<SampleType> process (const juce::dsp::AudioBlock<const SampleType>& input);

private:
    void updateDelayLine();

    size_t factor = 1;
    const size_t numChannels;
    juce::OwnedArray<DownsamplingStage> stages;
    bool isReady = false;
    bool shouldUseIntegerLatency = false;
    size_t maximumInputSamples = 0;
    juce::dsp::DelayLine<SampleType, juce::dsp::DelayLineInterpolationTypes::Thiran> delay{8};
    SampleType fractionalDelay = 0;
};

extern template class Downsampling<float>;
extern template class Downsampling<double>;

} // namespace SvAnalysis
