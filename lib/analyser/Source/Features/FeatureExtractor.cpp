/*
 * Cuts an audio file into 2048-sample frames, 1024 samples apart, and fills a map of per-frame
 * series and a map of per-file features. analyse() sets the order: the first pass appends to the
 * series, the levels are aggregated, the second pass reads samples again to place start and end,
 * and the rest is aggregated last. The passes share frameBuffer, monoBuffer and the inherited read
 * position; previousData and hasPrevious carry one spectrum over to the next frame for the flux.
 * Stop requests are polled throughout and end in the result "cancelled".
 */
#include "FeatureExtractor.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace SvAnalysis
{
namespace
{
constexpr float smallestNormal = 1.1754944e-38f;
constexpr float silenceThreshold = 1.25e-4f; // about -78 dBFS
// 317520000 / 1024 rounded down, the whole hops in maxLoopSamples. Later frames still get levels
// but no spectrum.
constexpr int maxSpectralFrames = 310078;
constexpr juce::int64 maxLoopSamples = 317520000; // 7200 s at 44.1 kHz
constexpr double maxDurationSeconds = 300.0;

// The block is a view and owns no samples: the buffer must outlive it, and later writes to the
// buffer show through.
juce::dsp::AudioBlock<const float> wholeBlock (const juce::AudioBuffer<float>& buffer)
{
    return juce::dsp::AudioBlock<const float> (buffer.getArrayOfReadPointers(), (size_t) buffer.getNumChannels(),
                                               (size_t) buffer.getNumSamples());
}

std::vector<float>& series (FrameFeatures& frames, FrameFeatureType type)
{
    return frames[type];
}
} // namespace

// Both tests are needed: the first sees a stop of the whole JUCE thread, the second a stop of just
// the pool job running on it. On other threads the answer is false.
bool analysisShouldStop()
{
    if (juce::Thread::currentThreadShouldExit())
        return true;
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();
    return false;
}

FeatureExtractor::FeatureExtractor (AnalysisReporter& reporterToUse, const FormatRegistration& addFormats)
    : ResamplingReader (reporterToUse, addFormats),
      transientDetector ({Constants::transientFreqRangeHz[0], Constants::transientFreqRangeHz[1],
                          Constants::transientTimeRangeMs[0], Constants::transientTimeRangeMs[1],
                          Constants::transientRecoveryTimeMs, -60.0}),
      thumpDetector ({Constants::thumpFreqRangeHz[0], Constants::thumpFreqRangeHz[1], Constants::thumpTimeRangeMs[0],
                      Constants::thumpTimeRangeMs[1], Constants::thumpRecoveryTimeMs, -60.0}),
      frameAnalyser (frameSize, hopSize, WindowType::rectangular, WindowNormalisation::none,
                     FFTAnalyser::GainNormalisation::perBin),
      periodicityAnalyser (1024, 1024, WindowType::rectangular, WindowNormalisation::none,
                           FFTAnalyser::GainNormalisation::perBin),
      melBank (40, frameSize, FrameFormat::withoutDc, (float) outputRate, 20000.0f)
{
    // Symmetric Hamming window scaled so that its mean square gain is one.
    window.allocate (frameSize, 64, true, true);
    std::vector<double> w (frameSize);
    double sum = 0;
    for (int n = 0; n < frameSize; ++n)
    {
        w[(size_t) n] = 0.54 - 0.46 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (frameSize - 1));
        sum += w[(size_t) n];
    }
    const double scale = std::sqrt (1.0 / (sum / frameSize));
    for (int n = 0; n < frameSize; ++n)
        window.get()[n] = (float) (w[(size_t) n] * scale);

    monoBuffer.setSize (1, frameSize);
    periodicityBuffer.setSize (1, frameSize);
    previousData.resize (frameSize / 2);
    for (int k = 0; k < frameSize / 2; ++k)
    {
        // Index k stands for transform bin k + 1, so the list runs from 44100 / 2048 = 21.53 Hz to
        // 22050 Hz. With no 0 Hz entry the logarithm below, taken in kHz, stays finite.
        binFrequencies.push_back ((float) ((k + 1) * outputRate / frameSize));
        logBinFrequencies.push_back (std::log (binFrequencies.back() * 0.001f));
    }
}

