/*
 * Runs the whole analysis on encoded audio held in memory and checks the features, the frame
 * series and the ways it can fail. Signals are synthesised, written as WAV or FLAC bytes and
 * passed to FeatureExtractor::analyse, so decoding and resampling are exercised too. Ordinary
 * refusals come back as a failed juce::Result, while non-finite samples end in an exception. The
 * last tests cover the loop length score and small numeric helpers without any audio.
 */
#include "Features/FeatureExtractor.h"

#include "AudioFileBytes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{
double get (const FeatureMap& features, int id)
{
    // at throws for an absent id, so a missing feature fails the test instead of reading as 0.
    return features.at (featureId (id));
}

struct Analysis
{
    juce::Result result = juce::Result::ok();
    FeatureMap features;
    FrameFeatures frames;
};

Analysis analyseBytes (const juce::MemoryBlock& bytes)
{
    // A new extractor for each call keeps one analysis from influencing the next.
    FeatureExtractor extractor (AnalysisReporter::silent(), addFakeRex);
    Analysis a;
    // The null last argument means no spectra are collected.
    a.result = extractor.analyse (fileInfoFor (bytes), a.features, a.frames, nullptr);
    return a;
}

std::string errorOf (const juce::MemoryBlock& bytes)
{
    return analyseBytes (bytes).result.getErrorMessage().toStdString();
}
} // namespace

TEST (FeatureExtractorTest, aStereoToneGetsEveryFeature)
{
    const auto bytes = makeWav (makeSine (2, 88200, 44100.0, 440.0, 0.5f, true), 44100.0);
    const auto a = analyseBytes (bytes);
    ASSERT_TRUE (a.result.wasOk()) << a.result.getErrorMessage();

    // This is 0.21f widened to double, so the version is held at float precision. Comparing the
    // stored double with 0.21 would fail, hence the cast in the next check.
    EXPECT_EQ (get (a.features, 4), 0.20999999344348907);
    EXPECT_EQ ((float) get (a.features, 4), 0.21f);
    EXPECT_EQ (get (a.features, 5), 1.0); // 2.0 s: one bar at 120 BPM
    EXPECT_DOUBLE_EQ (get (a.features, 6), 2.0);
    EXPECT_EQ (a.features.at (featureId (3)), juce::var (2));
    EXPECT_EQ (a.features.at (featureId (1)).toString(), juce::WavAudioFormat().getFormatName());
    for (int id = 0; id <= 222; ++id)
        if (id != 60 && id != 61)
        {
            ASSERT_EQ (a.features.count (featureId (id)), 1u) << id;
            // Ids 0 and 1 hold text, so the finiteness check starts at 2.
            if (id > 1)
            {
                EXPECT_TRUE (std::isfinite ((double) a.features.at (featureId (id)))) << id;
            }
        }
    EXPECT_EQ (a.features.count (featureId (60)) + a.features.count (featureId (223)), 0u);

    EXPECT_NEAR (get (a.features, 8), 0.0, 0.001);
    EXPECT_NEAR (get (a.features, 9), 2.0, 0.001);
    EXPECT_NEAR (get (a.features, 33), 440.0, 60.0); // spectral centroid near the tone
    EXPECT_GT (get (a.features, 26), 0.1);           // the second channel is quieter: some width
    EXPECT_NEAR (get (a.features, 21), 0.5, 0.01);
}

TEST (FeatureExtractorTest, frameCountsFollowTheLength)
{
    struct Case
    {
        int samples;
        size_t frames;
    };
    // The count is ceil (samples / 1024) + 1. 1025 samples need two blocks and give 3 frames; 4410
    // / 1024 = 4.3 gives 5 + 1 = 6; an empty file still gets one frame.
    for (const auto& c : {Case{0, 1}, Case{1024, 2}, Case{1025, 3}, Case{4410, 6}})
    {
        const auto a = analyseBytes (makeWav (makeSine (1, c.samples, 44100.0, 1000.0), 44100.0));
        ASSERT_TRUE (a.result.wasOk()) << c.samples;
        // Id 71 is one of the chroma statistics derived after the first pass; it must end up as
        // long as the others.
        for (int id : {0, 2, 5, 30, 56, 71})
            EXPECT_EQ (a.frames.at (static_cast<FrameFeatureType> (id)).size(), c.frames) << c.samples << " " << id;
    }
}

