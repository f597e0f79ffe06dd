#pragma once

#include "IResampler.h"

namespace SvAnalysis
{

/** A cheap resampler: cascaded second-order low-pass sections against aliasing (before
    down-sampling) or imaging (after up-sampling), and linear interpolation. Good enough for
    tonal pre-checks, not for listening. Filters are made once; processBlock allocates nothing.
    One thread per object; objects share nothing.
*/
class DirtyResampler final : public IResampler
{
public:
    DirtyResampler (int numChannels, int filtersPerChannel);

    void prepareToPlay (double outputRate, int blockSize) override;
    void setSourceRate (double inputRate) override;

    /** When down-sampling, the input is filtered in place: the caller's samples change.
        Before both rates and the block size are set nothing is written.
    */
    void processBlock (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                       int numOutputSamples) override;

    /** Input samples per output sample (0 until both rates are set). */
    double getRatio() const noexcept { return ratio; }
    bool isDownsampling() const noexcept { return downsampling; }

    /** Linear interpolation of numSamples outputs per channel, stepping step input samples per
        output. A channel stops at the input's last sample (which it writes) and at once when the
        input is empty; the outputs after that are left as they were.
    */
    static void interpolatedCopy (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                  int numChannels, int numSamples, double step);

private:
    void initialise();
    void setFilters();
    void filterChannel (juce::AudioBuffer<float>& buffer, int channel, int numSamples);

    const int numChannels;
    const int filtersPerChannel;
    double outputRate = 0.0;
    double sourceRate = 0.0;
    double ratio = 0.0;
    int blockSize = 0;
    bool downsampling = false;
    juce::OwnedArray<juce::IIRFilter> filters;
};

} // namespace SvAnalysis
