/*
 * Checks the decimation cascade with signals whose result can be predicted: noise for pass-through
 * and block splitting, an impulse for delay, and steady tones for the filters' attenuation. A
 * cascade is built, given its largest block size through initProcessing and then fed blocks, each
 * call returning the decimated samples. The helpers wrap buffers as blocks without copying and
 * measure the gain of a single stage, so that a filter can be judged apart from the cascade around
 * it.
 */
#include "Decimation/Downsampling.h"
#include "Decimation/DownsamplingStages.h"

#include "../TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SvAnalysis;
using Cascade = Downsampling<float>;
using FilterType = Cascade::FilterType;

namespace
{
// The block only points into the buffer, which must outlive it, and start + count must stay within
// the buffer's length.
juce::dsp::AudioBlock<const float> blockOf (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    return juce::dsp::AudioBlock<const float> (buffer.getArrayOfReadPointers(), (size_t) buffer.getNumChannels(),
                                               (size_t) start, (size_t) count);
}

// Level in dB of a stage's output for a full-scale tone at a frequency normalised to its input rate.
double stageGainDb (Cascade::DownsamplingStage& stage, double frequency)
{
    const int inputs = 16384;
    juce::AudioBuffer<float> tone (1, inputs);
    for (int i = 0; i < inputs; ++i)
        tone.setSample (0, i, (float) std::sin (2.0 * M_PI * frequency * i));

    // Preparing and resetting on each call lets one stage be measured at many frequencies without
    // the previous tone's tail leaking into the next result.
    stage.initProcessing ((size_t) inputs);
    stage.reset();
    const auto out = stage.processSamplesDown (blockOf (tone, 0, inputs));

    double sum = 0.0;
    // The first 2000 outputs are left out so that the filter's start-up does not count. A stage
    // that halves the rate gives 8192 outputs, of which 6192 are measured. There must be more than
    // 2000, as the difference below is unsigned.
    const size_t settle = 2000;
    for (size_t i = settle; i < out.getNumSamples(); ++i)
        sum += (double) out.getSample (0, (int) i) * out.getSample (0, (int) i);
    const double rms = std::sqrt (sum / (double) (out.getNumSamples() - settle));
    // A full-scale sine has an RMS of sqrt (0.5), so an unchanged tone reads 0 dB. The tiny offset
    // keeps the logarithm finite for pure silence, which reads -400 dB.
    return 20.0 * std::log10 (rms / std::sqrt (0.5) + 1e-20);
}
} // namespace

TEST (DownsamplingTest, chromaCascadeAndDummyCascade)
{
    Cascade chroma (1, 3, FilterType::filterHalfBandPolyphaseIIR, true, false);
    EXPECT_EQ (chroma.getDownsamplingFactor(), 8u);
    EXPECT_EQ (chroma.getNumStages(), 3u);
    EXPECT_DOUBLE_EQ (44100.0 / (double) chroma.getDownsamplingFactor(), 5512.5);
    EXPECT_GT (chroma.getUncompensatedLatency(), 0.0f);
    // Without integer latency the output is not delayed.
    chroma.initProcessing (512);
    EXPECT_EQ (chroma.getLatencyInSamples(), chroma.getUncompensatedLatency());

    const auto noise = SvAnalysisTest::makeNoise (2, 300, 5);
    // Both ways of asking for no decimation must give one stage of factor 1 that passes samples
    // through bit for bit, so the comparison is exact.
    for (auto* dummy : {new Cascade (2), new Cascade (2, 0, FilterType::filterHalfBandPolyphaseIIR, true, true)})
    {
        std::unique_ptr<Cascade> owner (dummy);
        EXPECT_EQ (dummy->getDownsamplingFactor(), 1u);
        EXPECT_EQ (dummy->getNumStages(), 1u);
        EXPECT_EQ (dummy->getLatencyInSamples(), 0.0f);
        dummy->initProcessing (300);
        const auto out = dummy->process (blockOf (noise, 0, 300));
        ASSERT_EQ (out.getNumSamples(), 300u);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ (out.getSample (c, i), noise.getSample (c, i));
    }

    // The double-precision cascade follows the same design.
    Downsampling<double> precise (1, 3, Downsampling<double>::FilterType::filterHalfBandPolyphaseIIR, true, false);
    EXPECT_EQ (precise.getDownsamplingFactor(), 8u);
    EXPECT_NEAR (precise.getUncompensatedLatency(), (double) chroma.getUncompensatedLatency(), 1e-3);
    precise.initProcessing (64);
    juce::AudioBuffer<double> ones (1, 64);
    for (int i = 0; i < 64; ++i)
        ones.setSample (0, i, 1.0);
    EXPECT_EQ (precise.process (juce::dsp::AudioBlock<const double> (ones)).getNumSamples(), 8u);

    // An unknown filter type adds no stage; an unprepared cascade returns nothing.
    Cascade none (1, 2, static_cast<FilterType> (7), true, false);
    EXPECT_EQ (none.getNumStages(), 0u);
    Cascade unprepared (1, 2, FilterType::filterHalfBandPolyphaseIIR, true, false);
    EXPECT_EQ (unprepared.process (blockOf (noise, 0, 64)).getNumSamples(), 0u);
}

