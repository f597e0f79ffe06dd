/*
 * Checks the chroma analyser from its decimation and frame timing to the values it writes for
 * silence, tones, triads and very quiet input. Signals are generated, pushed through the analyser
 * in blocks of 512 samples, and read back from the series it appends to a FrameFeatures map. Tests
 * of values mostly go through a helper that uses a new analyser per signal; tests of timing and
 * reset keep one analyser and feed it repeatedly, because it carries samples over between calls.
 */
#include "Tonal/ChromaAnalyser.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

using namespace SvAnalysis;

namespace
{
constexpr int blockSize = 512;

// The last block is shorter when the length is no multiple of 512: 44,100 samples make 86 full
// blocks and one of 68. Results are appended to the given features, so a signal may be split over
// several calls.
void feed (ChromaAnalyser& analyser, const juce::AudioBuffer<float>& signal, FrameFeatures& features)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int count = std::min (blockSize, signal.getNumSamples() - start);
        analyser.inputSamples (juce::dsp::AudioBlock<const float> (signal.getArrayOfReadPointers(),
                                                                   (size_t) signal.getNumChannels(), (size_t) start,
                                                                   (size_t) count),
                               features);
    }
}

// Leaves out finishAnalysis, so the series hold only frames the input itself completed, with no
// padding at the end.
FrameFeatures analyse (const juce::AudioBuffer<float>& signal, double sampleRate = 44100.0)
{
    ChromaAnalyser analyser;
    analyser.prepare ({sampleRate, (juce::uint32) blockSize, (juce::uint32) signal.getNumChannels()});
    FrameFeatures features;
    feed (analyser, signal, features);
    return features;
}

// Index 0 is A and each step is a semitone up, so C is 3 and G is 10. A missing series or frame
// throws through at() and fails the test.
std::array<float, 12> chromaOfFrame (const FrameFeatures& features, size_t frame)
{
    std::array<float, 12> chroma{};
    for (int i = 0; i < 12; ++i)
        chroma[(size_t) i] = features.at (offsetFrameFeature (FrameFeatureType::chromaA, i)).at (frame);
    return chroma;
}

// Sorts the indices by falling value and returns a set, so the order among the three strongest
// does not matter.
std::set<int> topThree (const std::array<float, 12>& chroma)
{
    std::vector<int> order (12);
    for (int i = 0; i < 12; ++i)
        order[(size_t) i] = i;
    std::sort (order.begin(), order.end(), [&] (int a, int b) { return chroma[(size_t) a] > chroma[(size_t) b]; });
    return {order[0], order[1], order[2]};
}

// A series that does not exist yet counts as zero frames, which lets tests ask before the first
// result has arrived.
size_t framesIn (const FrameFeatures& features)
{
    const auto it = features.find (FrameFeatureType::chromaA);
    return it == features.end() ? 0 : it->second.size();
}

// The twelve chroma series and the four single-value series are expected to grow together, one
// entry per frame.
std::vector<FrameFeatureType> chromaSeries()
{
    std::vector<FrameFeatureType> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back (offsetFrameFeature (FrameFeatureType::chromaA, i));
    for (auto id : {FrameFeatureType::monophonicity, FrameFeatureType::harmonicity, FrameFeatureType::oddHarmonicEnergy,
                    FrameFeatureType::evenHarmonicEnergy})
        ids.push_back (id);
    return ids;
}
} // namespace

TEST (ChromaAnalyserTest, decimatesToAtMostTheAnalysisRate)
{
    struct Case
    {
        double rate;
        size_t stages;
        double analysisRate;
    };
    // Each stage halves the rate until it is no higher than 5,512.5 Hz. 48,000 Hz is still at
    // 6,000 after three stages, so it needs a fourth and ends at 3,000; 4,000 Hz is left as it is.
    for (const auto& c : {Case{44100.0, 3, 5512.5}, Case{22050.0, 2, 5512.5}, Case{48000.0, 4, 3000.0},
                          Case{5512.5, 0, 5512.5}, Case{4000.0, 0, 4000.0}})
    {
        ChromaAnalyser analyser;
        analyser.prepare ({c.rate, 512, 1});
        EXPECT_EQ (analyser.getNumDecimationStages(), c.stages) << c.rate;
        EXPECT_DOUBLE_EQ (analyser.getSampleRate(), c.analysisRate) << c.rate;
    }
}