FeatureExtractor::~FeatureExtractor() = default;

// Converts the frame series only after success. The feature map is filled step by step and may
// already hold entries when a failure or cancellation comes back; exceptions from the passes go on
// to the caller.
juce::Result FeatureExtractor::analyse (const DeepTaggerFileInfo& file, FeatureMap& features, bool withFrameData)
{
    FrameFeatures frameFeatures;
    auto result = analyse (file, features, frameFeatures, nullptr);
    if (result.wasOk() && withFrameData)
        features[FeatureType::frameData] = convertFrames (frameFeatures);
    return result;
}

juce::Result FeatureExtractor::analyse (const DeepTaggerFileInfo& file, FeatureMap& features,
                                        FrameFeatures& frameFeatures, FFTData<float>* spectra)
{
    const auto cancelled = juce::Result::fail ("cancelled");
    std::unique_ptr<juce::InputStream> stream;
    // The stream reads fileData in place, not from a copy, so that block must stay alive and
    // unchanged while it is being read.
    if (file.fileData != nullptr)
        stream = std::make_unique<juce::MemoryInputStream> (*file.fileData, false);
    auto opened = openStream (std::move (stream));
    if (opened.failed())
        return opened;

    setPlayback (outputRate, frameSize, (int) reader->numChannels);
    configurePlayback();
    if (activeSource == nullptr)
        return juce::Result::fail ("error reading file");
    // Measured at the file's own rate; a header without a positive rate skips the test.
    if (reader->sampleRate > 0.0 && (double) reader->lengthInSamples / reader->sampleRate > maxDurationSeconds)
        return juce::Result::fail ("file too long to analyse " + this->file.getFullPathName());

    features[FeatureType::analyserVersion] = (double) analyserVersion;
    // getMetaFeatures works on the duration that getFileAttributes stores, so these calls cannot
    // be swapped.
    getFileAttributes (reader.get(), features);
    getMetaFeatures (features);

    if (! analyseFirstPass (frameFeatures, spectra))
        return cancelled;
    // Has to precede the second pass, which takes its thresholds from feature 21.
    aggregateLevels (frameFeatures, features);
    if (analysisShouldStop())
        return cancelled;
    analyseSecondPass (frameFeatures, features);
    // findExactTimeLevelExceeds returns 0.0 when stopped, so the times just stored may be
    // meaningless; this test keeps them from passing as a success.
    if (analysisShouldStop())
        return cancelled;
    aggregate (frameFeatures, features);
    if (analysisShouldStop())
        return cancelled;
    return juce::Result::ok();
}

