/*
 * Checks the analyser's framing, bin formats, windows, gains and resynthesis against values worked
 * out by hand or by a direct DFT. Test signals go in as whole buffers through getSpectrum() and
 * getRealSpectrum(), or as one block through analyseFrame() and analyseFrameReal();
 * renderSpectrum() turns spectra back into samples. Most analysers here use no window
 * normalisation and no gain, so that expected values follow from the samples and the window alone.
 * Frame f of a whole buffer starts at sample hop - N + f * hop, which the framing and rendering
 * tests both build on.
 */
#include "Spectral/FFTAnalyser.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace SvAnalysis;
using Gain = FFTAnalyser::GainNormalisation;

namespace
{
// The block only points at the buffer's channels, so the buffer must outlive it.
juce::dsp::AudioBlock<const float> blockOf (const juce::AudioBuffer<float>& buffer)
{
    return {buffer.getArrayOfReadPointers(), (size_t) buffer.getNumChannels(), (size_t) buffer.getNumSamples()};
}

// Copies the bins out of the frame, so that results of several calls on one analyser can be
// compared whatever happens to the memory behind `data`.
std::vector<std::complex<float>> copyBins (const ComplexFrame& frame)
{
    return {frame.data, frame.data + frame.numBins};
}

// Direct DFT bin k of the samples, for checking the transform's input.
std::complex<double> dft (const std::vector<double>& x, int k)
{
    std::complex<double> sum;
    const int n = (int) x.size();
    // No scaling is applied, which matches an analyser with Gain::none. The product starts with a
    // double, so k * i is never formed as an int and cannot overflow.
    for (int i = 0; i < n; ++i)
        sum += x[(size_t) i] * std::polar (1.0, -2.0 * M_PI * k * i / n);
    return sum;
}
} // namespace

TEST (FFTAnalyserTest, framingPlacesAClickInTheFramesThatCoverIt)
{
    struct Case
    {
        // A click at 1500 lies in frame 1, which starts at 0, at position 1500, and in frame 2,
        // which starts at 1024, at position 476. The frame count is (4096 + N - hop) / hop: 5120 /
        // 1024 = 5 for the overlapping frames and 4 when hop equals N.
        int size, hop, click;
        int expectedFrames;
        std::vector<int> framesWithClick; // with the click's position inside each
        std::vector<int> positions;
    };
    const std::vector<Case> cases = {
        // Frames start at -1024, 0, 1024, 2048, 3072.
        {2048, 1024, 0, 5, {0, 1}, {1024, 0}},
        {2048, 1024, 1500, 5, {1, 2}, {1500, 476}},
        {2048, 1024, 4095, 5, {3, 4}, {2047, 1023}},
        // hop = N: no lead-in frame.
        {1024, 1024, 0, 4, {0}, {0}},
        {1024, 1024, 4095, 4, {3}, {1023}},
    };

    for (const auto& c : cases)
    {
        auto signal = SvAnalysisTest::makeSilence (1, 4096);
        signal.setSample (0, c.click, 1.0f);
        FFTAnalyser analyser (c.size, c.hop, WindowType::rectangular, WindowNormalisation::none, Gain::none);
        const auto spectrum = analyser.getSpectrum (signal, 44100.0);

        ASSERT_EQ (spectrum.getNumFrames(), c.expectedFrames) << c.click;
        EXPECT_EQ (spectrum.getNumBins(), c.size / 2);
        EXPECT_EQ (spectrum.getFormat(), FrameFormat::withoutDc);

        for (int f = 0; f < spectrum.getNumFrames(); ++f)
        {
            const auto it = std::find (c.framesWithClick.begin(), c.framesWithClick.end(), f);
            const auto bin0 = spectrum.getFrame (f)[0];
            if (it == c.framesWithClick.end())
            {
                // A frame without the click is pure silence, and it has no entry in `positions` to
                // look up.
                EXPECT_NEAR (std::abs (bin0), 0.0f, 1e-6) << "click " << c.click << " frame " << f;
                continue;
            }
            // Bin 0 is transform bin 1: its phase gives the click's place in the frame.
            const int position = c.positions[(size_t) (it - c.framesWithClick.begin())];
            // A unit click under a rectangular window has magnitude 1 in every bin, so only the
            // phase varies. At position 1024 of 2048 the angle is -pi and the expected value -1.
            const auto expected = std::polar (1.0, -2.0 * M_PI * position / c.size);
            EXPECT_NEAR (bin0.real(), expected.real(), 1e-4) << "click " << c.click << " frame " << f;
            EXPECT_NEAR (bin0.imag(), expected.imag(), 1e-4) << "click " << c.click << " frame " << f;
        }
    }
}