TEST (DownsamplingTest, fractionalDelayRoundsTheLatencyUpToWholeSamples)
{
    bool sawHalf = false;
    for (float width = 0.02f; width < 0.3f; width += 0.01f)
    {
        Cascade cascade (1);
        // A cascade built with only a channel count already holds its pass-through stage, which
        // has to go before the stage under test is added.
        cascade.clearDownsamplingStages();
        cascade.addDownsamplingStage (FilterType::filterHalfBandFIREquiripple, 0, 0, width, -70.0f);
        cascade.setUsingIntegerLatency (true);
        cascade.initProcessing (256);

        const float latency = cascade.getUncompensatedLatency();
        const float fraction = latency - std::floor (latency);
        const float delay = cascade.getFractionalDelay();

        if (fraction == 0.0f)
            EXPECT_EQ (delay, 0.0f) << width;
        else if (fraction == 0.5f)
        {
            // A latency ending in .5 is expected to grow by 1.5 rather than 0.5, so 10.5 would
            // become 12. Halves are exact in binary, which allows the equality tests.
            EXPECT_EQ (delay, 1.5f) << width;
            sawHalf = true;
        }
        EXPECT_GE (delay, 0.0f);
        EXPECT_LT (delay, 1.618f);
        EXPECT_FLOAT_EQ (cascade.getLatencyInSamples(), latency + delay);
        EXPECT_NEAR (std::fmod (cascade.getLatencyInSamples(), 1.0f), 0.0f, 1e-4) << width;
    }
    // Makes sure that the branch for halves was really reached by one of the widths.
    EXPECT_TRUE (sawHalf);

    // With integer latency the fractional delay is applied to the output: an impulse arrives later.
    auto impulse = SvAnalysisTest::makeSilence (1, 512);
    impulse.setSample (0, 64, 1.0f);
    // Finds the energy-weighted mean position of the output, in output samples. Squaring keeps
    // negative parts of the response from cancelling positive ones. Only numbers are returned, as
    // the output block must not be used once the local cascade is gone.
    auto centreOf = [&] (bool integerLatency)
    {
        Cascade cascade (1, 2, FilterType::filterHalfBandPolyphaseIIR, true, integerLatency);
        cascade.initProcessing (512);
        const auto out = cascade.process (blockOf (impulse, 0, 512));
        double weighted = 0.0, total = 0.0;
        for (size_t i = 0; i < out.getNumSamples(); ++i)
        {
            const double energy = (double) out.getSample (0, (int) i) * out.getSample (0, (int) i);
            weighted += energy * (double) i;
            total += energy;
        }
        return std::make_pair (weighted / total, cascade.getFractionalDelay());
    };
    const auto plainCentre = centreOf (false).first;
    const auto [delayedCentre, delay] = centreOf (true);
    EXPECT_GT (delay, 0.0f);
    // Two stages divide the rate by 4, so the impulse at 64 belongs at output 16 plus the filters'
    // latency. That part is common to both runs and cancels, leaving the fractional delay.
    EXPECT_NEAR (delayedCentre - plainCentre, delay, 0.3);
}