bool FeatureExtractor::analyseFirstPass (FrameFeatures& frameFeatures, FFTData<float>* spectra)
{
    // The object is reused, so without this reset the last spectrum of one file would enter the
    // first flux of the next.
    hasPrevious = false;
    if (spectra != nullptr)
        *spectra = FFTData<float> (frameSize, FrameFormat::withoutDc, outputRate);
    if (frameBuffer.getNumChannels() != numChannels || frameBuffer.getNumSamples() != frameSize)
        frameBuffer.setSize (numChannels, frameSize);
    frameBuffer.clear();
    transientDetector.prepare (outputRate, frameSize, numChannels);
    thumpDetector.prepare (outputRate, frameSize, numChannels);
    chroma.prepare ({outputRate, (juce::uint32) hopSize, (juce::uint32) numChannels});

    const juce::int64 L = std::min (totalLength, maxLoopSamples);
    int spectralFrames = 0;
    const CancelCheck shouldCancel = analysisShouldStop;

    // Starting one hop before the file makes the middle halves of the frames, samples 512 to 1535
    // of each, join up without gaps, and puts the middle of frame i at sample 1024 * i. For L =
    // 3000 the starts are -1024, 0, 1024 and 2048.
    for (juce::int64 o = -hopSize;; o += hopSize)
    {
        if (analysisShouldStop())
            return false;
        if (! frameBuffer.hasBeenCleared())
            frameBuffer.clear();
        // Start -1024 gives dest 1024, so the file begins in the middle of the first frame. With L
        // = 3000 and o = 2048, count is 952 and the other 1096 samples stay zero.
        const int dest = (int) std::min<juce::int64> (std::max<juce::int64> (-o, 0), frameSize);
        const int count = (int) std::min<juce::int64> (std::max<juce::int64> (L - o, 0), frameSize - dest);
        const juce::int64 position = std::max<juce::int64> (o, 0);
        if (position != readPosition)
            moveTo (position);
        getNextAudioBlock (juce::AudioSourceChannelInfo (&frameBuffer, dest, count), shouldCancel);
        // The read takes the same stop test and may have ended early, so ask again before
        // analysing the frame.
        if (analysisShouldStop())
            return false;

        // Both are views of frameBuffer. The middle half has to reach the detectors and the chroma
        // before the window is multiplied in below; that same multiplication makes frame windowed
        // for the level and spectral analysis.
        const auto frame = wholeBlock (frameBuffer);
        const auto centre = frame.getSubBlock (frameSize / 4, frameSize / 2);
        const bool nonSilent = analyseNonOverlappedFrame (frameFeatures, centre);
        chroma.inputSamples (centre, frameFeatures);

        if (nonSilent)
        {
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (frameBuffer.getWritePointer (c), window.get(), frameSize);
            analyseOverlappedFrameLevels (frameFeatures, frame);
            if (spectralFrames < maxSpectralFrames)
            {
                analyseOverlappedFrameSpectral (frameFeatures, frame);
                ++spectralFrames;
            }
        }
        else
        {
            addSilentFrame (frameFeatures);
        }

        // A silent frame leaves previousData alone, so the last analysed spectrum is appended
        // again for it. Silent frames before the first spectrum append nothing.
        if (spectra != nullptr && hasPrevious)
            spectra->appendFrame ({previousData.data(), frameSize, frameSize / 2, FrameFormat::withoutDc, outputRate});

        if (o + hopSize >= L)
            break;
    }
    chroma.finishAnalysis (frameFeatures);
    return true;
}

bool FeatureExtractor::analyseNonOverlappedFrame (FrameFeatures& frameFeatures,
                                                  const juce::dsp::AudioBlock<const float>& centre)
{
    // Starting above zero keeps the stored peak positive, so its logarithm exists. A NaN sample
    // loses the comparison and leaves the peak as it was.
    float peak = smallestNormal;
    for (size_t c = 0; c < centre.getNumChannels(); ++c)
    {
        const float* x = centre.getChannelPointer (c);
        for (size_t i = 0; i < centre.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (x[i]));
    }
    series (frameFeatures, FrameFeatureType::peakLevel).push_back (peak);
    series (frameFeatures, FrameFeatureType::transientPeak).push_back (transientDetector.processBlock (centre));
    series (frameFeatures, FrameFeatureType::thumpPeak).push_back (thumpDetector.processBlock (centre));
    return peak >= silenceThreshold;
}

