// Whether a sound's onsets show a beat, the last word of RhythmAnalyser's loop or one-shot
// verdict. The candidate stages find the tempo the onsets fit best, but onsets fit some tempo
// whenever there are a few of them, and a sound's length is a whole number of beats at some
// tempo or other: a kick whose ringing sets off a few faint onsets, or a held note whose vibrato,
// tremolo or moving filter sets off a dozen, would be a loop. What they lack is attacks after the
// first: a loop's hits and notes start again and again, and a grid of the tempo holds them.
#include "Rhythm/RhythmAnalyser.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace SvAnalysis
{
namespace
{
// Chosen on the one-shot and loop evaluations of seeds 3046 and 46 (sv-analyse-eval oneshots,
// tempo and wide tempo); seed 3047, 1046 and 2046 report.
// An attack: the level of the 10 ms after the onset at least this far above that of the 10 ms
// before it, in the sound or in its highs (second difference: hats and snares under held chords).
constexpr float attackRiseDb = 5.0f;
constexpr float attackWindowSeconds = 0.01f;
constexpr float attackGapSeconds = 0.003f;
constexpr float attackSlackSeconds = 0.005f; // the detector's onset times are a few ms off
// A slow attack (a chord fading in after the last one's release): the loudest 20 ms of the
// 200 ms after the onset at least this far above the quietest of the 150 ms before it, with no
// other onset within 300 ms. A tremolo swells as deep, but every 150 to 250 ms.
constexpr float swellRiseDb = 9.0f;
constexpr float swellAloneSeconds = 0.3f;
constexpr float swellFrameSeconds = 0.02f;
constexpr float swellBeforeSeconds = 0.15f;
constexpr float swellAfterSeconds = 0.2f;
// A hit rises at least this far; a tremolo's attacks all stay below it, start no new notes and
// come at one rate of 3 to 12 Hz (three quarters of their steps within a tenth of the median).
constexpr float hitRiseDb = 10.0f;
constexpr float slowestTremoloHz = 3.0f;
constexpr float fastestTremoloHz = 12.0f;
constexpr float tremoloEvenness = 0.1f;
constexpr float tremoloEvenShare = 0.75f;
// Onsets this far below the loudest onset are the flutter of a decaying ring, not hits.
constexpr float flutterDb = 18.0f;
// Unless they climb this far out of near silence: a hat between a one-drop's kicks.
constexpr float quietHitRiseDb = 20.0f;
// Onsets this close are one attack (a flam, a strum, a clap's bursts); so are those within the
// first one's attack.
constexpr float sameAttackSeconds = 0.05f;
constexpr float firstAttackSeconds = 0.08f;
// Notes that start without a steep rise (a legato line, chords fading in): the share of the
// spectrum after the onset in bands that were quieter before it. Held notes stay below it.
// A note that grows out of nothing in its band stands out too: a band at least this far (of the
// loudest band) louder than before.
constexpr float novelShare = 0.35f;
constexpr float emergingBand = 0.8f;
constexpr float noveltyGapSeconds = 0.005f;
constexpr float lateNoveltySeconds = 0.15f; // where a chord fading in has arrived
constexpr float noveltyHighestHz = 12000.0f;
// A beat: the first onset and at least two more attacks, which fit a grid of the tempo, its half
// or its double so well that onsets at random times would do it at most one time in thirty; or
// so many attacks, three hits or new notes among them, that only a rhythm has them (the tempo
// chosen may be off, the beat is there).
constexpr size_t fewestBeatOnsets = 3;
constexpr size_t manyBeatOnsets = 12;
// Many attacks keep some tempo's grid at least this clearly (at the tempo or the best of a sweep).
constexpr float manyAttacksEvidence = 4.2f;
constexpr float leastEvidence = 1.5f;
// The tempo was chosen because these onsets fit it best, so a fit at it alone says little where
// the onsets are few and soft: a held note's swells fit a fine grid of some tempo or other. The
// onsets also fit the tempo this much (log10) better than they fit half of all tempos, 40 to
// 240 BPM in steps of 1 %: a beat picks out its tempo, a held sound fits most tempos alike.
constexpr float leastEvidenceOverTypical = 0.9f;
constexpr float sweptSlowestBpm = 40.0f;
constexpr float sweptFastestBpm = 240.0f;
constexpr float sweptStep = 1.01f;
// Where the candidates' tempo shows no beat, the tempo the attacks fit best may: a bar of a
// steady pattern whose tail, length or name led the candidates astray. The sweep picks the best
// of many tempos, so its fit must beat the floor by a margin with most attacks on its grid, and
// the sound must last whole bars of four or three beats at it (within this share of a beat).
constexpr float keptTempoMargin = 1.0f;
constexpr float wholeBeatsSlack = 0.12f;
constexpr float keptOnGridShare = 0.8f;
constexpr size_t mostBeatOnsets = 64;
// Pulses that speed up (or slow down) all the way keep no grid: each step between attacks at
// least this much shorter (longer) than the one before, this share of the time.
constexpr size_t changingPaceSteps = 5;
constexpr float changingPaceStep = 0.03f;
constexpr float changingPaceShare = 0.9f;
constexpr float onGrid = 0.0625f;
constexpr int evidencePhases = 32;

/** RMS of the mix of the channels and of its second difference over [start, start + length). */
std::pair<float, float> levels (const juce::AudioBuffer<float>& buffer, juce::int64 start, juce::int64 length)
{
    const auto first = (int) std::max<juce::int64> (start, 0);
    const auto end = (int) std::min<juce::int64> (start + length, (juce::int64) buffer.getNumSamples());
    if (end <= first + 2)
        return {0.0f, 0.0f};
    const int channels = buffer.getNumChannels();
    double sum = 0.0, curvature = 0.0;
    float previous = 0.0f, beforePrevious = 0.0f;
    for (int i = first; i < end; ++i)
    {
        float mix = 0.0f;
        for (int c = 0; c < channels; ++c)
            mix += buffer.getReadPointer (c)[i];
        mix /= (float) channels;
        if (! std::isfinite (mix))
            mix = 0.0f;
        sum += (double) mix * mix;
        if (i >= first + 2)
        {
            const double d = (double) mix - 2.0 * previous + beforePrevious;
            curvature += d * d;
        }
        beforePrevious = previous;
        previous = mix;
    }
    return {(float) std::sqrt (sum / (double) (end - first)),
            (float) std::sqrt (curvature / (double) (end - first - 2))};
}

float riseDb (float after, float before, float floor)
{
    return juce::Decibels::gainToDecibels ((after + floor) / (before + floor), -100.0f);
}

/** P (X >= k) for X binomial with n trials of chance p. */
double binomialTail (int n, int k, double p)
{
    if (k <= 0)
        return 1.0;
    if (k > n)
        return 0.0;
    double term = std::pow (1.0 - p, n), sum = 0.0; // P (X = 0)
    for (int i = 0; i <= n; ++i)
    {
        if (i >= k)
            sum += term;
        term *= (double) (n - i) / (double) (i + 1) * p / (1.0 - p);
    }
    return std::min (1.0, sum);
}
} // namespace

RhythmAnalyser::~RhythmAnalyser() = default;

void RhythmAnalyser::measureOnsetAttacks()
{
    onsetLevels.clear();
    onsetAttacks.clear();
    if (buffer == nullptr || buffer->hasBeenCleared() || numChannels <= 0 || ! (sampleRate > 0.0f))
        return;
    const auto window = (juce::int64) (attackWindowSeconds * sampleRate);
    const auto gap = (juce::int64) (attackGapSeconds * sampleRate);
    const auto slack = (juce::int64) (attackSlackSeconds * sampleRate);
    auto sorted = onsetTimes;
    std::sort (sorted.begin(), sorted.end());
    for (size_t i = 0; i < onsetTimes.size(); ++i)
    {
        const float time = onsetTimes[i];
        const auto at = (juce::int64) std::llround (time * sampleRate);
        onsetLevels.push_back (levels (*buffer, at - slack, 6 * window).first);
        float steepest = 0.0f;
        for (auto shift : {-slack, (juce::int64) 0, slack})
        {
            const auto after = levels (*buffer, at + shift, window),
                       before = levels (*buffer, at + shift - gap - window, window);
            steepest = std::max (
                {steepest, riseDb (after.first, before.first, 1.0e-6f), riseDb (after.second, before.second, 1.0e-7f)});
        }
        onsetAttacks.push_back (juce::jlimit (0.0f, 60.0f, steepest));
        const auto next = std::upper_bound (sorted.begin(), sorted.end(), time);
        const auto self = std::lower_bound (sorted.begin(), sorted.end(), time);
        const bool alone = (next == sorted.end() || *next - time >= swellAloneSeconds) &&
                           (self == sorted.begin() || time - *(self - 1) >= swellAloneSeconds);
        if (steepest >= attackRiseDb || ! alone)
            continue;
        // Slower: the dip before the onset against the top after it, in frames of 20 ms.
        const auto frame = (juce::int64) (swellFrameSeconds * sampleRate);
        float dip = std::numeric_limits<float>::max(), top = 0.0f;
        for (auto start = at - (juce::int64) (swellBeforeSeconds * sampleRate); start + frame <= at; start += frame / 2)
            if (start >= 0)
                dip = std::min (dip, levels (*buffer, start, frame).first);
        for (auto start = at; start + frame <= at + (juce::int64) (swellAfterSeconds * sampleRate); start += frame / 2)
            top = std::max (top, levels (*buffer, start, frame).first);
        if (dip < std::numeric_limits<float>::max() && riseDb (top, dip, 1.0e-6f) >= swellRiseDb)
            onsetAttacks.back() = attackRiseDb;
    }
}

std::vector<float> RhythmAnalyser::getBeatOnsets()
{
    bool tremolo = false;
    int distinct = 0;
    return getBeatOnsets (tremolo, distinct);
}

std::vector<float> RhythmAnalyser::getBeatOnsets (bool& onlyATremolo, int& distinctAttacks)
{
    std::vector<float> beat;
    onlyATremolo = false;
    distinctAttacks = 0;
    if (onsetTimes.empty() || onsetLevels.size() != onsetTimes.size() || onsetAttacks.size() != onsetTimes.size())
        return beat;
    const float loudest = *std::max_element (onsetLevels.begin(), onsetLevels.end());
    const float quietest = loudest * juce::Decibels::decibelsToGain (-flutterDb);

    // In time order, whatever order the detector reported them in.
    std::vector<size_t> order (onsetTimes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [this] (size_t a, size_t b) { return onsetTimes[a] < onsetTimes[b]; });
    beat.push_back (onsetTimes[order.front()]);
    int distinct = 0; // attacks a tremolo does not make
    for (size_t k = 1; k < order.size() && beat.size() < mostBeatOnsets; ++k)
    {
        const size_t i = order[k];
        const float t = onsetTimes[i];
        // A quiet onset that climbs out of near silence is a hit of its own (a hat between the
        // kicks), not a ring's flutter.
        if (t - beat.back() < sameAttackSeconds || t - beat.front() < firstAttackSeconds ||
            (onsetLevels[i] < quietest && onsetAttacks[i] < quietHitRiseDb))
            continue;
        const bool rises = onsetAttacks[i] >= attackRiseDb, newNotes = ! rises && startsNewNotes (t);
        if (rises || newNotes)
        {
            beat.push_back (t);
            distinct += newNotes || onsetAttacks[i] >= hitRiseDb ? 1 : 0;
        }
        if (verbose)
            logVerbose ("    onset " + juce::String (t, 3) + ": rises " + juce::String (onsetAttacks[i], 1) + " dB, " +
                        juce::String (juce::Decibels::gainToDecibels (onsetLevels[i] / loudest), 1) +
                        " dB of the loudest" +
                        (rises ? juce::String()
                               : ", new notes " + juce::String (lastNovelty.first, 2) + " / " +
                                     juce::String (lastNovelty.second, 2)) +
                        (rises || newNotes ? ": an attack" : ""));
    }

    // A tremolo swells again and again, evenly, a few times a second, and plays nothing new: when
    // every attack after the first is a swell of that kind and they come at one rate, they are.
    distinctAttacks = distinct;
    if (distinct == 0 && beat.size() >= fewestBeatOnsets + 1)
    {
        std::vector<float> steps;
        for (size_t k = 2; k < beat.size(); ++k)
            steps.push_back (beat[k] - beat[k - 1]);
        std::nth_element (steps.begin(), steps.begin() + (long) steps.size() / 2, steps.end());
        const float step = steps[steps.size() / 2];
        const auto even = std::count_if (steps.begin(), steps.end(),
                                         [step] (float s) { return std::abs (s - step) <= tremoloEvenness * step; });
        onlyATremolo = step > 0.0f && 1.0f / step >= slowestTremoloHz && 1.0f / step <= fastestTremoloHz &&
                       (float) even >= tremoloEvenShare * (float) steps.size();
    }
    return beat;
}

bool RhythmAnalyser::startsNewNotes (float time)
{
    // The spectrum of the transform's length before the onset against the spectrum just after
    // it and a little later (a chord fading in has arrived by then), in semitone bands (single
    // bins where a bin is wider): how much of it lies in bands that were quieter before, either
    // band beside them included (vibrato moves a partial by less than a band), and how far the
    // band that grew most rose against the loudest band.
    const int order = sampleRate > 60000.0f ? 13 : 12, size = 1 << order;
    if (noveltyTransform == nullptr || noveltyOrder != order)
        noveltyTransform = std::make_unique<juce::dsp::FFT> (order), noveltyOrder = order;
    auto& [before, after, bandsBefore, bandsAfter] = noveltyWork;
    before.assign ((size_t) 2 * size, 0.0f);
    after.assign ((size_t) 2 * size, 0.0f);
    auto spectrum = [&] (std::vector<float>& out, juce::int64 start)
    {
        for (int i = 0; i < size; ++i)
        {
            const auto p = start + i;
            float mix = 0.0f;
            if (p >= 0 && p < numSamples)
                for (int c = 0; c < numChannels; ++c)
                    mix += buffer->getReadPointer (c)[p];
            const float hann = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size);
            out[(size_t) i] = std::isfinite (mix) ? hann * mix : 0.0f;
        }
        noveltyTransform->performFrequencyOnlyForwardTransform (out.data());
    };
    const float binHz = sampleRate / (float) size;
    auto toBands = [&] (const std::vector<float>& magnitudes, std::vector<float>& bands)
    {
        bands.clear();
        int band = -1;
        for (int i = 2; i < size / 2 && (float) i * binHz < noveltyHighestHz; ++i)
        {
            const int semitone = (int) std::floor (12.0f * std::log2 ((float) i * binHz / 27.5f));
            if (semitone != band)
                bands.push_back (0.0f), band = semitone;
            bands.back() += magnitudes[(size_t) i] * magnitudes[(size_t) i];
        }
        float total = 0.0f, peak = 0.0f;
        for (auto& b : bands)
            total += (b = std::sqrt (b)), peak = std::max (peak, b);
        return std::pair<float, float> (total, peak);
    };
    const auto at = (juce::int64) std::llround (time * sampleRate);
    const auto gap = (juce::int64) (noveltyGapSeconds * sampleRate);
    lastNovelty = {0.0f, 0.0f};
    spectrum (before, at - gap - size);
    const auto [totalBefore, peakBefore] = toBands (before, bandsBefore);
    for (auto start : {at + gap, at + (juce::int64) (lateNoveltySeconds * sampleRate)})
    {
        spectrum (after, start);
        const auto [totalAfter, peakAfter] = toBands (after, bandsAfter);
        if (! (totalAfter > 0.0f))
            continue;
        if (! (totalBefore > 0.0f))
            return true;
        float novel = 0.0f, emerging = 0.0f;
        for (size_t k = 0; k < bandsAfter.size() && k < bandsBefore.size(); ++k)
        {
            const float was = std::max ({bandsBefore[k], k > 0 ? bandsBefore[k - 1] : 0.0f,
                                         k + 1 < bandsBefore.size() ? bandsBefore[k + 1] : 0.0f});
            novel += std::max (0.0f, bandsAfter[k] / totalAfter - was / totalBefore);
            emerging = std::max (emerging, bandsAfter[k] / peakAfter - was / peakBefore);
        }
        lastNovelty = {std::max (lastNovelty.first, novel), std::max (lastNovelty.second, emerging)};
        if (novel >= novelShare || emerging >= emergingBand)
            return true;
    }
    return false;
}

