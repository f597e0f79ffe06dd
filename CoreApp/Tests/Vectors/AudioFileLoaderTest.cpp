/*
 * Runs AudioFileLoader over small files and checks the decoded audio or the error text. The inputs
 * are written into a temporary folder, through JUCE's own writers where they are real audio,
 * except for one MP3 whose path the build supplies. A load either is ok with an empty error, or
 * fails with a text and a sample rate of 0. canLoad may accept a file that load then refuses.
 */
#include "Vectors/AudioFileLoader.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** Writes a sine of the given shape with the format; false when the writer could not. */
bool writeTone (juce::AudioFormat& format, const juce::File& file, int channels, int samples, double rate)
{
    juce::AudioBuffer<float> tone (channels, samples);
    // Channel c runs at c + 1 times the base frequency, so the channels differ.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            tone.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f * (float) (c + 1)));
    // JUCE opens an existing file for appending, so each tone needs a file name not used before.
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    // The writer takes over the stream only when it could be made; on null the unique_ptr still
    // has to free it, which is why release comes after the check. Half the size of the quality
    // list picks a middle setting, or 0 when the format offers none.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), rate, (unsigned) channels, 16, {}, format.getQualityOptions().size() / 2));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    // The file is complete only after the return, when the writer is destroyed and finishes it.
    return writer->writeFromAudioSampleBuffer (tone, 0, samples);
}
} // namespace

TEST (AudioFileLoaderTest, decodesEveryBasicFormatWithItsChannelsLengthAndRate)
{
    svtest::TemporaryFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int channels, samples;
        double rate;
    };
    // The lengths must come back exactly, from the lossy Ogg too. One like 12345 would reveal a
    // result rounded up to whole blocks.
    const Case cases[] = {{&wav, "tone.wav", 2, 22050, 44100.0},
                          {&aiff, "tone.aiff", 1, 12345, 48000.0},
                          {&flac, "tone.flac", 2, 30000, 96000.0},
                          {&ogg, "tone.ogg", 2, 44100, 44100.0}};

    AudioFileLoader loader;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.getChildFile (c.name);
        ASSERT_TRUE (writeTone (*c.format, file, c.channels, c.samples, c.rate));
        EXPECT_TRUE (loader.canLoad (file));
        const auto loaded = loader.load (file);
        ASSERT_TRUE (loaded.ok) << loaded.error;
        EXPECT_EQ (loaded.error, "");
        EXPECT_EQ (loaded.buffer.getNumChannels(), c.channels);
        EXPECT_EQ (loaded.buffer.getNumSamples(), c.samples);
        EXPECT_EQ (loaded.sampleRate, c.rate);
        // Sample 100 of the first channel was written as 0.5 * sin (100 * 0.05), about -0.48. The
        // margin leaves room for 16-bit rounding and lossy coding.
        EXPECT_NEAR (loaded.buffer.getSample (0, 100), 0.5f * std::sin (5.0f), 0.02f);
    }

    // Made at build time by lame from a second of mono silence; MP3 adds its encoder delay.
    const juce::File mp3 (SV_TEST_MP3);
    EXPECT_TRUE (loader.canLoad (mp3));
    const auto loaded = loader.load (mp3);
    ASSERT_TRUE (loaded.ok) << loaded.error;
    EXPECT_EQ (loaded.buffer.getNumChannels(), 1);
    EXPECT_EQ (loaded.sampleRate, 44100.0);
    EXPECT_GE (loaded.buffer.getNumSamples(), 44100);
    // An MP3 frame at this rate holds 1152 samples, so delay and padding may add just under four
    // frames: 44100 to 48707 samples pass.
    EXPECT_LT (loaded.buffer.getNumSamples(), 44100 + 4 * 1152);
}

TEST (AudioFileLoaderTest, filesWithoutAReaderOrWithoutSamplesGiveTheirTexts)
{
    svtest::TemporaryFolder temp;
    const auto text = temp.getChildFile ("notes.xyz");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto fakeWav = temp.getChildFile ("fake.wav");
    ASSERT_TRUE (fakeWav.replaceWithText ("RIFF but not really"));
    const auto emptyFile = temp.getChildFile ("nothing.flac");
    ASSERT_TRUE (emptyFile.create());
    const auto zeroLength = temp.getChildFile ("zero.wav");
    juce::WavAudioFormat wav;
    // A proper WAV file with no samples: it gets a reader and is refused only for its length.
    ASSERT_TRUE (writeTone (wav, zeroLength, 2, 0, 44100.0));

    AudioFileLoader loader;
    EXPECT_FALSE (loader.canLoad (text));
    EXPECT_FALSE (loader.canLoad (temp.getChildFile ("missing.wav")));
    EXPECT_TRUE (loader.canLoad (fakeWav)) << "canLoad looks at the extension only";

    // An unknown extension, bad content, an empty file and a missing file all give the same text,
    // with the full path in it.
    const std::pair<juce::File, juce::String> cases[] = {
        {text, "no reader for " + text.getFullPathName()},
        {fakeWav, "no reader for " + fakeWav.getFullPathName()},
        {emptyFile, "no reader for " + emptyFile.getFullPathName()},
        {temp.getChildFile ("missing.wav"), "no reader for " + temp.getChildFile ("missing.wav").getFullPathName()},
        {zeroLength, "unsupported length 0"},
    };
    for (const auto& [file, error] : cases)
    {
        const auto loaded = loader.load (file);
        EXPECT_FALSE (loaded.ok);
        EXPECT_EQ (loaded.error, error);
        // Stays 0 for zero.wav too, although that file was written with a rate of 44100.
        EXPECT_EQ (loaded.sampleRate, 0.0);
    }
}
