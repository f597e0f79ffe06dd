#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace SvAnalysis
{

/** aubio's "hfc" onset detection (same window, hop, parameters, peak picking and onset times)
    without its phase vocoder: the magnitudes come from aubio's FFT directly, so the phase of
    every bin, which this method never reads and which cost most of the time, is not computed.
    One sound per object; Platform-only, used by AubioTempoDetector. Like it, safe on any number
    of threads at once, each with its own objects.
*/
class HfcOnsetDetector
{
public:
    /** Null when aubio cannot be set up for these sizes. */
    static std::unique_ptr<HfcOnsetDetector> create (int window, int hop, int sampleRate, float silenceDb,
                                                     float minimumIntervalMs);
    ~HfcOnsetDetector();

    int getHop() const noexcept;

    /** Takes one hop of samples; returns true and sets onset (in samples from the first sample
        given) when an onset is found. */
    bool process (const float* hopSamples, juce::int64& onset);

private:
    struct Impl;
    explicit HfcOnsetDetector (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace SvAnalysis
