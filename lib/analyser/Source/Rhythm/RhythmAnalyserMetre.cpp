// The metrical-level check of RhythmAnalyser: when the onsets fit a tempo and its double equally
// well, the grid and the length cannot tell the two apart, and the score's tempo weighting is
// almost flat between them. What can is how strong the onsets are: the beat level is the
// fastest level whose alternate positions are about as strongly articulated as the others.
// A level whose every other position is weak or empty (hats between kicks and snares, nothing
// between clicks) is a subdivision, not the beat.
#include "Rhythm/RhythmAnalyser.h"

#include <algorithm>
#include <cmath>

namespace SvAnalysis
{

namespace
{
constexpr float strengthWindowSeconds = 0.03f;
constexpr float attackLeadSeconds = 0.005f;
// Evidence is neutral where the weaker positions are under a third as strong as the others:
// between a backbeat's snare against its kick (about half or more) and hats between the beats
// (a fifth or less).
constexpr float neutralRatio = 0.3f;
// The tempo prior: log-normal around the weighting centre, half an octave wide, the spread
// of tempi people tap to most.
constexpr float priorOctaves = 0.5f;
// Half the width, in positions of the faster level, within which an onset counts for a position.
constexpr float positionTolerance = 0.125f;
constexpr size_t minimumOnsets = 8;

// RMS level of the mean of the channels over [start, start + length), clipped to the buffer;
// non-finite samples count as silence.
float mixLevel (const juce::AudioBuffer<float>& buffer, juce::int64 start, juce::int64 length)
{
    const auto first = (int) std::max<juce::int64> (start, 0);
    const auto end = (int) std::min<juce::int64> (start + length, (juce::int64) buffer.getNumSamples());
    if (end <= first)
        return 0.0f;
    const int channels = buffer.getNumChannels();
    const float scale = 1.0f / (float) channels;
    double sum = 0.0;
    for (int i = first; i < end; ++i)
    {
        float mix = 0.0f;
        for (int c = 0; c < channels; ++c)
            mix += buffer.getReadPointer (c)[i];
        mix *= scale;
        if (std::isfinite (mix))
            sum += (double) mix * mix;
    }
    return (float) std::sqrt (sum / (double) (end - first));
}
} // namespace

void RhythmAnalyser::measureOnsetStrengths()
{
    onsetStrengths.clear();
    if (buffer == nullptr || buffer->hasBeenCleared() || numChannels <= 0 || onsetTimes.empty())
        return;

    // The rise in level across the onset, so that a hit ringing on does not lend the next
    // onset its loudness.
    const auto window = (juce::int64) (strengthWindowSeconds * sampleRate);
    const auto lead = (juce::int64) (attackLeadSeconds * sampleRate);
    for (float time : onsetTimes)
    {
        const auto at = (juce::int64) std::llround (time * sampleRate) - lead;
        onsetStrengths.push_back (
            std::max (0.0f, mixLevel (*buffer, at, window) - mixLevel (*buffer, at - window, window)));
    }
}

float RhythmAnalyser::alternatePositionStrength (float bpm) const
{
    if (! (bpm > 0.0f) || onsetStrengths.size() != onsetTimes.size() || onsetTimes.size() < minimumOnsets)
        return -1.0f;

    // The grid of the faster level, placed where the strong onsets are (weighted circular mean).
    const double period = 60.0 / (2.0 * (double) bpm);
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < onsetTimes.size(); ++i)
    {
        const double angle = juce::MathConstants<double>::twoPi * onsetTimes[i] / period;
        re += onsetStrengths[i] * std::cos (angle);
        im += onsetStrengths[i] * std::sin (angle);
    }
    if (re == 0.0 && im == 0.0)
        return -1.0f;
    const double offset = std::atan2 (im, re) / juce::MathConstants<double>::twoPi * period;

    const auto [first, last] = std::minmax_element (onsetTimes.begin(), onsetTimes.end());
    const auto firstPosition = (juce::int64) std::llround ((*first - offset) / period);
    const auto lastPosition = (juce::int64) std::llround ((*last - offset) / period);
    if (lastPosition - firstPosition < 3)
        return -1.0f;

    std::vector<float> strongest ((size_t) (lastPosition - firstPosition + 1), 0.0f);
    for (size_t i = 0; i < onsetTimes.size(); ++i)
    {
        const double position = (onsetTimes[i] - offset) / period;
        const auto nearest = (juce::int64) std::llround (position);
        if (std::abs (position - (double) nearest) <= positionTolerance)
        {
            auto& slot = strongest[(size_t) (nearest - firstPosition)];
            slot = std::max (slot, onsetStrengths[i]);
        }
    }

    // Empty positions count as silent ones: coverage is part of the evidence. Medians, so that
    // a syncopated kick on a few off-beats does not make them the beat.
    std::vector<float> halves[2];
    for (size_t k = 0; k < strongest.size(); ++k)
        halves[(size_t) ((firstPosition + (juce::int64) k) & 1)].push_back (strongest[k]);
    const auto median = [] (std::vector<float>& values)
    {
        std::sort (values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5f * (values[n / 2 - 1] + values[n / 2]);
    };
    const float even = median (halves[0]), odd = median (halves[1]);
    const float stronger = std::max (even, odd);
    return stronger > 0.0f ? std::min (even, odd) / stronger : -1.0f;
}

float RhythmAnalyser::fasterLevelPreference (float bpm) const
{
    const float ratio = alternatePositionStrength (bpm);
    if (ratio < 0.0f)
        return 0.0f;
    const auto logOdds = [] (float r)
    {
        r = juce::jlimit (0.02f, 0.98f, r);
        return std::log (r / (1.0f - r));
    };
    const auto logPrior = [this] (float tempo)
    {
        const float octaves = std::log2 (tempo / bpmCentre) / priorOctaves;
        return -0.5f * octaves * octaves;
    };
    return logOdds (ratio) - logOdds (neutralRatio) + logPrior (2.0f * bpm) - logPrior (bpm);
}

void RhythmAnalyser::checkMetricalLevel()
{
    const float bpm = result.bpm;
    const int rounded = (int) std::nearbyint (bpm);
    for (const auto& entry : fileNameBpms)
        if (entry.first == rounded)
            return;

    float level = 0.0f;
    if (isAllowedTempo (2.0f * bpm) && fasterLevelPreference (bpm) > 0.0f)
        level = 2.0f * bpm;
    else if (isAllowedTempo (0.5f * bpm) && fasterLevelPreference (0.5f * bpm) < 0.0f)
        level = 0.5f * bpm;
    if (level == 0.0f)
        return;

    const auto groove = analyseOnsets (level);
    if (groove.correlation < acceptanceThreshold)
        return;
    logAlways ("Selected tempo was " + juce::String (bpm, 2) + "BPM, but the onsets' strengths put the beat at " +
               juce::String (level, 2) + "BPM");
    result = groove;
    bestScore = scoreResult (groove);
}

} // namespace SvAnalysis
