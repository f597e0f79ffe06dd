// The metre decision of RhythmAnalyser. When the onsets fit a tempo and its double equally well,
// or a beat divided in three and its compound-metre quarter notes, the grid cannot tell the
// readings apart and the score's tempo weighting is almost flat between them. What can is where
// the accents fall: the beat level is the one whose positions are articulated about evenly,
// whose strong hits (kicks, snares, claps) sit on its beats, whose length is whole bars, and
// whose tempo a listener would tap. The decision scores every reading by a weighted sum of
// that evidence; the weights are learned (see metreWeights).
#include "Rhythm/RhythmAnalyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace SvAnalysis
{

namespace
{
constexpr float strengthWindowSeconds = 0.03f;
constexpr float attackLeadSeconds = 0.005f;
// Half the width, in positions of the faster level, within which an onset counts for a position.
constexpr float positionTolerance = 0.125f;
constexpr size_t minimumOnsets = 8;
// The fewest weak bright onsets that show a timekeeping part: two bars of eighth hats leave
// seven or eight between the kicks and snares.
constexpr size_t minimumTimekeepingOnsets = 4;
// The readings of a beat: itself, its half and double, and the moves between a dotted beat and
// the quarter notes of its compound metre (6/8, 12/8: three quarters to two dotted beats).
constexpr float readings[] = {1.0f, 0.5f, 2.0f, 2.0f / 3.0f, 4.0f / 3.0f, 1.5f, 0.75f};
// Strong onsets are at least half as strong as the second strongest (see referenceStrength).
constexpr float strongShare = 0.5f;
// An accent is at least half as strong as the strongest onset.
constexpr float accentShare = 0.5f;
// The bar opens on nothing but onsets weaker than this share of the strongest.
constexpr float weakShare = 0.25f;
// Within a beat, an onset counts as on it up to a tenth of a beat away.
constexpr float onBeatTolerance = 0.1f;
constexpr int beatPhaseSteps = 16;
// The strong onsets' density per beat counts between a quarter and four (octaves either side of one).
constexpr float strongDensityOctaves = 2.0f;

// Weights of the metre features, in the order of getMetreFeatures. Learned by
// `sv-analyse-eval tempo --learn` (a softmax over each loop's readings, the reading at the
// labelled tempo as the target, then a margin fit) on the rendered evaluation set of seed 46,
// each tempo band in each metre weighing alike (unweighted, the many mid-tempo loops pulled slow
// breakbeats to their double); seed 1046 checks them. The last feature (a compound move's
// evenness of articulation) keeps even triplet eighths from being read as quarter notes.
// Agreement with the beat tracker's tempo (or its octaves) was tried as evidence too: it pulls
// compound-metre loops to their dotted beat, which the tracker follows, and was left out. The
// strong onsets' density is limited (strongDensityOctaves, 2 of 1.5, 2 and 2.5 tried on the wide
// evaluation's written loops of the built-in voices, seed 46): unlimited, chord changes over quiet
// drums halved mid-tempo grooves. Fitting those written loops together with this set was tried
// and left out: it doubled this set's slow breakbeats and moved its triplet grooves to 3/2. Again
// with the slow grooves among the written loops (`tempo --learn-wide`, seed 46, the written
// loops' groups weighing alike, or a third as much): the written loops of seed 2046 gained two
// to four points of Acc1, but this set lost two to five, its slow band eight to ten, and the
// written loops' slow band three; left out.
constexpr std::array<float, RhythmAnalyser::metreFeatureCount> metreWeights{
    {-1.533f, -1.795f, 0.395f, -5.081f, 0.283f, -0.066f, -0.444f, 0.223f, 4.512f, 0.622f, 0.869f, -1.159f, -1.838f, 0.949f, -3.156f, -2.728f, -1.280f, -0.369f}};

// RMS level of the mean of the channels over [start, start + length), clipped to the buffer, and
// that of its first difference; non-finite samples count as silence.
std::pair<float, float> mixLevels (const juce::AudioBuffer<float>& buffer, juce::int64 start, juce::int64 length)
{
    const auto first = (int) std::max<juce::int64> (start, 0);
    const auto end = (int) std::min<juce::int64> (start + length, (juce::int64) buffer.getNumSamples());
    if (end <= first)
        return {0.0f, 0.0f};
    const int channels = buffer.getNumChannels();
    const float scale = 1.0f / (float) channels;
    double sum = 0.0, differenceSum = 0.0;
    float previous = 0.0f;
    for (int i = first; i < end; ++i)
    {
        float mix = 0.0f;
        for (int c = 0; c < channels; ++c)
            mix += buffer.getReadPointer (c)[i];
        mix *= scale;
        if (! std::isfinite (mix))
            mix = 0.0f;
        sum += (double) mix * mix;
        if (i > first)
            differenceSum += (double) (mix - previous) * (mix - previous);
        previous = mix;
    }
    const auto count = (double) (end - first);
    return {(float) std::sqrt (sum / count), (float) std::sqrt (differenceSum / count)};
}

// The level that strong onsets are measured against: the second strongest, so that one hit far
// above the rest (everything starting at once, a crash) does not leave the others all weak.
float referenceStrength (const std::vector<float>& strengths)
{
    if (strengths.size() < 2)
        return strengths.empty() ? 0.0f : strengths.front();
    auto sorted = strengths;
    std::nth_element (sorted.begin(), sorted.begin() + 1, sorted.end(), std::greater<float>());
    return sorted[1];
}

float logOdds (float ratio)
{
    if (ratio < 0.0f)
        return 0.0f;
    ratio = juce::jlimit (0.02f, 0.98f, ratio);
    return std::log (ratio / (1.0f - ratio));
}
} // namespace

void RhythmAnalyser::measureOnsetStrengths()
{
    onsetStrengths.clear();
    onsetBrightness.clear();
    if (buffer == nullptr || buffer->hasBeenCleared() || numChannels <= 0 || onsetTimes.empty())
        return;

    // The rise in level across the onset, so that a hit ringing on does not lend the next
    // onset its loudness. The brightness is the frequency of a sine whose first difference has
    // the same share of its level: 2 sin (pi f / rate) ~ 2 pi f / rate.
    const auto window = (juce::int64) (strengthWindowSeconds * sampleRate);
    const auto lead = (juce::int64) (attackLeadSeconds * sampleRate);
    const float toHz = sampleRate / juce::MathConstants<float>::twoPi;
    for (float time : onsetTimes)
    {
        const auto at = (juce::int64) std::llround (time * sampleRate) - lead;
        const auto [level, differenceLevel] = mixLevels (*buffer, at, window);
        // A loop plays on from its end into its start: what sounds before the first hit is the
        // loop's last moment, not silence, which would make the first hit the strongest by far.
        const float before = at - window >= 0 ? mixLevels (*buffer, at - window, window).first
                                              : mixLevels (*buffer, numSamples - window, window).first;
        onsetStrengths.push_back (std::max (0.0f, level - before));
        onsetBrightness.push_back (level > 0.0f ? toHz * differenceLevel / level : 0.0f);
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

float RhythmAnalyser::strongOnsetsOnBeats (float bpm, bool brightOnly) const
{
    if (! (bpm > 0.0f) || onsetStrengths.size() != onsetTimes.size() || onsetBrightness.size() != onsetTimes.size() ||
        onsetTimes.size() < minimumOnsets)
        return -1.0f;
    const float strongest = referenceStrength (onsetStrengths);
    if (! (strongest > 0.0f))
        return -1.0f;

    // The phase is the one that puts most of all strong onsets on the beats; the bright ones are
    // counted at that phase, so that snares on the off-beats of a slow reading stay off them.
    std::array<float, beatPhaseSteps> onBeat{}, brightOnBeat{};
    float total = 0.0f, brightTotal = 0.0f;
    for (size_t i = 0; i < onsetTimes.size(); ++i)
    {
        const float strength = onsetStrengths[i];
        if (strength < strongShare * strongest)
            continue;
        const bool bright = onsetBrightness[i] >= brightOnsetHz;
        total += strength;
        brightTotal += bright ? strength : 0.0f;
        const float beats = onsetTimes[i] * bpm / 60.0f;
        const float phase = beats - std::floor (beats);
        for (int k = 0; k < beatPhaseSteps; ++k)
        {
            const float difference = phase - (float) k / (float) beatPhaseSteps;
            if (std::abs (difference - std::round (difference)) <= onBeatTolerance)
            {
                onBeat[(size_t) k] += strength;
                brightOnBeat[(size_t) k] += bright ? strength : 0.0f;
            }
        }
    }
    const auto best = (size_t) std::distance (onBeat.begin(), std::max_element (onBeat.begin(), onBeat.end()));
    if (brightOnly)
        return brightTotal > 0.0f ? brightOnBeat[best] / brightTotal : -1.0f;
    return total > 0.0f ? onBeat[best] / total : -1.0f;
}

float RhythmAnalyser::weakBrightOnsetsPerBeat (float bpm) const
{
    if (! (bpm > 0.0f) || onsetStrengths.size() != onsetTimes.size() || onsetBrightness.size() != onsetTimes.size() ||
        onsetTimes.size() < minimumOnsets)
        return 0.0f;
    // Over the span of those onsets themselves, so that a tail or a trimmed start does not thin them.
    const float strongest = referenceStrength (onsetStrengths);
    size_t count = 0;
    float first = 0.0f, last = 0.0f;
    for (size_t i = 0; i < onsetTimes.size(); ++i)
        if (onsetStrengths[i] < strongShare * strongest && onsetBrightness[i] >= brightOnsetHz)
        {
            first = count == 0 ? onsetTimes[i] : std::min (first, onsetTimes[i]);
            last = std::max (last, onsetTimes[i]);
            ++count;
        }
    if (count < minimumTimekeepingOnsets || ! (last > first))
        return 0.0f;
    return (float) (count - 1) / ((last - first) * bpm / 60.0f);
}

RhythmAnalyser::MetreFeatures RhythmAnalyser::getMetreFeatures (float bpm, const GrooveInfo& fit, float reading) const
{
    MetreFeatures features{};
    const float octaves = std::log2 (bpm / bpmCentre);
    features[0] = octaves;
    features[1] = octaves * octaves;
    features[2] = fit.correlation;
    features[3] = fit.grooveType == eighthTriplet ? 1.0f : 0.0f;
    features[4] = logOdds (alternatePositionStrength (bpm));
    features[5] = logOdds (alternatePositionStrength (0.5f * bpm));
    if (options.bars)
    {
        const auto [tightFour, looseFour] = wholeBarsFit (bpm, 4);
        const auto [tightThree, looseThree] = wholeBarsFit (bpm, 3);
        features[6] = 0.5f * (tightFour + looseFour);
        features[7] = 0.5f * (tightThree + looseThree);
    }
    features[8] = std::max (0.0f, strongOnsetsOnBeats (bpm, false));
    features[9] = std::max (0.0f, strongOnsetsOnBeats (bpm, true));
    features[10] = std::log (std::max (1e-3f, scoreResult (fit)));
    const float brightOnBeats = strongOnsetsOnBeats (bpm, true);
    if (brightOnBeats >= 0.0f)
        features[13] = brightOnBeats - std::max (0.0f, strongOnsetsOnBeats (0.5f * bpm, true));

    // How many onsets, and how many strong ones, fall in a beat: grooves articulate their beat
    // with about one kick or snare and subdivide it into a few steps, at whatever tempo.
    const float span = tailTrimmedLength > 0.0f ? tailTrimmedLength : duration;
    const float beats = span * bpm / 60.0f;
    if (beats > 0.0f && ! onsetTimes.empty())
    {
        const float perBeat = std::log2 (std::max (0.05f, (float) onsetTimes.size() / beats));
        features[11] = perBeat * perBeat;
        if (! onsetStrengths.empty())
        {
            const float strongest = referenceStrength (onsetStrengths);
            const auto strong = std::count_if (onsetStrengths.begin(), onsetStrengths.end(),
                                               [strongest] (float s) { return s >= strongShare * strongest; });
            // Beyond four strong onsets a beat, or fewer than one in four beats, the count says no
            // more: strong onsets that sparse are the bar's accents (chord changes over quiet
            // drums), not its beats, and would pull every such loop to its half tempo.
            const float strongPerBeat =
                juce::jlimit (-strongDensityOctaves, strongDensityOctaves, std::log2 (std::max (0.05f, (float) strong / beats)));
            features[12] = strongPerBeat * strongPerBeat;
        }
    }

    const bool octave = reading == 1.0f || reading == 0.5f || reading == 2.0f;
    features[14] = octave ? 0.0f : 1.0f;
    // The weak bright onsets (hats, shakers) alone: a groove's timekeeping part plays about two
    // (three, swung or in triplets) to its beat. That tells the octave, not the metre: a compound-metre reading is given the
    // density of the reading it moves from.
    const float hatsPerBeat = weakBrightOnsetsPerBeat (octave ? bpm : bpm / reading);
    if (hatsPerBeat > 0.0f)
        features[16] = std::min (juce::square (std::log2 (hatsPerBeat) - 1.0f),
                                 juce::square (std::log2 (hatsPerBeat / 3.0f)));
    features[15] = fit.grooveType == sixteenthTriplet ? 1.0f : 0.0f;
    if (! octave)
        features[17] = features[4];
    return features;
}

bool RhythmAnalyser::opensOnAnAccent (float bpm, float share) const
{
    // An accent is an onset at least half as strong as the strongest; the first bar is four beats
    // from the start (a little before its end counts for the next).
    if (! (bpm > 0.0f) || onsetStrengths.size() != onsetTimes.size() || onsetTimes.empty())
        return true;
    const float bar = 4.0f * 60.0f / bpm;
    const float strongest = *std::max_element (onsetStrengths.begin(), onsetStrengths.end());
    for (size_t i = 0; i < onsetTimes.size(); ++i)
        if (onsetStrengths[i] >= share * strongest && onsetTimes[i] < bar - 0.1f * bar / 4.0f)
            return true;
    return false;
}

std::vector<RhythmAnalyser::MetricalLevel> RhythmAnalyser::getMetricalLevels (float bpm) const
{
    std::vector<MetricalLevel> levels;
    for (float reading : readings)
    {
        float level = bpm * reading;
        const bool octave = reading == 0.5f || reading == 1.0f || reading == 2.0f;
        if (options.whole && ! octave)
            level = std::nearbyint (level);
        if (reading != 1.0f && ! isAllowedTempo (level))
            continue;
        MetricalLevel candidate;
        candidate.bpm = level;
        candidate.fit = reading == 1.0f && result.bpm == bpm ? result : analyseOnsets (level);
        if (reading != 1.0f && candidate.fit.correlation < acceptanceThreshold)
            continue;
        candidate.features = getMetreFeatures (level, candidate.fit, reading);
        for (size_t k = 0; k < candidate.features.size(); ++k)
            candidate.score += metreWeights[k] * candidate.features[k];
        levels.push_back (candidate);
    }
    return levels;
}

void RhythmAnalyser::checkMetricalLevel()
{
    const int named = (int) std::nearbyint (result.bpm);
    for (const auto& entry : fileNameBpms)
        if (entry.first == named)
            return;

    // The beat tracker's tempo is taken without a threshold when the length is not trusted. Where
    // the onsets fit it only loosely, it is often at no simple ratio to the beat (4/5, 5/6 of it):
    // a tempo of the onsets' own that they fit exactly on a straight grid (quarters, eighths,
    // sixteenths) replaces it when it scores better. Triplet grids are left out: a straight
    // groove fits them exactly at 2/3 and 4/3 of its tempo.
    if (! options.bars && ! isConclusive (result))
    {
        for (int candidate : getPossibleBpmsForOnsets())
        {
            const auto fit = analyseOnsets ((float) candidate);
            const bool straight = fit.grooveType == quarter || fit.grooveType == eighth || fit.grooveType == sixteenth;
            if (straight && isConclusive (fit) && scoreResult (fit) > bestScore)
            {
                logAlways ("The beat tracker's tempo " + juce::String (result.bpm, 2) + "BPM fits the onsets loosely; " +
                           juce::String (candidate) + "BPM fits them exactly");
                result = fit;
                bestScore = scoreResult (fit);
            }
        }
    }
    const float bpm = result.bpm;

    // Without the onsets' strengths (fewer than four onsets that rise at all) there are no
    // accents, and the prior alone moves nothing.
    if (onsetStrengths.size() != onsetTimes.size() ||
        std::count_if (onsetStrengths.begin(), onsetStrengths.end(), [] (float s) { return s > 0.0f; }) < 4)
        return;

    metricalLevels = getMetricalLevels (bpm);
    if (metricalLevels.size() < 2)
        return;
    auto best = std::max_element (metricalLevels.begin(), metricalLevels.end(),
                                  [] (const MetricalLevel& a, const MetricalLevel& b) { return a.score < b.score; });
    // A slow groove whose accent falls in the middle of its bar (a one-drop's kick and snare on
    // three) reads at twice the tempo as a loop whose first bar has no accent at all: a player
    // counts the slow bar, which the loop opens with.
    const auto half = std::find_if (metricalLevels.begin(), metricalLevels.end(),
                                    [&best] (const MetricalLevel& l) { return std::abs (2.0f * l.bpm - best->bpm) < 0.5f; });
    if (half != metricalLevels.end() && half->fit.correlation >= acceptanceThreshold && ! opensOnAnAccent (best->bpm, weakShare) &&
        opensOnAnAccent (half->bpm, accentShare))
    {
        logAlways ("No accent in the first bar at " + juce::String (best->bpm, 2) + "BPM; the bar of " +
                   juce::String (half->bpm, 2) + "BPM has one");
        best = half;
    }
    if (best == metricalLevels.begin())
        return;
    logAlways ("Selected tempo was " + juce::String (bpm, 2) + "BPM, but the onsets' accents put the beat at " +
               juce::String (best->bpm, 2) + "BPM");
    result = best->fit;
    bestScore = scoreResult (result);
}

} // namespace SvAnalysis
