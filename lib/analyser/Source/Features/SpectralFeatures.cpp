/*
 * Computes spectral statistics, spectral flux, mel spectra, MFCCs and a transient level from audio
 * data. The spectral functions take a frame of bins and rely on getBinFrequency and getBinPosition
 * to map between bins and Hz, with or without a DC bin. MelFilterBank prepares its weights once in
 * the constructor; toMelSpectrum applies them, and melSpectrumToMFCCs works on such a band vector.
 * TransientDetector is the stateful part: prepare sets its buffers and filters, then processBlock
 * must receive the blocks in time order, because filters and envelope carry over from one to the
 * next.
 */
#include "SpectralFeatures.h"

#include <cmath>
#include <stdexcept>

namespace SvAnalysis
{

// Without a DC bin, bin 0 holds the first frequency above zero. With a frame size of 1024 at 48000
// Hz the step is 46.875 Hz, so bin 0 means 46.875 Hz there and 0 Hz otherwise.
double getBinFrequency (const RealFrame& frame, int bin) noexcept
{
    const double step = frame.sampleRate / frame.frameSize;
    return frame.format == FrameFormat::withoutDc ? (bin + 1) * step : bin * step;
}

// The inverse of getBinFrequency, left fractional so that callers choose the rounding. 1000 Hz at
// 48000 Hz and size 1024 gives 21.33, or 20.33 without DC. Low frequencies can give a negative
// position without DC, so callers clamp before indexing.
double getBinPosition (FrameFormat format, int frameSize, double sampleRate, double frequency) noexcept
{
    const double position = frequency * frameSize / sampleRate;
    return format == FrameFormat::withoutDc ? position - 1.0 : position;
}

namespace
{
int getBinOf (const RealFrame& frame, double frequency) noexcept
{
    return (int) std::lround (getBinPosition (frame.format, frame.frameSize, frame.sampleRate, frequency));
}

struct Moments
{
    float centroid = 0, spread = 0, skew = 0, kurtosis = 0;
};

// Treats x as weights over the axis f, with W the sum of x, passed in so that it isn't summed
// again. f must hold at least n values. For x = {1, 0, 1} and f = {100, 200, 300}, W is 2, the
// centroid 200, the spread 100, the skew 0 and the kurtosis 1. Moments that can't be computed stay
// 0.
Moments getMoments (const float* x, int n, const std::vector<float>& f, double W)
{
    Moments m;
    if (W == 0.0)
        return m;
    double weighted = 0;
    for (int k = 0; k < n; ++k)
        weighted += (double) f[(size_t) k] * x[k];
    const double C = weighted / W;
    m.centroid = (float) C;
    if (W <= 0.0)
        return m;

    double variance = 0;
    for (int k = 0; k < n; ++k)
        variance += x[k] * juce::square (f[(size_t) k] - C);
    const double sigma = std::sqrt (variance / W);
    m.spread = (float) sigma;
    // All weight lies on one frequency, so z below would divide by zero.
    if (sigma == 0.0)
        return m;

    double third = 0, fourth = 0;
    for (int k = 0; k < n; ++k)
    {
        const double z = (f[(size_t) k] - C) / sigma;
        third += x[k] * z * z * z;
        fourth += x[k] * z * z * z * z;
    }
    m.skew = (float) (third / W);
    m.kurtosis = (float) (fourth / W); // as getWeightedKurtosis, without subtracting 3
    return m;
}

/** Regression of x on the bin index, kept exactly as the stored analyses were computed: the
    denominator lacks the factor n of the numerator, which flips the sign and scale of a
    least-squares slope. Changing it would make every archived analysis incomparable. */
float getIndexSlope (const float* x, int n)
{
    double Sk = 0, Skk = 0, Sx = 0, Skx = 0;
    for (int k = 0; k < n; ++k)
    {
        Sk += k;
        Skk += (double) k * k;
        Sx += x[k];
        Skx += (double) k * x[k];
    }
    // For one or two bins this is 0 (two bins: 1 - 1), hence the guard. For x = {1, 2, 3} it is 5
    // - 9 = -4, the numerator is 3 * 8 - 3 * 6 = 6, and dividing by Sx = 6 gives -0.25: a rising
    // spectrum has a negative result.
    const double denominator = Skk - Sk * Sk;
    if (Sx == 0.0 || denominator == 0.0)
        return 0.0f;
    return (float) (((n * Skx - Sk * Sx) / denominator) / Sx);
}
} // namespace

// Both frequency vectors need one entry per bin. An empty frame or one without energy returns the
// default statistics before their sizes are compared, so the mismatch exception comes only from
// frames with energy.
SpectralStats getSpectralStats (const RealFrame& frame, const std::vector<float>& frequencies,
                                const std::vector<float>& logFrequencies)
{
    SpectralStats s;
    const int n = frame.numBins;
    const float* x = frame.data;
    if (n < 1)
        return s;
    double E = 0;
    for (int k = 0; k < n; ++k)
        E += x[k];
    if (E <= 0.0)
        return s;
    s.energy = (float) E;

    // Flatness: geometric over arithmetic mean in four sub-bands, weighted by their energy.
    const double edgesHz[] = {20.0, 250.0, 1000.0, 4000.0, 20000.0};
    double weightedFlatness = 0, bandEnergy = 0;
    for (int j = 0; j < 4; ++j)
    {
        // Bands are half-open and share their rounded edge, so no bin counts twice. At 48000 Hz,
        // size 1024 and with DC, the edges are bins 0, 5, 21, 85 and 427. The clamps drop what
        // lies outside the frame, and a band left without bins is skipped.
        const int from = std::max (getBinOf (frame, edgesHz[j]), 0);
        const int to = std::min (getBinOf (frame, edgesHz[j + 1]), n);
        if (to <= from)
            continue;
        double sum = 0, logSum = 0;
        bool positive = true;
        for (int k = from; k < to; ++k)
        {
            sum += x[k];
            if (x[k] <= 0.0f)
                positive = false;
            else
                logSum += std::log ((double) x[k]);
        }
        const int count = to - from;
        // The geometric mean comes from the mean of the logs: bins {1, 4} give 2 / 2.5 = 0.8. A
        // single bin at zero makes the geometric mean zero, so g is 0, yet the band's sum still
        // counts in bandEnergy and pulls the total down.
        const double g = positive && sum > 0 ? std::exp (logSum / count) / (sum / count) : 0.0;
        weightedFlatness += g * sum;
        bandEnergy += sum;
    }
    s.flatness = bandEnergy == 0.0 ? 1.0f : (float) (weightedFlatness / bandEnergy);

    double differences = 0, squares = 0;
    // Stops one bin early because it reads x[k + 1]. For {1, 3, 1} the differences give 8 and the
    // squares 10, so the result is 0.8; a single bin yields 0.
    for (int k = 0; k + 1 < n; ++k)
    {
        differences += juce::square ((double) x[k] - x[k + 1]);
        squares += (double) x[k] * x[k];
    }
    s.irregularity = squares > 0.0 ? (float) (differences / squares) : 0.0f;

    if ((int) frequencies.size() != n || (int) logFrequencies.size() != n)
        throw std::runtime_error ("container size mismatch");

    const auto linear = getMoments (x, n, frequencies, E);
    s.centroid = linear.centroid;
    s.spread = linear.spread;
    s.skew = linear.skew;
    s.kurtosis = linear.kurtosis;
    s.slope = getIndexSlope (x, n);

    double plogp = 0;
    // Bins at or near zero are left out: log (0) is infinite, while p * log (p) tends to 0 anyway.
    for (int k = 0; k < n; ++k)
        if (x[k] > 1e-44f)
        {
            const double p = x[k] / E;
            plogp += p * std::log (p);
        }
    // Dividing by log (1 / n) scales the entropy to 1 for a flat spectrum and 0 for a single
    // filled bin. With n = 1 that divisor would be 0.
    s.entropy = n > 1 ? (float) (plogp / std::log (1.0 / n)) : 0.0f;

    const auto logarithmic = getMoments (x, n, logFrequencies, E);
    s.logCentroid = logarithmic.centroid;
    s.logSpread = logarithmic.spread;
    s.logSkew = logarithmic.skew;
    s.logKurtosis = logarithmic.kurtosis;
    s.logSlope = s.slope; // the same regression over the bin index, as stored analyses have it
    return s;
}

namespace
{
// Squared distance of the normalised frame from an even spread; {1, 0} gives 0.25 + 0.25 = 0.5.
// getSpectralFlux uses it when one of its frames sums to zero, which amounts to treating that
// frame as flat.
float distanceFromFlat (const RealFrame& y)
{
    double S = 0;
    for (int k = 0; k < y.numBins; ++k)
        S += y[k];
    if (S == 0.0 || y.numBins == 0)
        return 0.0f;
    const double flat = 1.0 / y.numBins;
    double sum = 0;
    for (int k = 0; k < y.numBins; ++k)
        sum += juce::square (y[k] / S - flat);
    return (float) sum;
}
} // namespace

// Scales both frames to a sum of 1 and adds up the squared differences, without a root, so a pure
// change of level gives 0. {1, 1} against {2, 0} compares {0.5, 0.5} with {1, 0} and gives 0.5.
// Frames must agree in bin count and format; two frames that both sum to zero give 0.
float getSpectralFlux (const RealFrame& a, const RealFrame& b)
{
    if (a.numBins != b.numBins || a.format != b.format)
        throw std::runtime_error ("trying to compare mismatched FFT frames!");
    double Sa = 0, Sb = 0;
    for (int k = 0; k < a.numBins; ++k)
    {
        Sa += a[k];
        Sb += b[k];
    }
    if (Sa == 0.0 && Sb == 0.0)
        return 0.0f;
    if (Sa == 0.0 || Sb == 0.0)
        return distanceFromFlat (Sa > 0.0 ? a : b);
    const double qa = Sa > 0.0 ? 1.0 / Sa : 0.0;
    const double qb = Sb > 0.0 ? 1.0 / Sb : 0.0;
    double sum = 0;
    for (int k = 0; k < a.numBins; ++k)
        sum += juce::square (a[k] * qa - b[k] * qb);
    return (float) sum;
}

// Uses the mean and deviation as given and doesn't derive them from values, so they must belong to
// the same values and weights. Empty input, a zero deviation or weights summing to zero give 0.
float getWeightedKurtosis (const std::vector<float>& values, const std::vector<float>& weights, float mean,
                           float deviation)
{
    if (values.size() != weights.size())
        throw std::runtime_error ("container size mismatch");
    if (values.empty() || deviation == 0.0f)
        return 0.0f;
    double sum = 0, W = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const double z = (values[i] - mean) / (double) deviation;
        sum += weights[i] * z * z * z * z;
        W += weights[i];
    }
    return W == 0.0 ? 0.0f : (float) (sum / W); // no subtraction of 3: stored analyses use this form
}