float RhythmAnalyser::beatEvidence (const std::vector<float>& beatOnsets, float bpm, float* onGridShare) const
{
    if (onGridShare != nullptr)
        *onGridShare = 0.0f;
    if (beatOnsets.size() < 2 || ! (bpm > 0.0f))
        return 0.0f;
    // The first onset sets the grid's phase as well as any; each other onset lands on the grid by
    // chance as often as the grid's positions and their tolerance cover of a beat. The finer
    // grids cover more, so the same fit is weaker evidence there.
    const std::vector<float> grids[] = {makeGroove (quarter, 0.0f), makeGroove (eighth, 0.0f),
                                        makeGroove (eighthTriplet, 0.0f), makeGroove (sixteenth, 0.0f)};
    double chance = 1.0;
    for (const auto& grid : grids)
    {
        int hits = 0;
        for (int k = 0; k < evidencePhases; ++k)
        {
            const float phase = (float) k / (float) evidencePhases;
            int on = 0;
            for (float t : beatOnsets)
            {
                const float position = t * bpm / 60.0f - phase;
                const float within = position - std::floor (position);
                float nearest = 1.0f;
                for (float q : grid)
                {
                    const float d = std::abs (within - q);
                    nearest = std::min ({nearest, d, 1.0f - d});
                }
                on += nearest <= onGrid ? 1 : 0;
            }
            hits = std::max (hits, on);
        }
        const double cover = std::min (1.0, (double) grid.size() * 2.0 * onGrid);
        const double gridChance = binomialTail ((int) beatOnsets.size() - 1, hits - 1, cover);
        if (gridChance < chance && onGridShare != nullptr)
            *onGridShare = (float) hits / (float) beatOnsets.size();
        chance = std::min (chance, gridChance);
    }
    return (float) -std::log10 (std::max (chance, 1.0e-30));
}

