#pragma once

#include "Rhythm/TempoDetector.h"

#include <memory>

namespace SvAnalysis
{

/** The tempo detector over aubio: onsets from aubio_onset, the tempo estimate from aubio_tempo,
    both run on a mono mix of the blocks fed. Non-finite samples are fed as silence.
    aubio keeps nothing between objects but FFTW's plans, whose planner is thread-safe in every
    program of this library: detectors on many threads at once are safe, one thread per object.
*/
class AubioTempoDetector final : public TempoDetector
{
public:
    /** Null when aubio cannot be set up for this rate and channel count. */
    static std::unique_ptr<AubioTempoDetector> create (int sampleRate, int numChannels);
    ~AubioTempoDetector() override;

    void setBeatMusicOption (bool beatMusic) override;
    void reset() override;
    void preAnalysis (const float* const* channels, int numFrames) override;
    void finishPreAnalysis (bool flush) override;
    float getInitialBpmEstimate() override;
    int getPreAnalysisResult (std::vector<juce::int64>& onsetPositions) override;

private:
    struct Impl;
    explicit AubioTempoDetector (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace SvAnalysis
