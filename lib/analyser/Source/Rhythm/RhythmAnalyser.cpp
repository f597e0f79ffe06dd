/*
 * Decides whether a decoded sound is a loop and, if so, at which tempo and on which rhythmic grid.
 * A file is opened first, then analysed: onsets are collected, candidate tempi are fitted to grids
 * of beat positions, and each fit is weighted by tempo, length in bars and numbers in the file
 * name. The best fit so far lives in result and bestScore, which the candidate searches share, so
 * the steps of an analysis depend on their order. Later checks may still move the winner to a
 * related tempo or reject it as a one-shot.
 */
#include "Rhythm/RhythmAnalyser.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace SvAnalysis
{

namespace
{
// Distances are in beats, and a wrapped phase difference is never larger than half a beat.
constexpr float weightSpan = 0.5f;
constexpr float weightPeak = 1.0f;
constexpr float weightWidth = 0.0625f;
// How far from a grid position an onset may lie and still count as a hit: a sixteenth of a beat,
// about 31 ms at 120 bpm.
constexpr float onGridDistance = 0.0625f;
constexpr float minimumLoopSeconds = 1.0f;
constexpr float maximumLoopSeconds = 600.0f;

// Wraps a phase difference into [-0.5, 0.5] by subtracting its nearest integer.
float wrapToHalf (float difference)
{
    // A phase of 0.95 is 0.95 after position 0 but only 0.05 before the next beat, and this
    // returns -0.05 for it.
    return difference - std::round (difference);
}
} // namespace

RhythmAnalyser::TempoOptions RhythmAnalyser::TempoOptions::fromAttributeString (const juce::String& text)
{
    // Text that is not a JSON object yields these defaults rather than an error.
    TempoOptions parsed;
    juce::var json;
    if (juce::JSON::parse (text, json).failed() || ! json.isObject())
        return parsed;

    auto* object = json.getDynamicObject();
    if (object == nullptr) // arrays count as objects to var
        return parsed;
    // A missing limit becomes 0, which the range functions treat as no limit beyond their fixed
    // bounds of 40 and 240 bpm.
    auto number = [object] (const char* key)
    { return object->hasProperty (key) ? (float) (double) object->getProperty (key) : 0.0f; };
    auto flag = [object] (const char* key, bool fallback)
    { return object->hasProperty (key) ? (bool) object->getProperty (key) : fallback; };
    parsed.min = number ("min");
    parsed.max = number ("max");
    parsed.whole = flag ("whole", true);
    parsed.bars = flag ("bars", true);
    parsed.names = flag ("names", true);
    parsed.folders = flag ("folders", false);
    return parsed;
}

RhythmAnalyser::RhythmAnalyser (TempoDetectorFactory factory) : detectorFactory (std::move (factory))
{
    // Filled once, so that the innermost loop of the groove test looks weights up instead of
    // calling exp.
    for (int i = 0; i < weightTableSize; ++i)
    {
        const float d = (float) i * weightSpan / (float) weightTableSize;
        distanceWeights[(size_t) i] = std::exp (-(d * d) / (2.0f * weightWidth * weightWidth));
    }
    resetAllScoring();
    options = TempoOptions();
}

// Configuration -------------------------------------------------------------------------------

void RhythmAnalyser::setLogging (AnalysisReporter* newReporter, bool shouldBeVerbose)
{
    // The reporter is held by pointer and not owned, so it must stay valid for as long as this
    // object may log.
    reporter = newReporter;
    verbose = shouldBeVerbose;
}

void RhythmAnalyser::setSimpleConfig (AnalysisConfig config)
{
    // Replaces any options set earlier, in both branches.
    options = TempoOptions();
    if (config >= 1 && config <= 3)
    {
        // Values 1 to 3 favour slow, medium or fast tempi within a narrow range, with an
        // acceptance threshold of 0.92 * 0.75 = 0.69. Other values restore the default scoring.
        const float centres[] = {80.0f, 110.0f, 160.0f};
        setBpmWeighting (centres[config - 1], 0.2f);
        setSelectiveness (0.75f);
    }
    else
    {
        resetAllScoring();
    }
}

void RhythmAnalyser::setTempoOptions (const TempoOptions& newOptions)
{
    // Also discards a tempo weighting or selectiveness set before, so those must be set after the
    // options.
    resetAllScoring();
    options = newOptions;
}

void RhythmAnalyser::setBpmWeighting (float centre, float tolerance)
{
    bpmCentre = centre;
    // The steepness is chosen so that bpmWeight falls to one half at a fixed ratio from the
    // centre: 1.5 for a tolerance of 0 and 3 for a tolerance of 1. Clamping keeps the logarithm's
    // argument at 1.5 or more, so the division is never by zero.
    steepness = 1.0f / std::log (1.5f * juce::jlimit (0.0f, 1.0f, tolerance) + 1.5f);
    logVerbose ("Tempo analysis weighting set: bpm centre = " + juce::String (centre) +
                " tolerance = " + juce::String (juce::roundToInt (tolerance * 100.0f)) + "%");
}

void RhythmAnalyser::resetBpmWeighting()
{
    setBpmWeighting (120.0f, 1.0f);
}

void RhythmAnalyser::resetAllScoring()
{
    resetBpmWeighting();
    selectiveness = 0.9f;
    // Equals 0.92 * 0.9, the same relation that setSelectiveness keeps between the two values.
    acceptanceThreshold = 0.828f;
}

void RhythmAnalyser::setSelectiveness (float newSelectiveness)
{
    selectiveness = newSelectiveness;
    acceptanceThreshold = 0.92f * newSelectiveness;
}

// One file ------------------------------------------------------------------------------------

juce::Result RhythmAnalyser::openAudioFile (const DeepTaggerFileInfo& info)
{
    resetResults();
    // Dropped before the checks, so after a failed open an analysis reports that no file is open
    // instead of using the last one.
    buffer = nullptr;
    // The last file's onsets are not this one's, whether or not it gets an onset pass.
    onsetTimes.clear();
    onsetStrengths.clear();
    onsetBrightness.clear();
    onsetLevels.clear();
    onsetAttacks.clear();
    logAlways ("processing: " + info.path);
    if (info.buffer == nullptr)
        return juce::Result::fail ("openAudioFile: '" + info.path + "' has no decoded audio");
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (! (info.sampleRate > 0.0) || ! std::isfinite (info.sampleRate))
        return juce::Result::fail ("openAudioFile: '" + info.path + "' has the invalid sample rate " +
                                   juce::String (info.sampleRate));

    buffer = info.buffer;
    path = info.path;
    format = info.format;
    readFileInfo (info);
    return juce::Result::ok();
}

void RhythmAnalyser::readFileInfo (const DeepTaggerFileInfo& info)
{
    numChannels = info.buffer != nullptr ? info.buffer->getNumChannels() : 0;
    numSamples = info.buffer != nullptr ? info.buffer->getNumSamples() : 0;
    sampleRate = (float) info.sampleRate;
    // Divided in double, because a float cannot hold large sample counts exactly.
    duration = sampleRate > 0.0f ? (float) ((double) numSamples / (double) sampleRate) : 0.0f;
    metadata = info.metadata;
}

void RhythmAnalyser::resetResults()
{
    // Clears what an analysis produces but leaves the onsets, the options and the open file alone.
    // Both opening a file and starting an analysis call it.
    fileNameBpms.clear();
    unsupportedNameBpms.clear();
    nameCheckGrooves.clear();
    testedGrooves.clear();
    metricalLevels.clear();
    result = GrooveInfo();
    analysisDone = false;
    bestScore = 0.0f;
}

RhythmAnalyser::AudioFileProperties RhythmAnalyser::getAudioFileProperties() const
{
    if (buffer == nullptr)
        return {};
    return {path, format, duration, sampleRate, numChannels};
}

bool RhythmAnalyser::checkAnalysis()
{
    if (! analysisDone)
        warn ("No valid analysis results available!");
    // True for a one-shot as well: it tells that an analysis completed, not that a loop was found.
    return analysisDone;
}

juce::Result RhythmAnalyser::doTempoAnalysis (float centre, float tolerance, bool assumeFirstBeatAtStart)
{
    // The weighting stays in force for later analyses too, until it is set again.
    setBpmWeighting (centre, tolerance);
    return doTempoAnalysis (assumeFirstBeatAtStart, 0);
}

void RhythmAnalyser::findCandidateTempo()
{
    // When whole bars are assumed, the file's length is tried first and the onset search runs only
    // if that left no conclusive result. Without that assumption the beat tracker is used instead.
    if (options.bars)
    {
        logVerbose ("Attempting to extract BPM from metadata");
        getBpmUsingFilenameAndLength();
        if (! isConclusive (result))
            getBpmUsingOnsets();
    }
    else
    {
        getBpmUsingBeatTracker();
    }
}

namespace
{
// The ratios between two readings of one groove: octaves, thirds, and the moves between a dotted
// beat and the quarter notes of a compound metre.
bool isSimpleRatio (float a, float b)
{
    // Each ratio has a tolerance of 3 percent of its target: against 60 bpm, the ratio 1.5 accepts
    // 87.3 to 92.7.
    const float ratios[] = {1.0f, 2.0f, 0.5f, 4.0f, 0.25f, 3.0f, 1.0f / 3.0f, 1.5f, 2.0f / 3.0f, 4.0f / 3.0f, 0.75f};
    for (float ratio : ratios)
        if (std::abs (a - b * ratio) <= 0.03f * b * ratio)
            return true;
    return false;
}
// How many places a beat of the groove has: the finer the grid, the more tempi sparse onsets fit.
int gridPositions (int grooveType)
{
    return (int) RhythmAnalyser::makeGroove (grooveType, 0.0f).size();
}
} // namespace

// Runs a trial search with the name's numbers hidden, then lists in unsupportedNameBpms those the
// onsets speak against. Results and options are put back afterwards, so only that list and the
// cached fits remain.
void RhythmAnalyser::checkFileNameBpms()
{
    unsupportedNameBpms.clear();
    if (! options.names || onsetTimes.size() < 4 || ! getPossibleFileNameBpms())
        return;

    // A number in the name is a hint, not a fact: a take, a kit, a year or a tempo the loop was
    // renamed from all look alike. The onsets alone choose a tempo first; a name's tempo is kept
    // where it is at a simple ratio to that one (the name then settles the octave or the metre),
    // or where the onsets fit it at least as well on a grid no finer.
    const auto named = fileNameBpms;
    // The whole set is saved because names and folders are both switched off for the trial.
    const auto saved = options;
    options.names = false;
    options.folders = false;
    fileNameBpms.clear();
    findCandidateTempo();
    const auto heard = result;
    options = saved;
    fileNameBpms.clear();
    // The fits move to a cache of their own: left in testedGrooves, they would make the real
    // search skip those tempi as already tested.
    nameCheckGrooves = std::move (testedGrooves);
    testedGrooves.clear();
    result = GrooveInfo();
    bestScore = 0.0f;
    // With no tempo heard from the onsets there is nothing to hold a name's number against, so
    // none is left out.
    if (! heard.isLoop)
        return;

    for (const auto& [value, hasSuffix] : named)
    {
        const auto n = (float) value;
        if (! isAllowedTempo (n) || isSimpleRatio (n, heard.bpm))
            continue;
        const auto fit = analyseOnsets (n);
        // Sparse onsets (chords, a bass line) fit many tempi on a fine grid: the name's tempo
        // must fit them on a grid no finer than the one they fit at the heard tempo.
        const bool noFinerGrid = gridPositions (fit.grooveType) <= gridPositions (heard.grooveType);
        // If the heard tempo fits at 0.950, the name's tempo needs 0.945 or a conclusive fit. In
        // either case it must also reach the acceptance threshold on a grid with no more
        // positions.
        if (fit.correlation >= acceptanceThreshold &&
            (fit.correlation >= heard.correlation - 0.005f || isConclusive (fit)) && noFinerGrid)
            continue;
        logVerbose ("The onsets fit " + juce::String (heard.bpm, 1) + " bpm better than the file name's " +
                    juce::String (value) + " bpm, at no simple ratio to it; the name's number is left out");
        unsupportedNameBpms.push_back (value);
    }
}

// A perfect fit is conclusive at any tempo. A nearly perfect one must also have no onset off the
// grid and lie between 40 and 240 bpm.
bool RhythmAnalyser::isConclusive (const GrooveInfo& groove) const
{
    return groove.correlation >= 1.0f ||
           (groove.correlation >= 0.9875f && groove.offGridOnsets == 0 && groove.bpm >= 40.0f && groove.bpm <= 240.0f);
}

// A one-shot is a successful outcome with isLoop left false. Failure is returned only when no file
// is open or the sound is too long, and then analysisDone stays false.
juce::Result RhythmAnalyser::doTempoAnalysis (bool assumeFirstBeatAtStart, int bpmHint)
{
    resetResults();
    assumedFirstBeatAtStart = assumeFirstBeatAtStart;
    logVerbose (assumeFirstBeatAtStart ? "Starting tempo analysis (assumed first beat at file start)"
                                       : "Starting tempo analysis (full phase)");

    if (buffer == nullptr)
    {
        const juce::String message ("Trying to start tempo analysis without opening a file first!");
        warn (message);
        return juce::Result::fail (message);
    }

    if (duration < minimumLoopSeconds)
    {
        logAlways ("Sound duration below minimum loop length, assumed one-shot");
        analysisDone = true;
        return juce::Result::ok();
    }

    if (duration > maximumLoopSeconds)
    {
        const juce::String message ("Sound duration above maximum loop length, skipping tempo analysis");
        logAlways (message);
        return juce::Result::fail (message);
    }

    if (calculateOnsets (1024, true, 4))
    {
        logVerbose (juce::String ((int) onsetTimes.size()) + " onsets found");
        if (verbose)
        {
            juce::String list;
            for (size_t i = 0; i < onsetTimes.size() && i < 64; ++i)
                list << " " << juce::String (onsetTimes[i], 3)
                     << (i < onsetStrengths.size() ? " (" + juce::String (onsetStrengths[i], 4) + ")" : juce::String());
            logVerbose ("Onsets (s, strength):" + list);
        }
    }
    else
        logVerbose ("No onsets found");

    // Must come before anything is scored for good, since it clears result, bestScore and the
    // tested grooves behind it.
    checkFileNameBpms();

    // The name's tempi are read before a hint is scored, so that the hint gets their weighting
    // and an accepted hint still goes through the alias check against them.
    if (bpmHint > 0)
        getPossibleFileNameBpms();
    // The hint is scored like any other candidate, and when it falls short of the threshold the
    // normal search takes over.
    const bool hintAccepted = bpmHint > 0 && evaluateBpms ({(float) bpmHint});
    if (! hintAccepted)
        findCandidateTempo();

    if (result.isLoop)
    {
        // An accepted hint already settles which level of the beat is meant, so only tempi found
        // here go through this check.
        if (! hintAccepted)
            checkMetricalLevel();
        checkForAlias();
    }
    if (result.isLoop && ! showsABeat (result.bpm))
    {
        // The tempo the candidates chose may not be the loop's: the attacks may keep another's grid.
        const float kept = tempoTheAttacksKeep();
        const float chosen = result.bpm;
        if (kept > 0.0f)
        {
            // This fit replaces the result without having to beat the old score, since the old
            // tempo has just failed the beat test. The score is renewed to match it.
            result = analyseOnsets (kept);
            bestScore = scoreResult (result);
            checkMetricalLevel();
        }
        // The replacement must pass the same beat test, otherwise the sound ends up as a one-shot.
        if (kept > 0.0f && showsABeat (result.bpm))
            logAlways ("The onsets show no beat at " + juce::String (chosen, 2) + "bpm, but their attacks keep the grid of " +
                       juce::String (result.bpm, 2) + "bpm");
        else
        {
            logAlways ("The onsets show no beat at " + juce::String (chosen, 2) + "bpm: a single hit or a held sound");
            result = GrooveInfo();
            bestScore = 0.0f;
        }
    }
    if (result.isLoop)
    {
        logAlways ("Loop selected, with a certainty of " +
                   juce::String (juce::roundToInt (result.correlation * 100.0f)) + "%");
        logAlways ("tempo=" + juce::String (result.bpm) + "bpm, groove=" + getGrooveName (result.grooveType) +
                   ", swing=" + juce::String (result.swing));
    }
    else
    {
        logAlways ("Didn't find loop, selecting one-shot");
    }

    analysisDone = true;
    return juce::Result::ok();
}

// Scoring -------------------------------------------------------------------------------------

float RhythmAnalyser::getSlowestAllowedTempo() const
{
    // The option can only narrow the range: a minimum of 20 still gives 40.
    return std::max (options.min, 40.0f);
}

float RhythmAnalyser::getFastestAllowedTempo() const
{
    // Zero means no maximum was given, and a larger one than 240 is cut back to that.
    return options.max > 0.0f ? std::min (options.max, 240.0f) : 240.0f;
}

bool RhythmAnalyser::isAllowedTempo (float bpm) const
{
    return bpm >= getSlowestAllowedTempo() && bpm <= getFastestAllowedTempo();
}

// Moves a tempo by octaves, so 30 becomes 60 and 300 becomes 150 in the full range. It returns 0
// when no octave lands inside, as for 60 with limits of 100 and 110: doubled to 120, halved back
// to 60, then refused.
float RhythmAnalyser::foldIntoAllowedRange (float bpm) const
{
    // Catches NaN as well as zero and negative tempi.
    if (! (bpm > 0.0f))
        return 0.0f;
    for (int i = 0; i < 4 && bpm < getSlowestAllowedTempo(); ++i)
        bpm *= 2.0f;
    for (int i = 0; i < 4 && bpm > getFastestAllowedTempo(); ++i)
        bpm *= 0.5f;
    return isAllowedTempo (bpm) ? bpm : 0.0f;
}

// Positions are fractions of a beat. Swing delays the off-beats from straight at 0 to triplet at
// 1, where the sixteenth at 0.25 reaches 0.333 and the one at 0.75 reaches 0.833.
std::vector<float> RhythmAnalyser::makeGroove (int grooveType, float swing)
{
    switch (grooveType)
    {
    case quarter:
        return {0.0f};
    case eighth:
        return {0.0f, 0.5f + swing * 0.5f / 3.0f};
    case sixteenth:
        return {0.0f, 0.5f, 0.25f + swing * 0.25f / 3.0f, 0.75f + swing * 0.25f / 3.0f};
    case eighthTriplet:
        return {0.0f, 1.0f / 3.0f, 2.0f / 3.0f};
    case sixteenthTriplet:
        return {0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 5.0f / 6.0f};
    default:
        return {0.0f};
    }
}

juce::String RhythmAnalyser::getGrooveName (int grooveType)
{
    switch (grooveType)
    {
    case quarter:
        return "1/4";
    case eighth:
        return "1/8";
    case sixteenth:
        return "1/16";
    case eighthTriplet:
        return "1/8 triplet";
    case sixteenthTriplet:
        return "1/16 triplet";
    default:
        return "None";
    }
}

float RhythmAnalyser::distanceWeight (float distance) const
{
    // A distance of 0.125 beat weighs about 0.61, and an onset right on the grid weighs 1.
    const int index = (int) std::floor ((float) weightTableSize * std::abs (distance));
    return index >= 0 && index < weightTableSize ? distanceWeights[(size_t) index] * weightPeak : 0.0f;
}

// Slides the grid over the onsets in phaseSteps equal shifts of one beat. It returns the mean
// weight at the best shift, with the number of onsets off the grid at that same shift.
std::pair<float, int> RhythmAnalyser::testGroove (float bpm, const std::vector<float>& groove, int maxOnsets,
                                                  int phaseSteps) const
{
    // Only the first maxOnsets onsets count, which bounds the cost for long files; zero means no
    // limit.
    int count = (int) onsetTimes.size();
    if (maxOnsets > 0 && maxOnsets < count)
        count = maxOnsets;
    if (groove.empty())
        return {0.0f, count};
    if (count == 0)
        return {0.0f, 0};

    const size_t positions = groove.size();
    std::vector<float> differences ((size_t) count * positions);
    for (int i = 0; i < count; ++i)
    {
        // An onset at 1.3 s and 120 bpm lies at 2.6 beats, so its phase is 0.6. Against an eighth
        // grid the differences are -0.4 and 0.1, and the second is the one that counts.
        const float beats = onsetTimes[(size_t) i] * bpm / 60.0f;
        const float phase = beats - std::floor (beats);
        for (size_t q = 0; q < positions; ++q)
            differences[(size_t) i * positions + q] = wrapToHalf (phase - groove[q]);
    }

    auto measure = [&] (int& hits)
    {
        float sum = 0.0f;
        hits = 0;
        for (int i = 0; i < count; ++i)
        {
            // Starts above the largest wrapped distance, so the first position always replaces it.
            float nearest = 1.0f;
            for (size_t q = 0; q < positions; ++q)
                nearest = std::min (nearest, std::abs (differences[(size_t) i * positions + q]));
            sum += distanceWeight (nearest);
            if (nearest <= onGridDistance)
                ++hits;
        }
        return sum / (float) count;
    };

    int bestHits = 0;
    // The unshifted grid, with a beat at the file's start, is measured first and wins ties because
    // later shifts must be strictly better.
    float best = measure (bestHits);
    const float step = phaseSteps > 0 ? 1.0f / (float) phaseSteps : 0.0f;
    for (int k = 1; k < phaseSteps; ++k)
    {
        for (auto& d : differences)
        {
            // The shift builds up in place from one step to the next, which avoids computing every
            // phase again.
            d += step;
            // Keeps the difference wrapped: with 48 steps, 0.5 becomes 0.521 and then -0.479.
            if (d > 0.5f)
                d -= 1.0f;
        }
        int hits = 0;
        const float mean = measure (hits);
        if (mean > best)
        {
            best = mean;
            bestHits = hits;
        }
    }
    return {best, count - bestHits};
}

// Fits one tempo to every grid type and keeps the best. The returned groove is marked as a loop
// however poor the fit, so callers must judge the correlation themselves.
RhythmAnalyser::GrooveInfo RhythmAnalyser::analyseOnsets (float bpm) const
{
    GrooveInfo groove;
    groove.isLoop = true;
    groove.bpm = bpm;
    groove.grooveType = quarter;
    // A beat that has begun counts in full: 8.1 s at 120 bpm is 16.2 beats and is taken as 17.
    const float beats = std::ceil (duration / (60.0f / bpm));
    groove.onsetsPerBeat = beats > 0.0f ? (float) onsetTimes.size() / beats : 0.0f;

    for (int type = quarter; type <= sixteenthTriplet; ++type)
    {
        // Swing is tried only for sixteenths, in eleven steps from 0 to 1; the other types are
        // tested straight.
        const int swings = type == sixteenth ? 11 : 1;
        for (int s = 0; s < swings; ++s)
        {
            const float swing = (float) s / 10.0f;
            const auto [correlation, misses] = testGroove (bpm, makeGroove (type, swing), 100, 48);
            // A tie keeps the grid tested earlier. This matters because the straight sixteenth
            // grid contains all positions of the quarter and eighth grids and so never fits worse
            // than they do.
            if (correlation > groove.correlation)
            {
                groove.correlation = correlation;
                groove.offGridOnsets = misses;
                groove.grooveType = type;
                // Stored as a percentage, so step 3 is a swing of 30.
                groove.swing = type == sixteenth ? s * 10 : 0;
            }
        }
        if (isConclusive (groove))
            break;
    }
    return groove;
}

float RhythmAnalyser::bpmWeight (float bpm) const
{
    if (! isAllowedTempo (bpm))
        return 0.0f;
    // The fourth power keeps the weight flat near the centre and steep further out. With a centre
    // of 120 and full tolerance, 60 and 240 bpm still weigh about 0.92. The logarithm makes half
    // and double the centre equally distant.
    const float x = steepness * std::log (bpm / bpmCentre);
    return juce::jlimit (0.0f, 1.0f, 1.0f - 0.5f * x * x * x * x);
}

float RhythmAnalyser::lengthWeighting (float bpm) const
{
    if (! options.bars || ! (bpm > 0.0f))
        return 1.0f;
    const auto [tight, loose] = wholeBarsFit (bpm, 4);
    // The bonus is at most 15 percent, for a length that is exactly an allowed number of bars in
    // four.
    return 1.0f + 0.075f * tight + 0.075f * loose;
}

// Measures how close the sound's length comes to whole bars, taking the best of the known lengths.
// The tight value accepts any number of bars but only tens of milliseconds of error; the loose one
// allows errors of beats but only for the listed bar counts.
std::pair<float, float> RhythmAnalyser::wholeBarsFit (float bpm, int beatsPerBar) const
{
    const float beat = 60.0f / bpm;
    const float bar = (float) beatsPerBar * beat;
    float tight = 0.0f, loose = 0.0f;
    // A loop with a long tail after its last onset is not whole bars long as a file.
    const float fileLength = tailTrimmedLength > 0.0f ? 0.0f : duration;
    for (float length : {fileLength, nonSilentLength, tailTrimmedLength})
    {
        // A length of zero or less is unknown and takes no part.
        if (! (length > 0.0f))
            continue;
        const float bars = std::round (length / bar);
        const float r = length - bars * bar;
        // At 120 bpm a bar of four lasts 2 s, so a length of 8.03 s misses four bars by 0.03 s and
        // scores about 0.61.
        tight = std::max (tight, std::exp (-555.5555f * r * r));
        // Limiting the count to the last entry first relies on the list being in ascending order,
        // and keeps the conversion to int within range.
        const bool allowedCount =
            bars >= 1.0f && bars <= (float) allowedBarCounts.back() &&
            std::find (allowedBarCounts.begin(), allowedBarCounts.end(), (int) bars) != allowedBarCounts.end();
        if (allowedCount)
            loose = std::max (loose, std::exp (-(r * r) / (2.0f * (2.0f * beat) * (2.0f * beat))));
    }
    return {tight, loose};
}

float RhythmAnalyser::filenameWeighting (float bpm) const
{
    const int rounded = (int) std::nearbyint (bpm);
    // The first entry with the rounded tempo decides, so 127.6 bpm matches a 128 in the name. A
    // number marked as bpm earns the larger bonus.
    for (const auto& [value, hasSuffix] : fileNameBpms)
        if (value == rounded)
            return hasSuffix ? 1.15f : 1.1f;
    return 1.0f;
}

float RhythmAnalyser::grooveTypeWeighting (int grooveType)
{
    // Triplet grids pay a small penalty, so a straight grid wins when both fit about equally well.
    return grooveType == sixteenthTriplet ? 0.95f : grooveType == eighthTriplet ? 0.975f : 1.0f;
}

float RhythmAnalyser::scoreBpm (float bpm) const
{
    return lengthWeighting (bpm) * bpmWeight (bpm);
}

float RhythmAnalyser::scoreResult (const GrooveInfo& groove) const
{
    // The bonuses can lift the product above 1, or carry a weaker fit over the threshold: at the
    // centre tempo, a straight fit of 0.73 with the full length bonus scores about 0.84, above the
    // default 0.828.
    return scoreBpm (groove.bpm) * groove.correlation * grooveTypeWeighting (groove.grooveType) *
           filenameWeighting (groove.bpm);
}

bool RhythmAnalyser::wasAlreadyTested (float bpm) const
{
    // Compared exactly, so only the very same value is skipped; 120 and 120.01 are both tested.
    return std::any_of (testedGrooves.begin(), testedGrooves.end(),
                        [bpm] (const GrooveInfo& groove) { return groove.bpm == bpm; });
}

// Returns true only when a candidate improved on the best score so far, which carries over from
// earlier calls. A false return may therefore leave an older result standing.
bool RhythmAnalyser::evaluateBpms (const std::vector<float>& candidates)
{
    // Fewer than four onsets are too few to tell one tempo from another.
    if (candidates.empty() || onsetTimes.size() < 4)
        return false;

    bool changed = false;
    for (float candidate : candidates)
    {
        if (! isAllowedTempo (candidate) || wasAlreadyTested (candidate))
            continue;
        // The onsets' fit of a tempo does not depend on the name: the check of the name's tempi
        // already fitted most candidates once.
        const auto cached = std::find_if (nameCheckGrooves.begin(), nameCheckGrooves.end(),
                                          [candidate] (const GrooveInfo& g) { return g.bpm == candidate; });
        // Only the fit is reused; the score is computed afresh because the name's weighting may
        // differ from that of the trial search.
        const auto groove = cached != nameCheckGrooves.end() ? *cached : analyseOnsets (candidate);
        testedGrooves.push_back (groove);
        const float score = scoreResult (groove);
        // Of two equal scores the earlier candidate stays.
        if (score > bestScore && score >= acceptanceThreshold)
        {
            result = groove;
            bestScore = score;
            changed = true;
        }
        logVerbose ("Tested candidate " + juce::String (candidate) +
                    " bpm, correlation=" + juce::String (juce::roundToInt (groove.correlation * 100.0f)) +
                    "%, groove: " + getGrooveName (groove.grooveType) + ", swing=" + juce::String (groove.swing) +
                    ", score =" + juce::String (score));
    }
    return changed;
}

// Moves the chosen tempo to one given in the file name when the two are related, and leaves it
// alone when the name already agrees with it.
void RhythmAnalyser::checkForAlias()
{
    const float b = result.bpm;
    const int rounded = (int) std::nearbyint (b);
    for (const auto& entry : fileNameBpms)
        if (entry.first == rounded)
            return;

    // Besides the octaves and thirds, the moves between a dotted beat and the quarter notes of a
    // compound metre (a 6/8 loop read at 2/3 or 4/3 of its tempo, and back). Those only where the
    // onsets divide the beat in three: a compound metre read at its dotted beat (or its double)
    // does, and without that a number in the name (a take, a date) near 2/3 or 4/3 of a straight
    // groove's tempo would move it.
    const bool dividedInThree = result.grooveType == eighthTriplet || result.grooveType == sixteenthTriplet;
    const float aliases[] = {std::round (b / 4.0f),        std::round (b / 3.0f),        std::round (b / 2.0f),
                             std::round (b * 2.0f),        std::round (b * 3.0f),        std::round (b * 4.0f),
                             std::round (b * 2.0f / 3.0f), std::round (b * 4.0f / 3.0f), std::round (b * 1.5f),
                             std::round (b * 0.75f)};
    // Without a triplet grid only the first six entries, the octaves and thirds, are compared.
    const size_t aliasCount = dividedInThree ? std::size (aliases) : 6;
    for (const auto& entry : fileNameBpms)
    {
        const float n = (float) entry.first;
        if (! isAllowedTempo (n))
            continue;
        for (size_t a = 0; a < aliasCount; ++a)
        {
            const float alias = aliases[a];
            // The aliases are rounded and one bpm of slack is added, so a result of 86.6 has the
            // double 173 and matches a 174 in the name.
            if (std::abs (n - alias) <= 1.0f)
            {
                logAlways ("Selected tempo was " + juce::String (juce::roundToInt (result.bpm)) + "BPM, but alias of " +
                           juce::String (entry.first) + "BPM found in file name.");
                // The aliases still belong to the tempo found at first, so a later matching number
                // in the name replaces an earlier one.
                result = analyseOnsets (n);
                break;
            }
        }
    }
    // The exact comparison is enough: a name's number equal to the found tempo has already
    // returned at the top.
    if (result.bpm != b)
        return;

    // A tempo the name marks with "bpm" is the one its maker played; it stands whatever its
    // relation to the onsets' tempo (a long tail or a 6/8 bar can lead them elsewhere), as long
    // as the onsets fit it.
    for (const auto& [value, hasSuffix] : fileNameBpms)
    {
        const float n = (float) value;
        if (! hasSuffix || ! isAllowedTempo (n))
            continue;
        const auto fit = analyseOnsets (n);
        // The bare correlation is tested here, without the weights for tempo and length that may
        // have led the search elsewhere.
        if (fit.correlation >= acceptanceThreshold)
        {
            logAlways ("Selected tempo was " + juce::String (juce::roundToInt (b)) + "BPM, but the file name gives " +
                       juce::String (value) + "BPM, which the onsets fit.");
            result = fit;
            return;
        }
    }
}

// Logging -------------------------------------------------------------------------------------

void RhythmAnalyser::logAlways (const juce::String& text) const
{
    if (reporter != nullptr)
        reporter->debug (text);
}

void RhythmAnalyser::logVerbose (const juce::String& text) const
{
    if (reporter != nullptr && verbose)
        reporter->debug (text);
}

// Unlike the log functions, this needs no null check at the call, because a silent reporter stands
// in when none is set.
void RhythmAnalyser::warn (const juce::String& text) const
{
    (reporter != nullptr ? *reporter : AnalysisReporter::silent()).warn (text);
}

} // namespace SvAnalysis
