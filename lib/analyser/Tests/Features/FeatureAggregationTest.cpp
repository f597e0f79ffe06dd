/*
 * Pins down how per-frame series are reduced to single numbers: the periodicity measure, the level
 * summaries and the statistics over a full frame map. No audio is involved; FeatureExtractor is
 * handed synthetic series, so the expected values follow from arithmetic on the inputs. Level
 * summaries and the remaining statistics come from two separate calls that both write into a
 * FeatureMap keyed by numeric id. Series of unequal length or with infinite values must surface as
 * std::runtime_error.
 */
#include "Features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SvAnalysis;

namespace
{
std::vector<float> sinusoid (int length, double cyclesPer1024, double phase = 0.3)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPer1024 * i / 1024.0 + phase);
    return v;
}

/** Every series a first pass fills (all but the chroma statistics 68 .. 71), n values each. */
FrameFeatures completeFrames (size_t n)
{
    // Values cycle through 0.10 to 0.14, shifted by id, so no series is constant once n exceeds 1:
    // id 0 starts 0.10, 0.12, 0.14, 0.11, 0.13.
    FrameFeatures frames;
    for (int id = 0; id < 76; ++id)
        if (id < 68 || id > 71)
            for (size_t k = 0; k < n; ++k)
                frames[static_cast<FrameFeatureType> (id)].push_back (0.1f +
                                                                      0.01f * (float) ((k * 7 + (size_t) id) % 5));
    return frames;
}
} // namespace

TEST (FeatureAggregationTest, periodicity)
{
    FeatureExtractor extractor;
    // A constant and an empty series have no variation to measure. The result must be exactly 0,
    // so neither may end in a division by zero.
    EXPECT_EQ (extractor.getPeriodicity (std::vector<float> (1024, 0.7f), 0), 0.0);
    EXPECT_EQ (extractor.getPeriodicity ({}, 0), 0.0);
    // At 1024 samples per frame and 44.1 kHz there are about 43.07 frames per second. 24 cycles
    // per 1024 frames is therefore 1.009 Hz, just above the limit, while the 10 cycles tested next
    // are 0.42 Hz.
    for (int k : {24, 100, 284})
        EXPECT_NEAR (extractor.getPeriodicity (sinusoid (1024, k), 0), 1.0, 1e-4) << k;
    EXPECT_LT (extractor.getPeriodicity (sinusoid (1024, 10), 0), 0.05); // below 1 Hz

    std::vector<float> square (1024);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 4) % 2 == 0 ? 1.0f : 0.0f;
    // The square has a period of 8 frames and just two harmonics, 1 and 3. Their energies stand as
    // 6.83 to 1.17, so the fundamental holds 6.83 / 8.00 = 0.854 of the variation.
    EXPECT_NEAR (extractor.getPeriodicity (square, 0), 0.854, 0.001);

    juce::Random random (7);
    std::vector<float> noise (1024);
    for (auto& v : noise)
        v = random.nextFloat();
    EXPECT_LT (extractor.getPeriodicity (noise, 0), 0.1);
}

TEST (FeatureAggregationTest, periodicityWindowEndsWithTheSeries)
{
    // A sinusoid from frame 952 on, noise before: only a window starting there sees a pure tone.
    juce::Random random (3);
    auto series = sinusoid (3000, 100);
    for (size_t i = 0; i < 952; ++i)
        series[i] = random.nextFloat() * 4.0f;
    FeatureExtractor extractor;
    // Only 500 frames follow index 2500, yet a pure tone is expected. The window may slide back as
    // far as 952, which is 3000 - 2048, but no further into the noise.
    EXPECT_NEAR (extractor.getPeriodicity (series, 2500), 1.0, 1e-3);
    EXPECT_LT (extractor.getPeriodicity (series, 0), 0.5);
}