void FeatureExtractor::analyseOverlappedFrameLevels (FrameFeatures& frameFeatures,
                                                     const juce::dsp::AudioBlock<const float>& frame)
{
    const int n = (int) frame.getNumSamples();
    const int c = (int) frame.getNumChannels();
    float rms = 0.0f, side = 0.0f;
    if (n > 0 && c > 0)
    {
        double squares = 0;
        float peak = 0.0f;
        bool nonFinite = false;
        for (int ch = 0; ch < c; ++ch)
        {
            const float* x = frame.getChannelPointer ((size_t) ch);
            for (int i = 0; i < n; ++i)
            {
                squares += (double) x[i] * x[i];
                // std::max passes over NaN here, so non-finite samples are noted separately and
                // turn the peak into NaN afterwards.
                nonFinite = nonFinite || ! std::isfinite (x[i]);
                peak = std::max (peak, std::abs (x[i]));
            }
        }
        if (nonFinite)
            peak = std::numeric_limits<float>::quiet_NaN();
        rms = (float) std::sqrt (squares / ((double) n * c));
        if (c >= 2)
        {
            const float* a = frame.getChannelPointer (0);
            const float* b = frame.getChannelPointer (1);
            // Identical channels give a side level of 0; a constant 0.5 against -0.5 gives sqrt (1
            // / 2) = 0.71, above the rms of 0.5. Channels beyond the second play no part.
            double sideSquares = 0;
            for (int i = 0; i < n; ++i)
                sideSquares += juce::square ((double) a[i] - b[i]);
            side = (float) std::sqrt (sideSquares / (2.0 * n));
        }
        // All three measures must be non-finite. In a stereo frame a single NaN sample reaches all
        // of them.
        if (! std::isfinite (peak) && ! std::isfinite (rms) && ! std::isfinite (side))
            throw BadDataException();
    }
    series (frameFeatures, FrameFeatureType::rms).push_back (rms);
    series (frameFeatures, FrameFeatureType::sideRms).push_back (side);
}

void FeatureExtractor::analyseOverlappedFrameSpectral (FrameFeatures& frameFeatures,
                                                       juce::dsp::AudioBlock<const float> frame)
{
    // frame is passed by value, so it can be pointed at the mono mix without changing the caller's
    // view. The mix is the channel average, in which opposite signals cancel.
    if (frame.getNumChannels() >= 2)
    {
        float* mono = monoBuffer.getWritePointer (0);
        const int n = (int) frame.getNumSamples();
        juce::FloatVectorOperations::copy (mono, frame.getChannelPointer (0), n);
        for (size_t c = 1; c < frame.getNumChannels(); ++c)
            juce::FloatVectorOperations::add (mono, frame.getChannelPointer (c), n);
        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) frame.getNumChannels(), n);
        frame = wholeBlock (monoBuffer);
    }
    const auto spectrum = frameAnalyser.analyseFrameReal (frame, 0, FrameFormat::withoutDc, outputRate, true);
    const RealFrame previous{previousData.data(), frameSize, frameSize / 2, FrameFormat::withoutDc, outputRate};
    processFftFrame (frameFeatures, spectrum, hasPrevious ? &previous : nullptr);
    // Overwritten only after the comparison above; copied earlier, the frame would be compared
    // with itself and the flux lost.
    std::copy (spectrum.data, spectrum.data + spectrum.numBins, previousData.begin());
    hasPrevious = true;
}

// Stands in for the level and spectral analysis, so that those series keep one value per frame.
// Ids 2 to 4 are left out because analyseNonOverlappedFrame has already pushed its three values.
// The MFCC deltas of the next sounding frame are then taken against 0.
void FeatureExtractor::addSilentFrame (FrameFeatures& frameFeatures)
{
    for (int id = 0; id < 56; ++id)
        if (id < 2 || id > 4)
            series (frameFeatures, static_cast<FrameFeatureType> (id)).push_back (0.0f);
}

