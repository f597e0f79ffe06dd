/*
 * Turns a stream of audio blocks into twelve chroma values, harmonicity, monophonicity and odd and
 * even harmonic energy for each overlapping frame. Blocks are mixed to mono, halved in rate until
 * they fit the analysis limit and collected in frameBuffer; whenever it fills, the frame passes
 * through the FFT and a log-frequency axis to the chroma analysis, and one value per feature is
 * appended. The write position and the count of trailing silent samples carry over between calls.
 * Preparation must come before input, and finishing pads the end with silence and resets the
 * state.
 */
#include "ChromaAnalyser.h"

#include "MedianFilter.h"
#include "SpectrumWhitening.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace SvAnalysis
{

namespace
{
constexpr double maximumAnalysisRate = 5512.5;
constexpr int numChroma = 12;
constexpr int numLogBins = 300;  // notes 0 .. 100, three bins a semitone
constexpr int numNotes = 75;     // notes 21 .. 95, one bin a semitone
constexpr int firstNoteBin = 63; // note 21 on the three-bins axis
// Being even, the length makes the kernel lopsided: from the centre at 18 it reaches 18 bins down
// but only 17 up.
constexpr int kernelSize = 36;
constexpr int kernelCentre = kernelSize / 2;

// semitones is 12 * log2 of the harmonic's number, rounded: the 3rd gives 19.02, so 19, and the
// 7th 33.69, so 34. weight caps the energy the harmonic may give back, as a share of the note's
// own.
struct Harmonic
{
    int semitones;
    float weight;
    bool even;
};

// The 2nd to 9th harmonics, in the order their energy is moved back onto the note.
constexpr std::array<Harmonic, 8> harmonics{{{12, 1.0f / 2.0f, true},
                                             {19, 1.0f / 3.0f, false},
                                             {24, 1.0f / 4.0f, true},
                                             {28, 1.0f / 5.0f, false},
                                             {31, 1.0f / 6.0f, true},
                                             {34, 1.0f / 7.0f, false},
                                             {36, 1.0f / 8.0f, true},
                                             {38, 1.0f / 9.0f, false}}};

// Half of a unit-area Gaussian of variance 9 / pi, in the single-precision values that the
// stored analyses were made with: g(d) for d = 0 .. 18.
const std::array<float, kernelSize>& gaussianKernel()
{
    // Built on the first call; initialisation of a function-local static is thread-safe, so
    // analysers on several threads can share it.
    static const std::array<float, kernelSize> kernel = []
    {
        const float g[] = {0.117851131f,    0.0989771783f,   0.0586325787f,   0.0244988427f,   0.00722029107f,
                           0.00150095113f,  0.000220080197f, 2.27613291e-05f, 1.66041843e-06f, 8.54358504e-08f,
                           3.10073722e-09f, 7.93765956e-11f, 1.43325217e-12f, 1.82538904e-14f, 1.63979385e-16f,
                           1.03902818e-18f, 4.64375157e-21f, 1.46390322e-23f, 3.25506258e-26f};
        std::array<float, kernelSize> k{};
        // The loop mirrors distances 0 .. 17 around tap 18, filling taps 1 .. 35. Distance 18
        // exists only on the lower side, as tap 0, which is set after the loop.
        for (int d = 0; d < kernelCentre; ++d)
        {
            k[(size_t) (kernelCentre - d)] = g[d];
            if (kernelCentre + d < kernelSize)
                k[(size_t) (kernelCentre + d)] = g[d];
        }
        k[0] = g[kernelCentre];
        return k;
    }();
    return kernel;
}

// Keeps the feature lists at one entry per frame when there is nothing to measure.
void appendZeros (FrameFeatures& frameFeatures)
{
    const float zeros[numChroma] = {};
    appendResult (frameFeatures, zeros, 0.0f, 0.0f, 0.0f);
}
} // namespace

// Monophonicity is the largest chroma value's share of their sum: 0.6 and 0.2 alone give 0.75,
// twelve equal values give 1/12, and an all-zero chroma gives 0. Each list grows by exactly one
// value per call, so equal indices belong to the same frame.
void appendResult (FrameFeatures& frameFeatures, const float* chroma, float harmonicity, float odd, float even)
{
    float sum = 0.0f, largest = 0.0f;

    for (int i = 0; i < numChroma; ++i)
    {
        frameFeatures[offsetFrameFeature (FrameFeatureType::chromaA, i)].push_back (chroma[i]);
        sum += chroma[i];
        largest = i == 0 ? chroma[i] : std::max (largest, chroma[i]);
    }

    frameFeatures[FrameFeatureType::monophonicity].push_back (sum > 0.0f ? largest / sum : 0.0f);
    frameFeatures[FrameFeatureType::harmonicity].push_back (harmonicity);
    frameFeatures[FrameFeatureType::oddHarmonicEnergy].push_back (odd);
    frameFeatures[FrameFeatureType::evenHarmonicEnergy].push_back (even);
}

// Measures harmonicity against a running median, then reduces the smoothed spectrum to peaks, the
// peaks to semitone notes and the notes to twelve classes. A wrong axis or an empty spectrum
// returns a default ChromaFrame.
ChromaFrame analyseChromaSpectrum (LogSpectrogram& spectrum)
{
    // Only the chroma's own axis is understood here.
    if (spectrum.size() != numLogBins)
        return {};

    // Whitening comes before the sum because the total, the medians and the peaks must all be
    // taken from the same values.
    whitenSpectrum<72> (spectrum);
    const float total = spectrum.sum();

    // All the power lay above the log axis: there is nothing tonal to measure, and the
    // harmonicity would divide by zero.
    if (! (total > 0.0f))
        return {};

    const auto& s = spectrum.getMagnitudes();
    auto at = [&] (int j) { return j >= 0 && j < numLogBins ? s[(size_t) j] : 0.0f; };

    // Adding the first 18 bins up front makes bin j + 18 the newest value when the median for bin
    // j is read. Positions past the end of the axis enter as zeros.
    MedianFilter median (kernelSize);
    for (int j = 0; j < kernelCentre; ++j)
        median.addValue (at (j));

    float medianSum = 0.0f;
    for (int j = 0; j < numLogBins; ++j)
    {
        median.addValue (at (j + kernelCentre));
        medianSum += median.getMedian();
    }

    // The share of the energy that stands above the local median: a total of 10 with medians
    // summing to 4 gives 0.6. The medians can sum to more than the total, hence the lower limit.
    const float harmonicity = juce::jlimit (0.0f, 1.0f, (total - medianSum) / total);

    const auto& kernel = gaussianKernel();
    // Accumulated tap by tap over all bins: each bin still sums its taps in ascending order,
    // and the inner loop runs over contiguous bins.
    std::array<float, numLogBins> smoothed{};
    for (int k = 0; k < kernelSize; ++k)
    {
        // Tap k weighs the bin k - 18 away. The limits keep j + offset on the axis, so tap 0
        // serves bins 18 .. 299 and tap 35 bins 0 .. 282; missing neighbours count as zero.
        const float weight = kernel[(size_t) k];
        const int offset = k - kernelCentre;
        const int first = std::max (0, -offset);
        const int last = std::min (numLogBins, numLogBins - offset);
        for (int j = first; j < last; ++j)
            smoothed[(size_t) j] += weight * s[(size_t) (j + offset)];
    }

    // Only strict local maxima survive, at their smoothed height. A plateau of equal bins and the
    // two end bins give no peak.
    std::array<float, numLogBins> peaks{};
    for (int j = 1; j < numLogBins - 1; ++j)
        if (smoothed[(size_t) j] > smoothed[(size_t) j - 1] && smoothed[(size_t) j] > smoothed[(size_t) j + 1])
            peaks[(size_t) j] = smoothed[(size_t) j];

    // Tuning to a third of a semitone: which of the three bins of a note holds the most peak energy.
    std::array<float, 3> tuning{};
    for (int l = 0; l < 3; ++l)
        for (int k = 0; k < numNotes; ++k)
            tuning[(size_t) l] += peaks[(size_t) (firstNoteBin + l + 3 * k)];

    // On a tie the lower index wins, and without any peak energy the tuning stays at 0.
    int best = 0;
    for (int l = 1; l < 3; ++l)
        if (tuning[(size_t) l] > tuning[(size_t) best])
            best = l;
    if (tuning[(size_t) best] <= 0.0f)
        best = 0;
    const int shift = best == 0 ? 0 : best - 3;

    LogSpectrogram notes (juce::Range<int> (21, 96), 1);
    for (int w = 0; w < 3 * numNotes; ++w)
    {
        // With a shift of 0, offsets 2, 3 and 4 all round to note 1, while offset 224 rounds to 75
        // and is dropped by the range check. A negative shift can likewise round the first offset
        // to -1.
        const int n = (int) std::lround ((float) (w + shift) / 3.0f);
        if (n >= 0 && n < numNotes)
            notes[n] += peaks[(size_t) (firstNoteBin + w)];
    }

    float chroma[numChroma] = {};
    float odd = 0.0f, even = 0.0f;

    // Notes are taken from low to high, so a lower note claims its harmonics before they are
    // counted as notes themselves. With 0.6 at note 0 and 0.5 at note 19, min(0.5, 0.6 / 3) = 0.2
    // moves down: class 0 holds 0.8, and note 19 later adds only its remaining 0.3 to class 7.
    for (int m = 0; m < numNotes; ++m)
    {
        if (notes[m] < 1e-7f)
            continue;

        chroma[m % numChroma] += notes[m];

        for (const auto& harmonic : harmonics)
        {
            // The table rises in semitones, so once one harmonic is off the axis the rest are too.
            if (m + harmonic.semitones >= numNotes)
                break;
            const float moved = std::min (notes[m + harmonic.semitones], harmonic.weight * notes[m]);
            notes[m + harmonic.semitones] -= moved;
            chroma[m % numChroma] += moved;
            (harmonic.even ? even : odd) += moved;
        }
    }

    // Summed after the moves, so the odd and even energies are relative to what is left on the
    // notes, not to the energy before.
    const float noteSum = notes.sum();
    const float inverse = noteSum > 0.0f ? 1.0f / noteSum : noteSum;

    // Scales the strongest class to the harmonicity itself: with a peak of 0.8 and a harmonicity
    // of 0.5, a class at 0.4 becomes 0.25. A peak under 1e-6 clears the chroma but leaves the
    // harmonicity.
    const float peak = std::max (0.0f, *std::max_element (chroma, chroma + numChroma));
    for (float& c : chroma)
        c = peak < 1e-6f ? 0.0f : c / peak * harmonicity;

    ChromaFrame result;
    std::copy (chroma, chroma + numChroma, result.chroma.begin());
    result.harmonicity = harmonicity;
    result.oddHarmonicEnergy = odd * inverse;
    result.evenHarmonicEnergy = even * inverse;
    return result;
}

// The power threshold in analyseFrame applies to spectra scaled by this window and gain; changing
// either shifts which frames count as silent.
ChromaAnalyser::ChromaAnalyser()
    : fft (frameSize, hopSize, WindowType::blackmanHarris, WindowNormalisation::rootMean,
           FFTAnalyser::GainNormalisation::perBin)
{
    frameBuffer.setSize (1, frameSize);
    frameBuffer.clear();
}

ChromaAnalyser::~ChromaAnalyser() = default;

size_t ChromaAnalyser::getDecimationFactor() const noexcept
{
    return downsampler != nullptr ? downsampler->getDownsamplingFactor() : 1;
}

size_t ChromaAnalyser::getNumDecimationStages() const noexcept
{
    return downsampler != nullptr ? downsampler->getNumStages() : 0;
}

void ChromaAnalyser::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Bounded so that a non-finite rate cannot loop forever.
    size_t stages = 0;
    // The limit itself is allowed: 44100 Hz stops after 3 halvings at 5512.5 Hz, while 48000 Hz is
    // still at 6000 Hz then and takes a 4th, to 3000 Hz.
    while (stages < 30 && spec.sampleRate / std::pow (2.0, (double) stages) > maximumAnalysisRate)
        ++stages;

    if (stages > 0)
    {
        downsampler = std::make_unique<Downsampling<float>> (
            1, stages, Downsampling<float>::FilterType::filterHalfBandPolyphaseIIR, true, false);
        downsampler->initProcessing (spec.maximumBlockSize);
        sampleRate = spec.sampleRate / (double) downsampler->getDownsamplingFactor();
    }
    else
    {
        downsampler.reset();
        sampleRate = spec.sampleRate;
    }

    // Kept for every channel count: a later block may carry more channels than announced.
    monoBuffer.setSize (1, (int) spec.maximumBlockSize);
    frameBuffer.setSize (1, frameSize);
    reset();
}