bool RhythmAnalyser::showsABeat (float bpm)
{
    bool tremolo = false;
    int distinct = 0;
    const auto beat = getBeatOnsets (tremolo, distinct);
    float evidence = 0.0f;
    if (beat.size() >= fewestBeatOnsets)
        for (float reading : {1.0f, 2.0f, 0.5f})
            evidence = std::max (evidence, beatEvidence (beat, bpm * reading));
    logVerbose (juce::String ((int) beat.size()) + " of " + juce::String ((int) onsetTimes.size()) +
                " onsets are attacks" + (tremolo ? " of a tremolo" : "") + "; their fit to " + juce::String (bpm, 2) +
                " bpm has the evidence " + juce::String (evidence, 2));
    if (tremolo)
        return false;
    if (speedsUpOrSlowsDown (beat))
    {
        logVerbose ("    the attacks speed up or slow down all the way: no beat");
        return false;
    }
    // Many attacks may show a beat at a tempo other than the one chosen, but they keep some
    // tempo's grid clearly: crackle's clicks at random times fit some tempo's fine grid about as
    // well as a dozen hits of a loop fit theirs, never as well as two dozen.
    if (beat.size() >= manyBeatOnsets)
    {
        if (evidence < manyAttacksEvidence && bestSweptTempo (beat).evidence < manyAttacksEvidence)
            return false;
        if ((size_t) distinct >= fewestBeatOnsets)
            return true;
    }
    return beat.size() >= fewestBeatOnsets && evidence >= leastEvidence &&
           picksOutItsTempo (beat, evidence - leastEvidenceOverTypical);
}