void FeatureExtractor::processFftFrame (FrameFeatures& frameFeatures, const RealFrame& frame, const RealFrame* previous)
{
    using T = FrameFeatureType;
    const int n = frame.numBins;
    const float* x = frame.data;
    const auto s = getSpectralStats (frame, binFrequencies, logBinFrequencies);
    const std::pair<T, float> stats[] = {{T::spectralEnergy, s.energy},     {T::spectralCentroid, s.centroid},
                                         {T::spectralSlope, s.slope},       {T::spectralKurtosis, s.kurtosis},
                                         {T::spectralSkew, s.skew},         {T::spectralSpread, s.spread},
                                         {T::spectralFlatness, s.flatness}, {T::spectralIrregularity, s.irregularity},
                                         {T::spectralEntropy, s.entropy},   {T::logSpectralCentroid, s.logCentroid},
                                         {T::logSpectralSlope, s.logSlope}, {T::logSpectralKurtosis, s.logKurtosis},
                                         {T::logSpectralSkew, s.logSkew},   {T::logSpectralSpread, s.logSpread}};
    for (const auto& [type, value] : stats)
        series (frameFeatures, type).push_back (value);

    // Rolloffs: where a quarter of the energy lies below (low) or above (high).
    const double T25 = 0.25 * s.energy;
    auto fb = [&frame] (int k) { return getBinFrequency (frame, k); };
    double low = 0, high = 0;
    // Without energy there is no quarter to find, so the rolloffs go to the lowest and highest
    // bins.
    if (T25 <= 0.0)
    {
        low = fb (0);
        high = fb (n - 1);
    }
    else
    {
        double cum = 0;
        for (int k = 0; k < n; ++k)
        {
            if (cum + x[k] >= T25)
            {
                // Interpolates within the bin where the running sum reaches the target. With T25 =
                // 3, cum = 2 and x[k] = 4, frac is 0.25, a quarter of the way up from the bin
                // below. For the first bin the lower point is 0 Hz.
                const double frac = x[k] > 0 ? (T25 - cum) / x[k] : 0.0;
                const double below = k >= 1 ? fb (k - 1) : 0.0;
                low = below + frac * (fb (k) - below);
                break;
            }
            cum += x[k];
        }
        cum = 0;
        for (int k = n - 1; k >= 0; --k)
        {
            if (cum + x[k] >= T25)
            {
                const double frac = x[k] > 0 ? (T25 - cum) / x[k] : 0.0;
                const double above = fb (k + 1);
                high = above + frac * (fb (k) - above);
                break;
            }
            cum += x[k];
        }
    }
    series (frameFeatures, T::lowRolloffFrequency).push_back ((float) low);
    series (frameFeatures, T::highRolloffFrequency).push_back ((float) high);
    series (frameFeatures, T::logLowRolloffFrequency).push_back (std::log ((float) low * 0.001f));
    series (frameFeatures, T::logHighRolloffFrequency).push_back (std::log ((float) high * 0.001f));

    const double inv = s.energy > 0 ? 1.0 / s.energy : 0.0;
    float previousEdge = 0.0f;
    for (int i = 0; i < 6; ++i)
    {
        const float edge = Constants::energy_band_frequencies[i];
        auto binOf = [&frame] (double f)
        { return (int) std::lround (getBinPosition (frame.format, frame.frameSize, frame.sampleRate, f)); };
        // A band stops just short of the bin where the next one starts, so with rising edges no
        // bin counts twice. The clamps keep the range inside the spectrum.
        const int first = std::max (binOf (previousEdge), 0);
        const int last = std::min (binOf (std::max (edge, previousEdge)), n);
        double sum = 0;
        for (int k = first; k < last; ++k)
            sum += x[k];
        series (frameFeatures, offsetFrameFeature (T::energyBand1, i)).push_back ((float) (sum * inv));
        previousEdge = edge;
    }

    float flux = 0.0f;
    if (previous == nullptr)
    {
        // With no earlier spectrum the frame is compared with a flat one, by the squared distance
        // of each bin's share from 1 / n. All energy in one of 1024 bins gives 1 - 1 / 1024 =
        // 0.999, a flat spectrum 0.
        double S = 0;
        for (int k = 0; k < n; ++k)
            S += x[k];
        if (S != 0.0)
        {
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += juce::square (x[k] / S - 1.0 / n);
            flux = (float) sum;
        }
    }
    else
    {
        flux = getSpectralFlux (frame, *previous);
    }
    // The last rms belongs to this frame only because the levels are pushed before the spectrum.
    // An rms of 0.005 halves the flux.
    const auto& rms = series (frameFeatures, T::rms);
    const float r = rms.empty() ? 0.0f : rms.back();
    flux *= std::min (r / 0.01f, 1.0f); // quiet frames (below -40 dBFS) count in proportion
    series (frameFeatures, T::spectralFlux).push_back (flux);

    const auto mfccs = melSpectrumToMFCCs (melBank.toMelSpectrum (frame), 13, 1);
    for (int i = 0; i < 13; ++i)
    {
        auto& values = series (frameFeatures, offsetFrameFeature (T::mfcc1, i));
        // Taken before the push, while back() is still the preceding frame's coefficient. The
        // first frame has no predecessor and gets 0.
        const float delta = values.empty() ? 0.0f : mfccs[(size_t) i] - values.back();
        values.push_back (mfccs[(size_t) i]);
        series (frameFeatures, offsetFrameFeature (T::deltaMfcc1, i)).push_back (delta);
    }
}