TEST (DownsamplingTest, blocksOfAnyEvenSplitGiveTheSameOutputAndOddLengthsDropTheLastSample)
{
    for (auto type : {FilterType::filterHalfBandPolyphaseIIR, FilterType::filterHalfBandFIREquiripple})
    {
        const auto noise = SvAnalysisTest::makeNoise (1, 4096, 9);
        Cascade whole (1, 3, type, true, false);
        whole.initProcessing (4096);
        const auto reference = whole.process (blockOf (noise, 0, 4096));
        ASSERT_EQ (reference.getNumSamples(), 512u);
        std::vector<float> expected;
        for (size_t i = 0; i < 512; ++i)
            expected.push_back (reference.getSample (0, (int) i));

        Cascade pieces (1, 3, type, true, false);
        pieces.initProcessing (4096);
        std::vector<float> actual;
        int start = 0;
        // The lengths add up to 4096 and each is a multiple of 8, so no stage meets an odd length.
        // The filter state must carry over from piece to piece for the outputs to match.
        for (int length : {8, 1024, 64, 2048, 952})
        {
            const auto out = pieces.process (blockOf (noise, start, length));
            ASSERT_EQ ((int) out.getNumSamples(), length / 8);
            // The returned block does not own its samples, so they are copied before the next call
            // to process.
            for (size_t i = 0; i < out.getNumSamples(); ++i)
                actual.push_back (out.getSample (0, (int) i));
            start += length;
        }
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_FLOAT_EQ (actual[i], expected[i]) << i;

        // 8191 samples: 4095, 2047, then 1023 left after the three stages.
        Cascade odd (1, 3, type, true, false);
        odd.initProcessing (8191);
        // The temporary noise buffer lives until the end of this full expression, so the block
        // stays valid while process reads it.
        EXPECT_EQ (odd.process (blockOf (SvAnalysisTest::makeNoise (1, 8191, 1), 0, 8191)).getNumSamples(), 1023u);
    }
}

TEST (DownsamplingTest, everyStageReachesItsDesignedStopbandAttenuation)
{
    struct Case
    {
        float width, stopbandDb;
    };
    // The chroma's three stages, then two FIR designs.
    for (const auto& c : {Case{0.06f, -75.0f}, Case{0.12f, -65.0f}, Case{0.12f, -55.0f}})
    {
        Downsampling2TimesPolyphaseIIR<float> iir (1, c.width, c.stopbandDb);
        Downsampling2TimesEquirippleFIR<float> fir (1, c.width, c.stopbandDb);

        // Each case goes through both filter designs; the shared base pointer lets one loop
        // measure either.
        for (Cascade::DownsamplingStage* stage :
             {(Cascade::DownsamplingStage*) &iir, (Cascade::DownsamplingStage*) &fir})
        {
            // The transition band is taken as centred on a quarter of the input rate. For width
            // 0.06 the stopband starts at 0.28, so tones run from 0.282 in steps of 0.023 up to
            // 0.489, with half a decibel of tolerance.
            for (double f = 0.25 + c.width / 2 + 0.002; f < 0.5; f += 0.023)
                EXPECT_LE (stageGainDb (*stage, f), c.stopbandDb + 0.5) << "width " << c.width << " at " << f;

            // A tone at 0.05 lies well inside the passband and must come through nearly unchanged.
            EXPECT_NEAR (stageGainDb (*stage, 0.05), 0.0, 0.1) << "width " << c.width;
        }
    }
}