//==============================================================================
MelFilterBank::MelFilterBank (int numBands, int fftSize, FrameFormat format, float sampleRate, float topFrequency)
{
    using Register = juce::dsp::SIMDRegister<float>;
    const int lanes = (int) Register::SIMDNumElements;
    const int n = getNumBinsForFormat (format, fftSize);
    const double melMax = 2595.0 * std::log10 (1.0 + topFrequency / 700.0);
    // numBands + 2 points lie evenly on the mel scale. Band b runs from point b to point b + 2
    // with its peak at b + 1, so neighbours overlap by half, and the last band ends at
    // topFrequency.
    const double h = melMax / (numBands + 1);
    auto hz = [] (double mel) { return 700.0 * (std::pow (10.0, mel / 2595.0) - 1.0); };
    // Carries only the geometry for getBinFrequency; its data pointer is null, so no bin may be
    // read through it.
    const RealFrame shape{nullptr, fftSize, n, format, sampleRate};

    for (int b = 0; b < numBands; ++b)
    {
        const Band band{hz (b * h), hz ((b + 1) * h), hz ((b + 2) * h)};
        bands.push_back (band);
        Filter filter;
        int first = (int) std::ceil (getBinPosition (format, fftSize, sampleRate, band.lower));
        first = std::max (first, 0);
        // Moves the start down to a register boundary: with 4 lanes, bin 10 becomes 8 and
        // startRegister 2. The bins gained this way lie at or below the lower edge and get weight
        // 0.
        first -= first % lanes;
        filter.startRegister = first / lanes;

        if (first < n && getBinFrequency (shape, first) < band.upper)
        {
            std::vector<float> weights;
            for (int k = first; k < n && getBinFrequency (shape, k) < band.upper; ++k)
            {
                const double f = getBinFrequency (shape, k);
                // A triangle that is linear in Hz and peaks at 1. With edges 100 and 400 and the
                // centre at 200, both 150 Hz and 300 Hz weigh 0.5.
                const double w = f > band.centre  ? (band.upper - f) / (band.upper - band.centre)
                                 : f > band.lower ? (f - band.lower) / (band.centre - band.lower)
                                                  : 0.0;
                weights.push_back ((float) w);
            }
            // Rounds up to whole registers with zero weights: 10 weights and 4 lanes make 12.
            weights.resize ((weights.size() + (size_t) lanes - 1) / (size_t) lanes * (size_t) lanes, 0.0f);
            for (size_t r = 0; r < weights.size(); r += (size_t) lanes)
            {
                Register reg (0.0f);
                for (int j = 0; j < lanes; ++j)
                    reg.set ((size_t) j, weights[r + (size_t) j]);
                filter.weights.push_back (reg);
            }
        }
        // Pushed even when it has no weights, so that the filter index stays the band index; such
        // a band yields 0.
        filters.push_back (std::move (filter));
    }
}

