#pragma once

#include "Key/KeyDetector.h"
#include "Spectral/FFTAnalyser.h"

#include <array>
#include <vector>

namespace SvAnalysis
{
/** Our own key estimator: the spectral peaks of the whole file give a tuning (their mean offset
    from the equal-tempered grid) and a tuning-corrected pitch-class profile, which is correlated
    with a major and a minor key profile in all twelve rotations; which of a root's two modes gets
    its better correlation is read from a second profile, in which the peaks that are overtones of
    a stronger lower peak on another pitch class count less. The 24 correlations become
    probabilities through a softmax whose sharpness grows with how tonal the profile is, so that
    a lone pitch or an even spread of all twelve stays ambiguous.
    Analyses each frame as soon as it is complete and keeps only its spectral peaks, so memory
    does not grow with the audio; one thread at a time per object, any number of objects at once.
*/
class ProfileCorrelationKeyDetector final : public KeyDetector
{
public:
    explicit ProfileCorrelationKeyDetector (int sampleRate, int numChannels = 1);

    int getMaximumNumberOfInputFrames() const override { return 8192; }
    void process (const float* const* channels, int numFrames) override;
    void computeResult() override;
    Key getKeyResult() const override { return best; }
    float getTuningFrequencyInHz() const override { return tuning; }
    std::vector<Key> getAllKeyResults() const override { return candidates; }

    /** The tuning-corrected pitch-class profile of the last result (C first, sums to 1 or all 0). */
    const std::array<float, 12>& getPitchClassProfile() const noexcept { return profile; }

    static juce::String getKeyName (int rootPitchClass, int type);

private:
    struct Peak
    {
        float note;   ///< fractional MIDI note on the 440 Hz grid
        float weight; ///< compressed magnitude above the local floor
        juce::int64 frameStart;
    };

    void analyseNextFrame();
    /** The peaks' weights with those that are overtones of a stronger, lower peak of their frame
        on another pitch class lessened. */
    std::vector<float> weighOvertonesLess (const std::vector<float>& weights) const;
    void collectPeaks (const juce::dsp::AudioBlock<const float>& block, juce::int64 frameStart);

    const int sampleRate;
    const int numChannels;
    const int frameSize;
    const int hop;
    FFTAnalyser analyser;
    float binWidth = 0.0f;
    int firstBin = 0, lastBin = 0, floorWindow = 1;
    std::vector<float> floor;
    std::vector<float> pending; ///< mono audio from position on
    juce::int64 position = 0;   ///< where the next frame starts
    juce::int64 totalSamples = 0;
    std::vector<Peak> peaks;
    std::array<float, 12> profile{};
    std::vector<Key> candidates;
    Key best;
    float tuning = 440.0f;
};
} // namespace SvAnalysis