TEST (FeatureExtractorTest, silenceGivesZeroSeriesAndTimes)
{
    juce::AudioBuffer<float> silence (2, 30000);
    silence.clear();
    const auto a = analyseBytes (makeWav (silence, 44100.0));
    ASSERT_TRUE (a.result.wasOk());
    for (int id : {0, 1, 5, 6, 14, 30, 55})
        for (float v : a.frames.at (static_cast<FrameFeatureType> (id)))
            ASSERT_EQ (v, 0.0f) << id;
    // With nothing above silence there is no start or end to find, and these times must fall back
    // to 0.
    for (int id : {7, 8, 9, 10, 11})
        EXPECT_EQ (get (a.features, id), 0.0) << id;
}

TEST (FeatureExtractorTest, monoHasNoWidthAndStartAndEndAreFound)
{
    auto buffer = makeSine (1, 44100, 44100.0, 300.0);
    // Sound is left from sample 11025 to 33075, which is 0.25 s to 0.75 s.
    buffer.clear (0, 11025);     // 0.25 s of silence first
    buffer.clear (33075, 11025); // and last
    const auto a = analyseBytes (makeWav (buffer, 44100.0, 24));
    ASSERT_TRUE (a.result.wasOk());
    for (int id : {26, 27, 28})
        EXPECT_EQ (get (a.features, id), 0.0) << id;
    EXPECT_NEAR (get (a.features, 8), 0.25, 0.001);
    EXPECT_NEAR (get (a.features, 9), 0.75, 0.001);
    // The length without silence is end minus start. Each may be off by 0.001, so the tolerance
    // here is twice that.
    EXPECT_NEAR (get (a.features, 7), 0.5, 0.002);
}

TEST (FeatureExtractorTest, resampledFilesCarryAudioInEveryFrame)
{
    for (double rate : {48000.0, 22050.0})
    {
        // Casting the rate to a length makes each file one second long, so both give the same
        // number of frames at 44.1 kHz.
        const auto a = analyseBytes (makeWav (makeSine (2, (int) rate, rate, 500.0), rate));
        ASSERT_TRUE (a.result.wasOk()) << rate;
        const auto& peaks = a.frames.at (FrameFeatureType::peakLevel);
        ASSERT_EQ (peaks.size(), 45u) << rate; // ceil(44099 or 44100 / 1024) + 1
        // The last frame, index 44, is exempt: 44100 samples fill 43 blocks of 1024 and leave 68
        // over.
        for (size_t k = 0; k + 1 < peaks.size(); ++k)
            EXPECT_GT (peaks[k], 0.3f) << rate << " frame " << k;
        // The sample rate feature reports the rate of the file, not the one the analysis runs at.
        EXPECT_DOUBLE_EQ (get (a.features, 2), rate);
    }
}

TEST (FeatureExtractorTest, durationLimitAndUnreadableBytes)
{
    // 8 kHz 8-bit silence keeps five minutes small.
    juce::AudioBuffer<float> fiveMinutes (1, 8000 * 300);
    fiveMinutes.clear();
    EXPECT_TRUE (analyseBytes (makeWav (fiveMinutes, 8000.0, 8)).result.wasOk());
    // 80 samples at 8 kHz are 10 ms, so exactly 300 s is accepted and 300.01 s is refused.
    juce::AudioBuffer<float> longer (1, 8000 * 300 + 80);
    longer.clear();
    // The trailing space belongs to the message; trimming it in the library breaks this
    // comparison.
    EXPECT_EQ (errorOf (makeWav (longer, 8000.0, 8)), "file too long to analyse ");

    // The length 15 leaves out the terminating zero of the literal. The fake REX format is
    // registered, but these bytes must still fail to open.
    const juce::MemoryBlock rex ("REX2 loop bytes", 15);
    EXPECT_EQ (errorOf (rex), "couldn't open block");
    EXPECT_EQ (errorOf ({}), "couldn't open block");

    // A truncated file analyses what it holds.
    auto bytes = makeWav (makeSine (1, 44100, 44100.0, 440.0), 44100.0);
    // The header still announces 44100 samples while about half the data is there.
    bytes.setSize (bytes.getSize() / 2);
    EXPECT_TRUE (analyseBytes (bytes).result.wasOk());
}

