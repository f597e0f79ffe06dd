#include "HarmonicPercussiveSplitter.h"

#include "Key/SpectralMasking.h"

#include <cmath>

namespace SvStems
{
namespace
{
int oddAtLeastThree (double value)
{
    const int rounded = std::max (3, (int) std::lround (value));
    return rounded % 2 == 1 ? rounded : rounded + 1;
}

void squareInPlace (SvAnalysis::RealSpectrogram& spectrogram)
{
    for (int f = 0; f < spectrogram.getNumFrames(); ++f)
    {
        float* values = spectrogram.getFrameData (f);
        juce::FloatVectorOperations::multiply (values, values, spectrogram.getNumBins());
    }
}

/** 1 below the crossover band, 0 above it, a raised cosine across it. */
float bassShare (double hz)
{
    constexpr double halfBand = 30.0;
    const double low = HarmonicPercussiveSplitter::crossoverHz - halfBand;
    const double high = HarmonicPercussiveSplitter::crossoverHz + halfBand;
    if (hz <= low)
        return 1.0f;
    if (hz >= high)
        return 0.0f;
    return (float) (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (hz - low) / (high - low))));
}
} // namespace

HarmonicPercussiveSplitter::Framing HarmonicPercussiveSplitter::framingFor (double sampleRate)
{
    // The power of two nearest 46 ms: 2048 at 44.1 and 48 kHz.
    const int order = juce::jlimit (8, 14, (int) std::lround (std::log2 (std::max (sampleRate * 0.0464, 1.0))));
    Framing framing;
    framing.size = 1 << order;
    framing.hop = framing.size / 4;
    // About 500 ms along time (longer than a drum hit's tail), about 400 Hz along frequency.
    framing.harmonicFrames = oddAtLeastThree (0.5 * sampleRate / framing.hop);
    framing.percussiveBins = oddAtLeastThree (400.0 * framing.size / sampleRate);
    return framing;
}

SvAnalysis::FFTAnalyser& HarmonicPercussiveSplitter::analyserFor (const Framing& framing)
{
    if (analyser != nullptr && analyser->getSize() == framing.size && analyser->getHop() == framing.hop)
        return *analyser;

    analyser = std::make_unique<SvAnalysis::FFTAnalyser> (framing.size, framing.hop, SvAnalysis::WindowType::hann,
                                                          SvAnalysis::WindowNormalisation::none,
                                                          SvAnalysis::FFTAnalyser::GainNormalisation::none);

    // Every sample lies in size / hop frames (the framing starts before the first sample and runs
    // past the last), so the overlap-added window depends only on the position within a hop.
    const float* window = analyser->getWindow().getReadPointer (0);
    overlapGain.assign ((size_t) framing.hop, 0.0f);
    for (int position = 0; position < framing.hop; ++position)
    {
        double sum = 0.0;
        for (int k = position; k < framing.size; k += framing.hop)
            sum += window[k];
        overlapGain[(size_t) position] = sum > 0.0 ? (float) (1.0 / sum) : 0.0f;
    }
    return *analyser;
}

void HarmonicPercussiveSplitter::render (const SvAnalysis::ComplexSpectrogram& spectrum,
                                         juce::AudioBuffer<float>& work, float* out, int numSamples, float gain)
{
    work.clear();
    analyser->renderSpectrum (spectrum, work);
    const float* rendered = work.getReadPointer (0);
    const int hop = analyser->getHop();
    for (int i = 0; i < numSamples; ++i)
        out[i] = rendered[i] * overlapGain[(size_t) (i % hop)] * gain;
}

void HarmonicPercussiveSplitter::separate (const float* input, int numSamples, double sampleRate, float* bass,
                                           float* drums, float* other)
{
    const auto framing = framingFor (sampleRate);
    auto& fft = analyserFor (framing);

    // other starts as the input, cleaned; the spectral parts are taken from it at the end.
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        other[i] = std::isfinite (input[i]) ? input[i] : 0.0f;
        peak = std::max (peak, std::abs (other[i]));
    }

    std::fill (bass, bass + numSamples, 0.0f);
    std::fill (drums, drums + numSamples, 0.0f);
    if (peak == 0.0f)
        return;

    // The masks do not depend on the level; scaling loud input to full scale keeps every power
    // of its spectrum a finite float.
    const float gain = std::max (peak, 1.0f);
    juce::AudioBuffer<float> work (1, numSamples);
    juce::FloatVectorOperations::multiply (work.getWritePointer (0), other, 1.0f / gain, numSamples);

    auto spectrum = fft.getSpectrum (work, sampleRate);
    SvAnalysis::RealSpectrogram mask;
    {
        const auto power = SvAnalysis::getPowerSpectrum (spectrum);
        auto harmonic = SvAnalysis::getMedianFilteredSpectrum (power, framing.harmonicFrames, true);
        auto percussive = SvAnalysis::getMedianFilteredSpectrum (power, framing.percussiveBins, false);
        // Squared powers make the soft mask steeper: a bin goes almost wholly to the side that
        // dominates it, which keeps decaying hits (a snare's tail) out of the harmonic part.
        squareInPlace (harmonic);
        squareInPlace (percussive);
        mask = SvAnalysis::createSpectralMask (harmonic, percussive);
    }

    render (SvAnalysis::getMaskedSpectrum (spectrum, mask, false), work, drums, numSamples, gain);

    // The harmonic part below the crossover, in place of the spectrum.
    const int bins = spectrum.getNumBins();
    std::vector<float> lowShare ((size_t) bins);
    for (int b = 0; b < bins; ++b)
        lowShare[(size_t) b] = bassShare ((b + 1) * sampleRate / framing.size); // bin b is transform bin b + 1
    for (int f = 0; f < spectrum.getNumFrames(); ++f)
    {
        auto* s = spectrum.getFrameData (f);
        const float* m = mask.getFrameData (f);
        for (int b = 0; b < bins; ++b)
            s[b] *= (1.0f - m[b]) * lowShare[(size_t) b];
    }
    render (spectrum, work, bass, numSamples, gain);

    for (int i = 0; i < numSamples; ++i)
        other[i] -= drums[i] + bass[i];
}
} // namespace SvStems
