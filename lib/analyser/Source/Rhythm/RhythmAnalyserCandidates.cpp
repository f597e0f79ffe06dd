// The second half of RhythmAnalyser: the onset pass through the tempo detector and the four
// sources of candidate tempi (file name or folder, length, onset scan, detector estimate).
#include "Rhythm/RhythmAnalyser.h"

#include <algorithm>
#include <cmath>

namespace SvAnalysis
{

namespace
{
// Dark onsets weaker than this share of the strongest, three or more in a row at the end, are a
// tail's (chosen on the evaluation set of seed 46; 0.05 does as well on seed 1046).
constexpr float tailOnsetShare = 0.03f;
constexpr size_t tailOnsetRun = 3;
// Below this many onsets, measureTailTrimmedLength lets a shorter tail count: one and a quarter
// steps instead of three.
constexpr size_t sparseOnsets = 8;
// Linear amplitude, 60 dB below full scale.
constexpr float loudLevel = 0.001f;
constexpr int detectorVersion = 1;
constexpr float detectorParameter = 30.0f;
// A trimmed length must exceed this, or the file keeps its full duration.
constexpr float minimumTrimmedSeconds = 1.0f;
// The level-rise onsets: frames of 40 ms; a rise of 6 dB from the dip before it, to within 30 dB
// of the sound's peak, starting where the level first rose 2 dB; 3 dB down from the top re-arms.
constexpr float levelFrameSeconds = 0.04f;
constexpr float levelRiseDb = 6.0f;
constexpr float levelRiseRangeDb = 30.0f;
constexpr float levelRiseStartDb = 2.0f;
constexpr float levelDipDb = 3.0f;
constexpr float levelOnsetMerge = 0.08f;

// Tracks the first loud sample and the start of the quiet run still open at the end.
struct SilenceScan
{
    // Both fields are frame indices in the whole sound, not in a block; -1 means none so far.
    juce::int64 firstLoud = -1;
    juce::int64 quietStart = -1;

