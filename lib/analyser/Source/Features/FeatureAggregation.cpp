/*
 * Reduces per-frame series to single values for the whole file, stored under numeric feature ids.
 * aggregateLevels handles loudness, stereo width and the transient and thump series; aggregate
 * handles the spectral, chroma, harmonic, band and cepstral series, mostly through summarise.
 * aggregateLevels has to run first, because aggregate takes the logarithm of id 12, which it
 * stores. Both change some series in place and are meant for one run per set of frames. Both also
 * reach getPeriodicity, which works in a shared buffer, so calls on one extractor must not
 * overlap.
 */
#include "FeatureExtractor.h"
#include "Tonal/MedianFilter.h"

#include <cmath>
#include <stdexcept>

namespace SvAnalysis
{
namespace
{
constexpr double hopTime = 1024.0 / 44100.0;  // seconds per frame
constexpr float detectorFloor = 0.003981071f; // -48 dBFS
constexpr float largestFloat = 3.4028235e38f;
// Starting value for running maxima of non-negative data. A series of zeros therefore reports this
// tiny positive number, not 0.
constexpr float smallestNormal = 1.1754944e-38f;

// Rounds down to the frame that contains the start time: 1.0 s is 43.07 hops, so frame 43.
int getStartFrame (FeatureMap& features)
{
    const double start = features[FeatureType::startTime]; // missing: inserted empty, reads 0
    return (int) std::floor (start / hopTime);
}

// Throws before the map is touched, so a NaN or an infinity is not stored. Values set earlier in
// the same pass remain.
void setChecked (FeatureMap& features, int id, double value)
{
    if (! std::isfinite (value))
        throw std::runtime_error ("bad value");
    features[featureId (id)] = value;
}
} // namespace

// Without rms frames this returns early and stores nothing. The loudest window has to be known
// first, since both the loud/quiet split and the scaling of the transient series depend on it.
void FeatureExtractor::aggregateLevels (FrameFeatures& frameFeatures, FeatureMap& features)
{
    const auto& rms = frameFeatures[FrameFeatureType::rms];
    const size_t N = rms.size();
    if (N == 0)
        return;
    auto& side = frameFeatures[FrameFeatureType::sideRms];
    auto& peaks = frameFeatures[FrameFeatureType::peakLevel];

    // Running sum over up to 5 frames: each step adds the new frame and drops the oldest. The
    // maximum level is the mean of the loudest window, so a single frame of 1 among zeros counts
    // as 0.2, not 1.
    const size_t W = std::min<size_t> (N, 5);
    double window = 0;
    for (size_t i = 0; i < W; ++i)
        window += rms[i];
    double bestWindow = window;
    for (size_t i = W; i < N; ++i)
    {
        window += rms[i] - rms[i - W];
        bestWindow = std::max (bestWindow, window);
    }
    const float maxRms = (float) (bestWindow / (double) W);

    float maxPeak = 0;
    double sumSide = 0, sumRms = 0, weightedIndex = 0, loudSide = 0, loudRms = 0, quietSide = 0, quietRms = 0;
    for (size_t i = 0; i < N; ++i)
    {
        const float s = i < side.size() ? side[i] : 0.0f;
        if (i < peaks.size())
            maxPeak = std::max (maxPeak, peaks[i]);
        sumSide += s;
        sumRms += rms[i];
        weightedIndex += (double) i * rms[i];
        // Frames above 40 % of the maximum level count as loud: with maxRms 0.5 the limit is 0.2.
        // The side to rms ratio is then kept separately for loud and quiet frames.
        if (rms[i] > 0.4f * maxRms)
        {
            loudSide += s;
            loudRms += rms[i];
        }
        else
        {
            quietSide += s;
            quietRms += rms[i];
        }
    }
    double width = 0, meanRms = 0, centroid = 0;
    // The centroid is the rms-weighted mean frame index in seconds: rms 1, 0, 3 gives 6 / 4 = 1.5
    // frames, about 0.035 s. For pure silence the three values stay 0, which avoids dividing by
    // zero.
    if (sumRms > 0)
    {
        width = sumSide / sumRms;
        meanRms = sumRms / (double) N;
        centroid = (weightedIndex / sumRms) * hopTime;
    }
    const double duration = features[FeatureType::duration];
    // Non-finite samples can reach these sums through frames the levels pass judged silent; an
    // analysis must fail rather than store them.
    setChecked (features, 24, maxRms);
    setChecked (features, 23, meanRms);
    setChecked (features, 21, maxPeak);
    setChecked (features, 26, width);
    setChecked (features, 27, loudRms > 0 ? loudSide / loudRms : 0.0);
    setChecked (features, 28, quietRms > 0 ? quietSide / quietRms : 0.0);
    setChecked (features, 12, centroid);
    setChecked (features, 13, duration > 0 ? centroid / duration : 0.0);

    // Makes the peaks relative to the loudest window. The floor limits the gain to about 251, so
    // near-silent files are not blown up.
    const float g = 1.0f / std::max (maxRms, detectorFloor);
    auto& transients = frameFeatures[FrameFeatureType::transientPeak];
    auto& thumps = frameFeatures[FrameFeatureType::thumpPeak];
    // Scales the stored series itself, so a second call on the same frames would scale it again.
    juce::FloatVectorOperations::multiply (transients.data(), g, (int) transients.size());
    juce::FloatVectorOperations::multiply (thumps.data(), g, (int) thumps.size());

    // Reads the start time the caller's map came with: the second pass has not set it yet.
    const int startFrame = getStartFrame (features);
    float transientMax = smallestNormal, thumpMax = smallestNormal;
    for (float v : transients)
        transientMax = std::max (transientMax, v);
    for (float v : thumps)
        thumpMax = std::max (thumpMax, v);
    setChecked (features, 29, transientMax);
    setChecked (features, 30, getPeriodicity (transients, startFrame));
    setChecked (features, 31, thumpMax);
    setChecked (features, 32, getPeriodicity (thumps, startFrame));
}

// Stores mean, deviation and periodicity of one series, the first two weighted by each frame's
// spectral energy so that quiet frames count little. Values 2 and 4 with weights 1 and 3 give a
// mean of 3.5 and a deviation of sqrt (3 / 4) = 0.87. With a total weight of 0 the three results
// are 0.
void FeatureExtractor::summarise (FrameFeatures& frameFeatures, FeatureMap& features, FrameFeatureType seriesId,
                                  int meanId, int deviationId, int periodicityId, int startFrame)
{
    const auto& x = frameFeatures[seriesId];
    const auto& w = frameFeatures[FrameFeatureType::spectralEnergy];
    // The loops index the weights with the series' length, so unequal sizes would read out of
    // bounds.
    if (x.size() != w.size())
        throw std::runtime_error ("container size mismatch");
    double T = 0, weighted = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        T += w[i];
        weighted += (double) w[i] * x[i];
    }
    const double mean = T == 0 ? 0.0 : weighted / T;
    double squares = 0;
    for (size_t i = 0; i < x.size(); ++i)
        squares += w[i] * juce::square (x[i] - mean);
    const double deviation = T > 0 ? std::sqrt (squares / T) : 0.0;
    const double periodicity = deviation > 0 ? getPeriodicity (x, startFrame) : 0.0;
    // The three values are checked together before the first is written, so a failure leaves no
    // partial triple.
    if (! std::isfinite (mean) || ! std::isfinite (deviation) || ! std::isfinite (periodicity))
        throw std::runtime_error ("bad value");
    features[featureId (meanId)] = mean;
    features[featureId (deviationId)] = deviation;
    features[featureId (periodicityId)] = periodicity;
}