void ChromaAnalyser::reset()
{
    frameBuffer.clear();
    monoBuffer.clear();
    if (downsampler != nullptr)
        downsampler->reset();
    // Starting half full of zeros centres the first frame on the first sample. Those zeros count
    // as silence, so a stream that opens with silence needs no transform for that frame.
    writePosition = frameSize / 2;
    silentSamples = frameSize / 2;
}

void ChromaAnalyser::inputSamples (const juce::dsp::AudioBlock<const float>& block, FrameFeatures& frameFeatures)
{
    const size_t numChannels = block.getNumChannels();
    const size_t maximumBlock = (size_t) monoBuffer.getNumSamples();

    // A mono buffer without samples would also keep the loop below from ever advancing.
    if (numChannels == 0 || block.getNumSamples() == 0 || maximumBlock == 0)
        return;

    // Blocks beyond the prepared size are fed in prepared-size pieces.
    for (size_t start = 0; start < block.getNumSamples(); start += maximumBlock)
    {
        const size_t count = std::min (maximumBlock, block.getNumSamples() - start);
        juce::dsp::AudioBlock<const float> piece = block.getSubBlock (start, count);

        if (numChannels > 1)
        {
            // Summed, not averaged: the levels of the stored analyses depend on it.
            float* mono = monoBuffer.getWritePointer (0);
            juce::FloatVectorOperations::copy (mono, piece.getChannelPointer (0), (int) count);
            for (size_t c = 1; c < numChannels; ++c)
                juce::FloatVectorOperations::add (mono, piece.getChannelPointer (c), (int) count);
            piece = juce::dsp::AudioBlock<const float> (monoBuffer).getSubBlock (0, count);
        }
        else
        {
            piece = piece.getSingleChannelBlock (0);
        }

        if (downsampler != nullptr)
            piece = downsampler->process (piece);

        // Any real input ends the silent run, even if its samples are zero; such frames are caught
        // by the power test in analyseFrame instead.
        silentSamples = 0;
        appendFrames (piece.getChannelPointer (0), (int) piece.getNumSamples(), frameFeatures);
    }
}