    // State carries over from block to block, so blocks must come in order, with position the
    // index of the block's first frame. A loud sample in any channel closes the quiet run. A
    // sample exactly at loudLevel changes neither field.
    void scan (const float* const* channels, int numChannels, int numFrames, juce::int64 position)
    {
        for (int i = 0; i < numFrames; ++i)
            for (int c = 0; c < numChannels; ++c)
            {
                const float level = std::abs (channels[c][i]);
                if (level > loudLevel)
                {
                    if (firstLoud < 0)
                        firstLoud = position + i;
                    quietStart = -1;
                }
                else if (level < loudLevel && quietStart < 0)
                {
                    quietStart = position + i;
                }
            }
    }
};
} // namespace

// Fills the onset lists and the two lengths that the tempo sources below read, so it has to run
// before them. It returns false without a buffer, with a block size or channel count that is not
// positive, or when no detector can be created. Finding no onsets is not a failure.
bool RhythmAnalyser::calculateOnsets (int blockSize, bool beatMusic, int silentBlocks)
{
    // The reset comes before the early returns, so a failed call leaves empty lists and no tempo
    // instead of those of the previous sound.
    onsetTimes.clear();
    onsetStrengths.clear();
    onsetBrightness.clear();
    onsetLevels.clear();
    onsetAttacks.clear();
    fileNameBpms.clear();
    initialBpmEstimate = 0.0f;
    nonSilentLength = 0.0f;
    tailTrimmedLength = 0.0f;
    bestScore = 0.0f;
    testedGrooves.clear();
    result = GrooveInfo();
    analysisDone = false;
    logVerbose ("Analysing onsets...");

    if (buffer == nullptr)
    {
        logAlways ("error reading file (no AudioFormatReader): " + path);
        return false;
    }
    if (blockSize <= 0 || numChannels <= 0)
        return false;

    const int rate = (int) sampleRate;
    // The detector is kept between calls and only reset while channel count, rate and beatMusic
    // stay the same. Any difference means building a new one, because those values are fixed when
    // it is created and set up.
    if (auftakt.valid && auftakt.instance != nullptr && auftakt.channels == numChannels && auftakt.sampleRate == rate &&
        auftakt.beatMusic == beatMusic)
    {
        auftakt.instance->reset();
    }
    else
    {
        // This drops the old detector object; the reset in the branch above goes through the arrow
        // and rewinds the detector itself.
        auftakt.instance.reset();
        auftakt.channels = numChannels;
        auftakt.sampleRate = rate;
        auftakt.beatMusic = beatMusic;
        auftakt.instance =
            detectorFactory ? detectorFactory (rate, numChannels, detectorVersion, detectorParameter) : nullptr;
        // A failed creation leaves valid false, so the next call tries the factory again instead
        // of using a null instance.
        auftakt.valid = auftakt.instance != nullptr;
        if (! auftakt.valid)
        {
            warn ("Could not create instance of aufTAKT!");
            return false;
        }
        auftakt.instance->setBeatMusicOption (beatMusic);
    }
    auto& detector = *auftakt.instance;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    block.clear();
    // The detector gets this silence ahead of the sound, so its positions come out late by
    // silentBlocks * blockSize samples; leadIn below takes that off again.
    for (int i = 0; i < silentBlocks; ++i)
        detector.preAnalysis (block.getArrayOfReadPointers(), blockSize);

    // A buffer flagged as cleared holds only zeros, and block is already zero, so the copy can be
    // skipped.
    const bool fedAsZeros = buffer->hasBeenCleared();
    SilenceScan silence;
    for (juce::int64 position = 0;;)
    {
        // The loop ends on the first block that is not full, which may hold nothing. With 1024
        // samples and blocks of 512, n is 512, 512 and then 0, and the third block is pure
        // silence.
        const int n = (int) std::min<juce::int64> (numSamples - position, blockSize);
        // Without this, a short last block would still carry the end of the block before it after
        // its n new samples.
        if (n < blockSize)
            block.clear();
        if (! fedAsZeros)
            for (int c = 0; c < numChannels; ++c)
                block.copyFrom (c, 0, *buffer, c, (int) position, n);
        // The lead-in blocks are not scanned, so these positions need no correction. The zeros
        // after the last sample always open a quiet run, even when the sound is loud to its end.
        silence.scan (block.getArrayOfReadPointers(), numChannels, blockSize, position);
        detector.preAnalysis (block.getArrayOfReadPointers(), blockSize);
        position += n;
        if (n < blockSize)
            break;
    }

    // From the first loud frame to the start of the closing quiet: 4410 to 92610 at 44100 Hz gives
    // 2 seconds. A sound that is never loud keeps 0, and getPossibleBpmsForOnsets then accepts no
    // tempo.
    if (silence.firstLoud >= 0 && silence.quietStart >= 0)
        nonSilentLength = (float) (silence.quietStart - silence.firstLoud) / sampleRate;

    detector.finishPreAnalysis (true);
    initialBpmEstimate = detector.getInitialBpmEstimate();

    std::vector<juce::int64> positions;
    // Zero is the success code here. On any other value the list stays empty and the level-rise
    // pass below has to find the onsets.
    if (detector.getPreAnalysisResult (positions) == 0)
    {
        const juce::int64 leadIn = (juce::int64) silentBlocks * blockSize;
        for (auto p : positions)
            onsetTimes.push_back ((float) ((double) (p - leadIn) / sampleRate));
    }
    // Four is also the least that the tail measurement, the onset scan and the beat tracker source
    // work with.
    if (onsetTimes.size() < 4)
        addLevelRiseOnsets();
    // The order matters: strengths are measured on the completed onset list, the tail trimming
    // needs strengths and brightness and may shorten all three lists, and the attacks are measured
    // last, on the onsets that remain.
    measureOnsetStrengths();
    measureTailTrimmedLength();
    measureOnsetAttacks();
    return true;
}

// Turns the sound into a curve of levels in dB, one for each half-overlapping frame, and walks it
// once with a two-state trigger. It adds to onsetTimes and never removes from it.
void RhythmAnalyser::addLevelRiseOnsets()
{
    if (buffer == nullptr || buffer->hasBeenCleared() || numChannels <= 0 || ! (sampleRate > 0.0f))
        return;
    // At 44100 Hz a frame is 1764 samples and the hop 882, or 20 ms. The minimum of 16 keeps the
    // hop above zero at very low rates, where the loop below would otherwise not advance.
    const int frame = juce::jmax (16, (int) std::lround (levelFrameSeconds * sampleRate));
    const int hop = frame / 2;
    const int samples = buffer->getNumSamples();
    std::vector<float> levels;
    for (int start = 0; start + frame <= samples; start += hop)
    {
        double sum = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* data = buffer->getReadPointer (c, start);
            // One NaN or infinity would spoil the whole sum, and through the peak each later
            // comparison, so such samples count as silence.
            for (int i = 0; i < frame; ++i)
                sum += std::isfinite (data[i]) ? (double) data[i] * data[i] : 0.0;
        }
        // The small constant avoids the logarithm of zero; digital silence comes out at -120 dB.
        levels.push_back ((float) (10.0 * std::log10 (sum / ((double) frame * numChannels) + 1e-12)));
    }
    if (levels.size() < 3)
        return;
    const float peak = *std::max_element (levels.begin(), levels.end());