TEST (FeatureAggregationTest, levels)
{
    FeatureExtractor extractor;
    {
        FrameFeatures frames;
        frames[FrameFeatureType::rms] = {0.1f, 0.2f, 0.3f};
        frames[FrameFeatureType::sideRms] = {0.0f, 0.1f, 0.0f};
        frames[FrameFeatureType::peakLevel] = {0.2f, 0.5f, 0.4f};
        FeatureMap features;
        extractor.aggregateLevels (frames, features);
        EXPECT_FLOAT_EQ ((float) (double) features[featureId (24)], 0.2f); // fewer than 5 frames: the mean
        EXPECT_FLOAT_EQ ((float) (double) features[featureId (23)], 0.2f);
        EXPECT_FLOAT_EQ ((float) (double) features[featureId (21)], 0.5f);
        // Width is the sum of the side RMS over the sum of the RMS.
        EXPECT_NEAR ((double) features[featureId (26)], 0.1 / 0.6, 1e-6);
        // The centroid weights each frame index by its RMS: (1 * 0.2 + 2 * 0.3) / 0.6 = 1.333
        // frames, or about 0.031 s.
        EXPECT_NEAR ((double) features[featureId (12)], (0.2 + 0.6) / 0.6 * 1024.0 / 44100.0, 1e-6);
    }
    {
        // Below -48 dBFS the detectors are scaled by the fixed floor, not by the level.
        FrameFeatures frames;
        frames[FrameFeatureType::rms] = std::vector<float> (8, 0.001f);
        frames[FrameFeatureType::transientPeak] = std::vector<float> (8, 0.0f);
        frames[FrameFeatureType::transientPeak][3] = 0.002f;
        frames[FrameFeatureType::thumpPeak] = std::vector<float> (8, 0.0f);
        FeatureMap features;
        extractor.aggregateLevels (frames, features);
        // The floor is 10^(-48 / 20) = 0.003981. An RMS of 0.001 lies at -60 dBFS, so the peak
        // reads 0.502; divided by the level itself it would be 2.
        EXPECT_FLOAT_EQ ((float) (double) features[featureId (29)], 0.002f / 0.003981071f);
        // A detector that never fires gives the smallest normal float, not 0, so a comparison with
        // exact zero would miss it.
        EXPECT_FLOAT_EQ ((float) (double) features[featureId (31)], 1.1754944e-38f);
    }
}

TEST (FeatureAggregationTest, summariesOfACompleteFrameMap)
{
    FeatureExtractor extractor;
    auto frames = completeFrames (40);
    FeatureMap features;
    features[FeatureType::duration] = 1.0;
    features[FeatureType::startTime] = 0.0;
    for (int id = 7; id <= 12; ++id)
        features[featureId (id)] = 0.5;
    extractor.aggregate (frames, features);
    for (int id = 14; id <= 222; ++id)
    {
        // Ids 21, 23, 24 and 26 to 32 must stay absent here. The check uses count because
        // operator[] would insert the id it asks about.
        const bool setHere = (id < 21 || id == 22 || id == 25 || id >= 33) && id != 60 && id != 61;
        EXPECT_EQ (features.count (featureId (id)), setHere ? 1u : 0u) << id;
    }
    // aggregate also writes to the frame map: this series was missing from the input and is
    // derived during the call.
    EXPECT_EQ (frames[FrameFeatureType::chromaEntropy].size(), 40u);
    EXPECT_NEAR ((double) features[featureId (14)], std::log10 (1.001), 1e-12);

    // A constant series: deviation and periodicity 0.
    auto constant = completeFrames (40);
    constant[FrameFeatureType::spectralCentroid] = std::vector<float> (40, 250.0f);
    FeatureMap other;
    extractor.aggregate (constant, other);
    EXPECT_DOUBLE_EQ ((double) other[featureId (33)], 250.0);
    EXPECT_EQ ((double) other[featureId (34)], 0.0);
    EXPECT_EQ ((double) other[featureId (35)], 0.0);
}

TEST (FeatureAggregationTest, mismatchedSeriesThrowRealExceptions)
{
    FeatureExtractor extractor;
    struct Case
    {
        FrameFeatureType shortened;
        const char* message;
    };
    for (const auto& c : {Case{FrameFeatureType::spectralCentroid, "container size mismatch"},
                          Case{offsetFrameFeature (FrameFeatureType::deltaMfcc1, 4), "vector size mismatch"}})
    {
        auto frames = completeFrames (12);
        frames[c.shortened].pop_back();
        FeatureMap features;
        try
        {
            extractor.aggregate (frames, features);
            ADD_FAILURE() << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message);
        }
    }

    auto frames = completeFrames (12);
    frames[FrameFeatureType::spectralFlux][5] = std::numeric_limits<float>::infinity();
    FeatureMap features;
    EXPECT_THROW (extractor.aggregate (frames, features), std::runtime_error);
    // The infinite value has to be caught before the mean is stored, otherwise a caller that
    // handles the exception would keep a bad entry.
    EXPECT_EQ (features.count (featureId (57)), 0u); // nothing of the failed summary is stored
}
