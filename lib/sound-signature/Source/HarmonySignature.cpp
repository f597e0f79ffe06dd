/*
 * Describes a clip's harmony as twelve blocks of sixteen values, one block per pitch class. Chroma
 * frames from the whole clip are summed per bar, per chord template and by their place in the
 * beat, while a separate spectrum with longer frames supplies the bass energy. The values
 * combining bass and chords come after both passes, because they need the finished sums. Scaling
 * each kind over the twelve blocks and then the whole vector comes last, which lets most of the
 * earlier steps work with plain sums.
 */
#include "HarmonySignature.h"

#include "Features/FrameFeatureType.h"
#include "Spectral/FFTAnalyser.h"
#include "Tonal/ChromaAnalyser.h"

#include <array>
#include <cmath>

namespace SvSignature
{

namespace
{
constexpr int numClasses = 12;
constexpr int valuesPerClass = 16;
using Chroma = std::array<double, numClasses>;

struct ChordTemplate
{
    std::vector<int> intervals;
};

// The order is part of the signature's layout: template t fills value 6 + t of every block, so
// moving an entry changes what stored signatures mean.
const std::array<ChordTemplate, 6>& chordTemplates()
{
    static const std::array<ChordTemplate, 6> templates{
        {{{0, 4, 7}}, {{0, 3, 7}}, {{0, 3, 6}}, {{0, 4, 7, 10}}, {{0, 4, 7, 11}}, {{0, 3, 7, 10}}}};
    return templates;
}

// How much a frame's chroma looks like the chord rooted on p: the mean of its tones minus the
// mean of the other pitch classes, never below 0.
double chordStrength (const Chroma& chroma, int root, const ChordTemplate& chord)
{
    double inside = 0.0, total = 0.0;
    for (double c : chroma)
        total += c;
    for (int interval : chord.intervals)
        inside += chroma[(size_t) ((root + interval) % numClasses)];
    const auto tones = (double) chord.intervals.size();
    // A chroma of 1 on the three tones of a triad and 0 elsewhere gives 1 - 0 = 1; a flat chroma
    // gives 1 - 1 = 0, so noise spread over all classes favours no chord.
    const double outside = (total - inside) / ((double) numClasses - tones);
    return std::max (0.0, inside / tones - outside);
}

// The chroma frames of the clip, pitch class 0 = C (the analyser's own order starts at A).
std::vector<Chroma> chromaFrames (const MonoClip& clip, double& frameSeconds)
{
    constexpr int blockSize = 4096;
    SvAnalysis::ChromaAnalyser analyser;
    analyser.prepare ({clip.sampleRate, (juce::uint32) blockSize, 1});
    SvAnalysis::FrameFeatures features;
    const int total = clip.samples.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const int count = std::min (blockSize, total - start);
        const float* pointer = clip.samples.getReadPointer (0, start);
        analyser.inputSamples (juce::dsp::AudioBlock<const float> (&pointer, 1, (size_t) count), features);
    }
    frameSeconds = SvAnalysis::ChromaAnalyser::hopSize / analyser.getSampleRate();
    analyser.finishAnalysis (features);

    const auto& first = features[SvAnalysis::FrameFeatureType::chromaA];
    // The first series sets the number of frames. The arrays start at zero, so a shorter series
    // leaves zeros in its last frames.
    std::vector<Chroma> frames (first.size());
    for (int index = 0; index < numClasses; ++index)
    {
        const auto& series = features[SvAnalysis::offsetFrameFeature (SvAnalysis::FrameFeatureType::chromaA, index)];
        // Index 0 (A) becomes 9, and index 3 becomes 12 % 12 = 0, which is C.
        const int pitchClass = (index + 9) % numClasses; // A is 9 above C
        for (size_t f = 0; f < frames.size() && f < series.size(); ++f)
            frames[f][(size_t) pitchClass] = std::isfinite (series[f]) ? series[f] : 0.0f;
    }
    return frames;
}

// The bass register's energy per pitch class, named by the tuning reference.
Chroma bassEnergy (const MonoClip& clip, const Settings& settings)
{
    // About 0.37 s frames: fine enough to tell semitones apart at the bottom of the register.
    const int size = juce::nextPowerOfTwo ((int) std::ceil (clip.sampleRate * 0.37));
    // At 44.1 kHz the wanted 16,317 samples round up to 16,384, which puts the bins about 2.7 Hz
    // apart.
    SvAnalysis::FFTAnalyser fft (size, size / 4, SvAnalysis::WindowType::hann, SvAnalysis::WindowNormalisation::mean,
                                 SvAnalysis::FFTAnalyser::GainNormalisation::perBin);
    const auto spectrum = fft.getRealSpectrum (clip.samples, clip.sampleRate, true);

    Chroma energy{};
    const int numBins = spectrum.getNumBins();
    for (int bin = 0; bin < numBins; ++bin)
    {
        const double frequency = (bin + 1) * clip.sampleRate / size; // the spectrum has no DC bin
        if (frequency < settings.bassLowHz || frequency > settings.bassHighHz)
            continue;
        const double note = 69.0 + 12.0 * std::log2 (frequency / settings.tuningHz);
        // The remainder of a negative number is negative in C++, so 12 is added before the second
        // one: note -2 becomes class 10 and not an index before the array.
        const auto pitchClass = (size_t) (((long) std::lround (note) % numClasses + numClasses) % numClasses);
        for (int frame = 0; frame < spectrum.getNumFrames(); ++frame)
        {
            const float power = spectrum.getFrameData (frame)[bin];
            if (std::isfinite (power))
                energy[pitchClass] += power;
        }
    }
    return energy;
}
} // namespace