TEST (FeatureExtractorTest, nonFiniteSamplesEndTheAnalysis)
{
    struct Case
    {
        int channels;
        float value;
        bool badData; // else "bad value"
    };
    // The same NaN is reported differently by channel count: two channels raise BadDataException,
    // one channel ends in a runtime_error with another text. A caller has to be ready for both.
    const Case cases[] = {{2, std::numeric_limits<float>::quiet_NaN(), true},
                          {2, std::numeric_limits<float>::infinity(), true},
                          {1, std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases)
    {
        auto buffer = makeSine (c.channels, 22050, 44100.0, 440.0);
        for (int ch = 0; ch < c.channels; ++ch)
            buffer.setSample (ch, 10000, c.value);
        // Integer sample formats cannot represent NaN or infinity, so the file needs 32-bit
        // samples for the value to reach the analysis.
        const auto bytes = makeWav (buffer, 44100.0, 32);
        if (c.badData)
        {
            EXPECT_THROW (analyseBytes (bytes), BadDataException) << c.channels;
        }
        else
        {
            try
            {
                analyseBytes (bytes);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                // Comparing the text matters, since the type alone would not tell this error from
                // others derived from std::runtime_error.
                EXPECT_STREQ (e.what(), "bad value");
            }
        }
    }
    EXPECT_STREQ (BadDataException().what(), "bad audio data");
}

TEST (FeatureExtractorTest, frameDataOptionStoresTheSeries)
{
    const auto bytes = makeWav (makeSine (1, 10000, 44100.0, 440.0), 44100.0);
    FeatureExtractor extractor;
    FeatureMap features;
    ASSERT_TRUE (extractor.analyse (fileInfoFor (bytes), features, true).wasOk());
    const auto& frames = features.at (FeatureType::frameData);
    ASSERT_TRUE (frames.isObject());
    // 10000 / 1024 = 9.8, rounded up to 10, plus one frame gives 11.
    EXPECT_EQ (frames["RMS"].size(), 11);
    EXPECT_EQ (frames["Chroma entropy"].size(), 11);

    // The same extractor is used again, so the option must not carry over from the call before.
    FeatureMap plain;
    ASSERT_TRUE (extractor.analyse (fileInfoFor (bytes), plain, false).wasOk());
    EXPECT_EQ (plain.count (FeatureType::frameData), 0u);
}

TEST (FeatureExtractorTest, spectraReceiveEveryAnalysedSpectrum)
{
    const auto bytes = makeWav (makeSine (1, 10000, 44100.0, 440.0), 44100.0);
    FeatureExtractor extractor;
    FeatureMap features;
    FrameFeatures frames;
    FFTData<float> spectra;
    ASSERT_TRUE (extractor.analyse (fileInfoFor (bytes), features, frames, &spectra).wasOk());
    // One spectrum per frame: the same 11 as the series lengths for 10000 samples.
    EXPECT_EQ (spectra.getNumFrames(), 11);
    EXPECT_EQ (spectra.getNumBins(), 1024);
}

TEST (FeatureExtractorTest, aStoppedPoolJobIsCancelledBeforeTheSecondPass)
{
    const auto bytes = makeWav (makeSine (1, 44100, 44100.0, 440.0), 44100.0);
    struct Job : juce::ThreadPoolJob
    {
        explicit Job (const juce::MemoryBlock& b) : juce::ThreadPoolJob ("analyse"), bytes (b) {}
        JobStatus runJob() override
        {
            // The job raises its own exit flag before it starts the analysis, so the outcome does
            // not depend on thread timing. Nothing about the job is passed to analyse, which has
            // to find the flag through the pool thread it runs on.
            signalJobShouldExit();
            result = extractor.analyse (fileInfoFor (bytes), features, false);
            return jobHasFinished;
        }
        // Held by reference, so the block must outlive the job.
        const juce::MemoryBlock& bytes;
        FeatureExtractor extractor;
        FeatureMap features;
        juce::Result result = juce::Result::ok();
    } job (bytes);
    // Declared after the job and therefore destroyed first, so the pool never outlives a job it
    // may still point to.
    juce::ThreadPool pool (1);
    // The false tells the pool not to delete the job, which lives on the stack.
    pool.addJob (&job, false);
    ASSERT_TRUE (pool.waitForJobToFinish (&job, 20000));
    EXPECT_EQ (job.result.getErrorMessage(), "cancelled");
    EXPECT_EQ (job.features.count (FeatureType::endTime), 0u);
}

TEST (FeatureExtractorTest, wavAndFlacOfTheSameSignalAgree)
{
    const auto signal = makeSine (2, 30000, 44100.0, 523.25, 0.4f, true);
    juce::FlacAudioFormat flac;
    const auto wav = analyseBytes (makeWav (signal, 44100.0));
    const auto fromFlac = analyseBytes (writeAudioBytes (flac, signal, 44100.0, 16));
    ASSERT_TRUE (wav.result.wasOk());
    ASSERT_TRUE (fromFlac.result.wasOk()) << fromFlac.result.getErrorMessage();
    // Equal sizes together with at in the loop prove that both maps hold the same ids.
    ASSERT_EQ (wav.features.size(), fromFlac.features.size());
    for (const auto& [id, value] : wav.features)
    {
        if (id != FeatureType::fileFormat)
        {
            // Values are compared without tolerance, so both decoders must deliver identical
            // samples.
            EXPECT_EQ (value, fromFlac.features.at (id)) << static_cast<int> (id);
        }
    }
    EXPECT_NE (wav.features.at (FeatureType::fileFormat), fromFlac.features.at (FeatureType::fileFormat));
}

TEST (FeatureExtractorTest, loopLengthScore)
{
    struct Case
    {
        double duration, score;
    };
    // 0.3 s misses every bar length from 100 to 199 BPM by more than 10 ms; 7.2 s fits only
    // three bars (100 BPM), a count outside the usual ones.
    for (const auto& c : {Case{2.0, 1.0}, Case{2.4, 1.0}, Case{0.3, 0.0}, Case{7.2, 0.8}})
    {
        FeatureMap features;
        features[FeatureType::duration] = c.duration;
        getMetaFeatures (features);
        EXPECT_NEAR ((double) features[FeatureType::lengthIsBpmAligned], c.score, 1e-9) << c.duration;
    }
    // Without a duration the length reads 0: zero bars fit exactly, at the weight of an unusual count.
    FeatureMap empty;
    getMetaFeatures (empty);
    EXPECT_EQ ((double) empty[FeatureType::lengthIsBpmAligned], 0.8);
}

TEST (FeatureExtractorTest, helpers)
{
    const std::vector<float> values{0.1f, 0.5f, 0.2f, 0.6f, 0.1f};
    EXPECT_EQ (findIdxValueFirstExceeds (values, 0.4f, false), 1);
    // The flag makes the search run from the end, but the index returned still counts from the
    // front.
    EXPECT_EQ (findIdxValueFirstExceeds (values, 0.4f, true), 3);
    EXPECT_EQ (findIdxValueFirstExceeds (values, 0.6f, false), -1); // strictly above
    EXPECT_EQ (findIdxValueFirstExceeds ({}, 0.0f, true), -1);

    juce::AudioBuffer<float> in (2, 3), out (1, 3);
    const float a[] = {0.1f, -0.7f, 0.2f}, b[] = {-0.3f, 0.5f, 0.0f};
    in.copyFrom (0, 0, a, 3);
    in.copyFrom (1, 0, b, 3);
    maxAbsolute (in, out);
    // Each output sample is the largest magnitude across the channels: |-0.3| beats 0.1, and the
    // sign is dropped.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.3f);
    EXPECT_FLOAT_EQ (out.getSample (0, 1), 0.7f);
    EXPECT_FLOAT_EQ (out.getSample (0, 2), 0.2f);

    float flat[12], peaked[12] = {}, zeros[12] = {};
    std::fill (std::begin (flat), std::end (flat), 0.3f);
    peaked[4] = 1.0f;
    EXPECT_NEAR (getNormalisedEntropy (flat), 1.0f, 1e-6);
    EXPECT_EQ (getNormalisedEntropy (peaked), 0.0f);
    // Twelve zeros have no distribution to normalise. They count as flat, giving 1, rather than
    // dividing by a zero sum.
    EXPECT_EQ (getNormalisedEntropy (zeros), 1.0f);
}
