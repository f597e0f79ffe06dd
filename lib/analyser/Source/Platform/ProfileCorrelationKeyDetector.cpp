#include "ProfileCorrelationKeyDetector.h"

#include "Spectral/FFTAnalyser.h"
#include "Tonal/MedianFilter.h"

#include <cmath>
#include <numeric>

namespace SvAnalysis
{
namespace
{
// Temperley's key profiles (from the Kostka-Payne corpus), C first: they weigh the tonic triad
// clearly above the other scale notes, which suits audio where chords sound as a whole. The minor
// profile swaps the weights of the lowered and the raised seventh: popular music leans on the
// natural minor (the major chord on the lowered seventh), where the corpus leans on the harmonic.
constexpr std::array<float, 12> majorProfile{0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f,
                                             0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f};
constexpr std::array<float, 12> minorProfile{0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f,
                                             0.105f, 0.747f, 0.404f, 0.067f, 0.400f, 0.200f};

constexpr float lowestFrequency = 50.0f;
constexpr float highestFrequency = 2500.0f;
constexpr float targetBinWidthHz = 2.7f;
// A peak must stand this far above the median level of the bins around it.
constexpr float peakToFloor = 4.0f;
// Softmax sharpness for a fully tonal profile.
constexpr float sharpness = 24.0f;
// How much more the first two seconds (at most 15 % of the file) count.
constexpr float openingWeight = 3.0f;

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

ProfileCorrelationKeyDetector::ProfileCorrelationKeyDetector (int rate, int channels)
    : sampleRate (rate), numChannels (juce::jmax (1, channels))
{
    best.name = getKeyName (0, 0);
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
    const size_t start = samples.size();
    samples.resize (start + (size_t) numFrames, 0.0f);
    const float gain = 1.0f / (float) numChannels;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            for (int i = 0; i < numFrames; ++i)
                samples[start + (size_t) i] += gain * channels[c][i];
}

void ProfileCorrelationKeyDetector::collectPeaks (std::vector<float>& notes, std::vector<float>& weights) const
{
    if (sampleRate <= 0)
        return;
    int size = 1024;
    while (size < 32768 && (float) sampleRate / (float) size > targetBinWidthHz)
        size *= 2;
    const float binWidth = (float) sampleRate / (float) size;
    // Without DC, bin b holds the frequency (b + 1) x binWidth.
    const int firstBin = juce::jmax (1, (int) (lowestFrequency / binWidth) - 1);
    const int lastBin = juce::jmin (size / 2 - 2, (int) (highestFrequency / binWidth));
    if (lastBin <= firstBin + 2)
        return;

    FFTAnalyser analyser (size, size / 2, WindowType::hann, WindowNormalisation::none,
                          FFTAnalyser::GainNormalisation::none);
    // About a third of an octave at the low end, so a chord's notes do not raise each other's floor.
    const int floorWindow = (int) std::lround (40.0f / binWidth) | 1;
    std::vector<float> floor ((size_t) (lastBin - firstBin + 1));
    const float* data = samples.data();
    const int total = (int) samples.size();

    // The opening counts more: loops and songs mostly start on their tonic chord, which settles
    // progressions whose chords alone fit the relative key or the key a step below equally well.
    const int openingEnd = juce::jmin ((int) (2.0f * (float) sampleRate), (int) (0.15f * (float) total));
    for (int start = 0; start < total; start += size / 2)
    {
        const float frameWeight = start < openingEnd ? openingWeight : 1.0f;
        const juce::dsp::AudioBlock<const float> block (&data, 1, (size_t) start,
                                                        (size_t) juce::jmin (size, total - start));
        const RealFrame frame = analyser.analyseFrameReal (block, 0, FrameFormat::withoutDc, sampleRate, false);
        const float* magnitudes = frame.data;
        std::copy (magnitudes + firstBin, magnitudes + lastBin + 1, floor.begin());
        MedianFilter::processArray (floor, floorWindow, true);

        for (int b = firstBin + 1; b < lastBin; ++b)
        {
            const float m = magnitudes[b];
            if (m <= magnitudes[b - 1] || m < magnitudes[b + 1] || m <= peakToFloor * floor[(size_t) (b - firstBin)])
                continue;
            // Parabolic interpolation on the log magnitudes places the peak between bins.
            const float left = std::log (magnitudes[b - 1] + 1.0e-12f);
            const float centre = std::log (m + 1.0e-12f);
            const float right = std::log (magnitudes[b + 1] + 1.0e-12f);
            const float curvature = left - 2.0f * centre + right;
            const float offset =
                curvature < 0.0f ? juce::jlimit (-0.5f, 0.5f, 0.5f * (left - right) / curvature) : 0.0f;
            const float frequency = ((float) b + 1.0f + offset) * binWidth;
            notes.push_back (69.0f + 12.0f * std::log2 (frequency / 440.0f));
            weights.push_back (frameWeight * std::sqrt (m - floor[(size_t) (b - firstBin)]));
        }
    }
}

void ProfileCorrelationKeyDetector::computeResult()
{
    std::vector<float> notes, weights;
    collectPeaks (notes, weights);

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
    profile.fill (0.0f);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const float corrected = notes[i] - deviation;
        const float nearest = std::round (corrected);
        const float closeness = std::cos (juce::MathConstants<float>::pi * (corrected - nearest));
        profile[(size_t) ((((int) nearest) % 12 + 12) % 12)] += weights[i] * closeness * closeness;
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
    float bestCorrelation = -2.0f;
    for (int k = 0; k < 24; ++k)
    {
        correlations[(size_t) k] = correlate (profile, k < 12 ? majorProfile : minorProfile, k % 12);
        bestCorrelation = juce::jmax (bestCorrelation, correlations[(size_t) k]);
    }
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
