#pragma once

#include "Spectral/FFTData.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace SvAnalysis
{

using RealFrame = FrameType<float>;

/** Frequency of bin k: (k + 1) fs / N without DC, k fs / N otherwise. */
double getBinFrequency (const RealFrame& frame, int bin) noexcept;

/** Fractional bin position of a frequency (the inverse of getBinFrequency). */
double getBinPosition (FrameFormat format, int frameSize, double sampleRate, double frequency) noexcept;

/** The fourteen statistics of one power spectrum. */
struct SpectralStats
{
    float energy = 0, centroid = 0, spread = 0, skew = 0, kurtosis = 0, slope = 0, flatness = 0, irregularity = 0,
          entropy = 0, logCentroid = 0, logSpread = 0, logSkew = 0, logKurtosis = 0, logSlope = 0;
};

/** Statistics of a power spectrum; frequencies and logFrequencies hold one value per bin
    (std::runtime_error "container size mismatch" otherwise).
*/
SpectralStats getSpectralStats (const RealFrame& frame, const std::vector<float>& frequencies,
                                const std::vector<float>& logFrequencies);

/** Distance between two spectra normalised to unit sum; a silent one counts as flat.
    Throws std::runtime_error "trying to compare mismatched FFT frames!" when their shapes differ.
*/
float getSpectralFlux (const RealFrame& a, const RealFrame& b);

/** Weighted fourth standardised moment, without subtracting 3. */
float getWeightedKurtosis (const std::vector<float>& values, const std::vector<float>& weights, float mean,
                           float deviation);

/** Triangular mel filters sampled at the bin frequencies, weights packed four to a register
    from a 4-aligned first bin so the sums run on whole registers. One thread per object.
*/
class MelFilterBank
{
public:
    struct Filter
    {
        int startRegister = 0;
        std::vector<juce::dsp::SIMDRegister<float>> weights;
    };

    MelFilterBank (int numBands, int fftSize, FrameFormat format, float sampleRate, float topFrequency);

    /** One value per band from a power spectrum; the flag is accepted for callers and ignored. */
    std::vector<float> toMelSpectrum (const RealFrame& frame, bool unused = false) const;

    const std::vector<Filter>& getFilters() const noexcept { return filters; }

    /** The band edges and centre in Hz, for checks. */
    struct Band
    {
        double lower, centre, upper;
    };
    const std::vector<Band>& getBands() const noexcept { return bands; }

private:
    std::vector<Filter> filters;
    std::vector<Band> bands;
};

/** Type-II DCT of the log mel values (floor -50), unscaled, coefficients first .. first + count - 1. */
std::vector<float> melSpectrumToMFCCs (const std::vector<float>& mel, int count, int first);

/** An envelope follower for one frequency band: the fast envelope minus a slow peak-holding
    one, so a value above zero means a sudden rise in that band. One thread per object.
*/
class TransientDetector
{
public:
    struct Settings
    {
        double lowHz, highHz, t1Ms, t2Ms, recoveryMs, floorDb;
    };

    class EnvelopeShaper
    {
    public:
        void reset() noexcept;
        void process (float* values, int count) noexcept;

        float slotMax[8] = {};
        int slotIndex = 0;
        float windowMax = 0, value = 0, riseCoefficient = 1, fallCoefficient = 1;
        int slotLength = 0, countdown = 0;
    };

    TransientDetector() = default;
    explicit TransientDetector (const Settings& s) : settings (s) {}

    void setSettings (const Settings& s) noexcept { settings = s; }
    void prepare (double sampleRate, int blockSize, int numChannels);
    void setFilters();
    float processBlock (const juce::dsp::AudioBlock<const float>& block);

    const EnvelopeShaper& getEnvelope() const noexcept { return envelope; }
    int getRiseSamples() const noexcept { return riseSamples; }

private:
    Settings settings{0, 0, 0, 0, 0, -48};
    double sampleRate = 0;
    int blockSize = 0;
    int numChannels = 0;
    int riseSamples = 0;
    juce::AudioBuffer<float> work;
    juce::IIRFilter highPass, lowPass, fastLowPass;
    EnvelopeShaper envelope;
};

namespace Constants
{
constexpr float energy_band_frequencies[6] = {80.0f, 300.0f, 1000.0f, 2500.0f, 8000.0f, 20000.0f};
constexpr double transientFreqRangeHz[2] = {2000.0, 20000.0};
constexpr double transientTimeRangeMs[2] = {1.0, 10.0};
constexpr double transientRecoveryTimeMs = 50.0;
constexpr double thumpFreqRangeHz[2] = {80.0, 150.0};
constexpr double thumpTimeRangeMs[2] = {20.0, 100.0};
constexpr double thumpRecoveryTimeMs = 50.0;
} // namespace Constants

} // namespace SvAnalysis
