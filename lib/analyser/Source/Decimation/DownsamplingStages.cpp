/*
 * Does the filtering and halving for each kind of stage. The two half-band filters design their
 * coefficients and allocate their state in the constructor, then turn each pair of input samples
 * into one output sample. Filter state is kept per channel between calls, so consecutive blocks
 * join without a seam until reset clears it. An odd last sample in a block is not consumed: 7
 * inputs give 3 outputs.
 */
#include "DownsamplingStages.h"

namespace SvAnalysis
{

namespace
{
template <typename SampleType> using Poly = juce::dsp::Polynomial<SampleType>;

// The structure's equivalent transfer function, (N1·D2 + N2·D1) / (D1·D2), whose phase near DC
// gives the stage's latency.
template <typename SampleType>
juce::dsp::IIR::Coefficients<SampleType>
equivalentFilter (const typename juce::dsp::FilterDesign<SampleType>::IIRPolyphaseAllpassStructure& structure)
{
    const SampleType one = 1;

    // Multiplies the sections of one path into a single numerator and denominator, so the starting
    // polynomials must be 1.
    auto multiplyPath = [&] (const juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<SampleType>>& path,
                             Poly<SampleType>& numerator, Poly<SampleType>& denominator)
    {
        for (auto* section : path)
        {
            // JUCE stores sections without the leading denominator coefficient, which is
            // normalised to 1. First order is laid out b0, b1, a1 and second order b0, b1, b2, a1,
            // a2, so the 1 is put back when the denominator is built.
            auto c = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Poly<SampleType> ({c[0], c[1]}));
                denominator = denominator.getProductWith (Poly<SampleType> ({one, c[2]}));
            }
            else
            {
                numerator = numerator.getProductWith (Poly<SampleType> ({c[0], c[1], c[2]}));
                denominator = denominator.getProductWith (Poly<SampleType> ({one, c[3], c[4]}));
            }
        }
    };

    Poly<SampleType> n1 ({one}), d1 ({one}), n2 ({one}), d2 ({one});
    multiplyPath (structure.directPath, n1, d1);
    multiplyPath (structure.delayedPath, n2, d2);

    auto numerator = n1.getProductWith (d2).getSumWith (n2.getProductWith (d1));
    auto denominator = d1.getProductWith (d2);

    juce::dsp::IIR::Coefficients<SampleType> result;
    result.coefficients.clear();
    // Returns to JUCE's layout: everything is divided by the leading denominator term, which is
    // then left out. The sum of the paths is not halved as in processing, since a constant
    // positive gain does not change the phase.
    const SampleType inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        result.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        result.coefficients.add (denominator[i] * inversion);
    return result;
}
} // namespace

template <typename SampleType>
Downsampling2TimesPolyphaseIIR<SampleType>::Downsampling2TimesPolyphaseIIR (size_t channels, SampleType transitionWidth,
                                                                            SampleType stopbandDb)
    : Downsampling<SampleType>::DownsamplingStage (channels, 2)
{
    auto structure = juce::dsp::FilterDesign<SampleType>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
        transitionWidth, stopbandDb);

    // Phase delay close to DC, with the sample rate taken as 1 so the result is in input samples.
    // A phase of -0.00314 radians at this frequency gives 0.00314 / 0.000628 = 5 samples.
    const double f = 0.0001;
    latency = static_cast<SampleType> (-(equivalentFilter<SampleType> (structure).getPhaseForFrequency (f, 1.0)) /
                                       (f * juce::MathConstants<double>::twoPi));

    // The first coefficient of each section is its all-pass coefficient. The direct path must come
    // first, because processSamplesDown splits this array by position.
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.add (structure.directPath.getObjectPointer (i)->coefficients[0]);

    // The delayed path's first section is the pure delay.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    // One memory value per all-pass section and channel is enough, since the sections run at the
    // halved rate.
    state.setSize ((int) channels, coefficients.size());
    state.clear();
    delayedOutput.insertMultiple (0, 0, (int) channels);
}

template <typename SampleType> void Downsampling2TimesPolyphaseIIR<SampleType>::reset()
{
    Downsampling<SampleType>::DownsamplingStage::reset();
    state.clear();
    delayedOutput.fill (0);
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
Downsampling2TimesPolyphaseIIR<SampleType>::processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input)
{
    const size_t channels = std::min (input.getNumChannels(), this->numChannels);
    const size_t numOutputs = std::min (input.getNumSamples() / 2, (size_t) this->buffer.getNumSamples());
    const SampleType* alpha = coefficients.getRawDataPointer();
    const int numCoefficients = coefficients.size();
    // The direct path takes the extra section when the count is odd: 5 coefficients split into 3
    // direct and 2 delayed. This has to agree with the order in which the constructor filled the
    // array.
    const int directStages = numCoefficients - numCoefficients / 2;

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const SampleType* in = input.getChannelPointer (channel);
        SampleType* out = this->buffer.getWritePointer ((int) channel);
        SampleType* s = state.getWritePointer ((int) channel);
        SampleType delayed = delayedOutput[(int) channel];

        for (size_t i = 0; i < numOutputs; ++i)
        {
            // The even sample of the pair goes through the direct path and the odd one through the
            // delayed path.
            SampleType x = in[i << 1];
            for (int n = 0; n < directStages; ++n)
            {
                // First-order all-pass with one state value: y[n] = a x[n] + x[n-1] - a y[n-1].
                // With a = 0.5 and s = 0, an input of 1 gives y = 0.5 and leaves s = 0.75, which
                // is the next output if the next input is 0.
                const SampleType y = alpha[n] * x + s[n];
                s[n] = x - alpha[n] * y;
                x = y;
            }
            const SampleType directOut = x;

            x = in[(i << 1) + 1];
            for (int n = directStages; n < numCoefficients; ++n)
            {
                const SampleType y = alpha[n] * x + s[n];
                s[n] = x - alpha[n] * y;
                x = y;
            }

            // Averages this pair's direct output with the previous pair's delayed output. Holding
            // that value for one step replaces the pure delay section which the constructor left
            // out.
            out[i] = (delayed + directOut) * static_cast<SampleType> (0.5);
            delayed = x;
        }

        // Carries the held value over to the next block; without it the first output of each block
        // would be wrong.
        delayedOutput.set ((int) channel, delayed);
    }

    return this->getProcessedSamples (numOutputs);
}

