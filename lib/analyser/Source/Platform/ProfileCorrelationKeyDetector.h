#pragma once

#include "Key/KeyDetector.h"

#include <array>
#include <vector>

namespace SvAnalysis
{
/** Our own key estimator: the spectral peaks of the whole file give a tuning (their mean offset
    from the equal-tempered grid) and a tuning-corrected pitch-class profile, which is correlated
    with a major and a minor key profile in all twelve rotations. The 24 correlations become
    probabilities through a softmax whose sharpness grows with how tonal the profile is, so that
    a lone pitch or an even spread of all twelve stays ambiguous.
    Keeps the mono samples it is fed until computeResult; one thread at a time.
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
    void collectPeaks (std::vector<float>& notes, std::vector<float>& weights) const;

    const int sampleRate;
    const int numChannels;
    std::vector<float> samples;
    std::array<float, 12> profile{};
    std::vector<Key> candidates;
    Key best;
    float tuning = 440.0f;
};
} // namespace SvAnalysis