    // Armed after a dip: the lowest level since then is the floor a rise is measured from; the
    // onset is where the level first left that floor. Disarmed after a rise until the level
    // falls below the highest level since.
    std::vector<float> found;
    bool armed = true;
    size_t floorAt = 0;
    float top = levels[0];
    for (size_t i = 1; i < levels.size(); ++i)
    {
        if (armed)
        {
            if (levels[i] < levels[floorAt])
                floorAt = i;
            // With a peak of -10 dB and a floor of -50, a frame at -42 has risen enough but lies
            // below the -40 limit; one at -38 passes both tests.
            if (levels[i] - levels[floorAt] >= levelRiseDb && levels[i] >= peak - levelRiseRangeDb)
            {
                // Goes back to where the rise began, since the 6 dB are often reached some frames
                // later. For levels -50, -49, -46, -42 the trigger fires on the fourth, but the
                // onset is the third, the first at or above -48: frame 2, or 40 ms.
                size_t start = floorAt + 1;
                while (start < i && levels[start] < levels[floorAt] + levelRiseStartDb)
                    ++start;
                found.push_back ((float) ((double) start * hop / sampleRate));
                armed = false;
                top = levels[i];
            }
        }
        else
        {
            top = std::max (top, levels[i]);
            // The floor must move to this frame as well. The old one lies before the last onset,
            // and measured from there the decaying sound itself would pass as a new rise.
            if (top - levels[i] >= levelDipDb)
                armed = true, floorAt = i;
        }
    }

    // Onsets the detector found stand; a rise within a step of one of them is the same onset.
    for (float time : found)
        if (std::none_of (onsetTimes.begin(), onsetTimes.end(),
                          [time] (float t) { return std::abs (t - time) < levelOnsetMerge; }))
            onsetTimes.push_back (time);
    // The added times went on the end; the tail measurement takes differences of neighbours and
    // the last element, so it needs them in order.
    std::sort (onsetTimes.begin(), onsetTimes.end());
}

