#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace SvAnalysis
{
/** Estimates the key and the tuning of mono audio fed to it in blocks.
    Order of use: create for a sample rate and channel count (KeyDetectorFactory), ask the
    largest block it takes, process blocks from the start of the file, compute the result, then
    read the best key, the tuning and every candidate; destroying the object releases it.
    One instance per analysis, on the analysing thread; any number of threads may run their
    own detectors at once.
*/
class KeyDetector
{
public:
    /** One candidate key. type 0 is major, 1 is minor. */
    struct Key
    {
        int rootPitchClass = 0; ///< 0..11, 0 = C
        int type = 0;
        juce::String name;
        float probability = 0.0f;
    };

    virtual ~KeyDetector() = default;

    /** The largest number of frames one process call takes. */
    virtual int getMaximumNumberOfInputFrames() const = 0;

    /** Adds numFrames frames of each of the created number of channels. */
    virtual void process (const float* const* channels, int numFrames) = 0;

    /** Analyses everything processed so far; the getters below read its result. */
    virtual void computeResult() = 0;

    virtual Key getKeyResult() const = 0;
    virtual float getTuningFrequencyInHz() const = 0;

    /** Both modes of every root with their probabilities; empty before computeResult. */
    virtual std::vector<Key> getAllKeyResults() const = 0;
};

/** Creates a detector for a sample rate and a channel count; nullptr when it cannot. */
using KeyDetectorFactory = std::function<std::unique_ptr<KeyDetector> (int sampleRate, int numChannels)>;

/** The estimator this platform uses. */
KeyDetectorFactory getDefaultKeyDetectorFactory();
} // namespace SvAnalysis
