#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace SvAnalysis
{

/** Finds the note onsets of a sound and estimates its overall tempo, fed block by block.

    Order of use: created (by a TempoDetectorFactory) for one sample rate and channel count;
    setBeatMusicOption; preAnalysis for each block; finishPreAnalysis; getInitialBpmEstimate and
    getPreAnalysisResult; then reset before the next sound with the same rate and channel count.
    Destroying the object releases it. One thread at a time per object; any number of threads
    may make, use and destroy their own detectors at once.
*/
class TempoDetector
{
public:
    virtual ~TempoDetector() = default;

    /** Whether the material is expected to have a beat (drums, loops). */
    virtual void setBeatMusicOption (bool beatMusic) = 0;

    /** Forgets the previous sound; the next block fed is position 0 again. */
    virtual void reset() = 0;

    /** One block of non-interleaved channels, numFrames frames each. */
    virtual void preAnalysis (const float* const* channels, int numFrames) = 0;

    /** No more blocks for this sound; when flush is true, onsets still pending are reported. */
    virtual void finishPreAnalysis (bool flush) = 0;

    /** The overall tempo in BPM, 0 when none was found. */
    virtual float getInitialBpmEstimate() = 0;

    /** Fills onsetPositions with the onsets in samples, counted from the first sample fed.
        Returns 0 when the list is valid.
    */
    virtual int getPreAnalysisResult (std::vector<juce::int64>& onsetPositions) = 0;
};

/** Makes a detector for (sample rate, channels, version, parameter); null when it cannot. */
using TempoDetectorFactory =
    std::function<std::unique_ptr<TempoDetector> (int sampleRate, int numChannels, int version, float parameter)>;

/** The factory of this platform's detector. */
TempoDetectorFactory makePlatformTempoDetectorFactory();

} // namespace SvAnalysis