TEST (ChromaAnalyserTest, firstResultAfterHalfAFrameThenOnePerHop)
{
    ChromaAnalyser analyser;
    analyser.prepare ({44100.0, (juce::uint32) blockSize, 1});
    FrameFeatures features;
    // One block of tone is fed again and again. Its phase jumps at the block borders, which is
    // harmless here because only the number of frames is checked.
    const auto tone = SvAnalysisTest::makeTones ({440.0}, 44100.0, blockSize);

    // 8,192 input samples make the 1,024 decimated samples of the first frame; 1,024 more make a hop.
    for (int block = 1; block <= 20; ++block)
    {
        feed (analyser, tone, features);
        // Two blocks make a hop and the division rounds down: blocks 16 and 17 expect one frame,
        // 18 expects two and 20 expects three.
        const size_t expected = block < 16 ? 0 : (size_t) (1 + (block - 16) / 2);
        ASSERT_EQ (framesIn (features), expected) << "after block " << block;
    }

    for (auto id : chromaSeries())
        EXPECT_EQ (features[id].size(), 3u);
}

TEST (ChromaAnalyserTest, silenceGivesZeroResults)
{
    const auto features = analyse (SvAnalysisTest::makeSilence (2, 44100));
    // One second gives 36 frames (8,192 samples for the first, then 35 hops of 1,024). The check
    // keeps the loops below from passing on empty series.
    ASSERT_GT (framesIn (features), 30u);
    for (auto id : chromaSeries())
        for (float v : features.at (id))
            ASSERT_EQ (v, 0.0f) << (int) id;
}

TEST (ChromaAnalyserTest, aToneAndTriadsPutTheirPitchClassesOnTop)
{
    using SvAnalysisTest::midiToFrequency;
    struct Case
    {
        const char* name;
        std::vector<double> frequencies;
        std::set<int> expectedTop;
    };
    // Expected sets count semitones from A: C, E and G are 3, 7 and 10, and A, C and E are 0, 3
    // and 7.
    const std::vector<Case> cases = {
        {"C major", {midiToFrequency (60), midiToFrequency (64), midiToFrequency (67)}, {3, 7, 10}},
        {"A minor", {midiToFrequency (57), midiToFrequency (60), midiToFrequency (64)}, {0, 3, 7}},
    };

    for (const auto& c : cases)
    {
        auto signal = SvAnalysisTest::makeSilence (1, 44100);
        for (double f : c.frequencies)
        {
            const auto tone = SvAnalysisTest::makeTones ({f}, 44100.0, 44100, 1, 0.2f);
            signal.addFrom (0, 0, tone, 0, 0, 44100);
        }
        const auto features = analyse (signal);
        // The last frame is filled with signal, whereas the first is produced when only half a
        // frame of input has arrived.
        const size_t last = framesIn (features) - 1;
        EXPECT_EQ (topThree (chromaOfFrame (features, last)), c.expectedTop) << c.name;
    }

    // A pure A, also a third of a semitone sharp: its largest value lies on A and equals H.
    for (double cents : {0.0, 33.3})
    {
        const auto features =
            analyse (SvAnalysisTest::makeTones ({440.0 * std::pow (2.0, cents / 1200.0)}, 44100.0, 44100));
        const size_t last = framesIn (features) - 1;
        const auto chroma = chromaOfFrame (features, last);
        const auto top = std::max_element (chroma.begin(), chroma.end()) - chroma.begin();
        EXPECT_EQ (top, 0) << cents;
        const float harmonicity = features.at (FrameFeatureType::harmonicity).at (last);
        EXPECT_GT (harmonicity, 0.0f) << cents;
        EXPECT_FLOAT_EQ (chroma[0], harmonicity) << cents;
        // Monophonicity is the strongest chroma value's share of the sum: 1 when a single pitch
        // class holds everything, 1/12 when all twelve are equal.
        EXPECT_NEAR (features.at (FrameFeatureType::monophonicity).at (last),
                     chroma[0] / std::accumulate (chroma.begin(), chroma.end(), 0.0f), 1e-6);
    }
}