template <typename SampleType>
Downsampling2TimesEquirippleFIR<SampleType>::Downsampling2TimesEquirippleFIR (size_t channels,
                                                                              SampleType transitionWidth,
                                                                              SampleType stopbandDb)
    : Downsampling<SampleType>::DownsamplingStage (channels, 2)
{
    coefficients =
        *juce::dsp::FilterDesign<SampleType>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    // The filter is symmetric, so its latency is half its order: 11 taps give 5 input samples.
    const int taps = (int) coefficients.getFilterOrder() + 1;
    latency = static_cast<SampleType> (taps - 1) / static_cast<SampleType> (2);

    state.setSize ((int) channels, taps);
    // A ring of odd input samples for the centre tap. With 11 taps it has 11 / 4 + 1 = 3 places.
    oddState.setSize ((int) channels, taps / 4 + 1);
    state.clear();
    oddState.clear();
    positions.insertMultiple (0, 0, (int) channels);
}

template <typename SampleType> void Downsampling2TimesEquirippleFIR<SampleType>::reset()
{
    Downsampling<SampleType>::DownsamplingStage::reset();
    state.clear();
    oddState.clear();
    positions.fill (0);
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
Downsampling2TimesEquirippleFIR<SampleType>::processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input)
{
    const size_t channels = std::min (input.getNumChannels(), this->numChannels);
    const size_t numOutputs = std::min (input.getNumSamples() / 2, (size_t) this->buffer.getNumSamples());
    const SampleType* c = coefficients.getRawCoefficients();
    const int taps = state.getNumSamples();
    const int half = taps / 2;

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const SampleType* in = input.getChannelPointer (channel);
        SampleType* out = this->buffer.getWritePointer ((int) channel);
        SampleType* b = state.getWritePointer ((int) channel);
        SampleType* b2 = oddState.getWritePointer ((int) channel);
        size_t p = positions[(int) channel];

        for (size_t i = 0; i < numOutputs; ++i)
        {
            // The newest even sample enters at the end. The shift below moves by two, so even
            // samples stay at even indices, the ones the sum reads.
            b[taps - 1] = in[i << 1];

            // Only the even taps and the centre tap of a half-band filter are not zero.
            SampleType sum = 0;
            // Symmetric taps share a coefficient, so samples are added in pairs before
            // multiplying. For 11 taps the pairs are 0 and 10, 2 and 8, 4 and 6, with the centre
            // at 5.
            for (int k = 0; k < half; k += 2)
                sum += (b[k] + b[taps - 1 - k]) * c[k];
            // Read before write: the slot still holds the odd sample from one full turn ago. With
            // 11 taps that is 3 outputs back, in[2i - 5], exactly the centre tap's lag.
            sum += b2[p] * c[half];
            b2[p] = in[(i << 1) + 1];

            out[i] = sum;

            for (int k = 0; k < taps - 2; ++k)
                b[k] = b[k + 2];

            // Steps backwards and wraps to the last place, so a slot comes round again after taps
            // / 4 + 1 outputs.
            p = p == 0 ? (size_t) (taps / 4) : p - 1;
        }

        positions.set ((int) channel, p);
    }

    return this->getProcessedSamples (numOutputs);
}

// A factor of 1 leaves the sizes and the latency sum of the cascade unchanged.
template <typename SampleType>
DownsamplingDummy<SampleType>::DownsamplingDummy (size_t channels)
    : Downsampling<SampleType>::DownsamplingStage (channels, 1)
{
}

template <typename SampleType>
juce::dsp::AudioBlock<SampleType>
DownsamplingDummy<SampleType>::processSamplesDown (const juce::dsp::AudioBlock<const SampleType>& input)
{
    // Copying gives the caller a writable result while the const input stays untouched.
    const size_t channels = std::min (input.getNumChannels(), this->numChannels);
    const size_t count = std::min (input.getNumSamples(), (size_t) this->buffer.getNumSamples());

    for (size_t channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::copy (this->buffer.getWritePointer ((int) channel),
                                           input.getChannelPointer (channel), (int) count);

    return this->getProcessedSamples (count);
}

template class Downsampling2TimesPolyphaseIIR<float>;
template class Downsampling2TimesPolyphaseIIR<double>;
template class Downsampling2TimesEquirippleFIR<float>;
template class Downsampling2TimesEquirippleFIR<double>;
template class DownsamplingDummy<float>;
template class DownsamplingDummy<double>;

} // namespace SvAnalysis