TEST (FFTAnalyserTest, formatsKeepTheirBinsAndPerBinGainDividesByTheirCount)
{
    const int n = 2048;
    const auto noise = SvAnalysisTest::makeNoise (1, n, 7);
    // The two analysers differ only in their gain, so the ratio of their outputs is the gain
    // itself.
    FFTAnalyser plain (n, n, WindowType::hann, WindowNormalisation::none, Gain::none);
    FFTAnalyser perBin (n, n, WindowType::hann, WindowNormalisation::none, Gain::perBin);

    const auto withDc = copyBins (plain.analyseFrame (blockOf (noise), 0, FrameFormat::withDc, 44100.0));
    const auto full = copyBins (plain.analyseFrame (blockOf (noise), 0, FrameFormat::fullSpectrum, 44100.0));
    const auto withoutDc = copyBins (plain.analyseFrame (blockOf (noise), 0, FrameFormat::withoutDc, 44100.0));

    // For N = 2048, DC up to Nyquist makes N / 2 + 1 = 1025 bins, the full spectrum has all 2048,
    // and dropping DC leaves 1024. Index k without DC is therefore index k + 1 with it.
    ASSERT_EQ (withDc.size(), 1025u);
    ASSERT_EQ (full.size(), 2048u);
    ASSERT_EQ (withoutDc.size(), 1024u);
    for (int k = 0; k < 1024; ++k)
        ASSERT_EQ (withoutDc[(size_t) k], withDc[(size_t) k + 1]) << k;
    EXPECT_NEAR (std::abs (full[1] - withDc[1]), 0.0f, 1e-4);

    struct Case
    {
        FrameFormat format;
        float divisor;
    };
    for (const auto& c : {Case{FrameFormat::withDc, 1025.0f}, Case{FrameFormat::withoutDc, 1024.0f},
                          Case{FrameFormat::fullSpectrum, 2048.0f}})
    {
        const auto unscaled = copyBins (plain.analyseFrame (blockOf (noise), 0, c.format, 44100.0));
        const auto scaled = copyBins (perBin.analyseFrame (blockOf (noise), 0, c.format, 44100.0));
        // A stride of 101 samples the spectrum sparsely. The tolerance grows with the bin's
        // magnitude, and its small constant part covers bins close to zero.
        for (size_t k = 1; k < scaled.size(); k += 101)
            EXPECT_NEAR (std::abs (scaled[k] * c.divisor - unscaled[k]), 0.0f, 1e-3f * std::abs (unscaled[k]) + 1e-5f);

        // The last argument asks for squared magnitudes. The gain divides the power once: scaling
        // the bins before squaring them would divide by the count twice, and this product would
        // come out too small by that factor.
        const auto realScaled = perBin.analyseFrameReal (blockOf (noise), 0, c.format, 44100.0, true);
        EXPECT_NEAR (realScaled[5] * c.divisor, std::norm (unscaled[5]), 1e-3f * std::norm (unscaled[5]));
    }
}

TEST (FFTAnalyserTest, nyquistIsTheLastBinWithoutDc)
{
    // Samples that alternate between 1 and -1 are a tone at exactly half the rate. All 16 add up
    // in phase in transform bin 8, which is index 7 once DC is dropped; the result is 16 and not
    // 256 because magnitudes are not squared here.
    auto alternating = SvAnalysisTest::makeSilence (1, 16);
    for (int i = 0; i < 16; ++i)
        alternating.setSample (0, i, (i % 2) == 0 ? 1.0f : -1.0f);

    FFTAnalyser analyser (16, 16, WindowType::rectangular, WindowNormalisation::none, Gain::none);
    const auto magnitudes = analyser.analyseFrameReal (blockOf (alternating), 0, FrameFormat::withoutDc, 16.0, false);
    ASSERT_EQ (magnitudes.numBins, 8);
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR (magnitudes[k], 0.0f, 1e-5) << k;
    EXPECT_NEAR (magnitudes[7], 16.0f, 1e-4);
}