void FeatureExtractor::aggregate (FrameFeatures& frameFeatures, FeatureMap& features)
{
    using T = FrameFeatureType;
    const auto& w = frameFeatures[T::spectralEnergy];
    const int startFrame = getStartFrame (features);
    setChecked (features, 22, getPeriodicity (frameFeatures[T::peakLevel], startFrame));
    setChecked (features, 25, getPeriodicity (frameFeatures[T::rms], startFrame));

    auto summary = [&] (T s, int meanId, int deviationId, int periodicityId)
    { summarise (frameFeatures, features, s, meanId, deviationId, periodicityId, startFrame); };
    // The number is the id of the mean; deviation and periodicity take the next two. The spectral
    // centroid thus fills 33, 34 and 35.
    const std::tuple<T, int> spectral[] = {
        {T::lowRolloffFrequency, 62},     {T::highRolloffFrequency, 65}, {T::spectralCentroid, 33},
        {T::spectralSpread, 36},          {T::spectralSlope, 39},        {T::spectralSkew, 42},
        {T::spectralKurtosis, 45},        {T::spectralFlatness, 48},     {T::spectralIrregularity, 51},
        {T::spectralEntropy, 54},         {T::spectralFlux, 57},         {T::logLowRolloffFrequency, 83},
        {T::logHighRolloffFrequency, 86}, {T::logSpectralCentroid, 68},  {T::logSpectralSpread, 71},
        {T::logSpectralSlope, 74},        {T::logSpectralSkew, 77},      {T::logSpectralKurtosis, 80}};
    for (const auto& [s, id] : spectral)
        summary (s, id, id + 1, id + 2);

    float p[12];
    for (int i = 0; i < 12; ++i)
    {
        // Comes first so that the summary and the per-frame chroma statistics below read the
        // series as this call leaves it.
        MedianFilter::processArray (frameFeatures[offsetFrameFeature (T::chromaA, i)], 6, true);
        // Here ids are grouped by statistic, not by series: means from 159, deviations from 171,
        // periodicities from 183. The periodicities are also kept in p for the statistics across
        // the 12 classes further down.
        summary (offsetFrameFeature (T::chromaA, i), 159 + i, 171 + i, 183 + i);
        p[i] = (float) (double) features[featureId (183 + i)];
    }

    std::vector<float>* chromaSeries[12];
    for (int i = 0; i < 12; ++i)
        chromaSeries[i] = &frameFeatures[offsetFrameFeature (T::chromaA, i)];
    // These four series are built here, one value per energy frame, so they must arrive empty.
    // Leftover entries would make summarise throw on the size check.
    auto& minSeries = frameFeatures[T::chromaMin];
    auto& maxSeries = frameFeatures[T::chromaMax];
    auto& deviationSeries = frameFeatures[T::chromaStdDev];
    auto& entropySeries = frameFeatures[T::chromaEntropy];
    for (size_t j = 0; j < w.size(); ++j)
    {
        float v[12];
        float lowest = largestFloat, highest = smallestNormal, sum = 0;
        for (int i = 0; i < 12; ++i)
        {
            v[i] = chromaSeries[i]->at (j);
            lowest = std::min (lowest, v[i]);
            highest = std::max (highest, v[i]);
            sum += v[i];
        }
        const float mean = sum / 12.0f;
        float squares = 0;
        for (float value : v)
            squares += juce::square (value - mean);
        minSeries.push_back (lowest);
        maxSeries.push_back (highest);
        entropySeries.push_back (getNormalisedEntropy (v));
        // Sample deviation of 12 values, hence the division by 11. One value of 12 among zeros has
        // mean 1 and squares summing to 132, which gives sqrt (12) = 3.46.
        deviationSeries.push_back (std::sqrt (squares / 11.0f));
    }
    summary (T::chromaMin, 196, 200, 204);
    summary (T::chromaMax, 195, 199, 203);
    summary (T::chromaEntropy, 198, 202, 206);
    summary (T::chromaStdDev, 197, 201, 205);

    // The same four statistics once more, now across the periodicities of the 12 chroma series
    // instead of across one frame.
    float lowest = largestFloat, highest = smallestNormal, sum = 0;
    for (float value : p)
    {
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
        sum += value;
    }
    const float mean = sum / 12.0f;
    float squares = 0;
    for (float value : p)
        squares += juce::square (value - mean);
    setChecked (features, 208, lowest);
    setChecked (features, 209, highest);
    setChecked (features, 207, mean);
    setChecked (features, 210, std::sqrt (squares / 11.0f));

    summary (T::monophonicity, 211, 212, 213);
    summary (T::harmonicity, 214, 215, 216);
    summary (T::oddHarmonicEnergy, 217, 218, 219);
    summary (T::evenHarmonicEnergy, 220, 221, 222);

    for (int i = 0; i < 6; ++i)
        summary (offsetFrameFeature (T::energyBand1, i), 89 + i, 95 + i, 101 + i);

    for (int i = 0; i < 13; ++i)
    {
        summary (offsetFrameFeature (T::mfcc1, i), 107 + i, 120 + i, 133 + i);
        const auto& d = frameFeatures[offsetFrameFeature (T::deltaMfcc1, i)];
        if (d.size() != w.size())
            throw std::runtime_error ("vector size mismatch"); // a real exception, so callers keep the reason
        // Energy-weighted root mean square with no mean removed, so it measures the size of the
        // change itself. Deltas 2 and 0 with weights 1 and 3 give sqrt (4 / 4) = 1.
        double W = 0, squared = 0;
        for (size_t k = 0; k < d.size(); ++k)
        {
            W += w[k];
            squared += (double) w[k] * d[k] * d[k];
        }
        setChecked (features, 146 + i, W > 0 ? std::sqrt (squared / W) : 0.0);
    }

    // The offset keeps zero finite: 0 maps to -3 and 0.999 to 0. A value of -0.001 or less has no
    // finite logarithm and makes setChecked throw.
    auto logOf = [&features] (int id) { return std::log10 ((double) features[featureId (id)] + 0.001); };
    setChecked (features, 14, logOf (6));
    setChecked (features, 15, logOf (7));
    setChecked (features, 18, logOf (10));
    setChecked (features, 19, logOf (11));
    setChecked (features, 16, logOf (8));
    setChecked (features, 17, logOf (9));
    setChecked (features, 20, logOf (12));
}