// The weights are tied to bin indices, so the frame must have the format, size and sample rate
// given to the constructor. The unnamed flag has no effect.
std::vector<float> MelFilterBank::toMelSpectrum (const RealFrame& frame, bool) const
{
    const int lanes = (int) juce::dsp::SIMDRegister<float>::SIMDNumElements;
    std::vector<float> mel (filters.size(), 0.0f);
    for (size_t b = 0; b < filters.size(); ++b)
    {
        const auto& filter = filters[b];
        int k = filter.startRegister * lanes;
        float sum = 0.0f;
        for (const auto& reg : filter.weights)
            for (int j = 0; j < lanes; ++j, ++k)
                if (k < frame.numBins)
                    sum += reg.get ((size_t) j) * frame[k];
        mel[b] = sum;
    }
    return mel;
}

// A count of 0 or less gives an empty result, and an empty mel spectrum gives count zeros. Equal
// bands cancel out for coefficients 1 to M - 1; only coefficient 0, a plain sum of the logs,
// follows the overall level.
std::vector<float> melSpectrumToMFCCs (const std::vector<float>& mel, int count, int first)
{
    // An unscaled DCT-II from coefficient `first` with the log floor -50: archived MFCCs use it.
    static const float floorValue = (float) std::exp (-50.0);
    std::vector<float> result ((size_t) std::max (count, 0), 0.0f);
    const int M = (int) mel.size();
    if (M == 0)
        return result;
    std::vector<double> logMel ((size_t) M);
    for (int j = 0; j < M; ++j)
        logMel[(size_t) j] = mel[(size_t) j] > floorValue ? std::log ((double) mel[(size_t) j]) : -50.0;
    // The cosines depend only on the shape; each analysing thread keeps the last shape's table.
    struct Table
    {
        int M = 0, count = 0, first = 0;
        std::vector<double> cosines;
    };
    thread_local Table table;
    // One row of M cosines per coefficient. For M = 2 and first = 1, row 0 is {0.707, -0.707}. A
    // thread that alternates between shapes rebuilds the table on each change.
    if (table.M != M || table.count != count || table.first != first)
    {
        // Also empties the cosines; otherwise the push_back calls would append behind the old
        // rows.
        table = {M, count, first, {}};
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < M; ++j)
                table.cosines.push_back (std::cos (juce::MathConstants<double>::pi / M * (i + first) * (j + 0.5)));
    }
    for (int i = 0; i < count; ++i)
    {
        const double* row = table.cosines.data() + (size_t) i * (size_t) M;
        double c = 0;
        for (int j = 0; j < M; ++j)
            c += row[j] * logMel[(size_t) j];
        result[(size_t) i] = (float) c;
    }
    return result;
}