TEST (FFTAnalyserTest, rectangularTransformsTheChannelMeanAndLeadInFramesAreWindowedByPosition)
{
    const int n = 64;
    auto stereo = SvAnalysisTest::makeNoise (2, n, 3);
    auto mean = SvAnalysisTest::makeSilence (1, n);
    std::vector<double> samples;
    for (int i = 0; i < n; ++i)
    {
        // The reference is mixed by hand, so the stereo input must give the same bins as this mono
        // one, and the direct DFT then checks the mono bins in turn.
        mean.setSample (0, i, (stereo.getSample (0, i) + stereo.getSample (1, i)) / 2);
        samples.push_back (mean.getSample (0, i));
    }

    FFTAnalyser rectangular (n, n, WindowType::rectangular, WindowNormalisation::none, Gain::none);
    // A rectangular analyser keeps an empty window buffer, so code that reads getWindow() must not
    // index it for this type.
    EXPECT_EQ (rectangular.getWindow().getNumSamples(), 0);
    const auto ofStereo = copyBins (rectangular.analyseFrame (blockOf (stereo), 0, FrameFormat::withDc, 1.0));
    const auto ofMean = copyBins (rectangular.analyseFrame (blockOf (mean), 0, FrameFormat::withDc, 1.0));
    for (int k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR (std::abs (ofStereo[(size_t) k] - ofMean[(size_t) k]), 0.0f, 1e-5) << k;
        EXPECT_NEAR (std::abs (std::complex<double> (ofMean[(size_t) k]) - dft (samples, k)), 0.0, 1e-4) << k;
    }

    // The block's samples land at positions offset .. n - 1 and take the window values there.
    FFTAnalyser hann (n, n, WindowType::hann, WindowNormalisation::none, Gain::none);
    // With 64 positions and an offset of 40, samples 0 to 23 land at positions 40 to 63 and the
    // rest of the block is unused. Positions 0 to 39 stay zero, and sample 0 is weighted by window
    // value 40, not by value 0.
    const int offset = 40;
    const auto frame = copyBins (hann.analyseFrame (blockOf (mean), offset, FrameFormat::withDc, 1.0));
    std::vector<double> expected ((size_t) n, 0.0);
    for (int i = offset; i < n; ++i)
        expected[(size_t) i] = hann.getWindow().getSample (0, i) * samples[(size_t) (i - offset)];
    for (int k = 0; k <= n / 2; k += 5)
        EXPECT_NEAR (std::abs (std::complex<double> (frame[(size_t) k]) - dft (expected, k)), 0.0, 1e-4) << k;
}

TEST (FFTAnalyserTest, badInputGivesEmptySpectraAndNanBinsBecomeZero)
{
    FFTAnalyser analyser (256, 128, WindowType::hann, WindowNormalisation::none, Gain::none);
    EXPECT_EQ (analyser.getSpectrum (juce::AudioBuffer<float>(), 44100.0).getNumFrames(), 0);
    EXPECT_EQ (analyser.getRealSpectrum (juce::AudioBuffer<float> (2, 0), 44100.0, true).getNumFrames(), 0);

    // Frames start at -128, 0 and 128, so the NaN at sample 100 falls into the first two and the
    // third is plain silence. One NaN in the input would spread to every bin of its transform,
    // hence the check of all bins.
    auto nan = SvAnalysisTest::makeSilence (1, 256);
    nan.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    const auto spectrum = analyser.getRealSpectrum (nan, 44100.0, false);
    // Without a frame the loops below would pass having checked nothing.
    ASSERT_GT (spectrum.getNumFrames(), 0);
    for (int f = 0; f < spectrum.getNumFrames(); ++f)
        for (int k = 0; k < spectrum.getNumBins(); ++k)
            ASSERT_EQ (spectrum.getFrame (f)[k], 0.0f);
}

