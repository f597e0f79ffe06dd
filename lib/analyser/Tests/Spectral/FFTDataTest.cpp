/*
 * Checks the bin counts of the three frame formats, how a spectrogram stores appended frames, and
 * what it still holds once memory runs out. Small local arrays are appended and read back through
 * getFrame, so the expectations cover the copied values as well as capacity and alignment.
 */
#include "Spectral/FFTData.h"

#include <gtest/gtest.h>

#include <limits>

using namespace SvAnalysis;

TEST (FFTDataTest, binsPerFormat)
{
    EXPECT_EQ (getNumBinsForFormat (FrameFormat::fullSpectrum, 2048), 2048);
    EXPECT_EQ (getNumBinsForFormat (FrameFormat::withDc, 2048), 1025);
    EXPECT_EQ (getNumBinsForFormat (FrameFormat::withoutDc, 2048), 1024);
}

TEST (FFTDataTest, appendGrowsByPowersOfTwoAlignedAndZeroFillsShortFrames)
{
    RealSpectrogram data (8, FrameFormat::withoutDc, 1000.0);
    const float first[] = {1, 2, 3, 4};
    const float shortFrame[] = {9, 8};

    data.appendFrame ({first, 8, 4, FrameFormat::withoutDc, 1000.0});
    data.appendFrame ({shortFrame, 8, 2, FrameFormat::withoutDc, 1000.0});
    data.appendFrame ({first, 8, 4, FrameFormat::withoutDc, 1000.0});

    ASSERT_EQ (data.getNumFrames(), 3);
    // Three frames of four bins need 12 floats, and the next power of two is 16.
    EXPECT_EQ (data.getCapacity(), 16u);
    EXPECT_GE (data.getAlignment(), 64u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (data.getFrameData (0)) % 64, 0u);

    const auto second = data.getFrame (1);
    // Reads all four bins although only two were given, so the missing tail has to be stored as
    // zeros.
    EXPECT_EQ (std::vector<float> (second.data, second.data + 4), (std::vector<float>{9, 8, 0, 0}));
    EXPECT_EQ (data.getFrame (2)[3], 4.0f);
    EXPECT_EQ (second.sampleRate, 1000.0);
}

TEST (FFTDataTest, memoryExhaustionThrowsAndKeepsWhatWasHeld)
{
    AlignedBlock<float> block;
    // A count so large that its size in bytes, at four or more bytes an element, no longer fits in
    // size_t.
    const size_t huge = std::numeric_limits<size_t>::max() / 2;
    EXPECT_FALSE (block.allocate (huge, 64, false, false));
    EXPECT_EQ (block.get(), nullptr);
    EXPECT_THROW (block.allocate (huge, 64, false, true), std::bad_alloc);

    ComplexSpectrogram data (4, FrameFormat::withoutDc, 1.0);
    const std::complex<float> bins[] = {{1, 2}, {3, 4}};
    data.appendFrame ({bins, 4, 2, FrameFormat::withoutDc, 1.0});

    EXPECT_THROW (data.allocate (huge), std::bad_alloc);
    ASSERT_EQ (data.getNumFrames(), 1);
    EXPECT_EQ (data.getFrame (0)[1], std::complex<float> (3, 4));
}