// Leaves 0 when the sound has no tail worth cutting, which getBpmUsingFilenameAndLength takes as
// the sign to use the full duration.
void RhythmAnalyser::measureTailTrimmedLength()
{
    tailTrimmedLength = 0.0f;
    if (onsetTimes.size() < 4)
        return;
    // A decaying tail (reverb, a ringing note) can set off onsets of its own that hardly rise
    // out of it and have lost their highs: a run of such onsets at the end is not the loop's
    // (its own quiet onsets there are hats and shakers, which are bright).
    if (onsetStrengths.size() == onsetTimes.size() && onsetBrightness.size() == onsetTimes.size())
    {
        const float floor = tailOnsetShare * *std::max_element (onsetStrengths.begin(), onsetStrengths.end());
        size_t end = onsetTimes.size();
        // Stops at the first onset from the end that is strong enough or bright. If all strengths
        // are zero the floor is zero too, and nothing is dropped.
        while (end > 0 && onsetStrengths[end - 1] < floor && onsetBrightness[end - 1] < brightOnsetHz)
            --end;
        // At least four onsets must remain. The three lists are cut together because the metre
        // code treats lists of unequal size as having no strengths.
        if (onsetTimes.size() - end >= tailOnsetRun && end >= 4)
        {
            onsetTimes.resize (end);
            onsetStrengths.resize (end);
            onsetBrightness.resize (end);
        }
    }
    // The loop's step is the median distance between onsets (the pattern's most common
    // subdivision); its last step ends one step after the last onset. Only a tail longer than
    // three steps counts: a rest at the end of a bar is shorter. A few onsets (chords, one a bar
    // or two) step in bars or half bars, which a rest does not outlast: there a tail of a step
    // and a quarter counts.
    std::vector<float> steps;
    // Onsets 30 ms apart or closer are one hit sounded twice, not a step, and would pull the
    // median down.
    for (size_t i = 1; i < onsetTimes.size(); ++i)
        if (onsetTimes[i] - onsetTimes[i - 1] > 0.03f)
            steps.push_back (onsetTimes[i] - onsetTimes[i - 1]);
    if (steps.size() < 3)
        return;
    std::nth_element (steps.begin(), steps.begin() + (long) steps.size() / 2, steps.end());
    const float step = steps[steps.size() / 2];
    // Eight onsets from 0 to 3.5 s, half a second apart, in a file of 6 s: the tail of 2.5 s
    // exceeds three steps, so the length becomes 4 s, two bars at 120 BPM. In a file of 4.5 s the
    // tail is only 1 s and nothing is trimmed.
    const float end = onsetTimes.back() + step;
    const float tailSteps = onsetTimes.size() < sparseOnsets ? 1.25f : 3.0f;
    if (duration - onsetTimes.back() > tailSteps * step && end > minimumTrimmedSeconds)
        tailTrimmedLength = end;
}

// Rebuilds fileNameBpms on each call, folder numbers before those of the file name. The list
// outlasts the call: checkMetricalLevel leaves a tempo alone when it is named there.
bool RhythmAnalyser::getPossibleFileNameBpms()
{
    fileNameBpms.clear();
    const juce::File file (path);
    juce::StringArray texts;
    if (options.folders)
        texts.add (file.getParentDirectory().getFullPathName());
    if (options.names)
        texts.add (file.getFileNameWithoutExtension());

    for (auto text : texts)
    {
        // A number is judged at the first character after it, so the added space is what lets one
        // at the very end of the text count.
        text << " ";
        const int length = text.length();
        juce::String digits;
        for (int i = 0; i < length; ++i)
        {
            const auto character = text[i];
            if (character >= '0' && character <= '9')
            {
                digits << juce::String::charToString (character);
                continue;
            }
            if (digits.isEmpty())
                continue;

            // Runs longer than any tempo are not numbers we want; keep them out of int range trouble.
            const int value = digits.length() > 3 ? 0 : digits.getIntValue();
            // In "loop_174_02" the 174 is kept and the 02 is dropped as out of range.
            if (value >= 40 && value <= 240)
            {
                const bool separator = character == ' ' || character == '-' || character == '.' || character == '_';
                // The suffix may follow directly or after one separator: both "120bpm" and "120
                // BPM" match.
                const bool hasBpmSuffix =
                    text.substring (separator ? i + 1 : i, (separator ? i + 1 : i) + 3).toLowerCase() == "bpm";
                fileNameBpms.emplace_back (value, hasBpmSuffix);
                logVerbose ("Shortlisted candidate from filename: " + juce::String (value) +
                            "bpm, hasBpmSuffix= " + (hasBpmSuffix ? "1" : "0"));
            }
            digits.clear();
        }
    }
    // Numbers the onsets contradicted (see checkFileNameBpms) are no tempo.
    fileNameBpms.erase (std::remove_if (fileNameBpms.begin(), fileNameBpms.end(),
                                        [this] (const std::pair<int, bool>& entry)
                                        {
                                            return std::find (unsupportedNameBpms.begin(), unsupportedNameBpms.end(),
                                                              entry.first) != unsupportedNameBpms.end();
                                        }),
                        fileNameBpms.end());
    return ! fileNameBpms.empty();
}

