#include "PitchAnalyser.h"

#include "Key/SpectralMasking.h"
#include "Resampling/DirtyResampler.h"
#include "Signal/SignalUtilities.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace SvAnalysis
{
namespace
{
constexpr float preCheckSeconds = 4.0f;
constexpr float preCheckHighestRate = 18000.0f;
constexpr float harmonicToPercussive = 0.75f;
// A tonal sound keeps much of its power in partials: spectral peaks that stand well above the
// spectrum around them (the median over about 120 Hz) and stay in place and steady from frame to
// frame. Noise, however it is filtered or swept, has peaks that rise little above their
// surroundings, move, or jump in power; a swept tone moves by more than a bin a frame. The
// least share of a tonal sound, and the share clear enough to outweigh a percussive mix, were
// chosen on the key evaluations of seed 47 (the generated set: risers, downlifters, filtered and
// pitched noise against tonal clips with drums at full level; the written clips of the built-in
// source: drum loops, hits and noise against progressions under drums up to 6 dB louder, stabs
// and cadences) and checked on seed 1047 and on the written clips played by timidity.
constexpr float partialProminence = 8.0f;
constexpr float lowestPartialHz = 50.0f;
constexpr float highestPartialHz = 5000.0f;
constexpr float steadyPowerRatio = 2.0f;
constexpr float minimumPartialShare = 0.035f;
constexpr float clearPartialShare = 0.06f;
// A single drum hit: one strike (within 6 dB of its loudest 10 ms in the first 150 ms; a cymbal's
// wash may swell on to its loudest within 500 ms) that rings out without another (over 50 ms, the
// level never climbs 6 dB above the lowest it has fallen to and back within 10 dB of the strike: a
// cymbal's shimmer and a tom's beating modes swell far below it), whose ringing partials lie low
// and form no harmonic series, and which is gone, 40 dB below its peak, within two seconds or whose
// pitch falls at the strike. Drum heads ring in inharmonic modes, and a tom's or a kick's tone
// falls, however long a tuned tom rings; a note, a pluck or a bass note has overtones at whole
// multiples of its pitch, and a struck bar or bell rings higher. A lone steady sine (a sub bass)
// counts as a note, however short. A cymbal (below) is a single hit too. The series are held to
// the peaks' frequencies placed between bins (so that a low tom's modes do not pass for multiples
// of a low pitch within a bin's width), and so is the fall. First chosen on 203 toms and kicks and
// 181 cymbals of the Hydrogen kits, avldrums, freepats and sonic-pi-samples against 842 pitched
// one-shots, 65 bells and mallets and 99 strummed chords; the strike, the second strike, the
// series' tolerance, the fall and the cymbal's peaks then on the one-shot evaluation of seed 3046
// (sv-analyse-eval oneshots: drum hits given a key from 92 of 634 to 16, notes and chords keyed
// from 305 of 358 to 303); seed 3047 reports, and the key evaluations' clips are unchanged. The
// slow swell, the sparse cymbal and the few partials' series (below) then on seeds 3046 and 3048
// (drum hits given a key 14 and 13 of 810 to 7 and 7, notes and chords keyed unchanged).
constexpr double singleHitAttackSeconds = 0.15;
constexpr double singleHitSwellSeconds = 0.5;
constexpr float secondStrikeLevel = 0.316f; // -10 dB
constexpr int steepRiseBlocks = 3;            // a strike climbs 6 dB within 30 ms, from 50 ms before the swell
constexpr int strikeToSwellBlocks = 5;
constexpr double singleHitDecaySeconds = 2.0;
constexpr float singleHitDecayLevel = 0.01f;
constexpr float singleHitHighestPartialHz = 400.0f;
constexpr float singleHitHarmonicShare = 0.5f;
constexpr float singleHitCompanyShare = 0.3f;
constexpr float singleHitFall = 1.01f;
constexpr float drumPartialShare = 0.4f;
// A cymbal rings for seconds in many dense partials: a single strike whose frames hold at least
// this many peaks, most of them outside any harmonic series (a note as rich holds them in its
// series, a chord in the series of its notes: see below).
constexpr size_t metalHitPeaks = 12;
constexpr float metalHitHarmonicShare = 0.8f;
// Fewer partials ring as a cymbal's too where hardly a frame of them forms a harmonic series (a
// note's or a chord's frames nearly all do; a bell's or a mallet's few partials are left to the
// note rules).
constexpr size_t sparseMetalPeaks = 6;
constexpr float sparseMetalHarmonicShare = 0.2f;
// A note's series holds its strongest partial. A chord's strongest partial may lie in another
// note's series than the one found, but a chord rings in more partials than this; a tom's few
// modes put a weaker one or two near multiples of some low pitch, never its strongest.
constexpr size_t fewPartials = 7;
// A struck chord (a stab) rings out as a hit does, in many partials that one series does not
// explain; the series of its few notes do, in most of its frames. Chosen on the written stabs of
// both sources (their frames' shares 0.56 to 1, one harp triad of bare fundamentals aside) against
// freepats' ride cymbal (0.11 to 0.18), the one hit that rings long and steadily enough to reach
// this test.
constexpr int chordLargestSeries = 4;
constexpr float chordExplainedShare = 0.75f;
constexpr float chordSeriesCents = 15.0f;
constexpr float chordLooseCents = 60.0f; // the multiples a series' pitch is refined from
constexpr float chordFrameShare = 0.5f;
constexpr float conclusiveRange = 0.014f;
constexpr float conclusiveZ = 1.6f;
constexpr double shortestConclusiveSeconds = 0.1;
constexpr float modeRatio = 1.18f;
constexpr int largestBlock = 16384;
constexpr int resamplerBlock = 1024;

// The share of the power between lowestPartialHz and highestPartialHz that lies in partials: bins
// that are local maxima, partialProminence times above the median around them, in this frame and
// (within a bin) in the one before, with a power that changed by less than steadyPowerRatio over
// the last two frames. Noise through a narrow resonance forms peaks too, but their power jumps
// from frame to frame as noise does; a note's power follows its envelope.
float getPartialShare (const RealSpectrogram& power, const RealSpectrogram& floor, float sampleRate)
{
    const int frames = juce::jmin (power.getNumFrames(), floor.getNumFrames());
    const int bins = juce::jmin (power.getNumBins(), floor.getNumBins());
    const float binHz = sampleRate / (float) power.getFrameSize();
    const int low = juce::jmax (1, (int) (lowestPartialHz / binHz));
    const int high = juce::jmin (bins - 1, (int) (highestPartialHz / binHz));
    if (frames < 3 || high <= low)
        return 0.0f;

    auto isPartial = [&] (int frame, int bin)
    {
        const float* p = power.getFrameData (frame);
        return p[bin] > partialProminence * floor.getFrameData (frame)[bin] && p[bin] >= p[bin - 1] &&
               p[bin] >= p[bin + 1];
    };
    auto isSteady = [] (float now, float before)
    { return now <= steadyPowerRatio * before && before <= steadyPowerRatio * now; };
    double inPartials = 0.0, total = 0.0;
    std::vector<char> previous ((size_t) bins, 0), current ((size_t) bins, 0);
    for (int frame = 0; frame < frames; ++frame)
    {
        const float* p = power.getFrameData (frame);
        const float* p1 = power.getFrameData (juce::jmax (0, frame - 1));
        const float* p2 = power.getFrameData (juce::jmax (0, frame - 2));
        for (int bin = low; bin < high; ++bin)
        {
            current[(size_t) bin] = isPartial (frame, bin) ? 1 : 0;
            total += p[bin];
            if (current[(size_t) bin] != 0 && frame >= 2 &&
                (previous[(size_t) bin - 1] != 0 || previous[(size_t) bin] != 0 || previous[(size_t) bin + 1] != 0) &&
                isSteady (p[bin], p1[bin]) && isSteady (p1[bin], p2[bin]))
                inPartials += p[bin];
        }
        std::swap (previous, current);
    }
    return total > 0.0 ? (float) (inPartials / total) : 0.0f;
}

/** Whether the peaks form a note's overtones: at least three of the first sixteen multiples of
    some pitch are among them, and they hold at least half of the power of the peaks besides the
    strongest (a cymbal's dense partials always put a few near multiples of its loudest one, but
    little of its power). The pitches tried are the three strongest peaks and the octave and
    twelfth below them. */
enum class Series
{
    none,
    withoutStrongest, // the series leaves the strongest peak out
    withStrongest
};

Series formHarmonicSeries (const std::vector<std::pair<float, float>>& peaks, float binHz)
{
    std::vector<std::pair<float, float>> strongest (peaks);
    std::sort (strongest.begin(), strongest.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    float others = -strongest.front().second;
    for (const auto& peak : peaks)
        others += peak.second;
    auto found = Series::none;
    for (size_t c = 0; c < juce::jmin ((size_t) 3, strongest.size()); ++c)
        for (int divisor = 1; divisor <= 3; ++divisor)
        {
            const float pitch = strongest[c].first / (float) divisor;
            if (pitch < 30.0f)
                continue;
            int multiples = 0;
            float inSeries = 0.0f;
            bool holdsStrongest = false;
            for (const auto& peak : peaks)
            {
                const float k = std::round (peak.first / pitch);
                if (k >= 1.0f && k <= 16.0f &&
                    std::abs (peak.first - k * pitch) <= juce::jmax (0.35f * binHz, 0.015f * k * pitch))
                {
                    ++multiples;
                    const bool isStrongest = peak.first == strongest.front().first;
                    inSeries += isStrongest ? 0.0f : peak.second;
                    holdsStrongest = holdsStrongest || isStrongest;
                }
            }
            if (multiples >= 3 && inSeries >= 0.5f * others)
            {
                if (holdsStrongest)
                    return Series::withStrongest;
                found = Series::withoutStrongest;
            }
        }
    return found;
}

/** True when a few harmonic series, each of at least three of the first eight multiples of a
    pitch, hold most of the power of the peaks: a chord struck at once rings in the overtones of
    each of its notes, where a drum's modes or a cymbal's dense partials fit no such series. The
    pitches tried are the strongest peaks not yet explained and the octave and twelfth below them,
    each refined from the multiples near it; the peaks' frequencies are interpolated between bins,
    so that the multiples can be held to a few cents. */
bool formChordOfSeries (const std::vector<std::pair<float, float>>& peaks, float binHz)
{
    std::vector<std::pair<float, float>> remaining (peaks);
    std::sort (remaining.begin(), remaining.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    float total = 0.0f;
    for (const auto& peak : peaks)
        total += peak.second;

    // The multiple of pitch a peak is, within a share of it; 0 when it is none of the first eight.
    const auto multipleOf = [binHz] (float frequency, float pitch, float share)
    {
        const float k = std::round (frequency / pitch);
        const float tolerance = juce::jmax (0.35f * binHz, share * k * pitch);
        return k >= 1.0f && k <= 8.0f && std::abs (frequency - k * pitch) <= tolerance ? k : 0.0f;
    };
    const float loose = std::exp2 (chordLooseCents / 1200.0f) - 1.0f, tight = std::exp2 (chordSeriesCents / 1200.0f) - 1.0f;
    float explained = 0.0f, firstPitch = 0.0f;
    int series = 0;
    for (; series < chordLargestSeries && ! remaining.empty(); ++series)
    {
        float bestPower = 0.0f, bestPitch = 0.0f;
        for (size_t c = 0; c < juce::jmin ((size_t) 3, remaining.size()); ++c)
            for (int divisor = 1; divisor <= 3; ++divisor)
            {
                float pitch = remaining[c].first / (float) divisor;
                if (pitch < 30.0f)
                    continue;
                // Refined as the power-weighted mean of the loosely matching multiples' pitches.
                double sum = 0.0, weights = 0.0;
                for (const auto& peak : remaining)
                    if (const float k = multipleOf (peak.first, pitch, loose); k > 0.0f)
                        sum += peak.second * peak.first / k, weights += peak.second;
                pitch = weights > 0.0 ? (float) (sum / weights) : pitch;
                int multiples = 0;
                float power = 0.0f;
                for (const auto& peak : remaining)
                    if (multipleOf (peak.first, pitch, tight) > 0.0f)
                        ++multiples, power += peak.second;
                // The notes of a chord are in tune with each other: whole semitones from the first.
                const float semitones = series == 0 ? 0.0f : 12.0f * std::log2 (pitch / firstPitch);
                const bool inTune = std::abs (semitones - std::round (semitones)) * 100.0f <= chordSeriesCents;
                if (multiples >= 3 && inTune && power > bestPower)
                    bestPower = power, bestPitch = pitch;
            }
        if (bestPower <= 0.0f)
            break;
        firstPitch = series == 0 ? bestPitch : firstPitch;
        explained += bestPower;
        remaining.erase (std::remove_if (remaining.begin(), remaining.end(), [&] (const auto& peak)
                                         { return multipleOf (peak.first, bestPitch, tight) > 0.0f; }),
                         remaining.end());
    }
    return series >= 2 && explained >= chordExplainedShare * total;
}

int roundToOddLength (double value)
{
    return (int) std::round (value) | 1;
}

bool isDisableArgument (const juce::String& argument)
{
    return argument.equalsIgnoreCase ("--disable-tonart");
}
} // namespace

PitchAnalyser::PitchAnalyser (bool disabledSetting, const juce::StringArray& commandLine, KeyDetectorFactory factory)
    : disabled (disabledSetting), detectorFactory (std::move (factory)),
      spectrumAnalyser (2048, 1024, WindowType::triangular, WindowNormalisation::none,
                        FFTAnalyser::GainNormalisation::perBin)
{
    for (const auto& argument : commandLine)
        if (isDisableArgument (argument))
            disabled = true;
}

void PitchAnalyser::setLogging (AnalysisReporter* newReporter, bool shouldBeVerbose)
{
    reporter = newReporter;
    verbose = shouldBeVerbose;
}

void PitchAnalyser::log (const juce::String& text, bool onlyVerbose)
{
    if (reporter != nullptr && (verbose || ! onlyVerbose))
        reporter->debug (text);
}

int PitchAnalyser::getFrameFilterLength (float sampleRate)
{
    return roundToOddLength (sampleRate / 1024.0);
}

int PitchAnalyser::getBinFilterLength (float sampleRate)
{
    return roundToOddLength (120.0 / (sampleRate / 2048.0));
}

int PitchAnalyser::getPreCheckDecimation (float sampleRate)
{
    int n = 1;
    while (sampleRate / (float) n > preCheckHighestRate)
        ++n;
    return n;
}

juce::AudioBuffer<float> PitchAnalyser::downmixToMono (const DeepTaggerFileInfo& info)
{
    const auto* buffer = info.buffer;
    const int length = buffer != nullptr ? buffer->getNumSamples() : 0;
    juce::AudioBuffer<float> mono (1, length);
    mono.clear();
    if (buffer == nullptr || buffer->getNumChannels() == 0 || buffer->hasBeenCleared())
        return mono;
    for (int c = 0; c < buffer->getNumChannels(); ++c)
        mono.addFrom (0, 0, *buffer, c, 0, length);
    mono.applyGain (1.0f / (float) buffer->getNumChannels());
    return mono;
}

juce::Result PitchAnalyser::analyseFile (const DeepTaggerFileInfo& info, bool skipTonalCheck)
{
    log ("Analysing pitch of " + info.path, true);
    keyInfo = KeyInfo{};

    const auto mono = downmixToMono (info);
    const auto rate = (float) info.sampleRate;

    if (! skipTonalCheck && ! isSoundTonal (mono, rate))
    {
        log ("Sound not tonal, skipping key analysis", true);
        return juce::Result::ok();
    }

    if (disabled)
    {
        log ("pitch analysis disabled", true);
        return juce::Result::ok();
    }

    // The detector lives for this analysis only; the unique pointer releases it on every path.
    std::unique_ptr<KeyDetector> detector = detectorFactory ? detectorFactory ((int) rate, 1) : nullptr;
    if (detector == nullptr)
    {
        const juce::String failure ("Could not create instance of tONaRT!");
        if (reporter != nullptr)
            reporter->warn (failure);
        return juce::Result::fail (failure);
    }

    const int blockSize = juce::jmax (1, juce::jmin (detector->getMaximumNumberOfInputFrames(), largestBlock));
    const float* samples = mono.getReadPointer (0);
    for (int start = 0; start < mono.getNumSamples(); start += blockSize)
    {
        const float* block = samples + start;
        detector->process (&block, juce::jmin (blockSize, mono.getNumSamples() - start));
    }

    detector->computeResult();
    const double duration = rate > 0.0f ? mono.getNumSamples() / (double) rate : 0.0;
    evaluateCandidates (*detector, duration);
    return juce::Result::ok();
}

void PitchAnalyser::evaluateCandidates (const KeyDetector& detector, double durationSeconds)
{
    const auto bestKey = detector.getKeyResult();
    keyInfo.rootPitchClass = bestKey.rootPitchClass;
    keyInfo.probability = bestKey.probability;
    keyInfo.tuningFrequency = detector.getTuningFrequencyInHz();

    std::vector<float> probabilities;
    float otherModeProbability = 0.0f;
    for (const auto& candidate : detector.getAllKeyResults())
    {
        probabilities.push_back (candidate.probability);
        log ("Evaluated key " + candidate.name + ", probability = " + juce::String (candidate.probability), true);
        if (candidate.rootPitchClass == bestKey.rootPitchClass && candidate.type != bestKey.type)
            otherModeProbability = candidate.probability;
    }

    // No candidates leave every statistic at 0 (and so nothing conclusive); equal candidates give z = 0.
    float mean = 0.0f, minimum = 0.0f, maximum = 0.0f, deviation = 0.0f, z = 0.0f;
    if (! probabilities.empty())
    {
        minimum = maximum = probabilities.front();
        for (float p : probabilities)
        {
            mean += p;
            minimum = juce::jmin (minimum, p);
            maximum = juce::jmax (maximum, p);
        }
        mean /= (float) probabilities.size();
        float squares = 0.0f;
        for (float p : probabilities)
            squares += (p - mean) * (p - mean);
        deviation = std::sqrt (squares / (float) probabilities.size());
        z = deviation > 0.0f ? (maximum - mean) / deviation : 0.0f;
    }
    const float range = maximum - minimum;
    const float ratio =
        otherModeProbability > 0.0f ? bestKey.probability / otherModeProbability : bestKey.probability * 1000.0f;

    log ("Probability stats:", true);
    log ("   Mean = " + juce::String (mean), true);
    log ("   Min = " + juce::String (minimum), true);
    log ("   Max = " + juce::String (maximum), true);
    log ("   Range = " + juce::String (range), true);
    log ("   StdDev = " + juce::String (deviation), true);
    log ("   Max = Mean + StdDev * " + juce::String (z), true);
    log ("   Major/Minor probability ratio = " + juce::String (ratio), true);

    keyInfo.isConclusive = ! probabilities.empty() && range >= conclusiveRange && z > conclusiveZ &&
                           durationSeconds > shortestConclusiveSeconds;
    keyInfo.mode = probabilities.empty() || ratio <= modeRatio ? 0 : (bestKey.type == 0 ? 1 : 2);

    if (keyInfo.isConclusive)
        log ("Selected most likely key of " + keyInfo.getName() +
             ", probability = " + juce::String (keyInfo.probability));
    else
        log ("No conclusive key match found");
}

bool PitchAnalyser::isSoundTonal (const juce::AudioBuffer<float>& mono, float sampleRate)
{
    if (mono.getNumSamples() == 0 || mono.getNumChannels() == 0 || ! (sampleRate > 0.0f))
    {
        log ("Pitch analysis didn't read any valid (or non-silent) audio. Assuming atonal.");
        return false;
    }

    const int n = getPreCheckDecimation (sampleRate);
    const float target = sampleRate / (float) n;
    const int used = juce::jmin (mono.getNumSamples(), (int) (preCheckSeconds * sampleRate));

    juce::AudioBuffer<float> analysed;
    if (n > 1)
    {
        log ("Original sample rate = " + juce::String (sampleRate) + "Hz, downsampling to " + juce::String (target) +
             "Hz for spectral processing.");
        const int outputLength = used / n;
        analysed.setSize (1, outputLength);
        analysed.clear();
        DirtyResampler resampler (1, 2);
        resampler.setSourceRate (sampleRate);
        resampler.prepareToPlay (target, resamplerBlock);
        juce::AudioBuffer<float> input (1, resamplerBlock * n);
        juce::AudioBuffer<float> output (1, resamplerBlock);
        int read = 0;
        for (int written = 0; written < outputLength;)
        {
            const int toRead = juce::jmin (resamplerBlock * n, used - read);
            const int toWrite = juce::jmin (resamplerBlock, outputLength - written);
            input.clear();
            if (toRead > 0)
                input.copyFrom (0, 0, mono, 0, read, toRead);
            resampler.processBlock (input, output, toWrite);
            analysed.copyFrom (0, written, output, 0, 0, toWrite);
            read += juce::jmax (0, toRead);
            written += toWrite;
        }
    }
    else
    {
        analysed.setSize (1, used);
        analysed.copyFrom (0, 0, mono, 0, 0, used);
    }

    const auto spectrum = spectrumAnalyser.getSpectrum (analysed, target);
    if (spectrum.getNumFrames() == 0)
    {
        log ("Error - Couldn't get spectrum for analysis.");
        return false;
    }

    const int medianFrames = getFrameFilterLength (target);
    const int medianBins = getBinFilterLength (target);
    log ("Performing median filtering with medianFrames = " + juce::String (medianFrames) +
         ", medianBins = " + juce::String (medianBins));

    const auto power = getPowerSpectrum (spectrum);
    if (power.getNumFrames() == 0)
        return false;
    const auto harmonicEnhanced = getMedianFilteredSpectrum (power, medianFrames, true);
    const auto percussiveEnhanced = getMedianFilteredSpectrum (power, medianBins, false);
    const auto mask = createSpectralMask (harmonicEnhanced, percussiveEnhanced);
    const auto harmonicSpectrum = getMaskedSpectrum (spectrum, mask, true);
    const auto percussiveSpectrum = getMaskedSpectrum (spectrum, mask, false);
    if (harmonicSpectrum.getNumFrames() == 0 || percussiveSpectrum.getNumFrames() == 0)
    {
        log ("Error - Couldn't get processed spectrum for alayisis.");
        return false;
    }

    const auto harmonicAudio = spectrumAnalyser.renderSpectrum (harmonicSpectrum);
    const auto percussiveAudio = spectrumAnalyser.renderSpectrum (percussiveSpectrum);
    if (harmonicAudio.getNumSamples() == 0 || percussiveAudio.getNumSamples() == 0)
    {
        log ("Error - Couldn't render spectrum for analysis.");
        return false;
    }

    const float harmonicLevel = getRms (harmonicAudio);
    const float percussiveLevel = getRms (percussiveAudio);
    log ("   Harmonic level   = " + juce::String (harmonicLevel), true);
    log ("   Percussive level = " + juce::String (percussiveLevel), true);

    const float partialShare = getPartialShare (power, percussiveEnhanced, target);
    log ("   Partial share    = " + juce::String (partialShare), true);

    // The partials decide: drums louder than the chords under them, or a chord too short for the
    // second-long median to call it harmonic, still leave a clear share of the power in steady
    // partials, which noise, drum loops and unpitched hits do not have.
    bool tonal = partialShare >= minimumPartialShare &&
                 (harmonicLevel > harmonicToPercussive * percussiveLevel || partialShare >= clearPartialShare);
    if (tonal && isSingleDrumHit (mono, sampleRate, power, percussiveEnhanced, target, partialShare))
    {
        log ("Pre-analysis found a single drum hit: its ringing is a drum's, not a note's.");
        tonal = false;
    }
    log (juce::String ("Pre-analysis determined that sound is ") + (tonal ? "harmonic." : "not harmonic."));
    return tonal;
}

bool PitchAnalyser::isSingleDrumHit (const juce::AudioBuffer<float>& mono, float sampleRate,
                                     const RealSpectrogram& power, const RealSpectrogram& floor, float spectrumRate,
                                     float partialShare)
{
    // The strike and its decay, in 10 ms blocks of the first four seconds.
    const int block = juce::jmax (1, (int) std::lround (0.01 * sampleRate));
    const int blocks = juce::jmin (mono.getNumSamples(), (int) (preCheckSeconds * sampleRate)) / block;
    if (blocks < 2)
        return false;
    std::vector<float> levels ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
        levels[(size_t) b] = mono.getRMSLevel (0, b * block, block);
    const auto loudest = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    if (levels[(size_t) loudest] <= 0.0f)
        return false;
    // The strike reaches within 6 dB of the loudest block in the first 60 ms; a cymbal's wash can
    // swell on to its loudest a little later.
    const auto struck = (int) (std::find_if (levels.begin(), levels.end(),
                                             [&] (float l) { return l >= 0.5f * levels[(size_t) loudest]; }) -
                               levels.begin());
    if (struck * 0.01 > singleHitAttackSeconds || loudest * 0.01 > singleHitSwellSeconds)
        return false;
    int gone = loudest;
    while (gone < blocks && levels[(size_t) gone] >= singleHitDecayLevel * levels[(size_t) loudest])
        ++gone;
    const bool diesSoon = gone < blocks && (gone - loudest) * 0.01 <= singleHitDecaySeconds;
    // Rings out without a second strike: after the peak the level, over 50 ms, never climbs 6 dB
    // above the lowest it has fallen to and back within 10 dB of the strike (a clip of chords
    // strikes again and again; a cymbal's shimmer and a tom's beating modes swell far below it),
    // or climbs so only slowly: a strike's 10 ms level rises 6 dB within 30 ms, up to 50 ms
    // before the climb is complete, where a ride's beating partials swell its ring again over a
    // hundred milliseconds or more.
    std::vector<float> smoothed ((size_t) blocks, 0.0f);
    for (int b = 0; b < blocks; ++b)
    {
        double power = 0.0;
        int count = 0;
        for (int k = juce::jmax (0, b - 2); k <= juce::jmin (blocks - 1, b + 2); ++k, ++count)
            power += (double) levels[(size_t) k] * levels[(size_t) k];
        smoothed[(size_t) b] = (float) std::sqrt (power / count);
    }
    const float strike = *std::max_element (smoothed.begin(), smoothed.end());
    bool ringsOut = true;
    for (int b = loudest + 1, lowest = loudest, steep = -1; b < blocks && ringsOut; ++b)
    {
        lowest = smoothed[(size_t) b] < smoothed[(size_t) lowest] ? b : lowest;
        for (int k = juce::jmax (loudest, b - steepRiseBlocks); k < b; ++k)
            steep = levels[(size_t) b] >= 2.0f * levels[(size_t) k] ? b : steep;
        ringsOut = smoothed[(size_t) b] <= 2.0f * smoothed[(size_t) lowest] ||
                   smoothed[(size_t) b] < secondStrikeLevel * strike || steep < 0 || b - steep > strikeToSwellBlocks;
    }

    // The ringing partials of its louder frames.
    const int frames = juce::jmin (power.getNumFrames(), floor.getNumFrames());
    const int bins = juce::jmin (power.getNumBins(), floor.getNumBins());
    const float binHz = spectrumRate / (float) power.getFrameSize();
    const int low = juce::jmax (1, (int) (lowestPartialHz / binHz));
    const int high = juce::jmin (bins - 1, (int) (highestPartialHz / binHz));
    if (frames == 0 || high <= low)
        return false;
    std::vector<float> energies ((size_t) frames, 0.0f);
    for (int f = 0; f < frames; ++f)
        for (int bin = low; bin < high; ++bin)
            energies[(size_t) f] += power.getFrameData (f)[bin];
    const float loudestEnergy = *std::max_element (energies.begin(), energies.end());
    int loudFrames = 0, harmonicFrames = 0, noteFrames = 0, accompaniedFrames = 0;
    std::vector<std::vector<std::pair<float, float>>> framePeaks; // placed between bins, for the chord test
    std::vector<float> dominant;
    std::vector<size_t> peakCounts;
    for (int f = 0; f < frames; ++f)
    {
        if (energies[(size_t) f] <= 0.001f * loudestEnergy)
            continue;
        const float* p = power.getFrameData (f);
        const float strongest = *std::max_element (p + low, p + high);
        std::vector<std::pair<float, float>> peaks, placed; // frequency, power; placed between bins
        for (int bin = low; bin < high; ++bin)
            if (p[bin] > partialProminence * floor.getFrameData (f)[bin] && p[bin] >= p[bin - 1] && p[bin] >= p[bin + 1] &&
                p[bin] > 0.001f * strongest)
            {
                peaks.push_back ({(float) bin * binHz, p[bin]});
                const float left = std::log (p[bin - 1] + 1.0e-20f), centre = std::log (p[bin] + 1.0e-20f),
                            right = std::log (p[bin + 1] + 1.0e-20f);
                const float curvature = left - 2.0f * centre + right;
                const float offset = curvature < 0.0f ? juce::jlimit (-0.5f, 0.5f, 0.5f * (left - right) / curvature) : 0.0f;
                placed.push_back ({((float) bin + 1.0f + offset) * binHz, p[bin]}); // bin 0 is binHz
            }
        if (peaks.empty())
            continue;
        ++loudFrames;
        peakCounts.push_back (peaks.size());
        const auto series = formHarmonicSeries (placed, binHz);
        harmonicFrames += series != Series::none ? 1 : 0;
        noteFrames += series == Series::withStrongest ? 1 : 0;
        const auto top = std::max_element (peaks.begin(), peaks.end(),
                                           [] (const auto& a, const auto& b) { return a.second < b.second; });
        dominant.push_back (placed[(size_t) (top - peaks.begin())].first);
        framePeaks.push_back (std::move (placed));
        accompaniedFrames += std::count_if (peaks.begin(), peaks.end(),
                                            [&] (const auto& peak) { return peak.second > 0.03f * top->second; }) > 1
                                 ? 1
                                 : 0;
    }
    if (loudFrames == 0)
        return false;
    std::vector<float> sorted (dominant);
    std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
    const float typical = sorted[sorted.size() / 2];
    std::nth_element (peakCounts.begin(), peakCounts.begin() + (long) peakCounts.size() / 2, peakCounts.end());
    const size_t typicalPeaks = peakCounts[peakCounts.size() / 2];
    const bool falls = dominant.front() > singleHitFall * typical;
    const float harmonicShare = (float) (typicalPeaks <= fewPartials ? noteFrames : harmonicFrames) / (float) loudFrames;
    const float companyShare = (float) accompaniedFrames / (float) loudFrames;
    log ("   Single hit: decay " + juce::String ((gone - loudest) * 0.01, 2) + " s, partial " +
             juce::String (typical, 1) + " Hz, harmonic share " + juce::String (harmonicShare, 2) + ", company " +
             juce::String (companyShare, 2) + ", peaks " + juce::String ((int) typicalPeaks) + ", fall " +
             juce::String (dominant.front() / typical, 3),
         true);
    // A tom's or a kick's pitch falls at the strike: such a ring is a drum's however long it lasts.
    // A lone partial is a drum's where it falls, or where faint modes ring beside it and the
    // strike's noise holds most of the power (a stick on a tom's edge); a lone steady sine is a
    // sub bass's.
    const bool lonePartialOfADrum = falls || (typicalPeaks >= 2 && partialShare < drumPartialShare);
    const bool drum = ringsOut && harmonicShare < singleHitHarmonicShare && (diesSoon || falls) &&
                      typical < singleHitHighestPartialHz &&
                      (companyShare >= singleHitCompanyShare || lonePartialOfADrum);
    // A hat opened and closed again strikes twice, in partials as dense as a cymbal's.
    const bool metal = (ringsOut || typicalPeaks >= 2 * metalHitPeaks) &&
                       ((harmonicShare < metalHitHarmonicShare && typicalPeaks >= metalHitPeaks) ||
                        (harmonicShare < sparseMetalHarmonicShare && typicalPeaks >= sparseMetalPeaks));
    if (! drum && ! metal)
        return false;
    // A chord struck once rings out as a drum does, in as many partials as a cymbal, but in the
    // overtones of a few notes in tune with each other.
    const auto chordFrames = std::count_if (framePeaks.begin(), framePeaks.end(),
                                            [binHz] (const auto& placed) { return formChordOfSeries (placed, binHz); });
    log ("   Single hit: chord share " + juce::String ((float) chordFrames / (float) loudFrames, 2), true);
    return (float) chordFrames < chordFrameShare * (float) loudFrames;
}

juce::Result PitchAnalyser::saveBufferToFile (const juce::AudioBuffer<float>& buffer, const juce::String& name,
                                              double sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.getDefaultFormat();
    if (format == nullptr)
        return juce::Result::fail ("No audio format to write with");

    // Only the file name is taken from the caller: separators cannot lead out of the documents folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto baseName = juce::File::createLegalFileName (name);
    const juce::String extension = format->getFileExtensions()[0];
    auto file = folder.getChildFile (baseName + extension);
    for (int n = 1; file.exists(); ++n)
        file = folder.getChildFile (baseName + "_" + juce::String (n) + extension);

    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    if (static_cast<juce::FileOutputStream*> (stream.get())->failedToOpen())
        return juce::Result::fail ("Could not open " + file.getFullPathName());

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return juce::Result::fail ("Could not write " + file.getFullPathName());
    }
    stream.release(); // the writer owns the stream now
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
    {
        writer.reset();
        file.deleteFile();
        return juce::Result::fail ("Could not write " + file.getFullPathName());
    }
    return juce::Result::ok();
}
} // namespace SvAnalysis
