#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"

#include "FakeAudioFormat.h"
#include "RecordingLogger.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

// The largest stream the decoder takes: 460,800,000 samples, a 1.8 GB float buffer and a
// 460 MB WAV. It runs for seconds, so it lives in the suite labelled slow.
TEST (SvAnalyseProcessFileLoaderTest, thirtyTwoChannelsOfFiveMinutesAt48kHzAreExactlyTheSampleLimit)
{
    svtest::TemporaryFolder temp;
    svtest::RecordingLogger log;
    svtest::FakeReadLog reads;
    SvAnalyseProcessFileLoader loader (log);
    loader.registerFormatForTesting (std::make_unique<svtest::FakeAudioFormat> (reads));

    SampleLoadRequestVO request;
    request.sampleFile = svtest::FakeAudioFormat::write (temp.getChildFile ("32.fake"), 48000, 32, 14400000);
    auto reply = SampleLoadedVO::fromRequest (request);
    loader.loadSample (request, reply);

    ASSERT_EQ (reply.loadState, SampleLoadState::kLoaded);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> decoded (
        wav.createReaderFor (new juce::MemoryInputStream (reply.audio, false), true));
    ASSERT_NE (decoded, nullptr);
    EXPECT_EQ (decoded->numChannels, 32u);
    EXPECT_EQ (decoded->lengthInSamples, 14400000);
    EXPECT_EQ (reads.readSizes.size(), 60u); // chunks of 240,000 frames
}
