/*
 * Holds the spectral statistics, the flux between frames, the energy and mel bands, the cepstral
 * coefficients and the transient detector to values that can be worked out by hand. The frames are
 * built from vectors of bin powers without a DC bin, so bin k lies at (k + 1) bin widths. Some
 * tests call the free functions directly; others run a frame through FeatureExtractor, storing its
 * rms beforehand, and read the value it appended.
 */
#include "Features/FeatureExtractor.h"
#include "Features/SpectralFeatures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SvAnalysis;

namespace
{
constexpr int numBins = 1024;
// About 21.53 Hz; with no DC bin the 1024th bin lands on 1024 * 21.53 = 22050 Hz.
constexpr double binWidth = 44100.0 / 2048.0;

// Passes a pointer into bins, so callers keep the vector in a named variable while the frame is in
// use.
RealFrame frameOf (const std::vector<float>& bins, int frameSize = 2048)
{
    return {bins.data(), frameSize, (int) bins.size(), FrameFormat::withoutDc, 44100.0};
}

std::vector<float> frequencies (bool logarithmic)
{
    std::vector<float> f;
    for (int k = 0; k < numBins; ++k)
    {
        // Starting at k + 1 keeps the logarithm finite: the first bin gives log (0.02153), about
        // -3.84.
        const float hz = (float) ((k + 1) * binWidth);
        f.push_back (logarithmic ? std::log (hz * 0.001f) : hz);
    }
    return f;
}

float last (FrameFeatures& frames, FrameFeatureType type)
{
    return frames[type].back();
}
} // namespace

TEST (SpectralFeaturesTest, allPowerInOneBin)
{
    for (int k : {5, 100, 700})
    {
        std::vector<float> bins (numBins, 0.0f);
        bins[(size_t) k] = 2.0f;
        const auto s = getSpectralStats (frameOf (bins), frequencies (false), frequencies (true));
        const double fb = (k + 1) * binWidth;
        EXPECT_NEAR (s.centroid, fb, 1e-2) << k;
        // EXPECT_EQ also rejects NaN, so a division by the zero spread would fail here.
        EXPECT_EQ (s.spread, 0.0f) << k;
        EXPECT_EQ (s.skew, 0.0f) << k;
        EXPECT_EQ (s.kurtosis, 0.0f) << k;
        EXPECT_EQ (s.entropy, 0.0f) << k;
        EXPECT_EQ (s.flatness, 0.0f) << k;

        FeatureExtractor extractor;
        FrameFeatures frames;
        frames[FrameFeatureType::rms].push_back (0.1f);
        extractor.processFftFrame (frames, frameOf (bins), nullptr);
        // For k = 5, fb is 129.20 Hz and the two rolloffs are 113.05 and 145.35 Hz.
        EXPECT_NEAR (last (frames, FrameFeatureType::lowRolloffFrequency), fb - 0.75 * binWidth, 1e-2) << k;
        EXPECT_NEAR (last (frames, FrameFeatureType::highRolloffFrequency), fb + 0.75 * binWidth, 1e-2) << k;
    }
}

TEST (SpectralFeaturesTest, flatSpectrum)
{
    const std::vector<float> bins (numBins, 0.5f);
    const auto s = getSpectralStats (frameOf (bins), frequencies (false), frequencies (true));
    EXPECT_NEAR (s.entropy, 1.0f, 1e-6);
    EXPECT_NEAR (s.flatness, 1.0f, 1e-6);
    EXPECT_EQ (s.irregularity, 0.0f);
    EXPECT_EQ (s.slope, 0.0f);
    EXPECT_EQ (s.logSlope, s.slope);
    // Energy sums the bins as they are: 1024 * 0.5 = 512, where squaring them would give 256.
    EXPECT_NEAR (s.energy, 512.0f, 1e-3);
}

TEST (SpectralFeaturesTest, slopeKeepsItsStoredFormAndSizesMustMatch)
{
    // ((n Skx - Sk Sx) / (Skk - Sk^2)) / Sx = (20 / -22) / 10: opposite in sign to a least-squares fit.
    const std::vector<float> bins{1.0f, 2.0f, 3.0f, 4.0f};
    const std::vector<float> f{1, 2, 3, 4};
    // k counts bins from 0 and is not the value in f: Sk = 6, Skk = 14, Sx = 10 and Skx = 20, so 4
    // * 20 - 6 * 10 = 20 and 14 - 36 = -22.
    const auto s = getSpectralStats (frameOf (bins, 8), f, f);
    EXPECT_FLOAT_EQ (s.slope, -1.0f / 11.0f);
    EXPECT_FLOAT_EQ (s.logSlope, -1.0f / 11.0f);

    const std::vector<float> tooShort{1, 2, 3};
    EXPECT_THROW (getSpectralStats (frameOf (bins, 8), tooShort, f), std::runtime_error);
    EXPECT_THROW (getWeightedKurtosis ({1, 2}, {1}, 0, 1), std::runtime_error);
    EXPECT_FLOAT_EQ (getWeightedKurtosis ({-1, 1}, {1, 1}, 0, 1), 1.0f); // no subtraction of 3

    const std::vector<float> other (8, 1.0f);
    try
    {
        getSpectralFlux (frameOf (bins, 8), frameOf (other, 16));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "trying to compare mismatched FFT frames!");
    }
}