// The tempi at which the length is a whole number of bars of four beats. For 4 s, two bars give
// 120 BPM and one bar gives 60. A length of zero gives an empty list.
std::vector<float> RhythmAnalyser::getPossibleBpmsForLength (float length) const
{
    std::vector<float> candidates;
    if (! (length > 0.0f))
        return candidates;
    for (int bars : allowedBarCounts)
    {
        const float bpm = 60.0f / (length / (4.0f * (float) bars));
        if (isAllowedTempo (bpm))
        {
            logVerbose ("Shortlisted candidate from file duration: " + juce::String (bpm) + "bpm");
            candidates.push_back (bpm);
        }
    }
    return candidates;
}

bool RhythmAnalyser::getBpmUsingFilenameAndLength()
{
    logVerbose ("Attempting to extract BPM from file name/duration");
    // Once a tail has been trimmed, the full duration says nothing about the bars, so passing 0
    // drops its tempi and only the trimmed length contributes.
    auto lengthBpms = getPossibleBpmsForLength (tailTrimmedLength > 0.0f ? 0.0f : duration);
    for (float bpm : getPossibleBpmsForLength (tailTrimmedLength))
        lengthBpms.push_back (bpm);

    if (getPossibleFileNameBpms())
    {
        std::vector<float> matches;
        int closest = 0;
        // Starts above the half BPM limit below, so the first match always sets closest.
        float closestDistance = 1.0f;
        for (const auto& [n, hasSuffix] : fileNameBpms)
        {
            if (! isAllowedTempo ((float) n))
                continue;
            for (float l : lengthBpms)
            {
                const float distance = std::abs ((float) n - l);
                if (distance < 0.5f)
                {
                    logVerbose ("Found candidate from filename+length: " + juce::String (n) + " bpm");
                    matches.push_back ((float) n);
                    if (distance < closestDistance)
                    {
                        closestDistance = distance;
                        closest = n;
                    }
                }
            }
        }

        if (! matches.empty())
        {
            // A name and a length that agree are strong evidence, so the score is raised to at
            // least 1 even if the onsets fit less well.
            if (evaluateBpms (matches))
            {
                bestScore = std::max (bestScore, 1.0f);
                return true;
            }
            logAlways ("No onset match, assuming " + juce::String (closest) + "bpm based on filename+length match");
            // The onsets fit none of the matches, so the result is filled in by hand on a plain
            // quarter grid with full correlation.
            result = GrooveInfo();
            result.isLoop = true;
            result.correlation = 1.0f;
            result.bpm = (float) closest;
            result.grooveType = quarter;
            bestScore = 1.0f;
            return true;
        }
    }

    // No number agreed with the length, so names and length tempi now compete on equal terms.
    std::vector<float> candidates;
    for (const auto& entry : fileNameBpms)
    {
        logVerbose ("Found candidate in filename: " + juce::String (entry.first) + " bpm");
        candidates.push_back ((float) entry.first);
    }
    for (float l : lengthBpms)
    {
        logVerbose ("Found candidate in file duration: " + juce::String (l) + " bpm");
        candidates.push_back (options.whole ? std::nearbyint (l) : l);
    }
    return evaluateBpms (candidates);
}