void ChromaAnalyser::appendFrames (const float* samples, int count, FrameFeatures& frameFeatures)
{
    while (count > 0)
    {
        const int piece = std::min (count, frameSize - writePosition);
        juce::FloatVectorOperations::copy (frameBuffer.getWritePointer (0, writePosition), samples, piece);
        writePosition += piece;
        samples += piece;
        count -= piece;

        // analyseFrame moves writePosition back by one hop, which makes room for the rest; one
        // block may complete several frames.
        if (writePosition == frameSize)
            analyseFrame (frameFeatures);
    }
}

// The count is in samples at the analysis rate, since silence goes straight into the frame and
// bypasses the downsampler.
void ChromaAnalyser::inputSilence (int count, FrameFeatures& frameFeatures)
{
    while (count > 0)
    {
        // The buffer beyond writePosition already holds zeros.
        const int piece = std::min (count, frameSize - writePosition);
        writePosition += piece;
        silentSamples += piece;
        count -= piece;

        if (writePosition == frameSize)
        {
            // Fewer silent samples than a frame means sound is still in the buffer. Otherwise the
            // transform is skipped, but the hop must still advance or the loop would stall on a
            // full buffer.
            if (silentSamples < frameSize)
            {
                analyseFrame (frameFeatures);
            }
            else
            {
                appendZeros (frameFeatures);
                advanceHop();
            }
        }
    }
}