void FeatureExtractor::analyseSecondPass (FrameFeatures& frameFeatures, FeatureMap& features)
{
    const float P = (float) (double) features[featureId (21)];
    const double D = features[FeatureType::duration];
    (void) frameFeatures.at (FrameFeatureType::rms);
    const auto& peaks = series (frameFeatures, FrameFeatureType::peakLevel);
    const int N = (int) peaks.size();
    // With P = 0.5, attack and decay are measured at u = 0.2, start and end at v = 0.002.
    const float u = 0.4f * P, v = 0.004f * P;
    const double hop = hopSize / outputRate;

    double start = 0, end = 0, attack = 0, decay = 0;
    // With P at or below about 3.1e-4 the file counts as silent and the times stay 0.
    if (u <= silenceThreshold)
    {
    }
    else if (D > N * hop)
    {
        // The frames stop short of the file's duration, so their last peaks cannot show where the
        // sound ends; it is taken to fill the file.
        end = D;
    }
    else
    {
        // Index times hop is the middle of that block, which the calls below refine to a sample.
        // If no block passes v, the sound spans the whole file.
        const int J = findIdxValueFirstExceeds (peaks, v, false);
        const int I = findIdxValueFirstExceeds (peaks, v, true);
        start = J >= 0 ? findExactTimeLevelExceeds (J * hop, v, false) : 0.0;
        end = I >= 0 ? findExactTimeLevelExceeds (I * hop, v, true) : D;
        const int K = findIdxValueFirstExceeds (peaks, u, false);
        const int M = findIdxValueFirstExceeds (peaks, u, true);
        attack = K >= 0 ? findExactTimeLevelExceeds (K * hop, u, false) - start : 0.0;
        decay = I >= 0 ? end - findExactTimeLevelExceeds (M * hop, u, true) : 0.0;
        attack = std::max (attack, 0.0);
        decay = std::max (decay, 0.0);
    }
    features[FeatureType::startTime] = start;
    features[FeatureType::endTime] = end;
    features[FeatureType::durationExSilence] = end - start;
    features[FeatureType::attackTime] = attack;
    features[FeatureType::decayTime] = decay;
}

// Reads one hop to either side of time and looks for the sample that passes the threshold. Block 3
// has time 3072 / 44100 s, so samples 2048 to 4095 are read, the frame its peak came from. If none
// passes, time comes back unrefined. Overwrites frameBuffer and monoBuffer.
double FeatureExtractor::findExactTimeLevelExceeds (double time, float threshold, bool fromEnd)
{
    if (activeSource == nullptr)
        return time;
    const double from = std::max (time - hopSize / outputRate, 0.0);
    // Rounded, not truncated: the seconds came from a sample count, and the product may fall just
    // below it.
    const auto position = (juce::int64) std::llround (outputRate * from);
    if (position != readPosition)
        moveTo (position);
    frameBuffer.clear(); // samples past the end read as silence, not as the previous frame
    getNextAudioBlock (juce::AudioSourceChannelInfo (&frameBuffer, 0, frameSize), analysisShouldStop);
    if (analysisShouldStop())
        return 0.0;
    maxAbsolute (frameBuffer, monoBuffer);
    const int k = findIdxValueFirstExceeds (monoBuffer.getReadPointer (0), frameSize, threshold, fromEnd);
    return k >= 0 ? from + k / outputRate : time;
}

