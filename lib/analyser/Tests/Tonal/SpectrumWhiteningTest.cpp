/*
 * Checks whitening, which divides each spectrum bin by a local mean, and the transformer that
 * keeps its linear-to-log mapping between calls. The first test works out the expected divisors by
 * hand; the second compares the transformer with a LogSpectrogram built directly from the same
 * frame.
 */
#include "Tonal/LogSpectrumTransformer.h"
#include "Tonal/SpectrumWhitening.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;

TEST (SpectrumWhiteningTest, dividesByTheLocalMeanWithAFloorAndTheFirstDivisorAtTheEnds)
{
    LogSpectrogram s (juce::Range<int> (0, 100), 1);
    for (int i = 0; i < 100; ++i)
        s[i] = (float) (i + 1);
    auto whitened = s;
    whitenSpectrum<8> (whitened);

    // 36 / 8 = 4.5 also divides the last bins, whose own window would run past the end: bin 99
    // holds 100 and becomes 22.2.
    const float first = (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8) / 8.0f;
    for (int j : {0, 3, 96, 99})
        EXPECT_FLOAT_EQ (whitened[j], s[j] / first) << j;
    for (int j : {4, 50, 95})
    {
        // Four bins below and above do not balance: bin 4 averages bins 1 to 8, values 2 to 9, so
        // 5 is divided by 5.5.
        float mean = 0.0f;
        for (int k = j - 3; k <= j + 4; ++k)
            mean += s[k] / 8.0f;
        EXPECT_NEAR (whitened[j], s[j] / mean, 1e-5) << j;
    }

    LogSpectrogram quiet (juce::Range<int> (0, 80), 1);
    for (int i = 0; i < 80; ++i)
        quiet[i] = 0.001f;
    whitenSpectrum<72> (quiet);
    // The mean of 0.001 is raised to a floor of 0.1, hence 0.001 / 0.1 = 0.01.
    for (int i = 0; i < 80; ++i)
        EXPECT_FLOAT_EQ (quiet[i], 0.01f) << i;
}

TEST (SpectrumWhiteningTest, cachedTransformerMatchesTheDirectMapping)
{
    LogSpectrumTransformer transformer;
    // The first rate comes back after another one, so a mapping left over from the wrong rate
    // would show.
    for (double sampleRate : {5512.5, 11025.0, 5512.5})
    {
        std::vector<float> bins (1024);
        juce::Random random (3);
        for (auto& b : bins)
            b = random.nextFloat();
        const RealFrame frame{bins.data(), 2048, 1024, FrameFormat::withoutDc, sampleRate};

        const auto cached = transformer.toLogSpectrum (frame, juce::Range<int> (0, 100), 3);
        const LogSpectrogram direct (frame, juce::Range<int> (0, 100), 3);
        EXPECT_EQ (cached.getMagnitudes(), direct.getMagnitudes()) << sampleRate;
        EXPECT_EQ (transformer.getLinearToLog().size(), 1024u);
        EXPECT_EQ (transformer.getLogToLinear().size(), 300u);
    }
}