// Scores each whole tempo from 40 to 240 by its best fitting groove, and keeps those that stand
// out from the rest of this sound instead of those above a fixed score.
std::vector<int> RhythmAnalyser::getPossibleBpmsForOnsets() const
{
    std::vector<int> candidates;
    if (onsetTimes.size() < 4)
        return candidates;

    const std::vector<float> templates[] = {makeGroove (eighthTriplet, 0.0f), makeGroove (eighth, 0.0f),
                                            makeGroove (sixteenth, 0.0f),     makeGroove (sixteenth, 0.5f),
                                            makeGroove (sixteenth, 1.0f),     makeGroove (sixteenthTriplet, 0.0f)};
    constexpr int slowest = 40, fastest = 240, count = fastest - slowest + 1;
    std::array<float, count> strength{};
    double sum = 0.0;
    for (int b = slowest; b <= fastest; ++b)
    {
        float best = 0.0f;
        for (const auto& groove : templates)
            best = std::max (best, testGroove ((float) b, groove, 16, 16).first);
        strength[(size_t) (b - slowest)] = best;
        sum += best;
    }
    const double mean = sum / count;
    double variance = 0.0;
    for (float s : strength)
        variance += (s - mean) * (s - mean);
    const double deviation = std::sqrt (variance / count);
    // If all tempi score about alike, as with onsets that follow no grid, few or none get past
    // this.
    const double threshold = mean + 1.8 * deviation;

    for (int b = slowest; b <= fastest; ++b)
    {
        const float beat = 60.0f / (float) b;
        const float s = strength[(size_t) (b - slowest)];
        // The sound must last more than three beats and average at least one onset a bar. At 120
        // BPM that means more than 1.5 s, and at least four onsets in 8 s.
        if (nonSilentLength > 3.0f * beat && (float) onsetTimes.size() / (nonSilentLength / (4.0f * beat)) >= 1.0f &&
            s > threshold && isAllowedTempo ((float) b) && bpmWeight ((float) b) > 0.0f)
        {
            logVerbose ("Shortlisted candidate from onsets: " + juce::String (b) + " bpm, strength " +
                        juce::String (juce::roundToInt (s * 100.0f)) + "%");
            candidates.push_back (b);
        }
    }
    return candidates;
}

bool RhythmAnalyser::getBpmUsingOnsets()
{
    logVerbose ("Attempting to extract BPM from note onsets");
    std::vector<float> candidates;
    for (int b : getPossibleBpmsForOnsets())
        candidates.push_back ((float) b);
    return evaluateBpms (candidates);
}

bool RhythmAnalyser::getBpmUsingBeatTracker()
{
    logVerbose ("Attempting to extract BPM from the beat tracker, ignoring the file's length");
    if (onsetTimes.size() < 4)
        return false;

    const float estimate = initialBpmEstimate;
    float tempo = 0.0f;
    if (estimate > 0.0f)
    {
        // Moves the estimate by octaves, at most four each way. If 70 to 180 were allowed, 45
        // would become 90 and 200 would become 100. A range narrower than an octave can be jumped
        // over, hence the check that follows.
        tempo = estimate;
        for (int i = 0; i < 4 && tempo < getSlowestAllowedTempo(); ++i)
            tempo *= 2.0f;
        for (int i = 0; i < 4 && tempo > getFastestAllowedTempo(); ++i)
            tempo *= 0.5f;
    }

    if (estimate > 0.0f && isAllowedTempo (tempo))
    {
        if (getPossibleFileNameBpms())
        {
            for (const auto& entry : fileNameBpms)
            {
                const float n = (float) entry.first;
                // The name may give the tempo itself, its half or its double, within 1 BPM of the
                // detector's: 87.4 with 174 in the name becomes 174, as its double is 174.8. The
                // first fitting number wins.
                if (isAllowedTempo (n) && (std::abs (tempo / 2.0f - n) <= 1.0f || std::abs (tempo - n) <= 1.0f ||
                                           std::abs (2.0f * tempo - n) <= 1.0f))
                {
                    logVerbose ("Beat tracker tempo " + juce::String (tempo, 1) + " bpm, taken as " +
                                juce::String (entry.first) + " bpm from the file name");
                    tempo = n;
                    break;
                }
            }
        }
        if (options.whole)
            tempo = std::nearbyint (tempo);
        // The tempo is accepted however loosely the onsets fit it; checkMetricalLevel may still
        // replace it.
        result = analyseOnsets (tempo);
        bestScore = scoreResult (result);
        logVerbose ("Beat tracker tempo " + juce::String (estimate, 1) + " bpm, taken as " + juce::String (tempo, 2) +
                    " bpm");
        return true;
    }

    logVerbose ("Beat tracker tempo " + juce::String (estimate, 1) +
                " bpm can't be put in the allowed range, using note onsets");
    return getBpmUsingOnsets();
}

bool RhythmAnalyser::getBpmUsingMetadata()
{
    logVerbose ("Attempting to extract BPM from metadata");
    return false;
}

} // namespace SvAnalysis