// Pads with silence until there are as many chroma frames as spectral energy values. One hop
// completes at most one frame, so the count cannot overshoot; without energy values nothing is
// added.
void ChromaAnalyser::finishAnalysis (FrameFeatures& frameFeatures)
{
    const auto energy = frameFeatures.find (FrameFeatureType::spectralEnergy);
    const size_t target = energy != frameFeatures.end() ? energy->second.size() : 0;

    while (frameFeatures[FrameFeatureType::chromaA].size() < target)
        inputSilence (hopSize, frameFeatures);

    reset();
}

void ChromaAnalyser::advanceHop()
{
    // The two ranges overlap when the hop is under half a frame, hence memmove. Clearing the tail
    // is what lets inputSilence merely move the write position.
    float* samples = frameBuffer.getWritePointer (0);
    std::memmove (samples, samples + hopSize, (size_t) (frameSize - hopSize) * sizeof (float));
    juce::FloatVectorOperations::clear (samples + frameSize - hopSize, hopSize);
    writePosition -= hopSize;
}

void ChromaAnalyser::analyseFrame (FrameFeatures& frameFeatures)
{
    const juce::dsp::AudioBlock<const float> block (frameBuffer);
    const auto frame = fft.analyseFrameReal (block, 0, FrameFormat::withoutDc, sampleRate, true);
    // The bins lie in the FFT's work buffer, not in frameBuffer, so shifting here leaves them
    // intact and covers the early return as well.
    advanceHop();

    double power = 0.0;
    for (int i = 0; i < frame.numBins; ++i)
        power += frame.data[i];

    if (frame.numBins == 0 || power <= 1e-6)
    {
        appendZeros (frameFeatures);
        return;
    }

    // 100 notes at three bins each give the 300 bins that analyseChromaSpectrum insists on; any
    // other range or resolution would yield its default result.
    auto spectrum = logTransformer.toLogSpectrum (frame, juce::Range<int> (0, 100), 3);
    const auto result = analyseChromaSpectrum (spectrum);
    appendResult (frameFeatures, result.chroma.data(), result.harmonicity, result.oddHarmonicEnergy,
                  result.evenHarmonicEnergy);
}

} // namespace SvAnalysis
