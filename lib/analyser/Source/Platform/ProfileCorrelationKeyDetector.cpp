#include "ProfileCorrelationKeyDetector.h"

#include "Spectral/FFTAnalyser.h"
#include "Tonal/MedianFilter.h"

#include <cmath>
#include <algorithm>
#include <iterator>
#include <numeric>

namespace SvAnalysis
{
namespace
{
// Temperley's key profiles (from the Kostka-Payne corpus), C first: they weigh the tonic triad
// clearly above the other scale notes, which suits audio where chords sound as a whole. The minor
// profile swaps the weights of the lowered and the raised seventh: popular music leans on the
// natural minor (the major chord on the lowered seventh), where the corpus leans on the harmonic.
// It also gives the raised sixth more weight than the corpus (0.15 for 0.067): dorian minor (a
// minor tonic with the major chord on the fourth) is common in popular music, and the corpus
// weight took such vamps for the parallel major.
constexpr std::array<float, 12> majorProfile{0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f,
                                             0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f};
constexpr std::array<float, 12> minorProfile{0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f,
                                             0.105f, 0.747f, 0.404f, 0.150f, 0.400f, 0.200f};

constexpr float lowestFrequency = 50.0f;
constexpr float highestFrequency = 2500.0f;
constexpr float targetBinWidthHz = 3.0f;
// A peak must stand this far above the median level of the bins around it.
constexpr float peakToFloor = 4.0f;
// Softmax sharpness for a fully tonal profile.
constexpr float sharpness = 24.0f;
// How much more the first two seconds (at most 15 % of the file) count.
constexpr float openingWeight = 3.0f;
// A short phrase (a cadence, a turnaround) comes to rest on its tonic: in clips up to this long,
// the second half counts this much more, and the opening no more than the rest.
constexpr double shortPhraseSeconds = 2.5;
constexpr float closingWeight = 3.0f;
// The overtones that fall on another pitch class than their note's (the twelfth, the major third
// two and three octaves up, the minor seventh), how close a peak must be to one, in semitones, and
// how much such a peak counts in the mode profile. Chosen on the written clips of the built-in
// voices (seed 47; 0.25, 0.35, 0.5, 0.65 and 1 tried).
constexpr float overtones[] = {3.0f, 5.0f, 6.0f, 7.0f, 10.0f};
constexpr float overtoneTolerance = 0.3f;
constexpr float overtoneWeight = 0.5f;

float ramp (float value, float from, float to) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (value - from) / (to - from));
}

float correlate (const std::array<float, 12>& chroma, const std::array<float, 12>& keyProfile, int root) noexcept
{
    float meanChroma = 0.0f, meanProfile = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        meanChroma += chroma[(size_t) i];
        meanProfile += keyProfile[(size_t) i];
    }
    meanChroma /= 12.0f;
    meanProfile /= 12.0f;
    float product = 0.0f, chromaSquares = 0.0f, profileSquares = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        const float c = chroma[(size_t) ((i + root) % 12)] - meanChroma;
        const float p = keyProfile[(size_t) i] - meanProfile;
        product += c * p;
        chromaSquares += c * c;
        profileSquares += p * p;
    }
    const float denominator = std::sqrt (chromaSquares * profileSquares);
    return denominator > 0.0f ? product / denominator : 0.0f;
}
} // namespace

namespace
{
// About 2.7 Hz per bin: neighbouring semitones stay apart down to the bass register.
int chooseFrameSize (int sampleRate)
{
    int size = 1024;
    while (size < 32768 && (float) sampleRate / (float) size > targetBinWidthHz)
        size *= 2;
    return size;
}
} // namespace

ProfileCorrelationKeyDetector::ProfileCorrelationKeyDetector (int rate, int channels)
    : sampleRate (juce::jmax (1, rate)), numChannels (juce::jmax (1, channels)),
      frameSize (chooseFrameSize (sampleRate)), hop (frameSize / 2),
      analyser (frameSize, hop, WindowType::hann, WindowNormalisation::none, FFTAnalyser::GainNormalisation::none)
{
    best.name = getKeyName (0, 0);
    binWidth = (float) sampleRate / (float) frameSize;
    // Without DC, bin b holds the frequency (b + 1) x binWidth.
    firstBin = juce::jmax (1, (int) (lowestFrequency / binWidth) - 1);
    lastBin = juce::jmin (frameSize / 2 - 2, (int) (highestFrequency / binWidth));
    // About a third of an octave at the low end, so a chord's notes do not raise each other's floor.
    floorWindow = (int) std::lround (40.0f / binWidth) | 1;
    floor.resize ((size_t) juce::jmax (0, lastBin - firstBin + 1));
    pending.reserve ((size_t) (frameSize + getMaximumNumberOfInputFrames()));
}