//==============================================================================
void TransientDetector::EnvelopeShaper::reset() noexcept
{
    std::fill (std::begin (slotMax), std::end (slotMax), 0.0f);
    slotIndex = 0;
    windowMax = value = 0.0f;
    countdown = 0;
}

// Replaces the values in place by a smoothed running maximum over eight slots, one of them still
// filling. A peak is held for the rest of its slot and seven more: with a slot length of 100,
// between 700 and 800 samples. State is kept between calls, so the division into blocks doesn't
// change the result.
void TransientDetector::EnvelopeShaper::process (float* values, int count) noexcept
{
    float current = slotMax[slotIndex];
    const int length = std::max (slotLength, 1);
    int done = 0;
    while (true)
    {
        const int take = std::min (countdown, count - done);
        for (int i = 0; i < take; ++i)
        {
            const float v = values[done + i];
            if (v > current)
            {
                current = v;
                // A new slot maximum can still be below a peak in an older slot, so the window
                // maximum must not simply be overwritten.
                windowMax = std::max (windowMax, v);
            }
            const float target = windowMax;
            value += (target - value) * (value < target ? riseCoefficient : fallCoefficient);
            values[done + i] = value;
        }
        done += take;
        countdown -= take;
        if (countdown == 0)
        {
            slotMax[slotIndex] = current;
            slotIndex = (slotIndex + 1) % 8;
            slotMax[slotIndex] = 0.0f;
            countdown = length;
            // Runs after the oldest slot was cleared, so the peak held there drops out of the
            // window here.
            windowMax = std::max (0.0f, *std::max_element (std::begin (slotMax), std::end (slotMax)));
            current = 0.0f;
        }
        if (done >= count)
            break;
    }
    // Saves the maximum of the unfinished slot, which the next call reads back at its start.
    slotMax[slotIndex] = current;
}