TEST (ChromaAnalyserTest, twoIdenticalChannelsGiveFourTimesThePowerOfOne)
{
    // Without decimation (5,512.5 Hz) a frame's power is that of one FFT frame of the analyser's
    // own settings. The level is set so that one channel's frames fall under the silence limit
    // (1e-6) while the sum of two identical channels, at four times the power, does not.
    const double rate = 5512.5;
    // Measures the power of a full-scale tone over exactly one frame, so that the level needed for
    // a chosen power can be calculated. The frame size, hop, window and normalisation have to
    // match the analyser's, or the level would miss the narrow gap around the limit.
    const auto unit = SvAnalysisTest::makeTones ({440.0}, rate, ChromaAnalyser::frameSize, 1, 1.0f);
    FFTAnalyser fft (ChromaAnalyser::frameSize, ChromaAnalyser::hopSize, WindowType::blackmanHarris,
                     WindowNormalisation::rootMean, FFTAnalyser::GainNormalisation::perBin);
    const auto frame =
        fft.analyseFrameReal (juce::dsp::AudioBlock<const float> (unit), 0, FrameFormat::withoutDc, rate, true);
    double unitPower = 0.0;
    for (int k = 0; k < frame.numBins; ++k)
        unitPower += frame[k];
    // Power grows with the square of the amplitude, so this level gives one channel 0.5e-6, below
    // the limit, and two identical channels 2e-6, above it.
    const float amplitude = (float) std::sqrt (0.5e-6 / unitPower);

    const auto mono = SvAnalysisTest::makeTones ({440.0}, rate, 8192, 1, amplitude);
    const auto stereo = SvAnalysisTest::makeTones ({440.0}, rate, 8192, 2, amplitude);
    // One channel at twice the amplitude also has four times the power, so it must match the
    // stereo result in every series and frame.
    const auto doubled = SvAnalysisTest::makeTones ({440.0}, rate, 8192, 1, 2.0f * amplitude);
    const auto ofMono = analyse (mono, rate);
    const auto ofStereo = analyse (stereo, rate);
    const auto ofDoubled = analyse (doubled, rate);

    const size_t last = framesIn (ofMono) - 1;
    EXPECT_EQ (ofMono.at (FrameFeatureType::harmonicity).at (last), 0.0f);
    EXPECT_GT (ofStereo.at (FrameFeatureType::harmonicity).at (last), 0.0f);
    for (auto id : chromaSeries())
        for (size_t f = 0; f < framesIn (ofStereo); ++f)
            ASSERT_NEAR (ofStereo.at (id)[f], ofDoubled.at (id)[f], 1e-5) << (int) id << " frame " << f;
}

TEST (ChromaAnalyserTest, finishAnalysisPadsToTheSpectralSeriesAndResets)
{
    ChromaAnalyser analyser;
    analyser.prepare ({44100.0, (juce::uint32) blockSize, 1});
    FrameFeatures features;
    // 10,240 samples are the 8,192 of the first frame plus two hops of 1,024, hence three frames.
    feed (analyser, SvAnalysisTest::makeTones ({440.0}, 44100.0, 10240), features);
    ASSERT_EQ (framesIn (features), 3u);

    // The length of this series is the target for padding: three chroma frames must grow to nine.
    features[FrameFeatureType::spectralEnergy].assign (9, 1.0f);
    analyser.finishAnalysis (features);
    for (auto id : chromaSeries())
        EXPECT_EQ (features[id].size(), 9u) << (int) id;

    // Already long enough: nothing is added, and the next file starts afresh.
    features[FrameFeatureType::spectralEnergy].assign (4, 1.0f);
    analyser.finishAnalysis (features);
    EXPECT_EQ (framesIn (features), 9u);

    // Without another prepare, the analyser must again need 8,192 samples for a first frame. The
    // first 7,680 give none and the last 512 complete it; samples left over from the previous
    // signal would bring the frame too early.
    FrameFeatures next;
    feed (analyser, SvAnalysisTest::makeTones ({440.0}, 44100.0, 8192 - blockSize), next);
    EXPECT_EQ (framesIn (next), 0u);
    feed (analyser, SvAnalysisTest::makeTones ({440.0}, 44100.0, blockSize), next);
    EXPECT_EQ (framesIn (next), 1u);
}

TEST (ChromaAnalyserTest, spectrumWithoutTonalContentGivesZerosNotNan)
{
    // A whitened sum of zero (all power above the log axis) has no harmonicity to divide by.
    LogSpectrogram empty (juce::Range<int> (0, 100), 3);
    const auto result = analyseChromaSpectrum (empty);
    EXPECT_EQ (result.harmonicity, 0.0f);
    EXPECT_EQ (result.oddHarmonicEnergy, 0.0f);
    EXPECT_EQ (result.evenHarmonicEnergy, 0.0f);
    for (float c : result.chroma)
        EXPECT_EQ (c, 0.0f);

    // A tone above the top of the axis still yields one finite entry per series and frame.
    const auto features = analyse (SvAnalysisTest::makeTones ({2740.0}, 5512.5, 16384), 5512.5);
    ASSERT_GT (framesIn (features), 0u);
    for (auto id : chromaSeries())
    {
        ASSERT_EQ (features.at (id).size(), framesIn (features));
        for (float v : features.at (id))
            ASSERT_TRUE (std::isfinite (v)) << (int) id;
    }
}