bool RhythmAnalyser::picksOutItsTempo (const std::vector<float>& beatOnsets, float typicalBelow) const
{
    // Counted until one side holds more than half of the swept tempi.
    int tempi = 0;
    for (float t = sweptSlowestBpm; t <= sweptFastestBpm; t *= sweptStep)
        ++tempi;
    int below = 0, notBelow = 0;
    for (float t = sweptSlowestBpm; t <= sweptFastestBpm && 2 * below <= tempi && 2 * notBelow < tempi; t *= sweptStep)
        ++(beatEvidence (beatOnsets, t) < typicalBelow ? below : notBelow);
    logVerbose (juce::String (2 * below > tempi ? "    the tempo stands out: " : "    the tempo does not stand out: ") +
                juce::String (below) + " of " + juce::String (below + notBelow) +
                " tempos swept have evidence below " + juce::String (typicalBelow, 2));
    return 2 * below > tempi;
}
RhythmAnalyser::SweptFit RhythmAnalyser::bestSweptTempo (const std::vector<float>& beatOnsets) const
{
    SweptFit best;
    for (float t = sweptSlowestBpm; t <= sweptFastestBpm; t *= sweptStep)
    {
        const float bpm = std::nearbyint (t);
        if (! isAllowedTempo (bpm))
            continue;
        float share = 0.0f;
        const float evidence = beatEvidence (beatOnsets, bpm, &share);
        if (evidence > best.evidence)
            best = {bpm, evidence, share};
    }
    logVerbose ("    the attacks fit " + juce::String (best.bpm, 0) + " bpm best of the tempos swept, with the evidence " +
                juce::String (best.evidence, 2) + ", " + juce::String (juce::roundToInt (100.0f * best.onGridShare)) +
                " % of them on its grid");
    return best;
}