//==============================================================================
void getFileAttributes (const juce::AudioFormatReader* reader, FeatureMap& features)
{
    features[FeatureType::fileName] = juce::String();
    features[FeatureType::fileFormat] = reader != nullptr ? reader->getFormatName() : juce::String();
    if (reader == nullptr)
        return;
    features[FeatureType::numChannels] = (int) reader->numChannels;
    features[FeatureType::sampleRate] = reader->sampleRate;
    features[FeatureType::duration] =
        reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
}

void getMetaFeatures (FeatureMap& features)
{
    const double D = features[FeatureType::duration];
    double best = 0;
    for (int tempo = 100; tempo < 200; ++tempo)
    {
        const double barLength = 240.0 / tempo;
        const double bars = D / barLength;
        const double n = std::round (bars);
        // A miss of 10 ms or more scores 0. At 120 BPM a bar lasts 2 s, so 8.004 s is 4.002 bars,
        // 4 ms off, and scores 0.6.
        double score = juce::jlimit (0.0, 1.0, 1.0 - std::abs (bars - n) * barLength / 0.01);
        const int whole = (int) n;
        // Bar counts outside this list lose a fifth. Six seconds is 3 bars at 120 BPM, worth 0.8,
        // but 4 bars at 160 BPM, worth 1, and the best tempo wins.
        if (whole != 1 && whole != 2 && whole != 4 && whole != 8 && whole != 16 && whole != 24 && whole != 32 &&
            whole != 40 && whole != 48 && whole != 64)
            score *= 0.8;
        best = std::max (best, score);
    }
    features[FeatureType::lengthIsBpmAligned] = best;
}

juce::var convertFrames (const FrameFeatures& frameFeatures)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [type, values] : frameFeatures)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated ((int) values.size());
        for (float v : values)
            array.add ((double) v);
        object->setProperty (getNameOfFrameFeature (type), array);
    }
    return juce::var (object);
}

void maxAbsolute (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    // Only the common length is written; further samples of output keep their old values.
    const int n = std::min (input.getNumSamples(), output.getNumSamples());
    float* out = output.getWritePointer (0);
    if (input.getNumChannels() == 0)
    {
        juce::FloatVectorOperations::clear (out, n);
        return;
    }
    juce::FloatVectorOperations::abs (out, input.getReadPointer (0), n);
    for (int c = 1; c < input.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            out[i] = std::max (out[i], std::abs (x[i]));
    }
}

// The index counts from the front in both directions. An empty range gives -1, and NaN values are
// passed over.
int findIdxValueFirstExceeds (const float* values, int count, float threshold, bool fromEnd)
{
    if (fromEnd)
    {
        for (int i = count - 1; i >= 0; --i)
            if (values[i] > threshold)
                return i;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (values[i] > threshold)
            return i;
    return -1;
}

int findIdxValueFirstExceeds (const std::vector<float>& values, float threshold, bool fromEnd)
{
    return findIdxValueFirstExceeds (values.data(), (int) values.size(), threshold, fromEnd);
}

float getNormalisedEntropy (const float* v)
{
    float W = 0;
    for (int i = 0; i < 12; ++i)
        W += v[i];
    if (W == 0.0f)
        return 1.0f;
    float sum = 0;
    // Zeros are skipped because 0 * log (0) would be NaN.
    for (int i = 0; i < 12; ++i)
        if (v[i] > 1e-44f)
        {
            const float q = v[i] / W;
            sum += q * std::log (q);
        }
    return -sum / 2.4849067f;
}

} // namespace SvAnalysis