juce::String ProfileCorrelationKeyDetector::getKeyName (int rootPitchClass, int type)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return juce::String (names[((rootPitchClass % 12) + 12) % 12]) + (type == 0 ? " major" : " minor");
}

void ProfileCorrelationKeyDetector::process (const float* const* channels, int numFrames)
{
    if (channels == nullptr || numFrames <= 0)
        return;
    const size_t start = pending.size();
    pending.resize (start + (size_t) numFrames, 0.0f);
    const float gain = 1.0f / (float) numChannels;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            for (int i = 0; i < numFrames; ++i)
                pending[start + (size_t) i] += gain * channels[c][i];
    totalSamples += numFrames;

    // Only a frame's worth of audio is kept: whole frames are analysed as soon as they are complete.
    while ((int) pending.size() >= frameSize)
        analyseNextFrame();
}

void ProfileCorrelationKeyDetector::analyseNextFrame()
{
    const float* data = pending.data();
    const juce::dsp::AudioBlock<const float> block (&data, 1, 0, (size_t) juce::jmin (frameSize, (int) pending.size()));
    const juce::int64 frameStart = position;
    position += hop;
    if (lastBin > firstBin + 2)
        collectPeaks (block, frameStart);
    pending.erase (pending.begin(), pending.begin() + juce::jmin (hop, (int) pending.size()));
}

void ProfileCorrelationKeyDetector::collectPeaks (const juce::dsp::AudioBlock<const float>& block,
                                                  juce::int64 frameStart)
{

    const RealFrame frame = analyser.analyseFrameReal (block, 0, FrameFormat::withoutDc, sampleRate, false);
    const float* magnitudes = frame.data;
    std::copy (magnitudes + firstBin, magnitudes + lastBin + 1, floor.begin());
    MedianFilter::processArray (floor, floorWindow, true);

    for (int b = firstBin + 1; b < lastBin; ++b)
    {
        const float m = magnitudes[b];
        const float level = floor[(size_t) (b - firstBin)];
        if (m <= magnitudes[b - 1] || m < magnitudes[b + 1] || m <= peakToFloor * level)
            continue;
        // Parabolic interpolation on the log magnitudes places the peak between bins.
        const float left = std::log (magnitudes[b - 1] + 1.0e-12f);
        const float centre = std::log (m + 1.0e-12f);
        const float right = std::log (magnitudes[b + 1] + 1.0e-12f);
        const float curvature = left - 2.0f * centre + right;
        const float offset = curvature < 0.0f ? juce::jlimit (-0.5f, 0.5f, 0.5f * (left - right) / curvature) : 0.0f;
        const float frequency = ((float) b + 1.0f + offset) * binWidth;
        peaks.push_back ({69.0f + 12.0f * std::log2 (frequency / 440.0f), std::sqrt (m - level), frameStart});
    }
}

std::vector<float> ProfileCorrelationKeyDetector::weighOvertonesLess (const std::vector<float>& weights) const
{
    // A frame's peaks are in rising order: for each overtone, the lower peaks a peak could be that
    // overtone of start at a place that only moves up as the peak does.
    constexpr size_t count = std::size (overtones);
    std::array<float, count> intervals{};
    for (size_t k = 0; k < count; ++k)
        intervals[k] = 12.0f * std::log2 (overtones[k]);
    auto result = weights;
    for (size_t first = 0; first < peaks.size();)
    {
        size_t end = first + 1;
        while (end < peaks.size() && peaks[end].frameStart == peaks[first].frameStart)
            ++end;
        std::array<size_t, count> from{};
        from.fill (first);
        for (size_t j = first; j < end; ++j)
            for (size_t k = 0; k < count; ++k)
            {
                const float low = peaks[j].note - intervals[k] - overtoneTolerance;
                size_t& i = from[k];
                while (i < j && peaks[i].note < low)
                    ++i;
                bool found = false;
                for (size_t n = i; n < j && peaks[n].note <= low + 2.0f * overtoneTolerance && ! found; ++n)
                    found = weights[n] >= weights[j];
                if (found)
                {
                    result[j] = overtoneWeight * weights[j];
                    break;
                }
            }
        first = end;
    }
    return result;
}