bool RhythmAnalyser::speedsUpOrSlowsDown (const std::vector<float>& beatOnsets) const
{
    // Each step between attacks shorter (or longer) than the one before it, nearly every time.
    if (beatOnsets.size() < changingPaceSteps + 2)
        return false;
    int shorter = 0, longer = 0, steps = 0;
    for (size_t k = 2; k < beatOnsets.size(); ++k, ++steps)
    {
        const float ratio = (beatOnsets[k] - beatOnsets[k - 1]) / (beatOnsets[k - 1] - beatOnsets[k - 2]);
        shorter += ratio < 1.0f - changingPaceStep ? 1 : 0;
        longer += ratio > 1.0f + changingPaceStep ? 1 : 0;
    }
    return (float) std::max (shorter, longer) >= changingPaceShare * (float) steps;
}

float RhythmAnalyser::tempoTheAttacksKeep()
{
    bool tremolo = false;
    int distinct = 0;
    const auto beat = getBeatOnsets (tremolo, distinct);
    // Hits and new notes a player would count, not a held sound's swells.
    if (tremolo || beat.size() < fewestBeatOnsets || 2 * (size_t) distinct < beat.size() - 1 ||
        2 * beat.size() < onsetTimes.size() || speedsUpOrSlowsDown (beat))
        return 0.0f;
    // Nearly all of them on the grid, and the more there are, the clearer the fit must be: clicks
    // at random times fill a fine grid of some fast tempo by half.
    const auto best = bestSweptTempo (beat);
    const float least = beat.size() >= manyBeatOnsets ? manyAttacksEvidence : leastEvidence + keptTempoMargin;
    if (best.evidence < least || best.onGridShare < keptOnGridShare || ! lastsWholeBeats (best.bpm) ||
        ! picksOutItsTempo (beat, best.evidence - leastEvidenceOverTypical))
        return 0.0f;
    return best.bpm;
}

bool RhythmAnalyser::lastsWholeBeats (float bpm) const
{
    if (! (bpm > 0.0f))
        return false;
    for (float length : {duration, nonSilentLength, tailTrimmedLength})
    {
        // A bar or more of four beats or of three (6/8), or a whole number of them.
        const float beats = length * bpm / 60.0f;
        const int whole = (int) std::lround (beats);
        if (whole >= 3 && (whole % 4 == 0 || whole % 3 == 0) && std::abs (beats - (float) whole) <= wholeBeatsSlack)
            return true;
    }
    return false;
}
} // namespace SvAnalysis