void TransientDetector::prepare (double rate, int maxBlockSize, int channels)
{
    sampleRate = rate;
    blockSize = maxBlockSize;
    numChannels = channels;
    work.setSize (2, std::max (blockSize, 1), false, false, true);
    work.clear();
    setFilters();
}

// Derives all filters and envelope timings from the settings and clears their state. Without a
// positive sample rate it leaves everything as it is.
void TransientDetector::setFilters()
{
    if (sampleRate <= 0.0)
        return;
    const double nyquist = sampleRate / 2.0;
    const double q = 1.0 / std::sqrt (2.0);
    auto setUp = [&] (juce::IIRFilter& filter, double frequency, bool highPass)
    {
        // A cutoff outside the open range up to Nyquist switches the filter off, so the signal
        // passes unchanged. This also catches a time of 0 ms, for which the division below gives
        // infinity.
        if (frequency > 0.0 && frequency < nyquist)
            filter.setCoefficients (highPass ? juce::IIRCoefficients::makeHighPass (sampleRate, frequency, q)
                                             : juce::IIRCoefficients::makeLowPass (sampleRate, frequency, q));
        else
            filter.makeInactive();
        filter.reset();
    };
    setUp (highPass, settings.lowHz, true);
    setUp (lowPass, settings.highHz, false);
    setUp (fastLowPass, 1000.0 / std::min (settings.t1Ms, settings.t2Ms), false);

    // Each coefficient closes 24 dB of a gap in its number of samples.
    auto coefficient = [] (int samples)
    { return samples >= 2 ? 1.0f - (float) std::pow (10.0, -24.0 / (20.0 * samples)) : 1.0f; };
    // One eighth of the recovery time, to match the eight slots: 100 ms at 48000 Hz is 4800
    // samples, so 600 per slot. The fall coefficient then leaves about 6 % of a gap after 600
    // samples.
    envelope.slotLength = (int) std::lround (std::round (sampleRate * settings.recoveryMs / 1000.0) * 0.125);
    envelope.fallCoefficient = coefficient (envelope.slotLength);
    // The longer time sets the envelope's rise and the shorter one the fast low-pass, so the two
    // settings may come in either order.
    riseSamples = (int) std::lround (sampleRate * std::max (settings.t1Ms, settings.t2Ms) / 1000.0);
    envelope.riseCoefficient = coefficient (riseSamples);
    envelope.reset();
}

// Returns the largest amount by which the fast level of the channel average exceeds the slow
// envelope, or 0 if it never does or the block is empty.
float TransientDetector::processBlock (const juce::dsp::AudioBlock<const float>& block)
{
    const int m = (int) block.getNumSamples();
    const int channels = (int) block.getNumChannels();
    if (m == 0 || channels == 0)
        return 0.0f;
    // A block longer than announced to prepare enlarges the buffer here, which can allocate
    // memory.
    if (work.getNumSamples() < m)
        work.setSize (2, m, false, false, true);

    float* fast = work.getWritePointer (0);
    float* slow = work.getWritePointer (1);
    juce::FloatVectorOperations::copy (fast, block.getChannelPointer (0), m);
    for (int c = 1; c < channels; ++c)
        juce::FloatVectorOperations::add (fast, block.getChannelPointer ((size_t) c), m);
    if (channels > 1)
        juce::FloatVectorOperations::multiply (fast, 1.0f / (float) channels, m);

    highPass.processSamples (fast, m);
    lowPass.processSamples (fast, m);
    juce::FloatVectorOperations::abs (fast, fast, m);
    // The copy must come before the fast low-pass, as both paths start from the same rectified
    // signal.
    juce::FloatVectorOperations::copy (slow, fast, m);
    envelope.process (slow, m);
    fastLowPass.processSamples (fast, m);

    // Raises the slow level to a minimum, so faint signals must exceed it to register: -60 dB
    // gives 0.001. At -100 dB or below the minimum is 0.
    const float floorLevel = settings.floorDb > -100.0 ? (float) std::pow (10.0, settings.floorDb / 20.0) : 0.0f;
    juce::FloatVectorOperations::max (slow, slow, floorLevel, m);
    juce::FloatVectorOperations::subtract (fast, slow, m);
    return std::max (juce::FloatVectorOperations::findMaximum (fast, m), 0.0f);
}

} // namespace SvAnalysis
