/*
 * Checks power, median filtering and masking on small hand-made spectrograms. Expected values come
 * from hand arithmetic or from a slow median written out here, which the filter must match at
 * every bin. The mask test runs a short chain: two float spectrograms give a mask, the mask is
 * applied both ways to a complex spectrum, and the two parts must add up to that spectrum again.
 */
#include "Key/SpectralMasking.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace SvAnalysis;

namespace
{
// A spectrogram of the given frames (each a list of bins).
template <typename T> FFTData<T> makeSpectrogram (const std::vector<std::vector<T>>& frames)
{
    // The first frame sets the bin count, so later frames must be at least as long, since
    // appendFrame gets a bare pointer with this count. An empty list falls back to 4 bins.
    const int bins = frames.empty() ? 4 : (int) frames.front().size();
    FFTData<T> data (bins * 2, FrameFormat::withoutDc, 8000.0);
    for (const auto& frame : frames)
        data.appendFrame ({frame.data(), bins * 2, bins, FrameFormat::withoutDc, 8000.0});
    return data;
}

// The median of the length values centred on (frame, bin) along one axis, zeros beyond the edges.
float bruteMedian (const std::vector<std::vector<float>>& values, int frame, int bin, int length, bool acrossFrames)
{
    std::vector<float> window;
    // The length must be odd: 5 runs k from -2 to 2, and the median is element 2 in sorted order.
    // NaN must be replaced beforehand, as nth_element needs values it can order.
    for (int k = -length / 2; k <= length / 2; ++k)
    {
        const int f = acrossFrames ? frame + k : frame;
        const int b = acrossFrames ? bin : bin + k;
        const bool inside = f >= 0 && f < (int) values.size() && b >= 0 && b < (int) values[0].size();
        window.push_back (inside ? values[(size_t) f][(size_t) b] : 0.0f);
    }
    std::nth_element (window.begin(), window.begin() + length / 2, window.end());
    return window[(size_t) (length / 2)];
}
} // namespace

TEST (SpectralMaskingTest, powerSpectrumKeepsTheShapeAndThrowsOnNaN)
{
    // Power is the squared magnitude: (3, 4) gives 9 + 16 = 25 and (0, 2) gives 4.
    const auto spectrum = makeSpectrogram<std::complex<float>> ({{{3, 4}, {1, 0}}, {{0, 2}, {0, 0}}});
    const auto power = getPowerSpectrum (spectrum);
    ASSERT_EQ (power.getNumFrames(), 2);
    EXPECT_EQ (power.getNumBins(), 2);
    EXPECT_EQ (power.getFrameSize(), spectrum.getFrameSize());
    EXPECT_EQ (power.getSampleRate(), 8000.0);
    EXPECT_FLOAT_EQ (power.getFrameData (0)[0], 25.0f);
    EXPECT_FLOAT_EQ (power.getFrameData (1)[0], 4.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto broken = makeSpectrogram<std::complex<float>> ({{{1, 0}, {nan, 0}}});
    try
    {
        getPowerSpectrum (broken);
        FAIL() << "no exception";
    }
    catch (const SpecException& e)
    {
        EXPECT_STREQ (e.what(), "spectral processing exception");
    }
}

TEST (SpectralMaskingTest, medianFilteringIsTheCentredMedianWithZeroEdges)
{
    juce::Random random (5);
    std::vector<std::vector<float>> values (9, std::vector<float> (11));
    for (auto& frame : values)
        for (auto& v : frame)
            v = random.nextFloat();
    values[4][6] = std::numeric_limits<float>::quiet_NaN();
    auto withoutNaN = values;
    // The reference holds 0 where the input holds NaN, so the filter has to count NaN as zero.
    withoutNaN[4][6] = 0.0f;
    const auto spectrogram = makeSpectrogram<float> (values);

    // Length 1 must return the input, and 15 is longer than both axes. Across frames at frame 0 it
    // covers 7 zeros and 8 real frames, so the median is the smallest of those 8 values.
    for (bool acrossFrames : {true, false})
        for (int length : {1, 3, 5, 7, 15})
        {
            const auto filtered = getMedianFilteredSpectrum (spectrogram, length, acrossFrames);
            ASSERT_EQ (filtered.getNumFrames(), 9);
            for (int f = 0; f < 9; ++f)
                for (int b = 0; b < 11; ++b)
                    ASSERT_FLOAT_EQ (filtered.getFrameData (f)[b], bruteMedian (withoutNaN, f, b, length, acrossFrames))
                        << "across frames " << acrossFrames << ", length " << length << " at " << f << "/" << b;
        }
}

TEST (SpectralMaskingTest, maskSplitsTheSpectrumIntoComplementaryParts)
{
    const auto harmonic = makeSpectrogram<float> ({{3, 0, 1, 0}, {1, 1, 1, 1}});
    const auto percussive = makeSpectrogram<float> ({{1, 0, 3, 2}});
    const auto mask = createSpectralMask (harmonic, percussive);
    ASSERT_EQ (mask.getNumFrames(), 2); // shaped like the harmonic part
    // The mask is the percussive share p / (h + p), so bin 0 is 1 / (3 + 1) = 0.25. Bin 1 would be
    // 0 / 0 and has to come out as 0.
    const std::vector<float> expected{0.25f, 0.0f, 0.75f, 1.0f};
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_FLOAT_EQ (mask.getFrameData (0)[b], expected[(size_t) b]);
        EXPECT_EQ (mask.getFrameData (1)[b], 0.0f); // beyond the shorter input
    }

    const auto spectrum = makeSpectrogram<std::complex<float>> ({{{4, 4}, {1, 1}, {2, 0}, {0, 8}}});
    // Passing true weights by 1 - mask, so bin 0 keeps 4 * 0.75 = 3; passing false weights by the
    // mask itself, which is 1 in bin 3 and lets the whole 8 through.
    const auto harmonicPart = getMaskedSpectrum (spectrum, mask, true);
    const auto percussivePart = getMaskedSpectrum (spectrum, mask, false);
    ASSERT_EQ (harmonicPart.getNumFrames(), 1);
    for (int b = 0; b < 4; ++b)
    {
        const auto sum = harmonicPart.getFrameData (0)[b] + percussivePart.getFrameData (0)[b];
        EXPECT_FLOAT_EQ (sum.real(), spectrum.getFrameData (0)[b].real());
        EXPECT_FLOAT_EQ (sum.imag(), spectrum.getFrameData (0)[b].imag());
    }
    EXPECT_FLOAT_EQ (harmonicPart.getFrameData (0)[0].real(), 3.0f);
    EXPECT_FLOAT_EQ (percussivePart.getFrameData (0)[3].imag(), 8.0f);
}