// Tells how strongly a series pulses between 1 and 12 Hz: the share of its spectrum in that band,
// multiplied by how concentrated the band is. An empty or constant series gives 0.
double FeatureExtractor::getPeriodicity (const std::vector<float>& x, int startFrame)
{
    const int n = (int) x.size();
    // Takes at most 2048 frames, about 47.6 s, from startFrame on, moved back if the series would
    // end too early. With 3000 frames and a start of 1500 the window begins at 952; a negative
    // start becomes 0.
    const int start = n < 2048 ? 0 : std::max (0, std::min (startFrame, n - 2048));
    const int count = std::min (n - start, 2048);
    if (count <= 0)
        return 0.0;

    double mean = 0;
    for (int i = 0; i < count; ++i)
        mean += x[(size_t) (start + i)];
    mean /= count;
    // Keep this order: getWritePointer drops JUCE's cleared flag, and clear() would otherwise skip
    // the buffer and leave samples of a longer earlier series behind the new ones.
    float* y = periodicityBuffer.getWritePointer (0);
    periodicityBuffer.clear();
    float lowest = largestFloat, highest = -largestFloat;
    for (int i = 0; i < count; ++i)
    {
        // Removing the mean first avoids a step where a short series meets the zero padding.
        y[i] = (float) (x[(size_t) (start + i)] - mean);
        lowest = std::min (lowest, y[i]);
        highest = std::max (highest, y[i]);
    }
    // Written as a negation so that NaN ends here too: one NaN spoils the mean and so every y, the
    // limits keep their starting values, and their difference is not above 0.
    if (! (highest - lowest > 0.0f))
        return 0.0;

    // Frames come at 44100 / 1024 per second; bins 24 .. 284 span 1 .. 12 Hz.
    const double frameRate = 43.06640625;
    const auto P = periodicityAnalyser.analyseFrameReal (
        juce::dsp::AudioBlock<const float> (periodicityBuffer.getArrayOfReadPointers(), 1, 2048), 0,
        FrameFormat::withDc, frameRate, true);
    // Bin k lies at k * 43.066 / 1024 Hz. 1 Hz falls at 23.8 and rounds to 24; 12 Hz falls at
    // 285.3 and rounds to 285, which is exclusive.
    const int lo = (int) std::lround (1024 / frameRate);
    const int hi = std::min ((int) std::lround (12 * 1024 / frameRate), P.numBins);
    double S = 0, total = 0;
    for (int k = 0; k < P.numBins; ++k)
    {
        total += P[k];
        if (k >= lo && k < hi)
            S += P[k];
    }
    // A window whose transformed part is flat while later frames vary has no fluctuation to
    // measure; report none instead of dividing by zero.
    if (total <= 0.0)
        return 0.0;
    // Entropy of the band's shares divided by its largest possible value, the logarithm of the bin
    // count. One single active bin gives 0, an even spread gives 1. Empty bins are skipped because
    // log (0) is infinite.
    double H = 1.0;
    if (S > 0)
    {
        double sum = 0;
        for (int k = lo; k < hi; ++k)
            if (P[k] > 0)
            {
                const double q = P[k] / S;
                sum += q * std::log (q);
            }
        H = sum / std::log (1.0 / (hi - lo));
    }
    // If the band holds 60 % of the total and H is 0.25, the result is 0.6 * 0.75 = 0.45. An
    // evenly filled band gives about 0 however strong it is.
    return S * (1.0 - H) / total;
}

} // namespace SvAnalysis