void ProfileCorrelationKeyDetector::computeResult()
{
    // The frames that start before the end are analysed with zeros after it, as a whole-file pass would.
    while (position < totalSamples)
        analyseNextFrame();
    pending.clear();

    // The opening counts more: loops and songs mostly start on their tonic chord, which settles
    // progressions whose chords alone fit the relative key or the key a step below equally well.
    const bool shortPhrase = (double) totalSamples < shortPhraseSeconds * sampleRate;
    const auto openingEnd = shortPhrase ? (juce::int64) 0
                                        : juce::jmin ((juce::int64) (2 * sampleRate), (juce::int64) (0.15 * (double) totalSamples));
    const auto closingStart = shortPhrase ? totalSamples / 2 - frameSize / 2 : totalSamples + 1;
    std::vector<float> notes, weights;
    for (const auto& peak : peaks)
    {
        notes.push_back (peak.note);
        weights.push_back (peak.frameStart < openingEnd      ? openingWeight * peak.weight
                           : peak.frameStart >= closingStart ? closingWeight * peak.weight
                                                             : peak.weight);
    }

    // Tuning: the weighted circular mean of every peak's offset from the nearest semitone.
    double sine = 0.0, cosine = 0.0, weightSum = 0.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const double angle = 2.0 * juce::MathConstants<double>::pi * (notes[i] - std::round (notes[i]));
        sine += weights[i] * std::sin (angle);
        cosine += weights[i] * std::cos (angle);
        weightSum += weights[i];
    }
    float deviation = 0.0f;
    if (weightSum > 0.0 && std::hypot (sine, cosine) > 1.0e-3 * weightSum)
        deviation = (float) (std::atan2 (sine, cosine) / (2.0 * juce::MathConstants<double>::pi));
    tuning = 440.0f * std::pow (2.0f, deviation / 12.0f);

    // Pitch classes on the corrected grid; peaks between two semitones count less.
    // The mode is read with the overtones that fall on other pitch classes counting less: a bass
    // note's fifth overtone is its major third, which takes a dorian or minor vamp over a loud bass
    // for the parallel major.
    const auto modeWeights = weighOvertonesLess (weights);
    profile.fill (0.0f);
    std::array<float, 12> modeProfile{};
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const float corrected = notes[i] - deviation;
        const float nearest = std::round (corrected);
        const float closeness = std::cos (juce::MathConstants<float>::pi * (corrected - nearest));
        const auto pitchClass = (size_t) ((((int) nearest) % 12 + 12) % 12);
        profile[pitchClass] += weights[i] * closeness * closeness;
        modeProfile[pitchClass] += modeWeights[i] * closeness * closeness;
    }
    const float total = std::accumulate (profile.begin(), profile.end(), 0.0f);
    if (total > 0.0f)
        for (auto& value : profile)
            value /= total;

    // How tonal the profile is: a lone pitch class (and its overtones) or an even spread is not.
    float entropy = 0.0f;
    for (float value : profile)
        if (value > 0.0f)
            entropy -= value * std::log (value);
    const float effectivePitchClasses = total > 0.0f ? std::exp (entropy) : 0.0f;

    std::array<float, 24> correlations{};
    for (int k = 0; k < 24; ++k)
        correlations[(size_t) k] = correlate (profile, k < 12 ? majorProfile : minorProfile, k % 12);
    // Each root keeps its better correlation; the mode profile says which of its modes has it.
    for (int root = 0; root < 12; ++root)
    {
        const bool major = correlate (modeProfile, majorProfile, root) >= correlate (modeProfile, minorProfile, root);
        if (major != (correlations[(size_t) root] >= correlations[(size_t) root + 12]))
            std::swap (correlations[(size_t) root], correlations[(size_t) root + 12]);
    }
    const float bestCorrelation = *std::max_element (correlations.begin(), correlations.end());
    const float clarity =
        total > 0.0f ? ramp (effectivePitchClasses, 2.0f, 3.5f) * ramp (bestCorrelation, 0.3f, 0.6f) : 0.0f;

    std::array<double, 24> exponentials{};
    double sum = 0.0;
    for (int k = 0; k < 24; ++k)
    {
        exponentials[(size_t) k] =
            std::exp ((double) (sharpness * clarity * (correlations[(size_t) k] - bestCorrelation)));
        sum += exponentials[(size_t) k];
    }

    candidates.clear();
    int bestIndex = 0;
    for (int k = 0; k < 24; ++k)
    {
        Key key;
        key.rootPitchClass = k % 12;
        key.type = k < 12 ? 0 : 1;
        key.name = getKeyName (key.rootPitchClass, key.type);
        key.probability = (float) (exponentials[(size_t) k] / sum);
        candidates.push_back (key);
        if (correlations[(size_t) k] > correlations[(size_t) bestIndex])
            bestIndex = k;
    }
    best = candidates[(size_t) bestIndex];
}

KeyDetectorFactory getDefaultKeyDetectorFactory()
{
    return [] (int rate, int channels) -> std::unique_ptr<KeyDetector>
    {
        if (rate <= 0 || channels <= 0)
            return nullptr;
        return std::make_unique<ProfileCorrelationKeyDetector> (rate, channels);
    };
}
} // namespace SvAnalysis