std::vector<float> computeHarmonySignature (const MonoClip& clip, double bpm, const Settings& settings)
{
    std::vector<float> signature ((size_t) (numClasses * valuesPerClass), 0.0f);
    if (clip.silent)
        return signature;

    double frameSeconds = 0.0;
    const auto frames = chromaFrames (clip, frameSeconds);
    if (frames.empty())
        return signature;

    const double barSeconds = getBarSeconds (bpm, clip.seconds);
    const double beatSeconds = barSeconds / 4.0;
    const int numBars = countUnits (clip.seconds, barSeconds);

    std::vector<std::vector<double>> barUnits ((size_t) numClasses, std::vector<double> ((size_t) numBars, 0.0));
    std::vector<int> framesPerBar ((size_t) numBars, 0);
    std::array<std::array<double, valuesPerClass>, numClasses> values{};

    for (size_t f = 0; f < frames.size(); ++f)
    {
        const auto& chroma = frames[f];
        const double time = (double) f * frameSeconds;
        // The bar count is rounded, so a clip can run past its last bar: with 8.6 s and bars of 2
        // s there are 4 bars, and a frame at 8.2 s would land in bar 4 without the clamp to 3.
        const auto bar = (size_t) std::min (numBars - 1, (int) (time / barSeconds));
        const double withinBeat = std::fmod (time, beatSeconds) / beatSeconds;
        // At 120 beats a minute a beat lasts 0.5 s, so a frame counts as on the beat from 0.0625 s
        // before it to 0.125 s after it.
        const bool onBeat = withinBeat < 0.25 || withinBeat >= 0.875;
        ++framesPerBar[bar];

        for (int p = 0; p < numClasses; ++p)
        {
            auto& block = values[(size_t) p];
            const double c = chroma[(size_t) p];
            barUnits[(size_t) p][bar] += c;
            // The sum can stand for the mean: dividing all twelve blocks by the same frame count
            // would be undone when each kind is scaled to unit length.
            block[4] += c;
            for (size_t t = 0; t < chordTemplates().size(); ++t)
                block[6 + t] += chordStrength (chroma, p, chordTemplates()[t]);
            block[onBeat ? 12 : 13] += c;
            block[15] = std::max (block[15], c);
        }
    }

    const Chroma bass = bassEnergy (clip, settings);
    for (int p = 0; p < numClasses; ++p)
    {
        auto& block = values[(size_t) p];
        auto& units = barUnits[(size_t) p];
        // Bars can hold different numbers of frames, so they are averaged before folding;
        // otherwise a short last bar would look quieter than it is. A bar without frames counts as
        // 0.
        for (size_t b = 0; b < units.size(); ++b)
            units[b] = framesPerBar[b] > 0 ? units[b] / framesPerBar[b] : 0.0;
        const auto bars = foldUnitsToSlots (units, settings.bars);
        for (int b = 0; b < 4; ++b)
            block[(size_t) b] = bars[(size_t) b];
        block[5] = bass[(size_t) p];
        // Values 6 and 7 are the major and minor triads, complete only once every frame has been
        // added.
        block[14] = bass[(size_t) p] * (block[6] + block[7]);
    }

    // Each kind to unit length over the pitch classes, so that no kind outweighs the others by
    // its units alone; then the whole.
    for (int kind = 0; kind < valuesPerClass; ++kind)
    {
        double sum = 0.0;
        for (const auto& block : values)
            sum += block[(size_t) kind] * block[(size_t) kind];
        // A kind that is zero in every block, such as the bass of a clip with nothing in that
        // register, stays zero instead of dividing by zero.
        const double scale = sum > 0.0 && std::isfinite (sum) ? 1.0 / std::sqrt (sum) : 0.0;
        for (int p = 0; p < numClasses; ++p)
            signature[(size_t) (p * valuesPerClass + kind)] = (float) (values[(size_t) p][(size_t) kind] * scale);
    }
    // Each kind that is not zero now adds 1 to the sum of squares, so with all sixteen present
    // this scales by 1 / 4.
    normaliseInPlace (signature);
    return signature;
}

} // namespace SvSignature