TEST (FFTAnalyserTest, hannAnalysisRendersBackTheSignalTimesTheOverlapGain)
{
    const int n = 1024, hop = 256, length = 8192;
    // Bins are 44100 / 1024, about 43 Hz, apart, so the lowest tone sits near bin 23. A full Hann
    // frame has next to nothing in its DC bin, and dropping that bin does no visible harm.
    const auto signal = SvAnalysisTest::makeTones ({1000.0, 2500.0, 5000.0}, 44100.0, length);
    FFTAnalyser analyser (n, hop, WindowType::hann, WindowNormalisation::none, Gain::none);

    const auto spectrum = analyser.getSpectrum (signal, 44100.0);
    const auto rendered = analyser.renderSpectrum (spectrum);
    // (8192 + 1024 - 256) / 256 = 35 frames, and 256 + 256 * 35 - 1024 = 8192 gives back the
    // input's length.
    ASSERT_EQ (rendered.getNumSamples(), hop + hop * spectrum.getNumFrames() - n);
    ASSERT_EQ (rendered.getNumSamples(), length);

    // Frames cut by the buffer's ends lose their DC bin (the format drops it), so only the
    // samples that full frames cover come back exactly.
    const float* w = analyser.getWindow().getReadPointer (0);
    // Frames that cover samples 1024 to 7167 start after 0 and end before 8192, so none of them is
    // cut.
    for (int i = n; i < length - n; ++i)
    {
        double gain = 0.0;
        for (int j = 0; j < spectrum.getNumFrames(); ++j)
        {
            // Frame j starts at hop - n + j * hop, so sample 1024 is at position 768 of frame 4,
            // which starts at 256. The gain adds each window value once, unsquared: rendering
            // applies no second window and does not divide by the overlap.
            const int position = i - (hop - n + j * hop);
            if (position >= 0 && position < n)
                gain += w[position];
        }
        ASSERT_NEAR (rendered.getSample (0, i), gain * signal.getSample (0, i), 1e-4) << i;
    }

    // A shorter buffer takes the (1000 + N - hop) / hop = 6 frames that end within it or just
    // beyond; the seventh, from sample 768, is left out.
    juce::AudioBuffer<float> shorter (1, 1000);
    // JUCE leaves the samples of a new buffer uninitialised, so they are set to zero before
    // rendering into it.
    shorter.clear();
    analyser.renderSpectrum (spectrum, shorter);
    for (int i = 0; i < 768; ++i)
        ASSERT_NEAR (shorter.getSample (0, i), rendered.getSample (0, i), 1e-5) << i;

    // The inverse gain scales each rendered frame by 1 / N.
    FFTAnalyser inverse (n, hop, WindowType::hann, WindowNormalisation::none, Gain::inverse);
    // Analysis and rendering both use the inverse gain here, yet the round trip is scaled by 1 / N
    // only once, as multiplying by n below shows.
    const auto scaled = inverse.renderSpectrum (inverse.getSpectrum (signal, 44100.0));
    EXPECT_NEAR (scaled.getSample (0, 4000) * n, rendered.getSample (0, 4000), 1e-4);
}

TEST (FFTAnalyserTest, eachCallStartsFromCleanFramesWhateverRanBefore)
{
    const auto signal = SvAnalysisTest::makeTones ({220.0, 1000.0}, 44100.0, 8192);
    FFTAnalyser analyser (1024, 256, WindowType::hann, WindowNormalisation::none, Gain::none);
    FFTAnalyser fresh (1024, 256, WindowType::hann, WindowNormalisation::none, Gain::none);

    const auto before = analyser.getSpectrum (signal, 44100.0);
    const auto rendered = analyser.renderSpectrum (before);
    // The rendering above ran on the same analyser. Anything it left in working memory that
    // analysis reads would show here, and since input and steps are the same, the bins must match
    // exactly and not just closely.
    const auto after = analyser.getSpectrum (signal, 44100.0);
    ASSERT_EQ (after.getNumFrames(), before.getNumFrames());
    for (int f = 0; f < before.getNumFrames(); ++f)
        for (int k = 0; k < before.getNumBins(); ++k)
            ASSERT_EQ (after.getFrameData (f)[k], before.getFrameData (f)[k]) << f << " " << k;

    // A rendering never carries one frame's samples into the next one's DC bin.
    for (const auto& again : {analyser.renderSpectrum (before), fresh.renderSpectrum (before)})
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            ASSERT_EQ (again.getSample (0, i), rendered.getSample (0, i)) << i;
}
