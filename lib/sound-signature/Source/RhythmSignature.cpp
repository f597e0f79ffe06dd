#include "RhythmSignature.h"

#include "Features/SpectralFeatures.h"
#include "Spectral/FFTAnalyser.h"

#include <cmath>

namespace SvSignature
{

namespace
{
// The frame size for the rate: the configured size at 44.1 kHz, scaled to the nearest power of
// two, so a frame spans about the same time at every rate.
int scaledSize (int size, double sampleRate)
{
    const double wanted = size * sampleRate / 44100.0;
    const int order = juce::jlimit (6, 16, (int) std::lround (std::log2 (std::max (1.0, wanted))));
    return 1 << order;
}
} // namespace

std::vector<float> computeRhythmSignature (const MonoClip& clip, double bpm, const Settings& settings)
{
    const int bands = settings.bands, positions = settings.positions;
    std::vector<float> signature ((size_t) (bands * positions), 0.0f);
    if (clip.silent)
        return signature;

    const int size = scaledSize (settings.frameSize, clip.sampleRate);
    const int hop = std::max (1, settings.hopSize * size / settings.frameSize);
    SvAnalysis::FFTAnalyser fft (size, hop, SvAnalysis::WindowType::hann, SvAnalysis::WindowNormalisation::mean,
                                 SvAnalysis::FFTAnalyser::GainNormalisation::perBin);
    const auto spectrum = fft.getRealSpectrum (clip.samples, clip.sampleRate, true);
    const float top = (float) std::min (settings.topHz, clip.sampleRate / 2.0);
    const SvAnalysis::MelFilterBank melBank (bands, size, SvAnalysis::FrameFormat::withoutDc, (float) clip.sampleRate,
                                             top);

    const double sixteenth = getBarSeconds (bpm, clip.seconds) / 16.0;
    const int numUnits = countUnits (clip.seconds, sixteenth);
    std::vector<std::vector<double>> units ((size_t) bands, std::vector<double> ((size_t) numUnits, 0.0));

    std::vector<float> previous ((size_t) bands, 0.0f);
    for (int frame = 0; frame < spectrum.getNumFrames(); ++frame)
    {
        auto mel = melBank.toMelSpectrum (spectrum.getFrame (frame));
        mel.resize ((size_t) bands, 0.0f);
        // Frame f ends (f + 1) hops after the start; its onset is placed at its centre.
        const double time = ((double) (frame + 1) * hop - size / 2.0) / clip.sampleRate;
        const int unit = juce::jlimit (0, numUnits - 1, (int) std::lround (time / sixteenth));
        for (int b = 0; b < bands; ++b)
        {
            const float power = std::isfinite (mel[(size_t) b]) ? std::max (0.0f, mel[(size_t) b]) : 0.0f;
            // Compressed so that quiet bands still show their hits; the clip is at peak 1.
            const float level = std::log1p (1000.0f * power);
            // The first frame rises from nothing: a clip with sound always has an onset.
            units[(size_t) b][(size_t) unit] += std::max (0.0f, level - previous[(size_t) b]);
            previous[(size_t) b] = level;
        }
    }

    for (int b = 0; b < bands; ++b)
    {
        const auto slots = foldUnitsToSlots (units[(size_t) b], positions);
        for (int p = 0; p < positions; ++p)
            signature[(size_t) (b * positions + p)] = (float) slots[(size_t) p];
    }
    normaliseInPlace (signature);
    return signature;
}

} // namespace SvSignature