TEST (SpectralFeaturesTest, fluxOfQuietFramesIsScaledByTheirLevel)
{
    std::vector<float> bins (numBins, 0.0f);
    bins[10] = 1.0f;
    bins[20] = 3.0f;
    FeatureExtractor extractor;
    float fluxes[2];
    const float levels[2] = {0.02f, 0.005f};
    for (int i = 0; i < 2; ++i)
    {
        FrameFeatures frames;
        frames[FrameFeatureType::rms].push_back (levels[i]);
        extractor.processFftFrame (frames, frameOf (bins), nullptr);
        fluxes[i] = last (frames, FrameFeatureType::spectralFlux);
    }
    EXPECT_GT (fluxes[0], 0.0f);
    EXPECT_FLOAT_EQ (fluxes[1], fluxes[0] * 0.5f);

    // Against a silent previous frame the flux is the distance from flat, as for the first frame.
    const std::vector<float> silent (numBins, 0.0f);
    // This call is given no level, so its match with fluxes[0] shows that a level of 0.02 leaves
    // the flux unscaled, while 0.005 halves it.
    EXPECT_FLOAT_EQ (getSpectralFlux (frameOf (bins), frameOf (silent)), fluxes[0]);
    EXPECT_EQ (getSpectralFlux (frameOf (bins), frameOf (bins)), 0.0f);
}

TEST (SpectralFeaturesTest, energyBandsShareTheEnergyBelow20kHz)
{
    std::vector<float> bins (numBins, 1.0f);
    FeatureExtractor extractor;
    FrameFeatures frames;
    frames[FrameFeatureType::rms].push_back (0.1f);
    extractor.processFftFrame (frames, frameOf (bins), nullptr);
    // Bins per band. They add up to 928, and bin 928 at 928 * 21.53 = 19983 Hz is the last one
    // below 20 kHz. The shares are of all 1024 bins, so they sum to 0.906, not 1.
    const int widths[6] = {3, 10, 32, 70, 256, 557};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (last (frames, offsetFrameFeature (FrameFeatureType::energyBand1, i)), widths[i] / 1024.0f)
            << i;
    // A size of one catches a feature left out as well as one stored twice.
    for (int i = 5; i < 56; ++i)
        EXPECT_EQ (frames[static_cast<FrameFeatureType> (i)].size(), 1u) << i;
}

TEST (SpectralFeaturesTest, melBandsAndTheLogFloor)
{
    // Forty bands need 42 edges, 41 equal mel steps from 0 to 20000 Hz. Each band spans two steps,
    // with its centre on the edge between them.
    const MelFilterBank bank (40, 2048, FrameFormat::withoutDc, 44100.0f, 20000.0f);
    const auto& bands = bank.getBands();
    ASSERT_EQ (bands.size(), 40u);
    EXPECT_NEAR (bands[0].lower, 0.0, 1e-9);
    EXPECT_NEAR (bands[0].centre, 60.3, 0.05);
    EXPECT_NEAR (bands[0].upper, 125.7, 0.05);
    EXPECT_NEAR (bands[39].lower, 16847.7, 0.05);
    EXPECT_NEAR (bands[39].centre, 18358.8, 0.05);
    EXPECT_NEAR (bands[39].upper, 20000.0, 1e-6);
    for (const auto& filter : bank.getFilters())
        EXPECT_FALSE (filter.weights.empty());

    // A zero band is floored at a log of -50 instead of minus infinity.
    EXPECT_EQ (melSpectrumToMFCCs ({0.0f}, 1, 0)[0], -50.0f);
    EXPECT_EQ (melSpectrumToMFCCs ({}, 3, 1), std::vector<float> (3, 0.0f));

    // A flat spectrum puts each band's weights into its value; the unscaled DCT of constant
    // logs has no energy above coefficient 0.
    const std::vector<float> flat (numBins, 1.0f);
    auto mel = bank.toMelSpectrum (frameOf (flat));
    std::fill (mel.begin(), mel.end(), 2.0f);
    for (float c : melSpectrumToMFCCs (mel, 13, 1))
        EXPECT_NEAR (c, 0.0f, 1e-4);
    EXPECT_NEAR (melSpectrumToMFCCs (mel, 1, 0)[0], 40.0 * std::log (2.0), 1e-4);
}

TEST (SpectralFeaturesTest, transientDetectorSettingsSilenceAndClick)
{
    // The fourth setting is the rise in milliseconds: 10 gives 441 samples here, and 100 gives
    // 4410 below, with about a tenth of the rise coefficient.
    TransientDetector detector ({2000, 20000, 1, 10, 50, -60});
    detector.prepare (44100.0, 2048, 1);
    EXPECT_EQ (detector.getRiseSamples(), 441);
    EXPECT_EQ (detector.getEnvelope().slotLength, 276);
    EXPECT_NEAR (detector.getEnvelope().riseCoefficient, 0.0062460f, 1e-6);
    EXPECT_NEAR (detector.getEnvelope().fallCoefficient, 0.0099613f, 1e-6);

    TransientDetector thump ({80, 150, 20, 100, 50, -60});
    thump.prepare (44100.0, 2048, 2);
    EXPECT_EQ (thump.getRiseSamples(), 4410);
    EXPECT_NEAR (thump.getEnvelope().riseCoefficient, 0.00062636f, 1e-7);

    juce::AudioBuffer<float> block (1, 1024);
    block.clear();
    // The view points at block's own samples, so the click written later is seen through it.
    const juce::dsp::AudioBlock<const float> view (block.getArrayOfReadPointers(), 1, 1024);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (detector.processBlock (view), 0.0f);
    block.setSample (0, 300, 1.0f);
    EXPECT_GT (detector.processBlock (view), 0.0f);
}
