#include "Features/FeatureSerialisation.h"

#include "SvTestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command{SV_ANALYSE_PATH};
    command.addArray (arguments);
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "not started"};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return {(int) process.getExitCode(), output};
}

void writeAudio (juce::AudioFormat& format, const juce::File& file, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3f * (float) std::sin (0.05 * i * (c + 1)));
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}
} // namespace

TEST (SvAnalyseToolTest, featuresWritesTheJsonFileForEachFormat)
{
    svtest::TemporaryFolder folder;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    const std::pair<juce::AudioFormat*, const char*> cases[] = {
        {&wav, "a.wav"}, {&flac, "a.flac"}, {&aiff, "a.aiff"}, {&ogg, "a.ogg"}};
    for (const auto& [format, name] : cases)
    {
        const auto file = folder.getChildFile (name);
        writeAudio (*format, file, 22050);
        const auto run = runTool ({"features", file.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << name << run.output;

        SvAnalysis::FeatureMap features;
        ASSERT_TRUE (SvAnalysis::readFeaturesFromJSON (file, features).wasOk()) << name;
        EXPECT_EQ ((int) features.at (SvAnalysis::FeatureType::numChannels), 2) << name;
        EXPECT_NEAR ((double) features.at (SvAnalysis::FeatureType::duration), 0.5, 1e-3) << name;
        EXPECT_EQ (features.count (SvAnalysis::featureId (107)), 1u) << name;
    }
}

TEST (SvAnalyseToolTest, badInputIsReportedWithoutAFile)
{
    svtest::TemporaryFolder folder;
    const auto rex = folder.getChildFile ("loop.rx2");
    rex.replaceWithText ("CAT not really a loop");
    const auto run = runTool ({"features", rex.getFullPathName()});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("couldn't open block")) << run.output;
    EXPECT_FALSE (folder.getChildFile ("loop.rx2.features.json").exists());

    EXPECT_EQ (runTool ({"features"}).exitCode, 2);
    EXPECT_EQ (runTool ({"other", rex.getFullPathName()}).exitCode, 2);
    EXPECT_EQ (runTool ({"features", folder.getChildFile ("missing.wav").getFullPathName()}).exitCode, 1);
}
