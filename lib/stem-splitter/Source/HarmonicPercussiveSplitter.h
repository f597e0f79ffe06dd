#pragma once

#include "Spectral/FFTAnalyser.h"

#include <memory>
#include <vector>

namespace SvStems
{
/** Splits one channel into drums, bass and other by median-filter harmonic/percussive
    separation: a bin that stands out along frequency more than along time is percussive.
    The mask is soft, from squared powers. The percussive part is the drums; the harmonic part is cut at crossoverHz into bass and
    other in the spectral domain, and other takes whatever else the input holds (the frames'
    DC included), so the three add back to the input.

    Keeps its FFT between calls while the sample rate's framing stays the same. One thread
    at a time per splitter; splitters share nothing.
*/
class HarmonicPercussiveSplitter
{
public:
    static constexpr double crossoverHz = 180.0;

    /** Writes numSamples samples into each of bass, drums and other. Input samples that are
        not finite numbers count as 0. Throws std::bad_alloc when memory runs out. */
    void separate (const float* input, int numSamples, double sampleRate, float* bass, float* drums, float* other);

    /** The framing at a sample rate: about 46 ms frames, four to a frame's length. */
    struct Framing
    {
        int size = 2048;
        int hop = 512;
        int harmonicFrames = 43; ///< the median along time, odd
        int percussiveBins = 17; ///< the median along frequency, odd
    };
    static Framing framingFor (double sampleRate);

private:
    SvAnalysis::FFTAnalyser& analyserFor (const Framing& framing);
    void render (const SvAnalysis::ComplexSpectrogram& spectrum, juce::AudioBuffer<float>& work, float* out,
                 int numSamples, float gain);

    std::unique_ptr<SvAnalysis::FFTAnalyser> analyser;
    std::vector<float> overlapGain; ///< 1 / the window sum at each position within a hop
};
} // namespace SvStems
